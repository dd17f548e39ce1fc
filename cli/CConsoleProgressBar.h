// The writer's progress bar as one line on a terminal, redrawn in place.
#pragma once

#include "CProgressCtrl.h"
#include "Types.h"

#include <cstdio>

class CConsoleProgressBar : public CProgressCtrl {
public:
    /// Draws on stream while shown; a bar made with bEnabled FALSE never draws.
    CConsoleProgressBar(std::FILE* stream, BOOL bEnabled);

    void SetRange(WORD nLower, WORD nUpper) override;
    void SetPos(int nPos) override;
    void SetStep(int nStep) override;
    void StepIt() override;

    /// Starts drawing the bar on its own line.
    void Show();
    /// Wipes the bar and stops drawing it.
    void Hide();
    /// Wipes the bar for a moment so that another line can be printed; Redraw brings it back.
    void Erase();
    void Redraw();

    BOOL IsShown() const { return m_bShown; }
    /// The filled share of the bar, 0 to 100.
    int Percent() const;

private:
    void Draw(BOOL bForce);

    std::FILE* m_stream;
    BOOL m_bEnabled;
    BOOL m_bShown = FALSE;
    // The control's own defaults until the writer sets them.
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
    int m_nStep = 10;
    int m_nDrawnPercent = -1;
};
