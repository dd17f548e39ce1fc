/*
 * Scales a block count to a 16-bit bar, rounding up; a null bar is left alone.
 */
#include "CBlockProgress.h"

// 65,536 blocks give 2 per step and an upper bound of 32,768.
CBlockProgress::CBlockProgress(CProgressCtrl* pProgress, ULONGLONG nBlocks)
    : m_pProgress(pProgress),
      m_nPerStep(nBlocks > kMaxRange ? (nBlocks + kMaxRange - 1) / kMaxRange : 1),
      m_nUpper(static_cast<WORD>((nBlocks + m_nPerStep - 1) / m_nPerStep)) {
    if (!m_pProgress)
        return;
    m_pProgress->SetRange(0, m_nUpper);
    m_pProgress->SetPos(0);
    m_pProgress->SetStep(1);
}

void CBlockProgress::Block() {
    if (m_pProgress && ++m_nDone % m_nPerStep == 0)
        m_pProgress->StepIt();
}

void CBlockProgress::Finish() {
    // A last group with fewer than m_nPerStep blocks never steps the bar in Block().
    if (m_pProgress && m_nPerStep > 1)
        m_pProgress->SetPos(m_nUpper);
}
