#include "RescuePhases.h"

#include <algorithm>

namespace {

constexpr ULONGLONG kFirstSkip = 65536;        // the skip after a first failure
constexpr ULONGLONG kLargestSkip = 1ull << 30; // and its cap, at most 1 % of the audio

// The bytes a read of [nFrom, nTo) that brought them up to nGood loses: the piece where it
// failed. A direct read fails whole, so where in the span is not known: none. Returns
// where the bytes lost end.
ULONGLONG LoseFailedPiece(const CPieceReader& reader, CRescueMap& map, ULONGLONG nFrom,
                          ULONGLONG nGood, ULONGLONG nTo, int nCause) {
    const ULONGLONG nLostEnd =
        reader.IsDirect() && nGood == nFrom ? nGood : std::min(nTo, reader.PieceEnd(nGood));
    map.MarkLost(nGood, nLostEnd - nGood, nCause);
    return nLostEnd;
}

// Asks at nAt before a read of [nFrom, nTo) in phase and pass, reads it and marks what
// read; FALSE when the run stops before it. nGood: where the bytes read end.
BOOL ReadBlock(CPieceReader& reader, CRescueMap& map, ULONGLONG nAt, ULONGLONG nFrom, ULONGLONG nTo,
               ReadStatus::Phase phase, unsigned nPass, ULONGLONG& nGood, int& nCause) {
    if (!reader.MayRead(nAt, phase, nPass))
        return FALSE;
    nGood = reader.Read(nFrom, nTo, nCause);
    map.MarkRead(nFrom, nGood - nFrom);
    return TRUE;
}

// The start of a block that ends at nEnd, on a piece boundary, not before nStart.
ULONGLONG BlockBack(const CPieceReader& reader, ULONGLONG nStart, ULONGLONG nEnd,
                    ULONGLONG nBlock = CPieceReader::kBlockSize) {
    return nEnd - nStart > nBlock
               ? std::max(nStart, reader.PieceStart(nEnd - nBlock + reader.PieceSize() - 1))
               : nStart;
}

// Reads pieces back from nEnd towards nStart until one fails; returns where the bytes
// read end at the front (nStart when all read).
ULONGLONG PiecesBack(CPieceReader& reader, CRescueMap& map, ULONGLONG nStart, ULONGLONG nEnd,
                     BOOL& bFailed) {
    bFailed = FALSE;
    while (nEnd > nStart) {
        const ULONGLONG nFrom = std::max(nStart, reader.PieceStart(nEnd - 1));
        if (!reader.MayRead(nFrom, ReadStatus::trimming))
            return nEnd;
        int nCause = 0;
        const ULONGLONG nGood = reader.Read(nFrom, nEnd, nCause);
        map.MarkRead(nFrom, nGood - nFrom);
        if (nGood < nEnd) {
            map.MarkLost(nGood, nEnd - nGood, nCause);
            bFailed = TRUE;
            return nFrom;
        }
        nEnd = nFrom;
    }
    return nEnd;
}

// The far edge: its last piece, then blocks back from there, and on a block that fails its
// pieces back from its end, so the good bytes behind a bad area are safe before the area is
// pressed. Returns where the area still unread ends.
ULONGLONG TrimBack(CPieceReader& reader, CRescueMap& map, ULONGLONG nStart, ULONGLONG nEnd) {
    // A skip that ended inside a bad area costs one failed read here, not two.
    BOOL bFailed = FALSE;
    nEnd = PiecesBack(reader, map, std::max(nStart, reader.PieceStart(nEnd - 1)), nEnd, bFailed);
    while (!bFailed && nEnd > nStart && !reader.Stopped()) {
        const ULONGLONG nFrom = BlockBack(reader, nStart, nEnd);
        ULONGLONG nGood = 0;
        int nCause = 0;
        if (!ReadBlock(reader, map, nFrom, nFrom, nEnd, ReadStatus::trimming, 0, nGood, nCause))
            break;
        if (nGood == nEnd) {
            nEnd = nFrom;
            continue;
        }
        // The block's piece that failed is lost; the pieces behind it are read alone, back
        // from the edge, to find the first that fails.
        const ULONGLONG nLostEnd = LoseFailedPiece(reader, map, nFrom, nGood, nEnd, nCause);
        const ULONGLONG nBack = PiecesBack(reader, map, nLostEnd, nEnd, bFailed);
        return bFailed || reader.Stopped() ? nBack : nFrom;
    }
    return nEnd;
}

// Reads [nStart, nEnd) piece by piece in phase, with bUntilFailure up to the first piece
// that fails; a piece that fails is lost from where it failed. nPass > 0: the bytes were
// lost, and what reads now is won back. Returns where the pieces stopped: nEnd, the end of
// the piece that failed (bFailed), or where a stop came.
ULONGLONG PiecesOn(CPieceReader& reader, CRescueMap& map, ULONGLONG nStart, ULONGLONG nEnd,
                   ReadStatus::Phase phase, unsigned nPass, BOOL bUntilFailure, BOOL& bFailed) {
    bFailed = FALSE;
    while (nStart < nEnd) {
        if (!reader.MayRead(nStart, phase, nPass))
            return nStart;
        const ULONGLONG nTo = std::min(nEnd, reader.PieceEnd(nStart));
        int nCause = 0;
        const ULONGLONG nGood = reader.Read(nStart, nTo, nCause);
        if (nPass > 0)
            map.MarkWonBack(nStart, nGood - nStart);
        else
            map.MarkRead(nStart, nGood - nStart);
        nStart = nTo;
        if (nGood < nTo) {
            map.MarkLost(nGood, nTo - nGood, nCause);
            bFailed = TRUE;
            if (bUntilFailure)
                break;
        }
    }
    return nStart;
}

// The near edge: its first piece, then blocks on until a read fails, and in a direct block
// that fails whole its pieces on from its start; the piece that failed is lost and the rest
// of the area waits for scraping.
void TrimOn(CPieceReader& reader, CRescueMap& map, ULONGLONG nStart, ULONGLONG nEnd) {
    // A run that starts inside a bad area costs one failed read here, not two.
    BOOL bFailed = FALSE;
    ULONGLONG nAt = PiecesOn(reader, map, nStart, std::min(nEnd, reader.PieceEnd(nStart)),
                             ReadStatus::trimming, 0, TRUE, bFailed);
    while (!bFailed && nAt < nEnd && !reader.Stopped()) {
        const ULONGLONG nTo = std::min(nEnd, reader.PieceStart(nAt + CPieceReader::kBlockSize));
        ULONGLONG nGood = 0;
        int nCause = 0;
        if (!ReadBlock(reader, map, nAt, nAt, nTo, ReadStatus::trimming, 0, nGood, nCause))
            break;
        if (nGood == nTo) {
            nAt = nTo;
            continue;
        }
        const ULONGLONG nLostEnd = LoseFailedPiece(reader, map, nAt, nGood, nTo, nCause);
        bFailed = nLostEnd > nGood;
        nAt = bFailed ? nLostEnd
                      : PiecesOn(reader, map, nAt, nTo, ReadStatus::trimming, 0, TRUE, bFailed);
    }
    if (bFailed && !reader.Stopped())
        map.MarkPending(nAt, nEnd - nAt, CRescueMap::nonScraped);
}

} // namespace

