#include "CarveWholeCard.h"

#include "CPassTakeEnds.h"
#include "CScanBuffer.h"
#include "CardReads.h"
#include "FormatGroupedNumber.h"
#include "NeverWritten.h"
#include "WavHead.h"

#include <algorithm>

void CarveWholeCard(CFile& file, ULONGLONG nSize, std::vector<CardTake>& takes,
                    std::vector<std::string>& notes, CCardFaults& faults, CScanSpool& spool) {
    constexpr ULONGLONG kChunk = kScanRead, kBlock = 64 * 1024, kPiece = 4096;
    std::vector<ULONGLONG> heads, announced;
    std::vector<bool> blank((nSize + kBlock - 1) / kBlock, false);
    CScanBuffer scanBuffer(kChunk);
    BYTE* chunk = scanBuffer.Data();
    std::vector<bool> read;
    CPassTakeEnds ends;
    // What is kept for the rescues: the bytes that read from a header on, while the pass
    // judges them the take's and within the size its header announces.
    ULONGLONG nKeepTo = 0;
    for (ULONGLONG nAt = 0; nAt < nSize; nAt += kChunk) {
        // What reads is looked at, a 4 KiB piece around a bad sector aside; a bad sector
        // is the rescue's to meet.
        const size_t nLength = static_cast<size_t>(std::min(kChunk, nSize - nAt));
        ReadSpan(file, nAt, chunk, nLength, kPiece, read, faults);
        // Each piece that read goes to the take whose header came last before it.
        size_t nFed = 0;
        const auto feed = [&](size_t nTo) {
            for (size_t nNext; nFed < nTo; nFed = nNext) {
                nNext = std::min(nTo, (nFed / kPiece + 1) * kPiece);
                ends.Feed(&chunk[nFed], nNext - nFed, nAt + nFed, read[nFed / kPiece]);
                if (ends.Judging() && read[nFed / kPiece] && nAt + nFed < nKeepTo)
                    spool.Keep(nAt + nFed, &chunk[nFed],
                               static_cast<size_t>(
                                   std::min<ULONGLONG>(nNext - nFed, nKeepTo - nAt - nFed)));
            }
        };
        for (size_t nOff = 0; nOff + kHeadSize <= nLength; nOff += kSector) {
            if (read[nOff / kPiece] && IsWavHeader(&chunk[nOff])) {
                heads.push_back(nAt + nOff);
                announced.push_back(AnnouncedLength(&chunk[nOff]));
                feed(nOff);
                ends.StartTake(nAt + nOff);
                nKeepTo = announced.back() > 0 ? nAt + nOff + announced.back() : nSize;
            }
        }
        feed(nLength);
        for (size_t nOff = 0; nOff + kBlock <= nLength; nOff += kBlock)
            blank[(nAt + nOff) / kBlock] =
                std::all_of(read.begin() + nOff / kPiece, read.begin() + (nOff + kBlock) / kPiece,
                            [](bool b) { return b; }) &&
                IsNeverWritten(&chunk[nOff], kBlock);
    }
    // The length of the take before when the header of this one cut it short of its
    // size (two takes recorded at once), else 0.
    ULONGLONG nCutAfter = 0;
    for (size_t i = 0; i < heads.size(); ++i) {
        const ULONGLONG nStart = heads[i];
        const ULONGLONG nNext = i + 1 < heads.size() ? heads[i + 1] : nSize;
        const BOOL bCut = i + 1 < heads.size() && announced[i] > 0 && nStart + announced[i] > nNext;
        ULONGLONG nEnd = nNext;
        std::string strWhy; // where a piece that is not its sound ends it, at nBrokeAt
        ULONGLONG nBrokeAt = 0;
        if (nCutAfter > 0) {
            // Its bytes may alternate with those of the take before: it is taken no
            // further than that one was.
            nEnd = std::min(nNext, nStart + nCutAfter);
        } else if (announced[i] > 0 && nStart + announced[i] <= nNext) {
            nEnd = nStart + announced[i];
        } else {
            for (ULONGLONG nBlock = nStart / kBlock + 1; nBlock * kBlock < nNext; ++nBlock) {
                if (blank[nBlock]) {
                    nEnd = nBlock * kBlock;
                    break;
                }
            }
            const CPassTakeEnds::End end = ends.EndOf(nStart);
            if (end.nAt > 0 && end.nAt < nEnd) {
                nEnd = nBrokeAt = end.nAt;
                strWhy = end.strWhy;
            }
            if (announced[i] > 0 && nStart + announced[i] < nEnd &&
                nStart + announced[i] + kBlock > nEnd)
                nEnd = nStart + announced[i];
        }
        CardTake take;
        take.found = CardTake::carved;
        take.bEndUncertain = bCut || nCutAfter > 0;
        take.extents.push_back({nStart, nEnd - nStart});
        if (!strWhy.empty() && nEnd == nBrokeAt)
            notes.push_back("The take found at byte " + FormatGroupedNumber(nStart).str() +
                            " ends at byte " + FormatGroupedNumber(nEnd).str() +
                            " of the card: " + strWhy + ".");
        takes.push_back(std::move(take));
        nCutAfter = bCut ? nEnd - nStart : 0;
    }
}
