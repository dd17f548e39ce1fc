#include "CSourceLayout.h"

#include "CCaseFolding.h"
#include "CFileSystem.h"
#include "CRunPaths.h"
#include "CTrailingChain.h"
#include "FormatCode.h"
#include "FormatGroupedNumber.h"
#include "LittleEndian.h"
#include "RiffBytes.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr ULONGLONG kFirstChunk = 12;           // behind the RIFF id, size and form type
constexpr ULONGLONG kRiffSlackReach = 1u << 20; // what may follow a RIFF chunk that closes
constexpr DWORD kMinFormatSize = 16;            // the fields every "fmt " body starts with
constexpr DWORD kMaxFormatSize = 1u << 24;      // far beyond any format; held in memory
constexpr DWORD kUnknownSize = 0xFFFFFFFF;      // RF64: the real size is in "ds64"
constexpr ULONGLONG kDs64Fixed = 28;            // RIFF, data and sample count sizes, table length
constexpr DWORD kMaxDs64Table = 1024;
constexpr ULONGLONG kLargestOffset = (1ull << 63) - 1; // of any file
constexpr size_t kMaxChunks = 1u << 16;                // chunks kept of the header
// Beyond these, audio readers refuse a file's format.
constexpr DWORD kRateLimit = 0x80000000u;
constexpr unsigned kMaxChannels = 1024;
// Of a take's sound before the end its sizes give, and of the bytes behind them, what is
// judged of whether those go on with it.
constexpr ULONGLONG kJudgedBytes = 65536;

// Where the header scan gave up, if it did.
enum Problem { none, noRiff, noFmt, shortFmt, hugeFmt, fmtPastEnd, zeroAlign, noData };

ULONGLONG ReadLE64(const BYTE* p) {
    return ULONGLONG(ReadLE32(p)) | ULONGLONG(ReadLE32(p + 4)) << 32;
}

CString Grouped(ULONGLONG n) {
    return FormatGroupedNumber(n);
}

// The chunk header at nPos, its 32-bit size as it stands; FALSE when the file ends first.
BOOL ReadChunkHeader(CFile& file, ULONGLONG nPos, CSourceLayout::Chunk& chunk) {
    BYTE header[8];
    if (ReadAt(file, nPos, header, 8) < 8)
        return FALSE;
    std::memcpy(chunk.id.data(), header, 4);
    chunk.nOffset = nPos;
    chunk.nSize = ReadLE32(header + 4);
    return TRUE;
}

// The details line that says what starts where the search found the end of the audio; ""
// where it found none.
CString EndLine(const CSourceLayout::FoundEnd& end) {
    CString line;
    if (end.nFound == 0)
        return line;
    const CString at = Grouped(end.nFound);
    if (end.cStart == 't')
        line.Format("  The audio ends at byte %s, where an ID3v1 tag starts: it is not read as "
                    "audio",
                    at.operator const char*());
    else if (end.cStart == 'x')
        line.Format("  The audio ends at byte %s, where a \"%.4s\" chunk starts that the end of "
                    "the file cuts short: it is not read as audio",
                    at.operator const char*(), end.firstId.data());
    else
        line.Format(
            "  The audio ends at byte %s, where chunks start that run to the end of the file "
            "(\"%.4s\" first): they are not read as audio",
            at.operator const char*(), end.firstId.data());
    return line;
}

// An extensible format by its subformat, for the log: "format tag 0xFFFE of subformat
// 0x0201", or of one not of the usual kind by its GUID.
CString SubformatName(const BYTE* pGuid) {
    CString text;
    if (FormatCode(kFormatExtensible, pGuid) != kFormatExtensible) {
        text.Format("format tag 0xFFFE of subformat 0x%04X", unsigned(ReadLE16(pGuid)));
        return text;
    }
    text.Format("format tag 0xFFFE of subformat %08X-%04X-%04X-", unsigned(ReadLE32(pGuid)),
                unsigned(ReadLE16(pGuid + 4)), unsigned(ReadLE16(pGuid + 6)));
    for (int i = 8; i < 16; ++i) {
        CString hex;
        hex.Format(i == 10 ? "-%02X" : "%02X", unsigned(pGuid[i]));
        text += hex;
    }
    return text;
}