ULONGLONG NextSkip(ULONGLONG nSkip, ULONGLONG nAudioBytes) {
    const ULONGLONG nLargest =
        std::max<ULONGLONG>(kFirstSkip, std::min<ULONGLONG>(nAudioBytes / 100, kLargestSkip));
    return nSkip ? std::min(2 * nSkip, nLargest) : kFirstSkip;
}

namespace {

// A copying pass over the areas of statuses, in blocks of nBlock bytes, back from nFrom or
// on from it. A block that fails loses the piece it failed in and leaves the rest not
// trimmed; the pass skips as the first skips ahead. With pPace a block that read slowly
// makes it skip too, and what that skip passes over is slow.
void Copy(CPieceReader& reader, CRescueMap& map, unsigned nPass, ULONGLONG nFrom,
          const char* statuses, BOOL bBack, CReadPace* pPace, ULONGLONG nBlock) {
    ULONGLONG nSkip = 0;
    CRescueMap::Area area;
    for (ULONGLONG nAt = nFrom;
         bBack ? map.PreviousPending(nAt, statuses, area) : map.NextPending(nAt, statuses, area);) {
        const ULONGLONG nAreaEnd = area.nStartByte + area.nBytes;
        // A block at the area's end going back, at its start going on. The pass stands at
        // the block's end going back: one going on from a stop reads that block first.
        const ULONGLONG nStart =
            bBack ? BlockBack(reader, area.nStartByte, nAreaEnd, nBlock) : area.nStartByte;
        const ULONGLONG nEnd =
            bBack ? nAreaEnd : std::min(nAreaEnd, reader.PieceStart(nStart + nBlock));
        ULONGLONG nGood = 0;
        int nCause = 0;
        if (!ReadBlock(reader, map, bBack ? nEnd : nStart, nStart, nEnd, ReadStatus::reading, nPass,
                       nGood, nCause))
            return;
        if (nGood < nEnd) {
            const ULONGLONG nLostEnd = LoseFailedPiece(reader, map, nStart, nGood, nEnd, nCause);
            map.MarkPending(nLostEnd, nEnd - nLostEnd, CRescueMap::nonTrimmed);
            nSkip = NextSkip(nSkip, map.AudioBytes());
        } else if (pPace && pPace->Took(nEnd - nStart, reader.LastReadSeconds())) {
            // The bytes that read slowly are good; those the skip passes over wait for the
            // pass over the slow areas.
            nSkip = NextSkip(nSkip, map.AudioBytes());
            if (bBack)
                map.MarkSlow(nStart - std::min(nStart, nSkip),
                             nEnd - nStart + std::min(nStart, nSkip));
            else
                map.MarkSlow(nStart, nEnd - nStart + nSkip);
        } else {
            nSkip = 0;
        }
        // What a skip after a failure passes over stays not tried.
        nAt = bBack ? nStart - std::min(nStart, nSkip) : nEnd + nSkip;
    }
}

} // namespace

