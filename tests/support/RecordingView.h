// A run's view that keeps what the run did to it, for tests and the fuzzer.
#pragma once

#include "CRepairView.h"

#include <string>
#include <vector>

// Plays both the view and its progress bar, since Progress() returns this same object, so one
// record covers both. Calls that switch or set up controls are logged in events in order; SetPos,
// SetStep and StepIt change only the numbers.
class RecordingView : public CRepairView, public CProgressCtrl {
public:
    std::string bufferSizeText = "614400";
    std::vector<std::string> details, results, messages;
    /// Button, bar and progress calls in order: "repair 0", "quit 1", "bar 1", "range 0 11", "step", ...
    std::vector<std::string> events;
    bool repairEnabled = false, quitEnabled = true, barShown = false;
    int pumps = 0, refreshes = 0, pos = 0, upper = 0, step = 0;

    CString TakeBufferSizeText() override { return bufferSizeText.c_str(); }
    void ClearList(List list) override { Lines(list).clear(); }
    int AppendLine(List list, const CString& text) override {
        Lines(list).push_back(text.str());
        // The index of the line just added, so 0 for the first line after a clear.
        return int(Lines(list).size()) - 1;
    }
    void AppendAndScroll(List list, const CString& text) override { AppendLine(list, text); }
    void RefreshDetails() override { ++refreshes; }
    void EnableRepair(BOOL bEnable) override {
        repairEnabled = bEnable;
        events.push_back("repair " + std::to_string(bEnable));
    }
    void EnableQuit(BOOL bEnable) override {
        quitEnabled = bEnable;
        events.push_back("quit " + std::to_string(bEnable));
    }
    void ShowProgress(BOOL bShow) override {
        barShown = bShow;
        events.push_back("bar " + std::to_string(bShow));
    }
    CProgressCtrl& Progress() override { return *this; }
    void ShowMessage(const CString& text) override { messages.push_back(text.str()); }
    void PumpMessages() override { ++pumps; }

    void SetRange(WORD nLower, WORD nUpper) override {
        // Only the upper end is kept as a number; the lower one appears in the event. The position
        // stays where it was.
        upper = nUpper;
        events.push_back("range " + std::to_string(nLower) + " " + std::to_string(nUpper));
    }
    void SetPos(int nPos) override { pos = nPos; }
    void SetStep(int nStep) override { step = nStep; }
    // Adds without wrapping or stopping at upper, unlike the Windows control: 12 steps of 1 from 0
    // in a range up to 11 leave pos at 12, so a test can see a step too many.
    void StepIt() override { pos += step; }

private:
    // The enumerator needs its class name because the vector called details hides it here. A list
    // other than details goes to results.
    std::vector<std::string>& Lines(List list) { return list == CRepairView::details ? details : results; }
};