// Why readers refuse ADPCM of format tag wTag whose "fmt " body is body (nBody bytes): its
// samples are 4 bits, and the body goes on with the samples per block (MS ADPCM also with
// 7 to 256 coefficient pairs), which must fill the block align as the codec does. "" where
// they open it.
CString AdpcmProblem(WORD wTag, const BYTE* body, size_t nBody) {
    const CString name = FormatName(wTag);
    const unsigned nChannels = ReadLE16(body + 2);
    const unsigned nAlign = ReadLE16(body + 12);
    const unsigned nBits = ReadLE16(body + 14);
    CString why;
    if (nBits != 4) {
        why.Format("%s of %u bits per sample, where its samples are 4 bits",
                   name.operator const char*(), nBits);
        return why;
    }
    const BOOL bMs = wTag == kFormatAdpcm;
    const size_t nExtra = nBody >= 18 ? ReadLE16(body + 16) : 0; // cbSize
    const unsigned nCoefs = bMs && nBody >= 22 ? ReadLE16(body + 20) : 0;
    const BOOL bWhole =
        nBody >= (bMs ? 22u : 20u) && 18 + nExtra <= nBody &&
        (bMs ? nCoefs >= 7 && nCoefs <= 256 && nExtra >= 4 + 4 * nCoefs : nExtra >= 2);
    if (!bWhole) {
        why.Format(bMs ? "%s without the samples per block and coefficients its \"fmt \" chunk "
                         "must give"
                       : "%s without the samples per block its \"fmt \" chunk must give",
                   name.operator const char*());
        return why;
    }
    // A block starts with a header of each channel (MS ADPCM: 7 bytes, IMA ADPCM: 4), then
    // two samples a byte; IMA ADPCM's come in runs of 8 a channel.
    const unsigned nPerBlock = ReadLE16(body + 18);
    const unsigned nHead = (bMs ? 7 : 4) * nChannels;
    BOOL bAgree = nAlign >= nHead;
    if (bAgree && bMs)
        bAgree = nPerBlock == 2 * (nAlign - 6 * nChannels) / nChannels;
    else if (bAgree)
        bAgree = nPerBlock == 2 * (nAlign - nHead) / nChannels + 1 &&
                 nHead * (1 + (nPerBlock + 6) / 8) <= nAlign;
    if (!bAgree)
        why.Format("%s of %u samples per block in blocks of %u bytes, which do not agree",
                   name.operator const char*(), nPerBlock, nAlign);
    return why;
}

} // namespace

BOOL CSourceLayout::Chunk::IsA(const char* name) const {
    return std::memcmp(id.data(), name, 4) == 0;
}

BOOL CSourceLayout::Refuse(const char* fmt, const CString& strPath) {
    m_strRefusal.Format(
        fmt, strPath.operator const char*(),
        static_cast<unsigned long long>(m_fmtChunk.size() >= 8 ? ReadLE32(&m_fmtChunk[4]) : 0));
    return FALSE;
}

BOOL CSourceLayout::Decide(CFile& file, const CString& strPath, const CSourceLayout* pGood,
                           const CString& strGoodPath, BOOL bGoodWins) {
    m_details.clear();
    m_strRefusal.Empty();
    m_nHeaderReadCause = 0;
    m_tail = ReadTail();
    m_searchedEnd.reset();
    m_nLength = file.GetLength();
    try {
        m_bUsable = ScanHeader(file, strPath);
    } catch (const CFileException& e) {
        // A header that doesn't read is lost like one that was overwritten. The audio read
        // meets the same bad spot where it reaches into the audio, and reports that loss.
        m_bUsable = FALSE;
        m_nHeaderReadCause = e.m_cause;
        m_strRefusal.Format("The header of file %s could not be read (File Error number: %d), so "
                            "the format of its audio is unknown.",
                            strPath.operator const char*(), e.m_cause);
    }
    m_strHint.Empty();
    if (!pGood && !m_bUsable) {
        m_strHint.Format(" A good file from the same recorder, %s, can tell where its audio is.",
                         m_strLikeGiven.operator const char*());
        m_strRefusal += m_strHint;
        return FALSE;
    }
    BOOL bSizeKnown = m_bUsable && m_bSizeKnown;
    if (pGood) {
        m_details.push_back(GoodFileLine(*pGood, strGoodPath, bGoodWins));
        m_strRefusal.Empty();
    }
    if (pGood && (!m_bUsable || bGoodWins)) {
        if (!m_bUsable)
            m_chunks.clear(); // a broken header's chunks are not to be believed either
        std::erase_if(m_chunks, [&](const Chunk& c) {
            return c.nOffset + 8 + c.nSize > pGood->m_nAudioOffset;
        });
        m_fmtChunk = pGood->m_fmtChunk;
        m_form = pGood->m_form;
        if (!OwnAudioStart())
            m_nAudioOffset = pGood->m_nAudioOffset;
        m_nHeaderDataSize = 0;
        bSizeKnown = FALSE;
    }
    FindAudioEnd(file, bSizeKnown);
    return TRUE;
}