void CopyAgain(CPieceReader& reader, CRescueMap& map, unsigned nPass, ULONGLONG nFrom,
               CReadPace* pPace) {
    Copy(reader, map, nPass, nFrom, "?", nPass % 2 == 0, pPace, CPieceReader::kBlockSize);
}

void ReadSlowAreas(CPieceReader& reader, CRescueMap& map, ULONGLONG nFrom) {
    // Back from each area's end: the good bytes a skip jumped over past a slow read lie there.
    // A slow medium is slow a read more than a byte: its reads are as long as the reader's.
    Copy(reader, map, ReadStatus::kSlowAreasPass, nFrom, "s", TRUE, nullptr, reader.LongestRead());
}

void TrimAreas(CPieceReader& reader, CRescueMap& map) {
    // Every far edge first: they hold the good bytes a skip jumped over.
    CRescueMap::Area area;
    for (ULONGLONG nAt = map.AudioOffset();
         !reader.Stopped() && map.NextPending(nAt, "?*s", area);) {
        const ULONGLONG nEnd = area.nStartByte + area.nBytes;
        TrimBack(reader, map, area.nStartByte, nEnd);
        nAt = nEnd;
    }
    for (ULONGLONG nAt = map.AudioOffset();
         !reader.Stopped() && map.NextPending(nAt, "?*s", area);) {
        const ULONGLONG nEnd = area.nStartByte + area.nBytes;
        TrimOn(reader, map, area.nStartByte, nEnd);
        nAt = nEnd;
    }
}

void ScrapeAreas(CPieceReader& reader, CRescueMap& map) {
    CRescueMap::Area area;
    for (ULONGLONG nAt = map.AudioOffset();
         !reader.Stopped() && map.NextPending(nAt, "?*/s", area);) {
        const ULONGLONG nEnd = area.nStartByte + area.nBytes;
        BOOL bFailed = FALSE;
        PiecesOn(reader, map, area.nStartByte, nEnd, ReadStatus::scraping, 0, FALSE, bFailed);
        nAt = nEnd;
    }
}

unsigned RetryLost(CPieceReader& reader, CRescueMap& map, unsigned nPasses, unsigned nFirstPass,
                   ULONGLONG nFirstFrom) {
    for (unsigned nPass = nFirstPass; nPass <= nPasses; ++nPass) {
        // A run stopped before the retries made none, though nothing may be lost yet.
        if (reader.Stopped())
            return nPass - 1;
        const std::vector<CRescueMap::Range> lost = map.Lost();
        if (lost.empty())
            return nPasses;
        const ULONGLONG nFrom = nPass == nFirstPass ? nFirstFrom : 0;
        for (const CRescueMap::Range& range : lost) {
            const ULONGLONG nEnd = range.nStartByte + range.nBytes;
            BOOL bFailed = FALSE;
            if (nEnd > nFrom)
                PiecesOn(reader, map, std::max(range.nStartByte, nFrom), nEnd, ReadStatus::retrying,
                         nPass, FALSE, bFailed);
        }
        if (reader.Stopped())
            return nPass - 1;
    }
    return std::max(nPasses, nFirstPass - 1);
}
