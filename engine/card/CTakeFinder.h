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
};
