#include "CListedFinder.h"

#include "WavHead.h"

#include <algorithm>

namespace {

// Whether entry's size ends its take: it ends in the last cluster of chain, and the header
// (its first bytes head, empty where none starts the chain) announces no more than it and no
// placeholder. A recorder syncs the entry and the FAT as it records, and writes the header's
// sizes when it is done.
BOOL SizeBorneOut(const CCardVolume& volume, const CCardVolume::Entry& entry,
                  const std::vector<TSK_DADDR_T>& chain, const std::vector<BYTE>& head) {
    if (entry.nSize == 0 ||
        entry.nSize + volume.ClusterSize() <= chain.size() * volume.ClusterSize())
        return FALSE;
    if (head.empty())
        return TRUE;
    const ULONGLONG nAnnounced = AnnouncedLength(head.data());
    return nAnnounced > 0 && nAnnounced <= entry.nSize;
}

} // namespace

std::vector<TSK_DADDR_T> CListedFinder::ChainOf(const CCardVolume& volume,
                                                const CCardVolume::Entry& entry) {
    if (!volume.HasChain(entry))
        return {};
    const ULONGLONG nClusterSize = volume.ClusterSize();
    return entry.bNoFatChain
               ? volume.Run(entry.nFirstCluster, (entry.nSize + nClusterSize - 1) / nClusterSize)
               : volume.Chain(entry.nFirstCluster);
}

void CListedFinder::Find(CCardVolume& volume, CTakeEndJudge&, std::vector<CardTake>& takes) {
    const std::vector<CCardVolume::Entry>& entries = volume.Entries();
    const ULONGLONG nClusterSize = volume.ClusterSize();
    std::vector<std::vector<TSK_DADDR_T>> chains(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        chains[i] = ChainOf(volume, entries[i]);
        volume.Claim(chains[i]);
    }
    m_unsized.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CCardVolume::Entry& entry = entries[i];
        const std::vector<TSK_DADDR_T>& chain = chains[i];
        if (!entry.bListed || chain.empty())
            continue;
        std::vector<BYTE> head;
        if (!volume.StartsTake(chain.front(), head))
            head.clear();
        if (!SizeBorneOut(volume, entry, chain, head)) {
            m_unsized.push_back(i);
            continue;
        }
        // What was read of its header to judge its size is kept for its rescue.
        if (!head.empty())
            volume.Keep(chain.front(), head.data(), head.size());
        takes.push_back(volume.MakeTake(entry, CardTake::listed, chain,
                                        std::min(entry.nSize, chain.size() * nClusterSize)));
        takes.back().evidence = entry.bNoFatChain ? CardTake::bySize : CardTake::byChain;
    }
}
