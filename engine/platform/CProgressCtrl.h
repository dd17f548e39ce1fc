// The progress sink the writer steps while it copies; a front end supplies it.
#pragma once

#include "Types.h"

class CProgressCtrl {
public:
    virtual ~CProgressCtrl() = default;
    /// Sets the bar's bounds, each an unsigned 16-bit value.
    virtual void SetRange(WORD nLower, WORD nUpper) = 0;
    virtual void SetPos(int nPos) = 0;
    virtual void SetStep(int nStep) = 0;
    /// Advances the position by the step.
    virtual void StepIt() = 0;
};
