// Headerless tails: a run of free clusters that holds sound but that no take found heads, as
// a take whose first cluster was written over leaves it (deleted, then a new file took that
// cluster; or an older recording after a quick format). It is kept at its own start, its
// format found by its rescue (from the card's takes its audio agrees with, or from the audio),
// and followed while that sound goes on (CTakeEndJudge). Tails lie among the free clusters
// the carving reads: it asks here at each such cluster that no header heads, while the
// cluster is still in its read, so that none of them is read twice.
#pragma once

#include "CCardVolume.h"
#include "CTakeEndJudge.h"
#include "CardTake.h"

#include <vector>

class CTailFinder {
public:
    /// The least a tail holds: shorter runs of what reads as sound are too easily bytes of
    /// another kind.
    static constexpr ULONGLONG kLeastTail = 64 * 1024;

    /// A tail from free cluster c on, which no header heads, added to takes and claimed;
    /// its last cluster, or 0 where c starts none.
    TSK_DADDR_T Follow(CCardVolume& volume, CTakeEndJudge& judge, TSK_DADDR_T c,
                       std::vector<CardTake>& takes) const;
};
