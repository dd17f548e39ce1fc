// The progress bar of the dialog, as the sink the salvage writer steps.
#pragma once

#include "CProgressCtrl.h"

#include <QProgressBar>

class CProgressBar : public QProgressBar, public CProgressCtrl {
public:
    explicit CProgressBar(QWidget* parent = nullptr);

    /// Sets the bounds; the position is kept inside them.
    void SetRange(WORD nLower, WORD nUpper) override;
    /// Moves the bar to nPos, held inside the range.
    void SetPos(int nPos) override;
    void SetStep(int nStep) override;
    /// Advances by the step; past the upper bound it starts again from the lower one.
    void StepIt() override;

private:
    int m_nStep = 10;
};