namespace {

// What the log says of a layout's format and audio offset, in the words of its own lines;
// the format tag and the "fmt " size only where they tell the two layouts apart.
CString Describe(const CSourceLayout& layout, const CSourceLayout& other) {
    CString text;
    text.Format("%s Hz, %u %s, %u bits", Grouped(layout.SampleRate()).operator const char*(),
                unsigned(layout.Channels()), layout.Channels() == 1 ? "track" : "tracks",
                unsigned(layout.BitsPerSample()));
    CString more;
    if (layout.FormatTag() != other.FormatTag()) {
        more.Format(", format tag %u", unsigned(layout.FormatTag()));
        text += more;
    }
    if (layout.FormatChunk().size() != other.FormatChunk().size()) {
        more.Format(", a \"fmt \" body of %s bytes",
                    Grouped(layout.FormatChunk().size() - 8).operator const char*());
        text += more;
    }
    more.Format(", audio at byte %s", Grouped(layout.AudioOffset()).operator const char*());
    return text + more;
}

} // namespace

CString CSourceLayout::GoodFileLine(const CSourceLayout& good, const CString& strGoodPath,
                                    BOOL bGoodWins) const {
    const char* goodPath = strGoodPath;
    CString line;
    if (m_nHeaderReadCause != 0) {
        line.Format("  The source's header could not be read (File Error number: %d): format "
                    "and audio offset from %s",
                    m_nHeaderReadCause, goodPath);
        return line;
    }
    if (OwnAudioStart()) {
        line.Format("  %s: format from %s; the audio starts at byte %s, where the source's "
                    "\"data\" chunk puts it",
                    Unusable().operator const char*(), goodPath,
                    Grouped(m_nAudioOffset).operator const char*());
        return line;
    }
    if (!m_bUsable) {
        line.Format("  %s: format and audio offset from %s", Unusable().operator const char*(),
                    goodPath);
        return line;
    }
    const BOOL bSame = m_fmtChunk == good.m_fmtChunk && m_nAudioOffset == good.m_nAudioOffset;
    CString differs;
    if (!bSame)
        differs.Format("the source: %s; %s: %s", Describe(*this, good).operator const char*(),
                       goodPath, Describe(good, *this).operator const char*());
    if (bGoodWins) {
        line.Format("  %s: format and audio offset from %s, over the source's own usable header",
                    m_strForceNoun.operator const char*(), goodPath);
        if (!bSame)
            line += " (" + differs + ")";
        return line;
    }
    if (bSame) {
        line.Format("  The source's own header is used; it agrees with %s", goodPath);
        return line;
    }
    line.Format("  The source's own header is used, not that of %s, which differs (%s)", goodPath,
                differs.operator const char*());
    if (!m_strForceNoun.IsEmpty()) {
        CString force;
        force.Format("; %s would take %s's", m_strForceNoun.operator const char*(), goodPath);
        line += force;
    }
    return line;
}

BOOL CSourceLayout::ReadTail::Holds(ULONGLONG nFrom, UINT nCount, UINT& nGood, int& nCause) const {
    if (nFrom < nCovered || nFrom + nCount > nOffset + bytes.size())
        return FALSE;
    nGood = 0;
    nCause = 0;
    const auto range = std::upper_bound(good.begin(), good.end(), nFrom,
                                        [](ULONGLONG n, const auto& r) { return n < r.second; });
    if (range != good.end() && range->first <= nFrom)
        nGood = static_cast<UINT>(std::min<ULONGLONG>(nCount, range->second - nFrom));
    if (nGood < nCount) {
        // Every spot covered that did not read lies behind a failure in its sector.
        const auto spot = std::upper_bound(failed.begin(), failed.end(), nFrom + nGood,
                                           [](ULONGLONG n, const auto& f) { return n < f.first; });
        if (spot != failed.begin())
            nCause = std::prev(spot)->second;
    }
    return TRUE;
}

CSourceLayout::FoundEnd CSourceLayout::SearchEnd(CFile& file, ULONGLONG nFrom) {
    if (m_keptEnd && m_keptEnd->nFrom == nFrom) {
        m_searchedEnd = m_keptEnd;
        return *m_keptEnd;
    }
    CTrailingChain chain(file, m_nLength);
    chain.KnowBefore(m_pKnownTail);
    chain.OnPiece(m_onSearchPiece);
    FoundEnd end;
    end.nFrom = nFrom;
    end.nFound = chain.Find(nFrom);
    end.cStart = chain.FoundStart() == CTrailingChain::tag        ? 't'
                 : chain.FoundStart() == CTrailingChain::cutChunk ? 'x'
                                                                  : 'c';
    end.firstId = chain.FirstId();
    end.chunks = chain.Chunks();
    m_tail = chain.TakeReadTail();
    m_searchedEnd = end;
    return end;
}

