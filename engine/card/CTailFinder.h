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

#include <map>
#include <string>
#include <vector>

class CTailFinder {
public:
    /// The least a tail holds: shorter runs of what reads as sound are too easily bytes of
    /// another kind.
    static constexpr ULONGLONG kLeastTail = 64 * 1024;

    /// A tail's format that no take of the card with a header has must be a recorder's (PCM
    /// of 16 bits or more, or float) and the finder this sure of it: a deleted program's
    /// machine code and tables read as 8-bit sound of 2 to 4 channels at scores up to 0.96,
    /// and as 16-bit PCM up to 0.88; a take's own tail reads at 0.99 or more.
    static constexpr double kStrongScore = 0.95;

    /// A tail from free cluster c on, which no header heads, added to takes and claimed;
    /// its last cluster, or 0 where c starts none. A run of what reads as sound whose format
    /// nothing bears out is passed over: its last cluster, with no take added.
    TSK_DADDR_T Follow(CCardVolume& volume, CTakeEndJudge& judge, TSK_DADDR_T c,
                       std::vector<CardTake>& takes);
    /// What the log says of the runs passed over, "" for none.
    std::string PassedOverNote() const;

private:
    /// Whether format is one a tail may be written in: a take of the card with a header has
    /// it, or it is a recorder's and the finder is sure of it.
    BOOL IsBorneOut(const CCardVolume& volume, const std::vector<CardTake>& takes,
                    const CTakeSeam::Format& format, double score);

    std::map<ULONGLONG, CTakeSeam::Format> m_headers; // the takes' formats, by their offsets
    ULONGLONG m_nPassedOver = 0;
};
