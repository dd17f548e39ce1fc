// Listed entries whose size the card does not bear out (CListedFinder::Unsized): 0, a size
// that ends before the chain's last cluster, or one whose header gives a placeholder or more
// (a recorder that lost power syncs the FAT and the entry now and then, and exFAT's entry
// holds the size of its last sync). Where the header's own size is borne out by the chain,
// it ends the take; else the chain is the least of the take, which goes on through the
// free clusters after the chain's last one while its sound goes on (CTakeEndJudge::ChainOn).
#pragma once

#include "CListedFinder.h"

class CShortChainFinder : public CTakeFinder {
public:
    explicit CShortChainFinder(const CListedFinder& listed) : m_listed(listed) {}
    void Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) override;

private:
    const CListedFinder& m_listed;
};
