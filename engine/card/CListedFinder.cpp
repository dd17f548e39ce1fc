#include "CListedFinder.h"

#include <algorithm>

void CListedFinder::Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) {
    const std::vector<CCardVolume::Entry>& entries = volume.Entries();
    const ULONGLONG nClusterSize = volume.ClusterSize();
    std::vector<std::vector<TSK_DADDR_T>> chains(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CCardVolume::Entry& entry = entries[i];
        if (!volume.HasChain(entry))
            continue;
        chains[i] = entry.bNoFatChain ? volume.Run(entry.nFirstCluster,
                                                   (entry.nSize + nClusterSize - 1) / nClusterSize)
                                      : volume.Chain(entry.nFirstCluster);
        volume.Claim(chains[i]);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CCardVolume::Entry& entry = entries[i];
        const std::vector<TSK_DADDR_T>& chain = chains[i];
        if (!entry.bListed || chain.empty())
            continue;
        const ULONGLONG nChainBytes = chain.size() * nClusterSize;
        if (entry.nSize + nClusterSize > nChainBytes)
            takes.push_back(volume.MakeTake(entry, CardTake::listed, chain,
                                            std::min(entry.nSize, nChainBytes)));
        else {
            takes.push_back(volume.MakeTake(entry, CardTake::shortChain, chain, nChainBytes));
            std::string why;
            judge.EndSizeless(takes.back(), entry.nFirstCluster, {}, why, &chain);
            judge.NoteEnd(takes.back(), why);
        }
    }
}
