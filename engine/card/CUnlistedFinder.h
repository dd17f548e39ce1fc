// Takes whose entry no longer reads as one (a byte of it broken: the library skips it) but
// whose FAT chain is whole: an allocated cluster that starts with a WAV header and that no
// listed file or folder holds starts a take, its chain. The clusters are met in order, so
// a chain's first cluster comes before the rest of it, which it then holds. The FAT tells
// this on FAT12/16/32 only; an exFAT file may lie in allocated clusters with no chain.
#pragma once

#include "CTakeFinder.h"

class CUnlistedFinder : public CTakeFinder {
public:
    void Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) override;
};
