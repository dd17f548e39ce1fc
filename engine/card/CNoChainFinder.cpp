#include "CNoChainFinder.h"

#include <algorithm>

void CNoChainFinder::Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) {
    volume.ReadOpenInWindows();
    const std::vector<CCardVolume::Entry>& entries = volume.Entries();
    const ULONGLONG nClusterSize = volume.ClusterSize();
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].bListed && !volume.HasChain(entries[i]))
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
        return entries[a].nFirstCluster < entries[b].nFirstCluster;
    });
    for (std::size_t k = 0; k < order.size();) {
        std::size_t n = 1;
        // Takes recorded at once start a cluster or a run of clusters apart, each the same
        // (a recorder writes its tracks in turns, or in runs of a few clusters each). An
        // exFAT file without a chain lies in one run: it alternates with nothing.
        TSK_DADDR_T nStride = 0;
        while (k + n < order.size() && !entries[order[k]].bNoFatChain &&
               !entries[order[k + n]].bNoFatChain &&
               volume.IsFree(entries[order[k + n]].nFirstCluster) &&
               !volume.IsClaimed(entries[order[k + n]].nFirstCluster)) {
            const TSK_DADDR_T nGap =
                entries[order[k + n]].nFirstCluster - entries[order[k + n - 1]].nFirstCluster;
            if (nGap == 0 || nGap > CTakeEndJudge::kLongestTurn ||
                (nStride != 0 && nGap != nStride))
                break;
            nStride = nGap;
            ++n;
        }
        std::vector<std::vector<TSK_DADDR_T>> runs;
        std::vector<CTakeRun::End> ends(1);
        std::string why;
        BOOL bUncertain = FALSE;
        if (n == 1 || !volume.IsFree(entries[order[k]].nFirstCluster) ||
            volume.IsClaimed(entries[order[k]].nFirstCluster)) {
            n = 1;
            const CCardVolume::Entry& entry = entries[order[k]];
            runs.push_back(
                judge.FreeRun(entry.nFirstCluster, entry.bNoFatChain, &why, &ends.front()));
        } else {
            std::vector<TSK_DADDR_T> firsts;
            for (std::size_t i = 0; i < n; ++i)
                firsts.push_back(entries[order[k + i]].nFirstCluster);
            runs = judge.InterleavedRuns(firsts, why, bUncertain, ends);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const CCardVolume::Entry& entry = entries[order[k + i]];
            // One whose first cluster the group's evidence ended before is a take of its own.
            BOOL bAlone = FALSE;
            std::string whyAlone;
            if (runs[i].empty()) {
                runs[i] = judge.FreeRun(entry.nFirstCluster, FALSE, &whyAlone, &ends[i]);
                bAlone = TRUE;
            }
            if (runs[i].empty())
                continue;
            volume.Claim(runs[i]);
            takes.push_back(volume.MakeTake(entry, CardTake::shortNoChain, runs[i],
                                            runs[i].size() * nClusterSize));
            std::string whyThis = bAlone ? whyAlone : why;
            judge.EndSizeless(takes.back(), entry.nFirstCluster, ends[i], whyThis);
            takes.back().bEndUncertain = bAlone ? FALSE : bUncertain;
            judge.NoteEnd(takes.back(), whyThis);
        }
        k += n;
    }
}
