#include "CCopyMatcher.h"

#include "CCopySources.h"
#include "FormatGroupedNumber.h"
#include "RescueMapfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr ULONGLONG kFirstHeadBytes = 65536; // a header is looked for in this much first
constexpr ULONGLONG kHeadBytes = 1 << 20;    // and in this much at most, and summed
constexpr ULONGLONG kSearchBytes = 1 << 20;  // how far from the source's place audio is looked for
constexpr std::size_t kMostOffsets = 4;      // places a searched piece is found at, tried in turn

ULONGLONG Le32(const BYTE* p) {
    return ULONGLONG(p[0]) | ULONGLONG(p[1]) << 8 | ULONGLONG(p[2]) << 16 | ULONGLONG(p[3]) << 24;
}

ULONGLONG Le64(const BYTE* p) {
    return Le32(p) | Le32(p + 4) << 32;
}

// The bytes at nFrom that read, up to the first failure.
std::vector<BYTE> ReadUpToFailure(CFile& file, ULONGLONG nFrom, ULONGLONG nCount) {
    std::vector<BYTE> bytes(static_cast<std::size_t>(nCount));
    int nCause = 0;
    UINT nGot = 0;
    try {
        file.Seek(static_cast<LONGLONG>(nFrom), CFile::begin);
        nGot = file.ReadUntilFailure(bytes.data(), static_cast<UINT>(nCount), nCause);
    } catch (const CFileException&) {
        nGot = 0;
    }
    bytes.resize(nGot);
    return bytes;
}

// Where the copy's own header puts its audio, [start, end) of the file; FALSE where no
// "data" chunk is found in head. A size the file falls short of (an unfinished copy), or
// of a placeholder, ends at the file's end.
BOOL DataOfHeader(const std::vector<BYTE>& head, ULONGLONG nFileSize, ULONGLONG& nStart,
                  ULONGLONG& nEnd) {
    if (head.size() < 12 || std::memcmp(&head[8], "WAVE", 4) != 0)
        return FALSE;
    const BOOL bRf64 =
        std::memcmp(&head[0], "RF64", 4) == 0 || std::memcmp(&head[0], "BW64", 4) == 0;
    if (!bRf64 && std::memcmp(&head[0], "RIFF", 4) != 0)
        return FALSE;
    ULONGLONG nDs64Data = 0;
    for (std::size_t at = 12; at + 8 <= head.size();) {
        const ULONGLONG nSize = Le32(&head[at + 4]);
        if (std::memcmp(&head[at], "ds64", 4) == 0 && at + 8 + 16 <= head.size())
            nDs64Data = Le64(&head[at + 8 + 8]);
        if (std::memcmp(&head[at], "data", 4) == 0) {
            nStart = at + 8;
            const ULONGLONG nData = bRf64 && nSize == 0xFFFFFFFFull ? nDs64Data : nSize;
            nEnd = nData == 0 || nStart + nData > nFileSize ? nFileSize : nStart + nData;
            return TRUE;
        }
        at += 8 + nSize + (nSize & 1);
    }
    return FALSE;
}

// CRC-32 of a copy's bytes before its audio at nAudioStart, 1 MiB at most, up to a failure.
DWORD HeaderCrc(CFile& copy, ULONGLONG nAudioStart) {
    const std::vector<BYTE> head = ReadUpToFailure(copy, 0, std::min(nAudioStart, kHeadBytes));
    return BytesCrc32(head.data(), head.size());
}

constexpr std::size_t kCandidates =
    128;                              // places looked at for pieces of sound, spread over the take
constexpr std::size_t kTriesEach = 4; // candidates tried for a piece the copy does not give

// Whether bytes hold text of ours: a note of a rescue that lost frames, or a label of
// a lost range or one not read yet.
BOOL HoldsLossNote(const std::vector<BYTE>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    static const std::string kNote = "Rescued by Quorvane ";
    for (std::size_t at = text.find(kNote); at != std::string::npos;
         at = text.find(kNote, at + 1)) {
        unsigned long long nGood = 0, nAll = 0, nLost = 0;
        const std::size_t colon = text.find(": ", at);
        if (colon == std::string::npos || colon - at > 64)
            continue;
        if (std::sscanf(text.c_str() + colon, ": %llu of %llu frames, %llu frames lost", &nGood,
                        &nAll, &nLost) == 3 &&
            (nLost > 0 || nGood < nAll))
            return TRUE;
    }
    for (std::size_t at = text.find("labl"); at != std::string::npos;
         at = text.find("labl", at + 1)) {
        const std::string label = text.substr(at + 12, 13);
        if (label.rfind("lost ", 0) == 0 || label.rfind("not read yet ", 0) == 0)
            return TRUE;
    }
    return FALSE;
}