ULONGLONG CSourceLayout::FindEndWithoutHeader(CFile& file) {
    m_nLength = file.GetLength();
    const FoundEnd end = SearchEnd(file, 0);
    return end.nFound != 0 ? end.nFound : m_nLength;
}

void CSourceLayout::TakeFoundFormat(std::vector<BYTE> fmtChunk, ULONGLONG nAudioOffset,
                                    const CString& strDetail) {
    m_details.assign(1, strDetail);
    m_strRefusal.Empty();
    m_chunks.clear(); // a broken header's chunks are not to be believed
    m_fmtChunk = std::move(fmtChunk);
    m_form = {'W', 'A', 'V', 'E'};
    m_nAudioOffset = nAudioOffset;
    m_nHeaderDataSize = 0;
    m_bBelieved = FALSE;
    EndAt(m_searchedEnd ? *m_searchedEnd : FoundEnd(), FALSE);
}

CString CSourceLayout::RefusalWith(const CString& sentence) const {
    const std::string& all = m_strRefusal.str();
    const size_t nProblem = all.size() - std::min<size_t>(all.size(), m_strHint.str().size());
    return CString(all.substr(0, nProblem)) + " " + sentence + m_strHint;
}

BOOL CSourceLayout::DecideGood(const CString& strGoodPath, const CString& strSourcePath,
                               const CString& strDestPath) {
    m_details.clear();
    m_strRefusal.Empty();
    const char* good = strGoodPath;
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity goodId, other;
    if (fs.StatPath(good, &goodId) != 0) {
        m_strRefusal.Format("File %s, %s, can't be found.", good,
                            m_strLikeGiven.operator const char*());
        return FALSE;
    }
    // By name, by identity, and with case folded where the folder may fold it: there two
    // spellings may be one file, each shown with an identity of its own.
    const auto same = [&](const CString& strPath) {
        return strPath == strGoodPath ||
               (fs.StatPath(strPath, &other) == 0 && other.device == goodId.device &&
                other.inode == goodId.inode) ||
               CCaseFolding::MayBeOneFile(CRunPaths::PlaceOf(strPath.str()),
                                          CRunPaths::PlaceOf(strGoodPath.str()));
    };
    if (same(strSourcePath)) {
        m_strRefusal.Format("File %s, %s, is the source itself. Name a good file "
                            "from the same recorder.",
                            good, m_strLikeGiven.operator const char*());
        return FALSE;
    }
    if (same(strDestPath)) {
        m_strRefusal.Format("File %s, %s, is the destination, which the run "
                            "replaces. Name another file.",
                            good, m_strLikeGiven.operator const char*());
        return FALSE;
    }
    CFile file;
    CFileException error;
    try {
        if (!goodId.isRegular || !file.Open(good, CFile::modeRead | CFile::shareDenyNone, &error))
            throw error;
        m_nLength = file.GetLength();
        if (ScanHeader(file, strGoodPath) && m_bHasData)
            return TRUE;
    } catch (const CFileException& e) {
        m_strRefusal.Format("File %s, %s, can't be read (File Error number: %d).", good,
                            m_strLikeGiven.operator const char*(), e.m_cause);
        return FALSE;
    }
    if (!m_strUnreadable.IsEmpty()) {
        m_strRefusal.Format("File %s, %s, gives %s, so it can't tell the format of the audio.",
                            good, m_strLikeGiven.operator const char*(),
                            m_strUnreadable.operator const char*());
        return FALSE;
    }
    m_strRefusal.Format(!m_bFormatTaken ? "File %s, %s, has no usable \"fmt \" chunk, so "
                                          "it can't tell the format of the audio."
                                        : "File %s, %s, has no \"data\" chunk, so it "
                                          "can't tell where the audio starts.",
                        good, m_strLikeGiven.operator const char*());
    return FALSE;
}

