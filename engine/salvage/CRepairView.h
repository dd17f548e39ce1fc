// What a repair run needs of the window it reports to: the run's view. The dialog,
// the command line and the tests each implement it.
#pragma once

#include "CAppHooks.h"
#include "CProgressCtrl.h"
#include "ReadStatus.h"
#include "CString.h"

class CRepairView : public CAppHooks {
public:
    enum List { details, results };

    /// The buffer-size box's text after the exchange from the box; a refused exchange
    /// (it reported itself) still yields the text.
    virtual CString TakeBufferSizeText() = 0;
    /// Empties the list.
    virtual void ClearList(List list) = 0;
    /// Adds text at the end of the list and returns its index.
    virtual int AppendLine(List list, const CString& text) = 0;
    /// Adds text at the end of the list and scrolls it into view.
    virtual void AppendAndScroll(List list, const CString& text) = 0;
    /// Repaints the details list at once.
    virtual void RefreshDetails() = 0;
    virtual void EnableRepair(BOOL bEnable) = 0;
    virtual void EnableQuit(BOOL bEnable) = 0;
    virtual void ShowProgress(BOOL bShow) = 0;
    /// The bar the writer steps.
    virtual CProgressCtrl& Progress() = 0;
    /// Where the read stands: called before every read and once with phase finished
    /// at its end. Cheap to call; a view that shows no progress ignores it.
    virtual void ShowReadStatus(const ReadStatus& status) { (void)status; }
    // ShowMessage and PumpMessages come from CAppHooks.
};
