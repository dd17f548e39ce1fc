#include "CLostFormatFinder.h"

#include "CSourceLayout.h"
#include "FormatGroupedNumber.h"
#include "LittleEndian.h"
#include "SiblingTakes.h"
#include "SilenceByte.h"

#include "CFileException.h"

#include <algorithm>
#include <cstring>

namespace {

// A sibling's format agrees with the audio when it is the best guess's encoding and channel
// count, and explains the bytes about as well as the best guess does (its byte phase may
// differ) and scores enough on its own. A format that only explains them as well (a mono
// reading of a stereo take whose channels are the same, A-law read as 8-bit PCM) is no
// agreement: the take would play twice as long, or as noise.
constexpr double kAgreement = 0.02;

// The score as the log gives it, two decimals, whatever the locale's decimal point.
CString ScoreText(double score) {
    const int nHundredths = static_cast<int>(score * 100 + 0.5);
    CString text;
    text.Format("%d.%02d", nHundredths / 100, nHundredths % 100);
    return text;
}

CString Describe(const SampleEncoding& encoding, unsigned nChannels) {
    CString text;
    text.Format("%s, %u %s", encoding.name, nChannels, nChannels == 1 ? "channel" : "channels");
    return text;
}

// Where the first frame starts, at nAudioStart or after. A sample's bytes tell their own
// phase, but not which of the channels comes first: the end of the audio does, since a take
// ends on a whole frame. An end that cuts a sample leaves the channel the audio liked best.
ULONGLONG FirstFrame(const FormatCandidate& c, ULONGLONG nAudioStart, ULONGLONG nAudioEnd) {
    const UINT nAlign = c.BlockAlign();
    ULONGLONG nPhase = c.nPhase;
    if (nAudioEnd >= c.nPhase && (nAudioEnd - c.nPhase) % c.pEncoding->nBytes == 0)
        nPhase = nAudioEnd % nAlign;
    return nAudioStart + (nPhase + nAlign - nAudioStart % nAlign) % nAlign;
}

// Where the zero bytes that nFirst starts end, at a frame of nAlign bytes, looked for up to
// kMostZerosSkipped on; nFirst itself where they go on past that or a read fails.
constexpr ULONGLONG kMostZerosSkipped = 16 * 1024 * 1024;

ULONGLONG PastZeros(CFile& file, ULONGLONG nFirst, ULONGLONG nAudioEnd, UINT nAlign) {
    std::vector<BYTE> bytes(64 * 1024);
    const ULONGLONG nTo = std::min(nAudioEnd, nFirst + kMostZerosSkipped);
    try {
        file.Seek(static_cast<LONGLONG>(nFirst), CFile::begin);
        for (ULONGLONG nAt = nFirst; nAt < nTo;) {
            const UINT nGot = file.Read(
                bytes.data(), static_cast<UINT>(std::min<ULONGLONG>(bytes.size(), nTo - nAt)));
            if (nGot == 0)
                break;
            const auto it =
                std::find_if(bytes.begin(), bytes.begin() + nGot, [](BYTE b) { return b != 0; });
            if (it != bytes.begin() + nGot) {
                const ULONGLONG nSound = nAt + static_cast<ULONGLONG>(it - bytes.begin());
                return nSound - (nSound - nFirst) % nAlign;
            }
            nAt += nGot;
        }
    } catch (const CFileException&) {
    }
    return nFirst;
}

// The row of the table that a good take's format is, or nullptr.
const SampleEncoding* EncodingOf(const CSourceLayout& layout) {
    WORD wTag = layout.FormatTag();
    const std::vector<BYTE>& fmt = layout.FormatChunk();
    if (wTag == kFormatExtensible && fmt.size() >= 8 + kSubFormatOffset + 2)
        wTag = ReadLE16(&fmt[8 + kSubFormatOffset]);
    const SampleEncoding* pEncoding = SampleEncoding::Of(wTag, layout.BitsPerSample());
    if (!pEncoding || layout.Channels() == 0 || layout.Channels() > kMaxFoundChannels ||
        layout.BlockAlign() != pEncoding->nBytes * layout.Channels())
        return nullptr;
    return pEncoding;
}

} // namespace

CLostFormatFinder::CLostFormatFinder(std::vector<CString> candidates)
    : m_candidates(std::move(candidates)) {}

std::vector<BYTE> CLostFormatFinder::FormatChunk(const SampleEncoding& encoding, unsigned nChannels,
                                                 DWORD dwRate) {
    // A format other than PCM carries the size of its (empty) extension, as such files do.
    const DWORD nBody = encoding.wFormatTag == kFormatPcm ? 16 : 18;
    std::vector<BYTE> fmt(8 + nBody, 0);
    std::memcpy(fmt.data(), "fmt ", 4);
    WriteLE32(&fmt[4], nBody);
    const auto nAlign = static_cast<WORD>(encoding.nBytes * nChannels);
    WriteLE16(&fmt[8], encoding.wFormatTag);
    WriteLE16(&fmt[10], static_cast<WORD>(nChannels));
    WriteLE32(&fmt[12], dwRate);
    WriteLE32(&fmt[16], dwRate * nAlign);
    WriteLE16(&fmt[20], nAlign);
    WriteLE16(&fmt[22], encoding.nBits);
    return fmt;
}