CString Grouped(ULONGLONG n) {
    return FormatGroupedNumber(n);
}

const char* Str(const CString& text) {
    return text.operator const char*();
}

} // namespace

BOOL CCopyMatcher::HasSound(const BYTE* p, std::size_t n) {
    BOOL seen[256] = {};
    std::size_t nDistinct = 0;
    for (std::size_t k = 0; k < n && nDistinct < kDistinctNeeded; ++k)
        if (!seen[p[k]]) {
            seen[p[k]] = TRUE;
            ++nDistinct;
        }
    return nDistinct >= kDistinctNeeded;
}

CCopyMatcher::CCopyMatcher(const CRescueMap& map, SourceBytes sourceBytes, CString strSource)
    : m_map(map), m_sourceBytes(std::move(sourceBytes)), m_strSource(std::move(strSource)) {}

void CCopyMatcher::Compare(CFile& copy, LONGLONG nDelta, ULONGLONG nEnd, Match& match,
                           std::size_t& nUnread, std::size_t& nSound) const {
    match.pieces.clear();
    match.differing.clear();
    nUnread = 0;
    nSound = ~std::size_t(0); // too little overlap: no place was looked at
    const auto nAudio = static_cast<LONGLONG>(m_map.AudioOffset());
    const LONGLONG nLo = std::max(nAudio, -nDelta);
    const LONGLONG nHi = std::min(nAudio + static_cast<LONGLONG>(m_map.AudioBytes()),
                                  static_cast<LONGLONG>(nEnd) - nDelta);
    if (nHi - nLo < static_cast<LONGLONG>(kPieceBytes * kEqualNeeded))
        return;
    nSound = 0;
    const std::vector<std::pair<ULONGLONG, ULONGLONG>> read = CCopySources::ReadSpans(m_map);
    std::vector<BYTE> mine(kPieceBytes);
    const auto nSpan = static_cast<ULONGLONG>(nHi - nLo);
    // The pieces are chosen where the source has sound: a take mostly silent has few
    // places that can tell it from another.
    std::vector<ULONGLONG> sound;
    for (std::size_t k = 0; k < kCandidates; ++k) {
        const ULONGLONG nWanted = static_cast<ULONGLONG>(nLo) + nSpan * k / kCandidates;
        ULONGLONG nAt = 0;
        const auto span = std::find_if(read.begin(), read.end(), [&](const auto& s) {
            nAt = std::max(s.first, nWanted);
            return s.second >= nAt + kPieceBytes;
        });
        if (span == read.end() || nAt + kPieceBytes > static_cast<ULONGLONG>(nHi))
            break;
        if ((sound.empty() || nAt >= sound.back() + kPieceBytes) &&
            m_sourceBytes(nAt, mine.data(), kPieceBytes) && HasSound(mine.data(), kPieceBytes))
            sound.push_back(nAt);
    }
    nSound = sound.size();
    for (std::size_t k = 0; k < kPieces && k < sound.size(); ++k) {
        const std::size_t nFirst = sound.size() * k / std::min(kPieces, sound.size());
        const std::size_t nLast = sound.size() * (k + 1) / std::min(kPieces, sound.size());
        // A piece the copy does not give says nothing: the next place of sound is tried.
        for (std::size_t j = nFirst; j < nLast && j < nFirst + kTriesEach; ++j) {
            const ULONGLONG nAt = sound[j];
            if (!m_sourceBytes(nAt, mine.data(), kPieceBytes))
                continue;
            const auto nCopyAt = static_cast<ULONGLONG>(static_cast<LONGLONG>(nAt) + nDelta);
            const std::vector<BYTE> got = ReadUpToFailure(copy, nCopyAt, kPieceBytes);
            if (got.size() < kPieceBytes) {
                ++nUnread;
                continue;
            }
            if (std::memcmp(got.data(), mine.data(), kPieceBytes) == 0)
                match.pieces.push_back({nCopyAt, kPieceBytes, BytesCrc32(got.data(), got.size())});
            else
                match.differing.push_back({nAt, nAt + kPieceBytes});
            break;
        }
    }
}