// Walks the chunks up to "data", and on behind its audio where "fmt " was not met before
// it. TRUE when the header is usable: RIFF (or RF64/BW64) and WAVE, a whole "fmt " chunk
// that gives a frame size, and a "data" chunk;
// otherwise m_strRefusal says what is missing.
BOOL CSourceLayout::ScanHeader(CFile& file, const CString& strPath) {
    m_fmtChunk.clear();
    m_bForeignFormat = FALSE;
    m_bFormatTaken = FALSE;
    m_strUnreadable.Empty();
    m_chunks.clear();
    m_bHasData = FALSE;
    m_bSizeKnown = FALSE;
    m_nAudioOffset = 0;
    m_nHeaderDataSize = 0;
    m_nRiffEnd = 0;
    m_nRemnantEnd = 0;
    m_form = {'W', 'A', 'V', 'E'};

    BYTE head[12] = {};
    const BOOL bStarts = ReadAt(file, 0, head, 12) == 12 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const BOOL bLong =
        bStarts && (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0);
    if (!bStarts || (!bLong && std::memcmp(head, "RIFF", 4) != 0))
        return Refuse(
            "File %s does not start with a RIFF header, so the format of its audio is unknown.",
            strPath);
    m_nRemnantEnd = kFirstChunk;

    Ds64 ds64;
    Chunk fmt;
    BOOL bFmt = FALSE;
    unsigned nBehind = 0; // chunks walked behind the audio
    for (ULONGLONG nPos = kFirstChunk; nPos + 8 <= m_nLength;) {
        Chunk chunk;
        if (!ReadChunkHeader(file, nPos, chunk))
            break;
        if (m_bHasData) {
            // Behind audio whose size the file holds, only whole chunks lead on to a format
            // written after the audio; none is looked for inside the audio.
            if (!IsChunkId(reinterpret_cast<const BYTE*>(chunk.id.data())) ||
                ++nBehind > kMaxChunks)
                break;
            if (chunk.IsA("fmt ")) {
                fmt = chunk;
                bFmt = TRUE;
                break;
            }
        } else {
            if (bLong && chunk.nSize == kUnknownSize) {
                // In a long file the 32-bit field only says "see ds64".
                const auto it = std::find_if(ds64.table.begin(), ds64.table.end(),
                                             [&](const Chunk& c) { return c.id == chunk.id; });
                if (chunk.IsA("data") && ds64.bPresent)
                    chunk.nSize = ds64.nDataSize;
                else if (it != ds64.table.end())
                    chunk.nSize = it->nSize;
            }
            if (chunk.IsA("data")) {
                m_bHasData = TRUE;
                // A "ds64" size past the largest file offset is no size at all.
                m_bSizeKnown = (chunk.nSize != kUnknownSize || !bLong || ds64.bPresent) &&
                               chunk.nSize <= kLargestOffset;
                m_nAudioOffset = nPos + 8;
                m_nHeaderDataSize = m_bSizeKnown ? chunk.nSize : 0;
                m_nScannedDataSize = m_nHeaderDataSize;
                if (!bLong)
                    m_nRiffEnd = 8ull + ReadLE32(head + 4);
                else if (ds64.bPresent && ds64.nRiffSize <= kLargestOffset)
                    m_nRiffEnd = 8 + ds64.nRiffSize;
                // Some writers put the "fmt " chunk after the audio; a size the file does
                // not hold leads nowhere (below).
                if (bFmt || !m_bSizeKnown || chunk.nSize == 0)
                    break;
            } else if (bLong && nPos == kFirstChunk && chunk.IsA("ds64"))
                ReadDs64(file, nPos + 8, chunk.nSize, ds64);
            else if (chunk.IsA("fmt ") && !bFmt) {
                fmt = chunk;
                bFmt = TRUE;
            } else if (IsChunkId(reinterpret_cast<const BYTE*>(chunk.id.data())) &&
                       chunk.nSize <= m_nLength - nPos - 8 && m_chunks.size() < kMaxChunks)
                m_chunks.push_back(chunk);
        }
        // Nothing is found behind a chunk that runs past the end (a "ds64" entry may give
        // any 64-bit size), and every step moves on.
        if (chunk.nSize > m_nLength - nPos - 8)
            break;
        // Chunks are padded to even sizes; a writer that left the pad out is followed too.
        ULONGLONG nNext = nPos + 8 + chunk.nSize;
        // The ids the scan looks for decide; otherwise a padded position must look like a chunk.
        if (chunk.nSize & 1) {
            BYTE id[4] = {};
            const BOOL bUnpadded =
                ReadAt(file, nNext, id, 4) == 4 &&
                (std::memcmp(id, "data", 4) == 0 || std::memcmp(id, "fmt ", 4) == 0);
            if (!bUnpadded && !(ReadAt(file, nNext + 1, id, 4) == 4 && !IsChunkId(id) &&
                                ReadAt(file, nNext, id, 4) == 4 && IsChunkId(id)))
                ++nNext;
        }
        nPos = nNext;
    }
    // What a header that is not usable still holds is no audio either.
    if (m_bHasData)
        m_nRemnantEnd = m_nAudioOffset;
    for (const Chunk& c : m_chunks)
        m_nRemnantEnd = std::max(m_nRemnantEnd, c.nOffset + 8 + c.nSize);
    if (bFmt && fmt.nOffset + 8 + fmt.nSize <= m_nLength &&
        (!m_bHasData || fmt.nOffset < m_nAudioOffset))
        m_nRemnantEnd = std::max(m_nRemnantEnd, fmt.nOffset + 8 + fmt.nSize);
    if (!bFmt)
        return Refuse("File %s has no \"fmt \" chunk, so the format of its audio is unknown.",
                      strPath);
    if (!TakeFormat(file, fmt, strPath))
        return FALSE;
    if (!m_bHasData)
        return Refuse("File %s has no \"data\" chunk.", strPath);
    return TRUE;
}

