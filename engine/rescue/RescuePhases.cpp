#include "RescuePhases.h"

#include <algorithm>

namespace {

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
        // A block that ends at nEnd and starts on a piece boundary.
        const ULONGLONG nFrom =
            nEnd - nStart > CPieceReader::kBlockSize
                ? std::max(nStart, reader.PieceStart(nEnd - CPieceReader::kBlockSize +
                                                     reader.PieceSize() - 1))
                : nStart;
        if (!reader.MayRead(nFrom, ReadStatus::trimming))
            break;
        int nCause = 0;
        const ULONGLONG nGood = reader.Read(nFrom, nEnd, nCause);
        map.MarkRead(nFrom, nGood - nFrom);
        if (nGood == nEnd) {
            nEnd = nFrom;
            continue;
        }
        // The block's piece that failed is lost; the pieces behind it are read alone, back
        // from the edge, to find the first that fails. A direct read fails whole: where in
        // the block is not known.
        const ULONGLONG nLostEnd =
            reader.IsDirect() && nGood == nFrom ? nGood : std::min(nEnd, reader.PieceEnd(nGood));
        map.MarkLost(nGood, nLostEnd - nGood, nCause);
        const ULONGLONG nBack = PiecesBack(reader, map, nLostEnd, nEnd, bFailed);
        return bFailed || reader.Stopped() ? nBack : nFrom;
    }
    return nEnd;
}

// The near edge: blocks on from the start until a read fails; its piece is lost and the
// rest of the area waits for scraping.
void TrimOn(CPieceReader& reader, CRescueMap& map, ULONGLONG nStart, ULONGLONG nEnd) {
    while (nStart < nEnd) {
        if (!reader.MayRead(nStart, ReadStatus::trimming))
            return;
        const ULONGLONG nTo = std::min(nEnd, reader.PieceStart(nStart + CPieceReader::kBlockSize));
        int nCause = 0;
        const ULONGLONG nGood = reader.Read(nStart, nTo, nCause);
        map.MarkRead(nStart, nGood - nStart);
        if (nGood < nTo) {
            // A direct read fails whole: the pieces of a block that failed are scraped.
            const ULONGLONG nLostEnd = reader.IsDirect() && nGood == nStart
                                           ? nGood
                                           : std::min(nEnd, reader.PieceEnd(nGood));
            map.MarkLost(nGood, nLostEnd - nGood, nCause);
            map.MarkPending(nLostEnd, nEnd - nLostEnd, CRescueMap::nonScraped);
            return;
        }
        nStart = nTo;
    }
}

// Reads [nStart, nEnd) piece by piece in phase; a piece that fails is lost from where it
// failed. bRetry: the bytes were lost, and what reads now is won back.
void PieceByPiece(CPieceReader& reader, CRescueMap& map, ULONGLONG nStart, ULONGLONG nEnd,
                  ReadStatus::Phase phase, unsigned nPass) {
    while (nStart < nEnd) {
        if (!reader.MayRead(nStart, phase, nPass))
            return;
        const ULONGLONG nTo = std::min(nEnd, reader.PieceEnd(nStart));
        int nCause = 0;
        const ULONGLONG nGood = reader.Read(nStart, nTo, nCause);
        if (nPass > 0)
            map.MarkWonBack(nStart, nGood - nStart);
        else
            map.MarkRead(nStart, nGood - nStart);
        if (nGood < nTo)
            map.MarkLost(nGood, nTo - nGood, nCause);
        nStart = nTo;
    }
}

} // namespace

void TrimAreas(CPieceReader& reader, CRescueMap& map) {
    // Every far edge first: they hold the good bytes a skip jumped over.
    CRescueMap::Area area;
    for (ULONGLONG nAt = map.AudioOffset();
         !reader.Stopped() && map.NextPending(nAt, "?*", area);) {
        const ULONGLONG nEnd = area.nStartByte + area.nBytes;
        TrimBack(reader, map, area.nStartByte, nEnd);
        nAt = nEnd;
    }
    for (ULONGLONG nAt = map.AudioOffset();
         !reader.Stopped() && map.NextPending(nAt, "?*", area);) {
        const ULONGLONG nEnd = area.nStartByte + area.nBytes;
        TrimOn(reader, map, area.nStartByte, nEnd);
        nAt = nEnd;
    }
}

void ScrapeAreas(CPieceReader& reader, CRescueMap& map) {
    CRescueMap::Area area;
    for (ULONGLONG nAt = map.AudioOffset();
         !reader.Stopped() && map.NextPending(nAt, "?*/", area);) {
        const ULONGLONG nEnd = area.nStartByte + area.nBytes;
        PieceByPiece(reader, map, area.nStartByte, nEnd, ReadStatus::scraping, 0);
        nAt = nEnd;
    }
}

unsigned RetryLost(CPieceReader& reader, CRescueMap& map, unsigned nPasses, unsigned nFirstPass) {
    for (unsigned nPass = nFirstPass; nPass <= nPasses; ++nPass) {
        const std::vector<CRescueMap::Range> lost = map.Lost();
        if (lost.empty())
            return nPasses;
        for (const CRescueMap::Range& range : lost)
            PieceByPiece(reader, map, range.nStartByte, range.nStartByte + range.nBytes,
                         ReadStatus::retrying, nPass);
        if (reader.Stopped())
            return nPass - 1;
    }
    return std::max(nPasses, nFirstPass - 1);
}
