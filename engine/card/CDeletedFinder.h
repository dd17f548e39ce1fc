// Deleted entries whose clusters, taken one after another as a format leaves them without
// a chain, are all still free.
#pragma once

#include "CTakeFinder.h"

class CDeletedFinder : public CTakeFinder {
public:
    void Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) override;
};