void CSourceLayout::ReadDs64(CFile& file, ULONGLONG nBodyOffset, ULONGLONG nBodySize, Ds64& ds64) {
    std::vector<BYTE> body(
        static_cast<size_t>(std::min<ULONGLONG>(nBodySize, kDs64Fixed + 12 * kMaxDs64Table)));
    body.resize(ReadAt(file, nBodyOffset, body.data(), static_cast<UINT>(body.size())));
    if (body.size() < kDs64Fixed)
        return;
    ds64.bPresent = TRUE;
    ds64.nRiffSize = ReadLE64(&body[0]);
    ds64.nDataSize = ReadLE64(&body[8]);
    const DWORD nTable =
        std::min<DWORD>(ReadLE32(&body[24]), static_cast<DWORD>((body.size() - kDs64Fixed) / 12));
    for (DWORD i = 0; i < nTable; ++i) {
        const BYTE* p = &body[kDs64Fixed + 12 * i];
        Chunk entry;
        std::memcpy(entry.id.data(), p, 4);
        entry.nSize = ReadLE64(p + 4);
        ds64.table.push_back(entry);
    }
}

// Takes the "fmt " chunk whole, if it is whole in the file and gives a frame size.
BOOL CSourceLayout::TakeFormat(CFile& file, const Chunk& fmt, const CString& strPath) {
    m_fmtChunk.assign(8, 0);
    std::memcpy(m_fmtChunk.data(), fmt.id.data(), 4);
    WriteLE32(&m_fmtChunk[4], static_cast<DWORD>(fmt.nSize));
    if (fmt.nSize < kMinFormatSize)
        return Refuse(
            "The \"fmt \" chunk of file %s holds %llu bytes, too few to describe its audio.",
            strPath);
    if (fmt.nOffset + 8 + fmt.nSize > m_nLength)
        return Refuse("The \"fmt \" chunk of file %s runs past the end of the file.", strPath);
    if (fmt.nSize > kMaxFormatSize)
        return Refuse(
            "The \"fmt \" chunk of file %s holds %llu bytes, far more than a format needs.",
            strPath);
    m_fmtChunk.resize(8 + fmt.nSize);
    const UINT nBody = static_cast<UINT>(fmt.nSize);
    if (ReadAt(file, fmt.nOffset + 8, &m_fmtChunk[8], nBody) < nBody)
        throw CFileException(CFileException::endOfFile, 0, strPath);
    if (BlockAlign() == 0)
        return Refuse(
            "File %s gives 0 bytes per sample frame, so its audio can't be cut into frames.",
            strPath);
    // A new file with such a header opens in no reader: it is no header the file bears out.
    if (Channels() == 0 || BitsPerSample() == 0)
        return Refuse(Channels() == 0
                          ? "File %s gives 0 channels, so its format is unknown."
                          : "File %s gives 0 bits per sample, so its format is unknown.",
                      strPath);
    m_strUnreadable = UnreadableFormat();
    if (!m_strUnreadable.IsEmpty()) {
        m_strRefusal.Format("File %s gives %s, so its format is unknown.",
                            strPath.operator const char*(), m_strUnreadable.operator const char*());
        return FALSE;
    }
    m_bFormatTaken = TRUE;
    return TRUE;
}

UINT CSourceLayout::FramesPerBlock() const {
    // A header of those formats is taken only with its samples per block (AdpcmProblem).
    const BOOL bAdpcm = FormatTag() == kFormatAdpcm || FormatTag() == kFormatImaAdpcm;
    return bAdpcm && m_fmtChunk.size() >= 8 + 20 ? std::max<UINT>(1, ReadLE16(&m_fmtChunk[8 + 18]))
                                                 : 1;
}

BOOL CSourceLayout::OwnAudioStart() const {
    return !m_bUsable && m_nHeaderReadCause == 0 && m_bHasData && !m_strUnreadable.IsEmpty();
}

CString CSourceLayout::Unusable() const {
    if (m_strUnreadable.IsEmpty())
        return "The source has no usable header";
    return "The source's header gives " + m_strUnreadable +
           (m_bForeignFormat ? "" : ", which no audio reader opens");
}

