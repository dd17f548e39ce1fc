/*
 * Turns the writer's range, position and steps into a percentage and passes it to the shared
 * progress display while shown.
 */
#include "CWriterProgress.h"

#include <algorithm>

void CWriterProgress::SetRange(WORD nLower, WORD nUpper) {
    m_nLower = nLower;
    m_nUpper = nUpper;
    Report();
}

void CWriterProgress::SetPos(int nPos) {
    m_nPos = nPos;
    Report();
}

void CWriterProgress::SetStep(int nStep) {
    m_nStep = nStep;
}

void CWriterProgress::StepIt() {
    m_nPos += m_nStep;
    Report();
}

void CWriterProgress::Show() {
    m_bShown = TRUE;
    Report();
}

void CWriterProgress::Hide() {
    m_bShown = FALSE;
    m_display.Remove();
}

int CWriterProgress::Percent() const {
    // An empty range counts as full, which also avoids dividing by zero below.
    if (m_nUpper <= m_nLower)
        return 100;
    // Positions outside the range count as its nearer end: in 0 to 200, 50 gives 25 and 250 gives
    // 100.
    const long long done = std::clamp(m_nPos, m_nLower, m_nUpper) - m_nLower;
    return static_cast<int>(done * 100 / (m_nUpper - m_nLower));
}

void CWriterProgress::Report() {
    if (m_bShown)
        m_display.ShowWriting(Percent());
}
