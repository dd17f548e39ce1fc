#include "CDeletedFinder.h"

void CDeletedFinder::Find(CCardVolume& volume, CTakeEndJudge&, std::vector<CardTake>& takes) {
    const ULONGLONG nClusterSize = volume.ClusterSize();
    for (const CCardVolume::Entry& entry : volume.Entries()) {
        if (entry.bListed || entry.nSize == 0)
            continue;
        const ULONGLONG nCount = (entry.nSize + nClusterSize - 1) / nClusterSize;
        std::vector<TSK_DADDR_T> clusters;
        for (TSK_DADDR_T c = entry.nFirstCluster; clusters.size() < nCount; ++c) {
            if (!volume.IsOpen(c))
                break;
            clusters.push_back(c);
        }
        if (clusters.size() < nCount)
            continue;
        volume.Claim(clusters);
        takes.push_back(volume.MakeTake(entry, CardTake::deleted, clusters, entry.nSize));
    }
}
