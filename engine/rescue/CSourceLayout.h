// Where a deep run finds its source's audio: the "fmt " chunk to copy, where the audio
// starts, where it really ends, and the chunks around it that may be carried. A recorder
// that lost power leaves sizes that don't match the file, so the header's "data" size is
// believed only where the file bears it out.
#pragma once

#include "CFile.h"
#include "CSoundGoesOn.h"
#include "CString.h"
#include "LittleEndian.h"

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class CSourceLayout {
public:
    struct Chunk {
        std::array<char, 4> id{};
        ULONGLONG nOffset = 0; // of the chunk's id in the source
        ULONGLONG nSize = 0;   // of its body; from "ds64" where the 32-bit field can't hold it
        BOOL IsA(const char* name) const;
    };

    /// What the search of the end of the file read, kept so that the audio read does not
    /// read it from the medium again: the bytes from nOffset, where they read well, and where
    /// a read failed (the bytes behind a failure, to the end of its sector, are not read).
    struct ReadTail {
        ULONGLONG nOffset = 0;  // of bytes[0] in the source
        ULONGLONG nCovered = 0; // every spot from here to the end of bytes was read or failed
        std::vector<BYTE> bytes;
        std::vector<std::pair<ULONGLONG, ULONGLONG>> good; // [from, to), ascending, apart
        std::vector<std::pair<ULONGLONG, int>> failed;     // where, and the cause (0: the end)
        /// For nCount bytes from nFrom that lie wholly in what was covered: how many from
        /// nFrom read well, and the cause of the failure where they stop, as a read of them
        /// would give. FALSE when some of them were not covered.
        BOOL Holds(ULONGLONG nFrom, UINT nCount, UINT& nGood, int& nCause) const;
        const BYTE* At(ULONGLONG nFrom) const { return bytes.data() + (nFrom - nOffset); }
    };

    /// Where a search of the end of the file, made back to nFrom, found the audio to end:
    /// at nFound, where cStart starts ('c' chunks that run to what closes them, 't' an ID3v1
    /// tag, 'x' a chunk the end of the file cuts short; firstId the first chunk's id), and
    /// the chain's whole chunks. nFound 0: nothing starts there, the audio runs to the end.
    struct FoundEnd {
        ULONGLONG nFrom = 0;
        ULONGLONG nFound = 0;
        char cStart = 'c';
        std::array<char, 4> firstId{};
        std::vector<Chunk> chunks;
    };

    /// The end a search of this very source found before (a rescue's state keeps it):
    /// Decide and FindEndWithoutHeader take it instead of searching from its nFrom, and read
    /// nothing of the end for it. nullopt: they search.
    void KeepFoundEnd(std::optional<FoundEnd> end) { m_keptEnd = std::move(end); }
    /// For the search of the end, where one is made: what a search of this very source read
    /// before (pKnown, which must outlive the search; nullptr: none), taken instead of
    /// reading it again, and a call after each piece it reads with what it read so far.
    void HelpTheSearch(const ReadTail* pKnown, std::function<void(const ReadTail&)> onPiece) {
        m_pKnownTail = pKnown;
        m_onSearchPiece = std::move(onPiece);
    }
    /// The end the last Decide or FindEndWithoutHeader searched for (or took kept); nullopt
    /// where the header's size was borne out and no search was made.
    const std::optional<FoundEnd>& SearchedEnd() const { return m_searchedEnd; }

    /// Reads the header and the end of the open source file whose path is strPath. With
    /// pGood (the layout of a good file from the same recorder, decided before, named
    /// strGoodPath) its format and audio offset are used where the source has no usable
    /// header, one that doesn't read included; a usable header of the source's own wins,
    /// unless bGoodWins. The details say which was used and how the two differ. FALSE, with
    /// Refusal(), when the audio can't be located; nothing is written then.
    BOOL Decide(CFile& file, const CString& strPath, const CSourceLayout* pGood = nullptr,
                const CString& strGoodPath = CString(), BOOL bGoodWins = FALSE);
    /// After Decide found no usable header: where the audio ends, at the start of a trailing
    /// chain of chunks or at the end of the file. The end is searched for once, here, for
    /// TakeFoundFormat.
    ULONGLONG FindEndWithoutHeader(CFile& file);
    /// After FindEndWithoutHeader: takes the "fmt " chunk fmtChunk, found some other way,
    /// with the audio from nAudioOffset to that end; strDetail is the line that says so.
    void TakeFoundFormat(std::vector<BYTE> fmtChunk, ULONGLONG nAudioOffset,
                         const CString& strDetail);
    /// Opens and reads strGoodPath as the --like file of a run from strSourcePath to
    /// strDestPath. FALSE, with Refusal(), when it can't serve: missing, unreadable, without
    /// "fmt " or "data", or the source or the destination itself.
    BOOL DecideGood(const CString& strGoodPath, const CString& strSourcePath,
                    const CString& strDestPath);

    /// The "fmt " chunk whole: id, size and body.
    const std::vector<BYTE>& FormatChunk() const { return m_fmtChunk; }
    ULONGLONG AudioOffset() const { return m_nAudioOffset; }
    /// The audio to read, whole frames.
    ULONGLONG AudioBytes() const { return m_nAudioBytes; }
    /// The audio's length as a run reads it: the header's data size where the file bears it
    /// out (with the bytes of a frame that it cuts short), otherwise AudioBytes().
    ULONGLONG DataLength() const { return m_bBelieved ? m_nHeaderDataSize : m_nAudioBytes; }
    /// What the header claimed for the audio (0 when it claims nothing).
    ULONGLONG HeaderDataSize() const { return m_nHeaderDataSize; }
    /// The RIFF form type, "WAVE" for a source without a usable header.
    const std::array<char, 4>& FormType() const { return m_form; }
    // The format's fields, read from the "fmt " chunk.
    WORD FormatTag() const { return ReadLE16(&m_fmtChunk[8]); }
    WORD Channels() const { return ReadLE16(&m_fmtChunk[10]); }
    DWORD SampleRate() const { return ReadLE32(&m_fmtChunk[12]); }
    DWORD AvgBytesPerSec() const { return ReadLE32(&m_fmtChunk[16]); }
    WORD BlockAlign() const { return ReadLE16(&m_fmtChunk[20]); }
    WORD BitsPerSample() const { return ReadLE16(&m_fmtChunk[22]); }
    /// The frames a block of BlockAlign() bytes holds: the samples per block of MS and IMA
    /// ADPCM, 1 for every other format.
    UINT FramesPerBlock() const;
    /// The other top-level chunks found whole in the file: before the audio, and the
    /// trailing chain after it, in file order.
    const std::vector<Chunk>& Chunks() const { return m_chunks; }
    /// Lines for the details list that say which rule decided; none for a believed header.
    const std::vector<CString>& Details() const { return m_details; }
    const CString& Refusal() const { return m_strRefusal; }
    /// What the search of the end of the file read, for the audio read to take; empty where
    /// no search was made. It is the caller's from then on.
    ReadTail TakeReadTail() { return std::move(m_tail); }
    /// The refusal of a source without a usable header, with sentence before the hint.
    CString RefusalWith(const CString& sentence) const;
    BOOL HasUsableHeader() const { return m_bUsable; }
    /// What the log says of a header that is not used: "The source has no usable header",
    /// or, of one that gives a format no reader opens, which it is.
    CString Unusable() const;
    /// Whether the header, sound in all else, gives a format tag audio readers do not know:
    /// then its audio is of a format of its own, and no other format is guessed for it.
    BOOL HasForeignFormat() const { return m_bForeignFormat; }
    /// After Decide found no usable header: where what is left of it ends (its "data"
    /// chunk's audio offset, or the end of its last whole chunk), 0 for none. No audio found
    /// some other way starts before it.
    ULONGLONG LostHeaderEnd() const { return m_nRemnantEnd; }
    /// The file error that stopped the header from being read, 0 when it read.
    int HeaderReadCause() const { return m_nHeaderReadCause; }
    /// The judge asked whether bytes behind two sizes that end the take go on with its
    /// sound; without one they are not read as audio.
    void SetSoundJudge(const CSoundGoesOn* pJudge) { m_pSoundJudge = pJudge; }
    /// How the log and the refusals name the good file's option: as a noun that starts a
    /// line ("--like"), as how it was given ("given with --like"), and the option that
    /// makes it win over a usable header ("--force-like"; empty where there is none). A
    /// front end without those options names its own way of choosing the file.
    void NameTheFormatFile(const CString& strNoun, const CString& strGiven,
                           const CString& strForce = CString()) {
        m_strLikeNoun = strNoun;
        m_strLikeGiven = strGiven;
        m_strForceNoun = strForce;
    }

private:
    struct Ds64 {
        BOOL bPresent = FALSE;
        ULONGLONG nRiffSize = 0;
        ULONGLONG nDataSize = 0;
        std::vector<Chunk> table; // sizes of other chunks whose 32-bit field is 0xFFFFFFFF
    };

    BOOL ScanHeader(CFile& file, const CString& strPath);
    /// Whether the header, set aside for a format no reader opens, still gives where the
    /// audio starts: its chunks, walked from the start, lead to its "data" chunk.
    BOOL OwnAudioStart() const;
    /// The details line of a run with a good file, which says whose header was used.
    CString GoodFileLine(const CSourceLayout& good, const CString& strGoodPath,
                         BOOL bGoodWins) const;
    void ReadDs64(CFile& file, ULONGLONG nBodyOffset, ULONGLONG nBodySize, Ds64& ds64);
    BOOL TakeFormat(CFile& file, const Chunk& fmt, const CString& strPath);
    /// Why no audio reader opens a file of the format taken ("a sample rate of 0 Hz"); empty
    /// where one does.
    CString UnreadableFormat();
    void FindAudioEnd(CFile& file, BOOL bHeaderSizeKnown);
    /// Searches the end of the file back to nFrom, or takes the end kept for that search.
    FoundEnd SearchEnd(CFile& file, ULONGLONG nFrom);
    /// Whether the bytes from nSeam, behind the sizes, go on with the take's sound; FALSE,
    /// with why not, where they don't or nothing can tell.
    BOOL SoundGoesOn(CFile& file, ULONGLONG nSeam, CString& strWhyNot) const;
    /// The audio ends where end says: its length from the audio offset, the chunks found
    /// there, the details lines.
    void EndAt(const FoundEnd& end, BOOL bHeaderSizeKnown);
    BOOL Refuse(const char* fmt, const CString& strPath);

    std::vector<BYTE> m_fmtChunk;
    std::array<char, 4> m_form{'W', 'A', 'V', 'E'};
    ULONGLONG m_nLength = 0;
    ULONGLONG m_nRemnantEnd = 0; // see LostHeaderEnd
    std::optional<FoundEnd> m_keptEnd;
    const ReadTail* m_pKnownTail = nullptr;
    std::function<void(const ReadTail&)> m_onSearchPiece;
    std::optional<FoundEnd> m_searchedEnd;
    ReadTail m_tail;
    ULONGLONG m_nAudioOffset = 0;
    ULONGLONG m_nAudioBytes = 0;
    ULONGLONG m_nHeaderDataSize = 0;
    ULONGLONG m_nScannedDataSize = 0; // what the header gives, believed or not
    ULONGLONG m_nRiffEnd = 0;         // where the header's RIFF size ends the file; 0: no size
    BOOL m_bUsable = FALSE;
    BOOL m_bFormatTaken = FALSE;   // "fmt " whole and of a format a reader opens
    BOOL m_bForeignFormat = FALSE; // see HasForeignFormat
    CString m_strUnreadable;       // UnreadableFormat of the "fmt " taken
    BOOL m_bHasData = FALSE;
    BOOL m_bSizeKnown = FALSE; // an RF64 header without "ds64" gives no size
    BOOL m_bBelieved = FALSE;  // the header's data size, borne out by the file
    std::vector<Chunk> m_chunks;
    std::vector<CString> m_details;
    CString m_strRefusal;
    CString m_strHint; // the end of m_strRefusal that names the good file to give
    CString m_strLikeNoun = "--like";
    CString m_strLikeGiven = "given with --like";
    CString m_strForceNoun = "--force-like";
    int m_nHeaderReadCause = 0;
    const CSoundGoesOn* m_pSoundJudge = nullptr;
};