std::vector<LONGLONG> CCopyMatcher::SearchedOffsets(CFile& copy, ULONGLONG nSize) const {
    std::vector<LONGLONG> offsets;
    const ULONGLONG nAudio = m_map.AudioOffset();
    std::vector<BYTE> probe(kPieceBytes);
    for (const auto& [nFrom, nTo] : CCopySources::ReadSpans(m_map)) {
        ULONGLONG nAt = nFrom;
        for (; nAt + kPieceBytes <= nTo && nAt < nFrom + 16 * kPieceBytes; nAt += kPieceBytes)
            if (m_sourceBytes(nAt, probe.data(), kPieceBytes) &&
                HasSound(probe.data(), kPieceBytes))
                break;
        if (nAt + kPieceBytes > nTo || nAt >= nFrom + 16 * kPieceBytes)
            continue;
        const ULONGLONG nPlace = nAt - nAudio; // in the audio: the copy's header comes before
        const std::vector<BYTE> window = ReadUpToFailure(
            copy, nPlace,
            std::min<ULONGLONG>(kSearchBytes + kPieceBytes, nSize - std::min(nSize, nPlace)));
        const std::boyer_moore_horspool_searcher searcher(probe.begin(), probe.end());
        for (auto it = window.begin(); offsets.size() < kMostOffsets;) {
            it = std::search(it, window.end(), searcher);
            if (it == window.end())
                break;
            offsets.push_back(static_cast<LONGLONG>(nPlace + (it - window.begin())) -
                              static_cast<LONGLONG>(nAt));
            ++it;
        }
        break;
    }
    return offsets;
}

CCopyMatcher::Match CCopyMatcher::Find(CFile& copy) const {
    Match best;
    ULONGLONG nSize = 0;
    try {
        nSize = copy.GetLength();
    } catch (const CFileException&) {
        best.strWhy = "its size could not be read";
        return best;
    }
    std::vector<BYTE> head = ReadUpToFailure(copy, 0, std::min(nSize, kFirstHeadBytes));
    ULONGLONG nDataStart = 0;
    ULONGLONG nDataEnd = nSize;
    BOOL bHeader = DataOfHeader(head, nSize, nDataStart, nDataEnd);
    // Long chunks before the audio (a big bext, iXML, padding for a card's clusters).
    if (!bHeader && head.size() == kFirstHeadBytes) {
        head = ReadUpToFailure(copy, 0, std::min(nSize, kHeadBytes));
        bHeader = DataOfHeader(head, nSize, nDataStart, nDataEnd);
    }
    const ULONGLONG nAudio = m_map.AudioOffset();

    // The offsets to try, best first: the copy's own header, the source's place, then, only
    // where neither holds, where a piece of the source's first good audio is found near
    // its place.
    std::vector<LONGLONG> offsets;
    if (bHeader)
        offsets.push_back(static_cast<LONGLONG>(nDataStart) - static_cast<LONGLONG>(nAudio));
    if (offsets.empty() || offsets[0] != 0)
        offsets.push_back(0);
    std::size_t nBestUnread = 0;
    std::size_t nBestSound = 0;
    BOOL bTried = FALSE;
    BOOL bSearched = FALSE;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        Match match;
        std::size_t nUnread = 0;
        std::size_t nSound = 0;
        match.nDelta = offsets[k];
        // Audio that ends where its own header says only where that header placed it.
        match.nEnd = bHeader && static_cast<LONGLONG>(nDataStart) ==
                                    static_cast<LONGLONG>(nAudio) + offsets[k]
                         ? nDataEnd
                         : nSize;
        Compare(copy, match.nDelta, match.nEnd, match, nUnread, nSound);
        const BOOL bMatched =
            match.pieces.size() >= kEqualNeeded && match.pieces.size() > match.differing.size();
        if (bMatched) {
            best = std::move(match);
            best.bMatched = TRUE;
            break;
        }
        if (!bTried || match.pieces.size() > best.pieces.size()) {
            best = std::move(match);
            nBestUnread = nUnread;
            nBestSound = nSound;
        }
        bTried = TRUE;
        if (k + 1 == offsets.size() && !bSearched) {
            bSearched = TRUE;
            for (const LONGLONG nFound : SearchedOffsets(copy, nSize))
                if (std::find(offsets.begin(), offsets.end(), nFound) == offsets.end())
                    offsets.push_back(nFound);
        }
    }
    best.nSize = nSize;
    if (!best.bMatched) {
        const std::size_t nCompared = best.pieces.size() + best.differing.size();
        if (nBestSound < kEqualNeeded)
            best.strWhy = "too little of the audio of " + m_strSource +
                          " that was read holds sound (not silence) to tell it is a copy of "
                          "this take";
        else if (nCompared + nBestUnread == 0)
            best.strWhy = "it holds too little of the audio of " + m_strSource + " to compare";
        else if (best.pieces.empty() && nBestUnread == 0)
            best.strWhy.Format("none of the %zu pieces of the audio of %s it was compared by is in "
                               "it: it is no copy of this take",
                               nCompared, Str(m_strSource));
        else
            best.strWhy.Format("only %zu of the pieces of the audio of %s it was compared by are "
                               "in it (%zu differ, %zu did not read), and %zu are needed",
                               best.pieces.size(), Str(m_strSource), best.differing.size(),
                               nBestUnread, kEqualNeeded);
        return best;
    }
    const ULONGLONG nCopyAudio =
        static_cast<ULONGLONG>(static_cast<LONGLONG>(nAudio) + best.nDelta);
    // One of our rescues holds silence where it lost frames, which no piece compared can
    // tell from the take's own: its silence would fill this take's losses.
    // Its note lies in the header read already or in the chunks after its audio.
    const ULONGLONG nTail = std::max(best.nEnd, nSize - std::min(nSize, kHeadBytes));
    if (HoldsLossNote(std::vector<BYTE>(
            head.begin(), head.begin() + static_cast<std::ptrdiff_t>(
                                             std::min<ULONGLONG>(head.size(), nCopyAudio)))) ||
        (nTail < nSize && HoldsLossNote(ReadUpToFailure(copy, nTail, nSize - nTail)))) {
        best.bMatched = FALSE;
        best.pieces.clear();
        best.differing.clear();
        best.strWhy = "it is a rescue whose lost ranges are silence (its note or its markers "
                      "say so), which cannot fill what " +
                      m_strSource + " lost";
        return best;
    }
    best.dwHeaderCrc = HeaderCrc(copy, nCopyAudio);
    CString where;
    if (best.nDelta == 0)
        where = "at the same place";
    else
        where.Format("%s bytes %s", Str(Grouped(static_cast<ULONGLONG>(std::abs(best.nDelta)))),
                     best.nDelta > 0 ? "later" : "earlier");
    best.strHow.Format("the audio of %s lies in it %s (from byte %s), as %zu pieces of %s bytes "
                       "spread over the take bear out",
                       Str(m_strSource), Str(where), Str(Grouped(nCopyAudio)), best.pieces.size(),
                       Str(Grouped(kPieceBytes)));
    const ULONGLONG nAudioEnd = nAudio + m_map.AudioBytes();
    if (static_cast<LONGLONG>(best.nEnd) - best.nDelta < static_cast<LONGLONG>(nAudioEnd)) {
        CString part;
        part.Format(
            "; it holds the take only up to byte %s of %s",
            Str(Grouped(static_cast<ULONGLONG>(static_cast<LONGLONG>(best.nEnd) - best.nDelta))),
            Str(m_strSource));
        best.strHow += part;
    }
    return best;
}

