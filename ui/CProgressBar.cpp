#include "CProgressBar.h"

#include <algorithm>

CProgressBar::CProgressBar(QWidget* parent) : QProgressBar(parent) {
    // A fresh bar runs from 0 to 100 in steps of 10, like the common control.
    QProgressBar::setRange(0, 100);
    setValue(0);
}

void CProgressBar::SetRange(WORD nLower, WORD nUpper) {
    // An empty range would turn the bar into a busy indicator; it stays a bar.
    setRange(nLower, nUpper > nLower ? int(nUpper) : nLower + 1);
}

void CProgressBar::SetPos(int nPos) {
    setValue(std::clamp(nPos, minimum(), maximum()));
}

void CProgressBar::SetStep(int nStep) {
    m_nStep = nStep;
}

void CProgressBar::StepIt() {
    int nPos = value() + m_nStep;
    const int nSpan = maximum() - minimum();
    if (nPos > maximum())
        nPos = nSpan > 0 ? minimum() + (nPos - minimum()) % nSpan : minimum();
    else if (nPos < minimum())
        nPos = maximum();
    setValue(nPos);
}
