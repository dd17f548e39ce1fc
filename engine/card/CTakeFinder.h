// One way a take is found on a card's volume. The scan runs the finders in turn, each over
// what those before it left: a cluster a take holds is claimed, and no later finder takes
// it. A new way of losing a take is one more finder.
#pragma once

#include "CCardVolume.h"
#include "CTakeEndJudge.h"
#include "CardTake.h"

#include <vector>

class CTakeFinder {
public:
    virtual ~CTakeFinder();
    /// Adds the takes of volume this way finds to takes and claims their clusters; judge
    /// decides where each without a size the card bears out ends.
    virtual void Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) = 0;

protected:
    /// The take of entry found as found whose chain (claimed) no size bears out: it ends
    /// where its header's size says, where the chain bears that out; else the chain is the
    /// least of it, and it goes on through the free clusters after it while its sound goes
    /// on (CTakeEndJudge::ChainOn), which it claims.
    static CardTake TakeOnFromChain(CCardVolume& volume, CTakeEndJudge& judge,
                                    const CCardVolume::Entry& entry, CardTake::Found found,
                                    std::vector<TSK_DADDR_T> chain, TSK_DADDR_T first);
};