CString CSourceLayout::UnreadableFormat() {
    const BYTE* pGuid = m_fmtChunk.size() >= 8 + kSubFormatOffset + kSubFormatSize
                            ? &m_fmtChunk[8 + kSubFormatOffset]
                            : nullptr;
    const WORD wCode = FormatCode(FormatTag(), pGuid);
    const unsigned nChannels = Channels();
    const unsigned nBits = BitsPerSample();
    // A sample of a format of known silence takes whole bytes; one of another format its bits.
    const BOOL bFits = HasKnownSilence(wCode) ? BlockAlign() >= nChannels * ((nBits + 7) / 8)
                                              : BlockAlign() * 8ull >= ULONGLONG(nChannels) * nBits;
    CString why;
    if (SampleRate() == 0 || SampleRate() >= kRateLimit)
        why.Format("a sample rate of %s Hz", Grouped(SampleRate()).operator const char*());
    else if (nChannels > kMaxChannels)
        why.Format("%s channels, more than %s", Grouped(nChannels).operator const char*(),
                   Grouped(kMaxChannels).operator const char*());
    else if (!bFits)
        why.Format("%u bytes per sample frame, too few for a %u-bit sample of each of its %u "
                   "channels",
                   unsigned(BlockAlign()), nBits, nChannels);
    else if (FormatTag() == kFormatAdpcm || FormatTag() == kFormatImaAdpcm)
        why = AdpcmProblem(FormatTag(), &m_fmtChunk[8], m_fmtChunk.size() - 8);
    else if ((wCode == kFormatALaw || wCode == kFormatMuLaw) && nBits != 8)
        // Readers refuse such a file, or take its samples for 8-bit ones, a count of frames
        // other than the new file's.
        why.Format("%s of %u bits per sample, where its samples are 8 bits",
                   FormatName(wCode).operator const char*(), nBits);
    else if (FormatTag() == kFormatExtensible && !pGuid)
        why = "format tag 0xFFFE without the subformat its \"fmt \" chunk must give";
    else if (!IsKnownFormat(wCode)) {
        // A header sound in all else is of a format of its own: its audio is not guessed at.
        m_bForeignFormat = TRUE;
        why.Format("%s, a format that audio readers do not know",
                   FormatTag() == kFormatExtensible ? SubformatName(pGuid).operator const char*()
                                                    : FormatName(wCode).operator const char*());
    }
    return why;
}

// The end rules. The header's data size counts when the file bears it out: it ends at the
// end of the file, or where chunks start that follow audio (CTrailingChain::BearsOut), or
// where the RIFF size ends too, within a MiB of the end. Otherwise the audio runs to the end of the
// file or to the start of a trailing chain, whichever comes first.
void CSourceLayout::FindAudioEnd(CFile& file, BOOL bHeaderSizeKnown) {
    const ULONGLONG nStart = m_nAudioOffset;
    const ULONGLONG nLength = m_nLength;
    const WORD nAlign = BlockAlign();
    const auto wholeFrames = [nAlign](ULONGLONG n) { return n - n % nAlign; };
    const ULONGLONG nClaimed = m_nHeaderDataSize;
    // A size that runs past the end of the file is not borne out (nor summed past 2^64).
    const BOOL bFits = bHeaderSizeKnown && nStart <= nLength && nClaimed <= nLength - nStart;
    const ULONGLONG nClaimedEnd = bFits ? nStart + nClaimed : 0;
    m_bBelieved = FALSE;
    if (bFits && (nClaimedEnd == nLength || ((nClaimed & 1) && nClaimedEnd + 1 == nLength))) {
        m_nAudioBytes = wholeFrames(nClaimed);
        m_bBelieved = TRUE;
        return;
    }

    // The end a search of this source found before: the rules below it did not bear the
    // size out then either, and nothing of the end is read again for them.
    if (m_keptEnd && m_keptEnd->nFrom == nStart) {
        EndAt(SearchEnd(file, nStart), bHeaderSizeKnown);
        return;
    }
    CTrailingChain chain(file, nLength);
    if (bFits && chain.BearsOut(nStart, nClaimed)) {
        m_chunks.insert(m_chunks.end(), chain.Chunks().begin(), chain.Chunks().end());
        m_nAudioBytes = wholeFrames(nClaimed);
        m_bBelieved = TRUE;
        return;
    }
    // Where no chunks follow, the RIFF size closing the file right behind the audio bears
    // the data size out: two sizes that agree end the take there. Fill behind them (erased
    // flash, or zeros a recorder left) is no audio. Other bytes may be audio recorded after
    // the header was last written, before power failed: they are read where they go on
    // with the take's sound, and left out where nothing tells them for it.
    const ULONGLONG nPaddedEnd = nClaimedEnd + (nClaimed & 1);
    if (bFits && nClaimed > 0 && m_nRiffEnd == nPaddedEnd && nPaddedEnd <= nLength &&
        nLength - nPaddedEnd <= kRiffSlackReach) {
        const ULONGLONG nBehind = nLength - nPaddedEnd;
        const BOOL bFill = IsFill(file, nPaddedEnd, nLength);
        CString why;
        CString line;
        if (bFill || !SoundGoesOn(file, nClaimedEnd, why)) {
            if (bFill)
                line.Format("  The header's RIFF and data sizes agree; the %s bytes of fill "
                            "after them are not read as audio",
                            Grouped(nBehind).operator const char*());
            else
                line.Format("  The header's RIFF and data sizes agree and end the take at byte "
                            "%s; the %s bytes after it are not read as audio: %s",
                            Grouped(nPaddedEnd).operator const char*(),
                            Grouped(nBehind).operator const char*(), why.operator const char*());
            m_nAudioBytes = wholeFrames(nClaimed);
            m_bBelieved = TRUE;
            m_details.push_back(line);
            return;
        }
        line.Format("  The header's RIFF and data sizes agree at byte %s, but the %s bytes after "
                    "it go on with the take's sound: they are read as audio",
                    Grouped(nPaddedEnd).operator const char*(),
                    Grouped(nBehind).operator const char*());
        m_details.push_back(line);
    }

    EndAt(SearchEnd(file, nStart), bHeaderSizeKnown);
}

