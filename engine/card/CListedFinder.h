// Listed entries with clusters: their chains are theirs, so no other take may use them, and
// all are claimed before any take is made. A size that ends in the chain's last cluster is
// the take's; a smaller one (0 too) is what a recorder that lost power left, and the chain
// is the take, ended where its last cluster's sound does (CTakeEndJudge::ChainEnd).
#pragma once

#include "CTakeFinder.h"

class CListedFinder : public CTakeFinder {
public:
    void Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) override;
};
