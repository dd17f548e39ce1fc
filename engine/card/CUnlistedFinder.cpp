#include "CUnlistedFinder.h"

void CUnlistedFinder::Find(CCardVolume& volume, CTakeEndJudge& judge,
                           std::vector<CardTake>& takes) {
    volume.ReadOpenInWindows();
    if (volume.IsExFat())
        return;
    const ULONGLONG nClusterSize = volume.ClusterSize();
    std::vector<bool> owned(volume.Clusters(), false);
    std::vector<TSK_DADDR_T> firsts = volume.Owned();
    if (volume.IsCluster(volume.RootCluster()))
        firsts.push_back(static_cast<TSK_DADDR_T>(volume.RootCluster()));
    for (const TSK_DADDR_T first : firsts) {
        for (const TSK_DADDR_T c : volume.Chain(first))
            owned[c - 2] = true;
    }
    const CCardVolume::Entry entry; // named by its place
    std::vector<BYTE> head;
    for (TSK_DADDR_T c = 2; volume.IsCluster(c); ++c) {
        if (owned[c - 2] || volume.IsClaimed(c) || volume.IsFree(c) || !volume.StartsTake(c, head))
            continue;
        const std::vector<TSK_DADDR_T> chain = volume.Chain(c);
        takes.push_back(
            volume.MakeTake(entry, CardTake::unlisted, chain, chain.size() * nClusterSize));
        std::string why;
        judge.EndSizeless(takes.back(), c, {}, why, &chain);
        judge.NoteEnd(takes.back(), why);
        volume.Claim(chain);
    }
}
