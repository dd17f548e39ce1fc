/*
 * Settles where a take ends when no size bears its chain out: the header's size is tried first,
 * and only where that fails is the chain grown by what ChainOn returns and the take built again.
 */
#include "CTakeFinder.h"

CTakeFinder::~CTakeFinder() = default;

CardTake CTakeFinder::TakeOnFromChain(CCardVolume& volume, CTakeEndJudge& judge,
                                      const CCardVolume::Entry& entry, CardTake::Found found,
                                      std::vector<TSK_DADDR_T> chain, TSK_DADDR_T first) {
    const ULONGLONG nClusterSize = volume.ClusterSize();
    CardTake take = volume.MakeTake(entry, found, chain, chain.size() * nClusterSize);
    if (judge.EndWhereHeaderSays(take, first))
        return take;
    std::string why;
    CTakeRun::End end;
    BOOL bUncertain = FALSE, bBySize = FALSE;
    const std::vector<TSK_DADDR_T> more =
        judge.ChainOn(chain, &why, &end, &bUncertain, entry.nSize, &bBySize);
    volume.Claim(more);
    chain.insert(chain.end(), more.begin(), more.end());
    // The first take covers the shorter chain only; this one counts whole clusters again, so 3 of
    // 32768 bytes give 98304.
    take = volume.MakeTake(entry, found, chain, chain.size() * nClusterSize);
    judge.EndSizeless(take, first, end, why);
    // Evidence other than bySound stands as EndSizeless left it.
    if (bBySize && take.evidence == CardTake::bySound)
        take.evidence = CardTake::bySize;
    take.bEndUncertain = bUncertain;
    judge.NoteEnd(take, why);
    return take;
}
