#include "CTrailingChain.h"

#include "RiffBytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

constexpr UINT kPiece = 1u << 16;         // the end of the file is read back in pieces of this
constexpr UINT kSector = 4096;            // and a piece that fails again in sectors
constexpr ULONGLONG kCutShort = 1u << 20; // what the end may have cut off a chunk's body
constexpr size_t kMaxReach = 1u << 16;    // places kept from which a chain closes
constexpr unsigned kMaxFailedPieces = 16; // of the search, read again in sectors
constexpr ULONGLONG kTagSize = 128;       // an ID3v1 tag: "TAG" and its fields
constexpr ULONGLONG kNearEnd = 1u << 20;  // where chunks of any kind are looked for

unsigned IsPrintable(BYTE c) {
    return BYTE(c - 0x20) < 0x5F;
}

// Whether four bytes read as writers spell a chunk id: letters, digits, spaces and '_'.
// Audio rarely does: every four bytes of float audio hold a sample's exponent byte, which
// in [-1, 1] is a digit only for a sample below -66 dBFS, else one of ":;<=>?" or not
// printable at all.
BOOL IsSpelledId(const BYTE* p) {
    return std::all_of(p, p + 4, [](BYTE c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == ' ' || c == '_';
    });
}

} // namespace

BOOL CTrailingChain::IsCut(ULONGLONG nPos, const BYTE* header) const {
    const ULONGLONG nBody = m_nLength - nPos - 8;
    const ULONGLONG nSize = ReadLE32(header + 4);
    return IsChunkId(header) && nSize > nBody && nSize - nBody <= kCutShort;
}

BOOL CTrailingChain::Closes(ULONGLONG nPos, const BYTE* header) const {
    const ULONGLONG nLeft = m_nLength - nPos;
    if (nLeft < 8)
        return TRUE;
    if (nLeft == kTagSize && std::memcmp(header, "TAG", 3) == 0)
        return TRUE;
    return IsCut(nPos, header);
}

void CTrailingChain::AddReach(ULONGLONG nPos) {
    // Places come from the end backwards; only the tag, added first, can be passed.
    if (m_reach.empty() || m_reach.back() > nPos) {
        m_reach.push_back(nPos);
        return;
    }
    const auto at = std::lower_bound(m_reach.begin(), m_reach.end(), nPos, std::greater<>());
    if (at == m_reach.end() || *at != nPos)
        m_reach.insert(at, nPos);
}

BOOL CTrailingChain::Reaches(ULONGLONG nPos) const {
    return std::binary_search(m_reach.begin(), m_reach.end(), nPos, std::greater<>());
}

void CTrailingChain::Keep(ULONGLONG nAt, const BYTE* pBytes, UINT nGot, BOOL bFailed, int nCause) {
    const ULONGLONG nFrom = m_tail.nOffset;
    const ULONGLONG nTo = nFrom + m_tail.bytes.size();
    const ULONGLONG nStart = std::max(nAt, nFrom);
    const ULONGLONG nEnd = std::min(nAt + nGot, nTo);
    if (nStart < nEnd) {
        std::memcpy(&m_tail.bytes[nStart - nFrom], pBytes + (nStart - nAt), nEnd - nStart);
        m_tail.good.emplace_back(nStart, nEnd);
    }
    if (bFailed && nAt + nGot >= nFrom && nAt + nGot < nTo)
        m_tail.failed.emplace_back(nAt + nGot, nCause);
}

