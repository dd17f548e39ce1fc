// Steps a progress bar once per copied block. With more blocks than the bar's 16-bit
// range holds, it steps once per group of blocks, so the bar still ends full.
#pragma once

#include "CProgressCtrl.h"

class CBlockProgress {
public:
    /// Sets the bar's range for nBlocks blocks (0 to nBlocks when it fits), position 0, step 1.
    CBlockProgress(CProgressCtrl* pProgress, ULONGLONG nBlocks);
    /// One more block is done.
    void Block();
    /// Puts a scaled bar at its upper bound; an unscaled one is there already.
    void Finish();

    static constexpr WORD kMaxRange = 0xFFFF;

private:
    CProgressCtrl* m_pProgress;
    ULONGLONG m_nPerStep;
    WORD m_nUpper;
    ULONGLONG m_nDone = 0;
};
