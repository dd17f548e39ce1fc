#include "CCarvedFinder.h"

#include "WavHead.h"

void CCarvedFinder::Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) {
    volume.ReadOpenInWindows();
    const ULONGLONG nClusterSize = volume.ClusterSize();
    const CCardVolume::Entry entry; // no name: the take is named by its place
    std::vector<BYTE> head;
    // The header that cut the take before short of its size, and how many clusters that
    // take had: two takes recorded at once, whose clusters alternate, look so.
    TSK_DADDR_T nCutBy = 0;
    std::size_t nCutAfter = 0;
    for (TSK_DADDR_T c = 2; volume.IsCluster(c); ++c) {
        if (volume.IsClaimed(c) || !volume.IsFree(c) || !volume.StartsTake(c, head))
            continue;
        const ULONGLONG nLength = AnnouncedLength(head.data());
        const ULONGLONG nCount = (nLength + nClusterSize - 1) / nClusterSize;
        std::vector<TSK_DADDR_T> clusters = {c};
        std::vector<BYTE> next;
        TSK_DADDR_T nHeader = 0;
        // Kept as they pass through the window, which holds them no longer than that.
        if (nCount > 0)
            volume.KeepFromWindow(c);
        while (clusters.size() < nCount) {
            const TSK_DADDR_T d = c + clusters.size();
            if (!volume.IsCluster(d) || !volume.IsFree(d) || volume.IsClaimed(d))
                break;
            if (volume.StartsTake(d, next)) {
                nHeader = d;
                break;
            }
            clusters.push_back(d);
            volume.KeepFromWindow(d);
        }
        const BOOL bAfterCut = c == nCutBy;
        // Takes recorded at once and never finished: their headers side by side, with no
        // size, and their clusters alternating after them.
        std::vector<TSK_DADDR_T> firsts = {c};
        while (nCount == 0 && !bAfterCut && volume.IsCluster(firsts.back() + 1) &&
               volume.IsFree(firsts.back() + 1) && !volume.IsClaimed(firsts.back() + 1) &&
               volume.StartsTake(firsts.back() + 1, next) && AnnouncedLength(next.data()) == 0)
            firsts.push_back(firsts.back() + 1);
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
        if (nCount > 0 && clusters.size() == nCount && !bAfterCut) {
            takes.push_back(volume.MakeTake(entry, CardTake::carved, clusters, nLength));
        } else {
            std::string why;
            CTakeRun::End end;
            clusters = judge.FreeRun(c, FALSE, &why, &end);
            // This take's clusters may be the other half of the take the header of this
            // one cut: it is taken no further than that one, whose end is just as unsure.
            if (bAfterCut && clusters.size() > nCutAfter) {
                clusters.resize(nCutAfter);
                end = {clusters.size() * nClusterSize, ""};
            }
            takes.push_back(
                volume.MakeTake(entry, CardTake::carved, clusters, clusters.size() * nClusterSize));
            judge.EndSizeless(takes.back(), c, end, why);
            judge.NoteEnd(takes.back(), why);
        }
        // A header inside the size this one announced: the two may be recorded at once.
        takes.back().bEndUncertain = bAfterCut || nHeader != 0;
        nCutBy = nHeader;
        nCutAfter = clusters.size();
        volume.Claim(clusters);
        c = clusters.back();
    }
}