BOOL CTrailingChain::ReadSpan(ULONGLONG nOffset, BYTE* pBuf, UINT nCount) {
    std::memset(pBuf, 0, nCount);
    if (m_pKnown && nOffset >= m_pKnown->nCovered &&
        nOffset + nCount <= m_pKnown->nOffset + m_pKnown->bytes.size()) {
        // Read before: what read well, and behind each failure the rest of its sector lost.
        BOOL bFailed = FALSE;
        for (ULONGLONG nAt = nOffset; nAt < nOffset + nCount;) {
            const auto nLeft = static_cast<UINT>(nOffset + nCount - nAt);
            UINT nGood = 0;
            int nCause = 0;
            m_pKnown->Holds(nAt, nLeft, nGood, nCause);
            std::memcpy(pBuf + (nAt - nOffset), m_pKnown->At(nAt), nGood);
            Keep(nAt, pBuf + (nAt - nOffset), nGood, nGood < nLeft, nCause);
            if (nGood == nLeft)
                break;
            bFailed = TRUE;
            nAt = std::min(nOffset + nCount, ((nAt + nGood) / kSector + 1) * kSector);
        }
        m_bMetFailure = m_bMetFailure || bFailed;
        return !bFailed;
    }
    try {
        const UINT nGot = ReadAt(m_file, nOffset, pBuf, nCount);
        Keep(nOffset, pBuf, nGot, nGot < nCount, 0);
        return TRUE;
    } catch (const CFileException&) {
    }
    // A bad spot hides no more than its sectors, and of its own sector only what follows
    // it: the bytes a read gave before it failed are kept, as a chunk header before the
    // spot. It is not pressed further; the audio read finds and reports what lies in the
    // audio.
    for (ULONGLONG nAt = nOffset; nAt < nOffset + nCount;) {
        const ULONGLONG nEnd = std::min(nOffset + nCount, (nAt / kSector + 1) * kSector);
        BYTE* pAt = pBuf + (nAt - nOffset);
        const auto nWant = static_cast<UINT>(nEnd - nAt);
        UINT nGot = 0;
        int nCause = 0;
        try {
            m_file.Seek(static_cast<LONGLONG>(nAt), CFile::begin);
            while (nGot < nWant) {
                const UINT n = m_file.Read(pAt + nGot, nWant - nGot);
                if (n == 0)
                    break;
                nGot += n;
            }
        } catch (const CFileException& e) {
            std::memset(pAt + nGot, 0, nWant - nGot);
            nCause = e.m_cause;
        }
        Keep(nAt, pAt, nGot, nGot < nWant, nCause);
        nAt = nEnd;
    }
    m_bMetFailure = TRUE;
    return FALSE;
}

ULONGLONG CTrailingChain::NextAfterOdd(ULONGLONG nPos, ULONGLONG nSize) {
    const ULONGLONG nEnd = nPos + 8 + nSize;
    if (nEnd >= m_nLength)
        return nEnd;
    if (!m_reach.empty())
        return Reaches(nEnd + 1) || !Reaches(nEnd) ? nEnd + 1 : nEnd;
    BYTE bytes[9] = {};
    try {
        ReadAt(m_file, nEnd, bytes, static_cast<UINT>(std::min<ULONGLONG>(9, m_nLength - nEnd)));
    } catch (const CFileException&) {
        return nEnd + 1;
    }
    const BOOL bPadded = m_nLength - (nEnd + 1) < 8 || IsChunkId(bytes + 1);
    return !bPadded && IsChunkId(bytes) ? nEnd : nEnd + 1;
}

CTrailingChain::Walked CTrailingChain::Walk(ULONGLONG nPos, unsigned nMaxSteps) {
    m_chunks.clear();
    for (unsigned nStep = 0; nStep < nMaxSteps && nPos <= m_nLength; ++nStep) {
        BYTE header[8] = {};
        try {
            ReadAt(m_file, nPos, header,
                   static_cast<UINT>(std::min<ULONGLONG>(8, m_nLength - nPos)));
        } catch (const CFileException&) {
            return unreadable;
        }
        if (Closes(nPos, header))
            return closed;
        const ULONGLONG nSize = ReadLE32(header + 4);
        if (!IsChunkId(header) || nSize > m_nLength - nPos - 8)
            return junk;
        if (m_chunks.size() < kMaxChunks) {
            Chunk chunk;
            std::memcpy(chunk.id.data(), header, 4);
            chunk.nOffset = nPos;
            chunk.nSize = nSize;
            m_chunks.push_back(chunk);
        }
        // Every step moves on by a chunk header at least.
        nPos = nSize & 1 ? NextAfterOdd(nPos, nSize) : nPos + 8 + nSize;
    }
    return junk;
}

