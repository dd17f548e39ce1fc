// How far a deep run's phase has got through what it goes over, so that a front end can
// show every phase moving: the share of the whole audio stands still once the first pass
// is over, while the later phases press a few areas for as long as they take.
#pragma once

#include "Types.h"

#include <utility>
#include <vector>

class CPhaseProgress {
public:
    /// [start, end) byte spans, in file order.
    using Spans = std::vector<std::pair<ULONGLONG, ULONGLONG>>;

    /// A phase that sweeps over spans, forward from their start or, with bBack, back from
    /// their end: what lies behind its read is done, a skip included.
    void StartSweep(Spans spans, BOOL bBack);
    /// A phase that settles bytes in any order (trimming reads each area from both edges):
    /// nLeft bytes are left now, and it is done when none is.
    void StartSettling(ULONGLONG nLeft);

    /// The bytes done with the read at nOffset, nLeft bytes left to settle; never fewer
    /// than the last time within a phase.
    ULONGLONG DoneAt(ULONGLONG nOffset, ULONGLONG nLeft);
    /// The bytes the phase goes over.
    ULONGLONG Total() const { return m_nTotal; }

private:
    Spans m_spans;
    std::vector<ULONGLONG> m_before; // by span: the bytes of the spans before it
    BOOL m_bBack = FALSE;
    BOOL m_bSettling = FALSE;
    ULONGLONG m_nTotal = 0;
    ULONGLONG m_nDone = 0;
};
