// The bar the writer steps, shown as the writing phase of the run's progress line
// rather than as a bar of its own.
#pragma once

#include "CProgressCtrl.h"
#include "CProgressDisplay.h"

class CWriterProgress : public CProgressCtrl {
public:
    /// Reports to display while shown.
    explicit CWriterProgress(CProgressDisplay& display) : m_display(display) {}

    void SetRange(WORD nLower, WORD nUpper) override;
    void SetPos(int nPos) override;
    void SetStep(int nStep) override;
    void StepIt() override;

    /// Starts reporting the writer's share.
    void Show();
    /// Stops reporting it and takes the line away, whichever phase it showed.
    void Hide();

    /// The filled share of the bar, 0 to 100.
    int Percent() const;

private:
    void Report();

    CProgressDisplay& m_display;
    BOOL m_bShown = FALSE;
    // The control's own defaults until the writer sets them.
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
    int m_nStep = 10;
};
