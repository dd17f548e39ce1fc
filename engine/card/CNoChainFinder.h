// Listed entries whose chain was never written, each by the free clusters after its first
// one while its sound goes on. Entries whose first clusters lie side by side are takes
// recorded at once, whose clusters alternate: each cluster after them goes to the one take
// whose sound it goes on with (CTakeEndJudge::InterleavedRuns).
#pragma once

#include "CTakeFinder.h"

class CNoChainFinder : public CTakeFinder {
public:
    void Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) override;
};