BOOL CTrailingChain::WalksOnPastFailure(ULONGLONG nEnd, BOOL bOdd, unsigned& nChecks) {
    if (!m_bMetFailure || nChecks >= kMaxChecks)
        return FALSE;
    ++nChecks;
    for (const ULONGLONG nAt : {nEnd + (bOdd ? 1 : 0), nEnd}) {
        if (nAt <= m_nLength && Walk(nAt, kMaxChunks) != junk)
            return TRUE;
        if (!bOdd)
            break;
    }
    return FALSE;
}

BOOL CTrailingChain::BearsOut(ULONGLONG nStart, ULONGLONG nSize) {
    m_reach.clear();
    const ULONGLONG nEnd = nStart + nSize;
    const BOOL bPadded = nSize & 1;
    for (const ULONGLONG nAt : {nEnd + (bPadded ? 1 : 0), nEnd}) {
        if (nAt <= m_nLength) {
            Walked walked = Walk(nAt);
            // A spot that does not read says nothing against a size that ends near the end of
            // the file, where the chunks after the audio lie; it bears out neither a size of
            // 0, an unfinished header's, nor one in the middle of the audio.
            if (walked == unreadable && m_chunks.empty() &&
                (nSize == 0 || m_nLength - nAt > kCutShort))
                walked = junk;
            // A chunk of another kind counts where no more than what a chunk cut short may
            // lose follows it: in the middle of the audio such bytes are a stale size's luck.
            const BOOL bFirst = !m_chunks.empty() && m_chunks[0].nOffset == nAt;
            const BOOL bKind =
                bFirst && (IsTrailingKind(reinterpret_cast<const BYTE*>(m_chunks[0].id.data())) ||
                           m_nLength - (nAt + 8 + m_chunks[0].nSize) <= kCutShort);
            if (walked != junk || bKind)
                return TRUE;
        }
        if (!bPadded)
            break;
    }
    m_chunks.clear();
    return FALSE;
}

