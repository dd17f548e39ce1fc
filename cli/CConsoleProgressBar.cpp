/*
 * Tracks range, position and step even while hidden, so Show can draw the current state at once.
 * Changes of range or position pass through Draw, which writes only while the bar is shown and,
 * unless forced, only when the percentage has changed. Erase forgets the drawn percentage but
 * leaves the bar shown, so the next Draw restores it.
 */
#include "CConsoleProgressBar.h"

#include <algorithm>

namespace {

constexpr int kBarWidth = 40;
constexpr const char* kLabel = "Writing ";
// Label, brackets, bar and " 100%": what Erase has to blank out.
constexpr int kLineWidth = 8 + 2 + kBarWidth + 5;

} // namespace

CConsoleProgressBar::CConsoleProgressBar(std::FILE* stream, BOOL bEnabled)
    : m_stream(stream), m_bEnabled(bEnabled) {}

void CConsoleProgressBar::SetRange(WORD nLower, WORD nUpper) {
    m_nLower = nLower;
    m_nUpper = nUpper;
    Draw(FALSE);
}

void CConsoleProgressBar::SetPos(int nPos) {
    m_nPos = nPos;
    Draw(FALSE);
}

void CConsoleProgressBar::SetStep(int nStep) {
    m_nStep = nStep;
}

void CConsoleProgressBar::StepIt() {
    m_nPos += m_nStep;
    Draw(FALSE);
}

void CConsoleProgressBar::Show() {
    if (!m_bEnabled || m_bShown)
        return;
    m_bShown = TRUE;
    Draw(TRUE);
}

void CConsoleProgressBar::Hide() {
    if (!m_bShown)
        return;
    Erase();
    m_bShown = FALSE;
}

void CConsoleProgressBar::Erase() {
    if (!m_bShown)
        return;
    // Pads an empty string to 55 columns, then returns to column 0 for whatever is printed next.
    std::fprintf(m_stream, "\r%*s\r", kLineWidth, "");
    std::fflush(m_stream);
    m_nDrawnPercent = -1;
}

void CConsoleProgressBar::Redraw() {
    if (m_bShown)
        Draw(TRUE);
}

int CConsoleProgressBar::Percent() const {
    // An empty or reversed range counts as full, which also avoids dividing by zero.
    if (m_nUpper <= m_nLower)
        return 100;
    // Only the drawn value is clamped; m_nPos may run past the range. Position 50 of 0 to 200
    // gives 25, which fills 10 of the 40 cells.
    const long long done = std::clamp(m_nPos, m_nLower, m_nUpper) - m_nLower;
    return static_cast<int>(done * 100 / (m_nUpper - m_nLower));
}

void CConsoleProgressBar::Draw(BOOL bForce) {
    if (!m_bShown)
        return;
    const int nPercent = Percent();
    // A terminal line per percent is plenty; a redraw per block would flood a slow terminal.
    if (!bForce && nPercent == m_nDrawnPercent)
        return;
    m_nDrawnPercent = nPercent;

    char bar[kBarWidth + 1];
    const int nFilled = nPercent * kBarWidth / 100;
    std::fill(bar, bar + nFilled, '#');
    std::fill(bar + nFilled, bar + kBarWidth, '-');
    bar[kBarWidth] = '\0';
    std::fprintf(m_stream, "\r%s[%s] %3d%%", kLabel, bar, nPercent);
    std::fflush(m_stream);
}
