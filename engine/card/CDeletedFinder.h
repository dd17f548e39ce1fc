// Deleted entries, whose chain was freed: each take is rebuilt by the undelete rule, from its
// first cluster on through the free clusters up to its size, past the clusters of live files
// (and of takes found before, and of the other deleted takes their entries tell), while its
// sound goes on (CTakeRun). Another take's header, or a cluster that is not its sound, ends
// it short of its size: its end is then uncertain, and the log says why.
#pragma once

#include "CTakeFinder.h"

class CDeletedFinder : public CTakeFinder {
public:
    void Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) override;
};