// From the end backwards, so that where each chunk leads is decided before the chunk: a
// place reaches when a well-formed chunk starts there whose successor (with or without its
// pad byte) closes the chain or reaches.
ULONGLONG CTrailingChain::Find(ULONGLONG nFrom) {
    m_reach.clear();
    m_chunks.clear();
    m_start = chain;
    m_bMetFailure = FALSE;
    m_tail = CSourceLayout::ReadTail();
    if (nFrom >= m_nLength)
        return 0;
    const ULONGLONG nRegion = m_nLength - nFrom;
    const ULONGLONG nSearch = std::max(kMinSearch, nRegion / kSearchShare);
    const ULONGLONG nLow = nRegion > nSearch ? m_nLength - nSearch : nFrom;
    for (ULONGLONG n = 0; n < 8 && n <= m_nLength; ++n)
        m_reach.push_back(m_nLength - n); // the end, and slack too short for a chunk
    m_tail.nOffset = std::max(nLow, m_nLength - std::min(m_nLength, kKeptTail));
    m_tail.nCovered = m_nLength;
    m_tail.bytes.resize(m_nLength - m_tail.nOffset);

    const ULONGLONG nLength = m_nLength;
    ULONGLONG nFirst = 0;
    Start start = chain;
    // An ID3v1 tag closes what is before it, or ends the audio alone.
    BYTE tagId[3] = {};
    try {
        if (nLength >= nLow + kTagSize && ReadAt(m_file, nLength - kTagSize, tagId, 3) == 3 &&
            std::memcmp(tagId, "TAG", 3) == 0) {
            AddReach(nLength - kTagSize);
            nFirst = nLength - kTagSize;
            start = tag;
        }
    } catch (const CFileException&) {
    }

    const auto nLargest = static_cast<UINT>(std::min<ULONGLONG>(kPiece, nLength - nLow));
    std::vector<BYTE> buf(nLargest + 2 * 64, 0);
    std::vector<std::uint64_t> printable(nLargest / 64 + 2, 0); // bit k of word w: byte 64w + k
    UINT nAbove = 0; // bytes of the piece above, the first 7 kept behind this one
    // A dying medium is not pressed: the search goes back no further after a few pieces
    // that failed, as many sectors as the audio read will meet anyway.
    unsigned nFailed = 0;
    unsigned nChecks = 0; // chains walked past a failed read
    for (ULONGLONG nHigh = m_nLength;
         nHigh > nLow && m_reach.size() < kMaxReach && nFailed < kMaxFailedPieces;) {
        const ULONGLONG nPieceStart = std::max(nLow, (nHigh - 1) / kPiece * kPiece);
        const auto nCount = static_cast<UINT>(nHigh - nPieceStart);
        const UINT nKept = std::min<UINT>(7, nAbove);
        std::memmove(&buf[nCount], &buf[0], nKept);
        const UINT nWords = (nCount + nKept + 63) / 64;
        std::fill(buf.begin() + nCount + nKept, buf.begin() + 64 * (nWords + 1), 0);
        nFailed += !ReadSpan(nPieceStart, buf.data(), nCount);
        m_tail.nCovered = std::max(nPieceStart, m_tail.nOffset);
        if (m_onPiece)
            m_onPiece(m_tail);
        // Which bytes are printable, 64 to a word and without a branch on each: audio makes
        // them a toss-up. A place is a candidate when it starts four of them.
        for (UINT w = 0; w <= nWords; ++w) {
            std::uint64_t bits = 0;
            for (UINT k = 0; k < 64; ++k)
                bits |= std::uint64_t(IsPrintable(buf[64 * w + k])) << k;
            printable[w] = bits;
        }
        for (UINT w = nWords; w-- > 0;) {
            const std::uint64_t m = printable[w], up = printable[w + 1];
            std::uint64_t candidates =
                m & (m >> 1 | up << 63) & (m >> 2 | up << 62) & (m >> 3 | up << 61);
            while (candidates != 0) {
                const int k = 63 - __builtin_clzll(candidates);
                candidates &= ~(std::uint64_t(1) << k);
                const UINT i = 64 * w + UINT(k);
                const ULONGLONG nPos = nPieceStart + i;
                if (i >= nCount || nPos + 8 > nLength)
                    continue;
                const BYTE* p = &buf[i];
                const ULONGLONG nSize = ReadLE32(p + 4);
                const ULONGLONG nEnd = nPos + 8 + nSize;
                const BOOL bCut = nEnd > nLength;
                // Far from the end only a kind that follows audio is taken for a chunk: there
                // any four printable bytes whose size hits a closing place would cut the take.
                // Near it, a chunk of another kind needs an id spelled as writers spell them:
                // float audio's bytes are far from random, and in the last MiB of about one
                // float take in 500 four printable ones hold a size that runs to the end.
                const BOOL bKind = IsTrailingKind(p);
                if (!bKind && (nLength - nPos > kNearEnd || !IsSpelledId(p)))
                    continue;
                if (bCut ? !IsCut(nPos, p)
                         : !Reaches(nEnd + (nSize & 1)) && !((nSize & 1) && Reaches(nEnd)) &&
                               !(bKind && WalksOnPastFailure(nEnd, nSize & 1, nChecks)))
                    continue;
                AddReach(nPos);
                // Alone, only a kind that follows audio is taken for a chunk cut short.
                if ((!bCut || bKind) && (nFirst == 0 || nPos < nFirst)) {
                    nFirst = nPos;
                    start = bCut ? cutChunk : chain;
                    std::memcpy(m_firstId.data(), p, 4);
                }
            }
        }
        nAbove = nCount;
        nHigh = nPieceStart;
    }
    // The pieces came from the end backwards, the sectors of each forwards.
    std::sort(m_tail.good.begin(), m_tail.good.end());
    std::sort(m_tail.failed.begin(), m_tail.failed.end());
    std::vector<std::pair<ULONGLONG, ULONGLONG>> joined;
    for (const auto& range : m_tail.good)
        if (!joined.empty() && joined.back().second == range.first)
            joined.back().second = range.second;
        else
            joined.push_back(range);
    m_tail.good = std::move(joined);
    m_start = start;
    if (nFirst != 0 && start == chain)
        Walk(nFirst);
    return nFirst;
}
