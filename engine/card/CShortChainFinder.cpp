/*
 * Takes up the entries CListedFinder left unsized, so that finder's Find must have run on the same
 * volume first.
 */
#include "CShortChainFinder.h"

void CShortChainFinder::Find(CCardVolume& volume, CTakeEndJudge& judge,
                             std::vector<CardTake>& takes) {
    volume.ReadOpenInWindows();
    const ULONGLONG nClusterSize = volume.ClusterSize();
    for (const std::size_t i : m_listed.Unsized()) {
        const CCardVolume::Entry& entry = volume.Entries()[i];
        std::vector<TSK_DADDR_T> clusters = CListedFinder::ChainOf(volume, entry);
        // With 32 KiB clusters and a chain of three, 64 KiB gives shortChain, one byte more gives
        // listed.
        const CardTake::Found found =
            entry.nSize > 0 && entry.nSize + nClusterSize > clusters.size() * nClusterSize
                ? CardTake::listed
                : CardTake::shortChain;
        takes.push_back(
            TakeOnFromChain(volume, judge, entry, found, std::move(clusters), entry.nFirstCluster));
    }
}
