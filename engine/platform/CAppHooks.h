// What the engine needs of whichever front end runs it: a modal message and a
// chance for the user interface to handle its waiting events.
#pragma once

#include "CString.h"

class CAppHooks {
public:
    virtual ~CAppHooks() = default;
    /// Shows text and returns once the user has acknowledged it.
    virtual void ShowMessage(const CString& text) = 0;
    /// Handles the events that are waiting, then returns; never waits for one.
    virtual void PumpMessages() = 0;

    /// The hooks in use; without a front end messages go to standard error.
    static CAppHooks& Current();
    /// Installs hooks (nullptr: the default) and returns the ones they replace.
    static CAppHooks* Install(CAppHooks* hooks);
};

/// Shows text through the installed hooks; returns IDOK (1).
int AfxMessageBox(const CString& text, UINT nType = MB_OK);