BOOL CLostFormatFinder::FromSibling(const CFormatFinder& finder, const CString& strSourcePath,
                                    const CString& strDestPath, ULONGLONG nAudioStart,
                                    ULONGLONG nAudioEnd, Found& found,
                                    CString& strDisagreeing) const {
    strDisagreeing = "";
    for (const CString& strSibling : m_candidates) {
        if (!IsSiblingTake(strSourcePath, strSibling))
            continue;
        CSourceLayout sibling;
        if (!sibling.DecideGood(strSibling, strSourcePath, strDestPath))
            continue;
        const SampleEncoding* pEncoding = EncodingOf(sibling);
        if (!pEncoding)
            continue;
        const CString strFormat = Describe(*pEncoding, sibling.Channels());
        const auto disagrees = [&] {
            if (strDisagreeing.IsEmpty())
                strDisagreeing.Format("%s (%s)", strSibling.operator const char*(),
                                      strFormat.operator const char*());
        };
        if (pEncoding != m_guess.candidate.pEncoding ||
            sibling.Channels() != m_guess.candidate.nChannels) {
            disagrees();
            continue;
        }
        const CFormatFinder::Guess guess = finder.BestOf(*pEncoding, sibling.Channels());
        if (!guess.IsFound() || guess.rating.score < CFormatFinder::kMinScore ||
            guess.rating.bitsPerByte > m_guess.rating.bitsPerByte * (1 + kAgreement)) {
            disagrees();
            continue;
        }
        const ULONGLONG nFirst = FirstFrame(guess.candidate, nAudioStart, nAudioEnd);
        const UINT nAlign = guess.candidate.BlockAlign();
        // Where the sibling's audio starts, if this one's frames start there too: what lies
        // before it was this take's header.
        const ULONGLONG nSiblings = sibling.AudioOffset();
        const ULONGLONG nOffset = !m_bNoHeaderBytes && nSiblings % nAlign == nFirst % nAlign &&
                                          nSiblings >= nAudioStart && nSiblings < nAudioEnd
                                      ? nSiblings
                                      : nFirst;
        found.fmtChunk = sibling.FormatChunk();
        found.nAudioOffset = nOffset;
        found.strDetail.Format(
            "format from its sibling %s, which the audio agrees with (score %s): %s, %s Hz",
            strSibling.operator const char*(), ScoreText(guess.rating.score).operator const char*(),
            strFormat.operator const char*(),
            FormatGroupedNumber(sibling.SampleRate()).operator const char*());
        return TRUE;
    }
    return FALSE;
}

BOOL CLostFormatFinder::Find(CFile& file, const CString& strSourcePath, const CString& strDestPath,
                             ULONGLONG nAudioStart, ULONGLONG nAudioEnd, Found& found,
                             CString& strWhyNot) {
    CAudioSample sample;
    sample.Read(file, nAudioStart, nAudioEnd);
    m_nBytesRead = sample.Bytes();
    const CFormatFinder finder(sample);
    m_guess = finder.Best();
    if (!m_guess.IsFound()) {
        strWhyNot = "Nor does its audio tell it: it holds no sound to tell it by.";
        return FALSE;
    }
    CString strDisagreeing;
    if (FromSibling(finder, strSourcePath, strDestPath, nAudioStart, nAudioEnd, found,
                    strDisagreeing)) {
        GiveTheRate(found);
        return TRUE;
    }
    // A sibling passed over is named, so that no one wonders why its format was not taken.
    CString strNotSibling;
    if (!strDisagreeing.IsEmpty())
        strNotSibling = "the audio does not bear out the format of its sibling " + strDisagreeing;
    const FormatCandidate& c = m_guess.candidate;
    const CString strGuess = Describe(*c.pEncoding, c.nChannels);
    const CString strScore = ScoreText(m_guess.score);
    if (m_guess.score < CFormatFinder::kMinScore) {
        strWhyNot.Format("Nor does its audio tell it: the best guess, %s, scores %s (at least "
                         "%s is needed)%s%s.",
                         strGuess.operator const char*(), strScore.operator const char*(),
                         ScoreText(CFormatFinder::kMinScore).operator const char*(),
                         strNotSibling.IsEmpty() ? "" : ", and ",
                         strNotSibling.operator const char*());
        return FALSE;
    }
    found.fmtChunk = FormatChunk(*c.pEncoding, c.nChannels, kAssumedRate);
    found.nAudioOffset = FirstFrame(c, nAudioStart, nAudioEnd);
    // Zeros where the header was are silence in most encodings, and kept as the start of the
    // audio; where zero is a loud sample (A-law, mu-law, unsigned bytes), they are what is
    // left of the header, never sound a recorder wrote.
    if (c.pEncoding->Silence() != 0x00)
        found.nAudioOffset = PastZeros(file, found.nAudioOffset, nAudioEnd, c.BlockAlign());
    found.strDetail.Format("format found from the audio: %s (score %s)",
                           strGuess.operator const char*(), strScore.operator const char*());
    if (!strNotSibling.IsEmpty())
        found.strDetail += "; " + strNotSibling;
    if (m_dwRate != 0) {
        GiveTheRate(found);
    } else {
        found.strDetail += "; " + FormatGroupedNumber(kAssumedRate) + " Hz assumed";
        found.dwRateAssumed = kAssumedRate;
    }
    return TRUE;
}

void CLostFormatFinder::GiveTheRate(Found& found) const {
    if (m_dwRate == 0 || found.fmtChunk.size() < 8 + 16)
        return;
    WriteLE32(&found.fmtChunk[12], m_dwRate);
    WriteLE32(&found.fmtChunk[16], m_dwRate * ReadLE16(&found.fmtChunk[20]));
    found.strDetail += "; " + FormatGroupedNumber(m_dwRate) + " Hz as given";
}