BOOL CSourceLayout::SoundGoesOn(CFile& file, ULONGLONG nSeam, CString& strWhyNot) const {
    if (!m_pSoundJudge) {
        strWhyNot = "nothing tells them for its sound";
        return FALSE;
    }
    // Every piece must go on from the one before it, not the first alone: the start of a
    // program or an archive may pass for a while (headers, tables of small numbers) and
    // turn into bytes of another kind further on.
    for (ULONGLONG nAt = nSeam; nAt < m_nLength;) {
        const ULONGLONG nPieceAt =
            m_nLength - nAt < kJudgedBytes && m_nLength - nSeam >= kJudgedBytes
                ? m_nLength - kJudgedBytes // the last piece whole, over the one before
                : nAt;
        const ULONGLONG nBeforeAt =
            nPieceAt - std::min<ULONGLONG>(nPieceAt - m_nAudioOffset, kJudgedBytes);
        std::vector<BYTE> before(static_cast<size_t>(nPieceAt - nBeforeAt));
        std::vector<BYTE> after(
            static_cast<size_t>(std::min<ULONGLONG>(m_nLength - nPieceAt, kJudgedBytes)));
        try {
            before.resize(ReadAt(file, nBeforeAt, before.data(), static_cast<UINT>(before.size())));
            after.resize(ReadAt(file, nPieceAt, after.data(), static_cast<UINT>(after.size())));
        } catch (const CFileException&) {
            strWhyNot = "they do not all read, so they can't be told for its sound";
            return FALSE;
        }
        CString why;
        if (!m_pSoundJudge->GoesOn(m_fmtChunk, m_nAudioOffset, before, nBeforeAt, after, why)) {
            if (nPieceAt == nSeam)
                strWhyNot = why;
            else
                strWhyNot.Format("at byte %s, %s", Grouped(nPieceAt).operator const char*(),
                                 why.operator const char*());
            return FALSE;
        }
        nAt = nPieceAt + after.size();
    }
    return TRUE;
}

void CSourceLayout::EndAt(const FoundEnd& end, BOOL bHeaderSizeKnown) {
    const ULONGLONG nStart = m_nAudioOffset;
    const WORD nAlign = BlockAlign();
    m_chunks.insert(m_chunks.end(), end.chunks.begin(), end.chunks.end());
    const ULONGLONG nEnd = end.nFound != 0 ? end.nFound : m_nLength;
    const ULONGLONG nBytes = nEnd > nStart ? nEnd - nStart : 0;
    m_nAudioBytes = nBytes - nBytes % nAlign;
    CString line;
    if (bHeaderSizeKnown)
        line.Format(
            "  The header's data size (%s bytes) does not match the file; reading to the end of "
            "the audio: %s bytes",
            Grouped(m_nHeaderDataSize).operator const char*(),
            Grouped(m_nAudioBytes).operator const char*());
    else if (m_bHasData && m_bSizeKnown)
        // The size of a header that is not believed, or that the good file was made to win
        // over, is not gone by either.
        line.Format("  The header is set aside, its data size (%s bytes) too; reading to the "
                    "end of the audio: %s bytes",
                    Grouped(m_nScannedDataSize).operator const char*(),
                    Grouped(m_nAudioBytes).operator const char*());
    else
        line.Format("  No data size to go by; reading to the end of the audio: %s bytes",
                    Grouped(m_nAudioBytes).operator const char*());
    m_details.push_back(line);
    if (const CString strEndLine = EndLine(end); !strEndLine.IsEmpty())
        m_details.push_back(strEndLine);
}