BOOL CCopyMatcher::IsUnchanged(CFile& copy, const MapfileCopy& facts, ULONGLONG nAudioOffset,
                               CString& strWhy) {
    ULONGLONG nSize = 0;
    try {
        nSize = copy.GetLength();
    } catch (const CFileException&) {
        nSize = ~0ull;
    }
    if (nSize != facts.nSize) {
        strWhy.Format("it is not the copy the state of this rescue recorded: its size was %s "
                      "bytes and is %s now",
                      Str(Grouped(facts.nSize)), Str(Grouped(nSize)));
        return FALSE;
    }
    const auto nCopyAudio =
        static_cast<ULONGLONG>(static_cast<LONGLONG>(nAudioOffset) + facts.nDelta);
    if (HeaderCrc(copy, nCopyAudio) != facts.dwHeaderCrc) {
        strWhy = "it is not the copy the state of this rescue recorded: its header changed since";
        return FALSE;
    }
    for (const MapfileCopy::Piece& piece : facts.pieces) {
        const std::vector<BYTE> got = ReadUpToFailure(copy, piece.nPos, piece.nSize);
        if (got.size() == piece.nSize && BytesCrc32(got.data(), got.size()) != piece.dwCrc) {
            strWhy.Format("it is not the copy the state of this rescue recorded: its audio at "
                          "bytes %s to %s changed since",
                          Str(Grouped(piece.nPos)), Str(Grouped(piece.nPos + piece.nSize - 1)));
            return FALSE;
        }
    }
    return TRUE;
}
