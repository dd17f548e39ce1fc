#include "CCarvedFinder.h"

#include "CTailFinder.h"
#include "WavHead.h"

#include <algorithm>

namespace {

// The next take may start in the last cluster c of take, past its end: its header's place
// there goes to nInCluster and nInFrom, and c back by one for the loop to meet it again.
// nFrom: where take starts in c, where that is its first cluster too.
void NextInLast(const CCardVolume& volume, const CardTake& take, TSK_DADDR_T& c, ULONGLONG nFrom,
                TSK_DADDR_T& nInCluster, ULONGLONG& nInFrom) {
    const ULONGLONG nEnd =
        take.extents.empty()
            ? nFrom
            : take.extents.back().nOffset + take.extents.back().nLength - volume.ClusterOffset(c);
    if (nEnd >= volume.ClusterSize())
        return;
    // Past this take's own header, where the take ends in its first cluster.
    if (const ULONGLONG nAt = volume.HeadInside(c, std::max<ULONGLONG>(nEnd, nFrom + 1))) {
        nInCluster = c;
        nInFrom = nAt;
        --c;
    }
}

} // namespace

void CCarvedFinder::Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) {
    volume.ReadOpenInWindows();
    const ULONGLONG nClusterSize = volume.ClusterSize();
    const CCardVolume::Entry entry; // no name: the take is named by its place
    std::vector<BYTE> head;
    // The header that cut the take before short of its size (its offset on the card), and
    // how many clusters that take had: two takes recorded at once, whose clusters
    // alternate, look so.
    ULONGLONG nCutBy = 0;
    std::size_t nCutAfter = 0;
    // A header inside the last cluster of the take before, past its end: the next take
    // starts there, in a cluster that take holds.
    TSK_DADDR_T nInCluster = 0;
    ULONGLONG nInFrom = 0;
    for (TSK_DADDR_T c = 2; volume.IsCluster(c); ++c) {
        // Where in c the take's header lies: a format of another geometry leaves headers
        // at any sector, not only at the start of today's clusters.
        ULONGLONG nFrom = 0;
        if (c == nInCluster && nInFrom > 0) {
            nFrom = nInFrom;
            volume.HeadAt(volume.ClusterOffset(c) + nFrom, head);
        } else if (volume.IsClaimed(c) || !volume.IsFree(c)) {
            continue;
        } else if (!volume.StartsTake(c, head)) {
            nFrom = volume.HeadInside(c);
            if (nFrom == 0 && m_pTails) {
                // Sound no header heads: a tail, while the cluster is in the scan's read.
                const size_t nTakes = takes.size();
                if (const TSK_DADDR_T last = m_pTails->Follow(volume, judge, c, takes)) {
                    c = last;
                    if (takes.size() > nTakes)
                        NextInLast(volume, takes.back(), c, 0, nInCluster, nInFrom);
                }
                continue;
            }
            if (nFrom == 0 || !volume.HeadAt(volume.ClusterOffset(c) + nFrom, head))
                continue;
        }
        nInCluster = 0;
        nInFrom = 0;
        const ULONGLONG nStart = volume.ClusterOffset(c) + nFrom;
        const ULONGLONG nLength = AnnouncedLength(head.data());
        const ULONGLONG nCount =
            nLength > 0 ? (nFrom + nLength + nClusterSize - 1) / nClusterSize : 0;
        std::vector<TSK_DADDR_T> clusters = {c};
        std::vector<BYTE> next;
        // Another take's header inside the size this one announces, on the card.
        ULONGLONG nHeader = 0;
        const auto headInside = [&](TSK_DADDR_T d, ULONGLONG nAfter) {
            const ULONGLONG nAt = volume.HeadInside(d, nAfter);
            if (nAt > 0 && volume.ClusterOffset(d) + nAt < nStart + nLength)
                nHeader = volume.ClusterOffset(d) + nAt;
            return nHeader != 0;
        };
        // Kept as they pass through the window, which holds them no longer than that.
        if (nCount > 0) {
            volume.KeepFromWindow(c);
            headInside(c, nFrom + 1);
        }
        while (clusters.size() < nCount && nHeader == 0) {
            const TSK_DADDR_T d = c + clusters.size();
            if (!volume.IsCluster(d) || !volume.IsFree(d) || volume.IsClaimed(d))
                break;
            if (volume.StartsTake(d, next)) {
                nHeader = volume.ClusterOffset(d);
                break;
            }
            clusters.push_back(d);
            volume.KeepFromWindow(d);
            headInside(d, 1);
        }
        const BOOL bAfterCut = nStart == nCutBy;
        // Takes recorded at once and never finished: their headers the same stride apart
        // (side by side, or a run of a few clusters of each), with no size, and their
        // clusters alternating after them.
        std::vector<TSK_DADDR_T> firsts = {c};
        TSK_DADDR_T nStride = 0;
        const auto nextFirst = [&]() -> TSK_DADDR_T {
            for (TSK_DADDR_T d = firsts.back() + 1;
                 d <= firsts.back() + CTakeEndJudge::kLongestTurn; ++d) {
                if (!volume.IsOpen(d))
                    return 0;
                if (volume.StartsTake(d, next))
                    return AnnouncedLength(next.data()) == 0 &&
                                   (nStride == 0 || d - firsts.back() == nStride)
                               ? d
                               : 0;
                if (nStride != 0 && d - firsts.back() >= nStride)
                    return 0;
            }
            return 0;
        };
        while (nFrom == 0 && nCount == 0 && !bAfterCut) {
            const TSK_DADDR_T d = nextFirst();
            if (d == 0)
                break;
            nStride = d - firsts.back();
            firsts.push_back(d);
        }
        if (firsts.size() > 1) {
            std::string why;
            BOOL bUncertain = FALSE;
            std::vector<CTakeRun::End> ends;
            const std::vector<std::vector<TSK_DADDR_T>> runs =
                judge.InterleavedRuns(firsts, why, bUncertain, ends);
            for (std::size_t i = 0; i < runs.size(); ++i) {
                const std::vector<TSK_DADDR_T>& run = runs[i];
                takes.push_back(
                    volume.MakeTake(entry, CardTake::carved, run, run.size() * nClusterSize));
                std::string whyThis = why;
                judge.EndSizeless(takes.back(), run.front(), ends[i], whyThis);
                takes.back().bEndUncertain = bUncertain;
                judge.NoteEnd(takes.back(), whyThis);
                volume.Claim(run);
            }
            nCutBy = 0;
            c = firsts.back();
            continue;
        }
        if (nCount > 0 && clusters.size() == nCount && nHeader == 0 && !bAfterCut) {
            takes.push_back(volume.MakeTake(entry, CardTake::carved, clusters, nLength, nFrom));
            takes.back().evidence = CardTake::bySize;
        } else {
            std::string why;
            CTakeRun::End end;
            clusters = judge.FreeRun(c, FALSE, &why, &end, nFrom);
            // This take's clusters may be the other half of the take the header of this
            // one cut: it is taken no further than that one, whose end is just as unsure.
            if (bAfterCut && clusters.size() > nCutAfter) {
                clusters.resize(nCutAfter);
                end = {clusters.size() * nClusterSize - nFrom, ""};
            }
            takes.push_back(volume.MakeTake(entry, CardTake::carved, clusters,
                                            clusters.size() * nClusterSize - nFrom, nFrom));
            judge.EndSizeless(takes.back(), c, end, why);
            judge.NoteEnd(takes.back(), why);
        }
        // A header inside the size this one announced: the two may be recorded at once.
        takes.back().bEndUncertain = bAfterCut || nHeader != 0;
        nCutBy = nHeader;
        nCutAfter = clusters.size();
        volume.Claim(clusters);
        c = clusters.back();
        NextInLast(volume, takes.back(), c, clusters.size() == 1 ? nFrom : 0, nInCluster, nInFrom);
    }
}
