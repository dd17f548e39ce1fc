// The format of a source whose header is lost, for the deep rescue: taken from a sibling
// take that has a usable header and whose format the audio agrees with, or else found from
// the audio alone, its sample rate assumed. A guess scoring too low is refused with its name
// and score, so that the user can give a good file instead.
#pragma once

#include "CFormatFinder.h"
#include "CFormatForLostHeader.h"

#include <vector>

class CLostFormatFinder : public CFormatForLostHeader {
public:
    /// The rate assumed where nothing tells it.
    static constexpr DWORD kAssumedRate = 48000;

    /// candidates: other takes that may be siblings of the source (a batch's other
    /// sources); only those in its folder with the same name pattern are asked.
    explicit CLostFormatFinder(std::vector<CString> candidates = {});

    /// The sample rate a format found from the audio or from a sibling is given, the user's
    /// word (0: the sibling's, or kAssumedRate where there is none).
    void SetRate(DWORD dwRate) { m_dwRate = dwRate; }
    DWORD RateGiven() const override { return m_dwRate; }
    /// The source holds no bytes of a header (a card's headerless tail): its frames start
    /// where its audio's own phase says, never where a sibling's audio does.
    void SetNoHeaderBytes() { m_bNoHeaderBytes = TRUE; }
    /// The rates SetRate takes, in Hz.
    static constexpr DWORD kMinRate = 1000;
    static constexpr DWORD kMaxRate = 768000;

    BOOL Find(CFile& file, const CString& strSourcePath, const CString& strDestPath,
              ULONGLONG nAudioStart, ULONGLONG nAudioEnd, Found& found,
              CString& strWhyNot) override;

    /// The best guess from the audio of the last Find, and what it read.
    const CFormatFinder::Guess& LastGuess() const { return m_guess; }
    ULONGLONG LastBytesRead() const { return m_nBytesRead; }

    /// The "fmt " chunk of encoding with nChannels at dwRate.
    static std::vector<BYTE> FormatChunk(const SampleEncoding& encoding, unsigned nChannels,
                                         DWORD dwRate);

private:
    /// Gives found the rate of SetRate, with words for its detail line.
    void GiveTheRate(Found& found) const;
    /// A sibling whose format the audio agrees with; FALSE when there is none, with the
    /// first sibling whose format it does not bear out in strDisagreeing ("" for none), as
    /// the log names it: "card/TAKE0001.WAV (16-bit PCM, 1 channel)".
    BOOL FromSibling(const CFormatFinder& finder, const CString& strSourcePath,
                     const CString& strDestPath, ULONGLONG nAudioStart, ULONGLONG nAudioEnd,
                     Found& found, CString& strDisagreeing) const;

    std::vector<CString> m_candidates;
    CFormatFinder::Guess m_guess;
    ULONGLONG m_nBytesRead = 0;
    DWORD m_dwRate = 0;
    BOOL m_bNoHeaderBytes = FALSE;
};
