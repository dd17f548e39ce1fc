// The repair run's view for a terminal: list lines go to standard output as they are
// added, messages to standard error at once, and a progress line for the whole run to
// standard error. In JSON mode the lists are kept and printed as one object at the end.
#pragma once

#include "CCopySources.h"
#include "CProgressDisplay.h"
#include "CRepairView.h"
#include "CRescueMap.h"
#include "CWriterProgress.h"
#include "RunTally.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CConsoleView : public CRepairView {
public:
    struct Options {
        CString strBufferSize = "614400"; // the buffer-size box's text
        BOOL bJson = FALSE;               // print nothing but the final JSON object on out
        BOOL bProgressBar = FALSE;        // draw the progress line on err (a terminal)
    };

    /// The view prints on out and err, which stay the caller's.
    CConsoleView(Options options, std::FILE* out, std::FILE* err);

    /// The longest text the buffer-size box takes.
    static constexpr int kMaxBufferSizeChars = 6;

    /// The buffer-size text; one longer than the box allows is reported and still used.
    CString TakeBufferSizeText() override;
    void ClearList(List list) override;
    int AppendLine(List list, const CString& text) override;
    void AppendAndScroll(List list, const CString& text) override;
    /// Nothing to do: every line has gone out already.
    void RefreshDetails() override {}
    /// A terminal has no buttons; the calls are accepted and ignored.
    void EnableRepair(BOOL) override {}
    void EnableQuit(BOOL) override {}
    /// TRUE: the writer's share shows in the progress line; FALSE: no progress line stays.
    void ShowProgress(BOOL bShow) override;
    CProgressCtrl& Progress() override { return m_writerProgress; }
    void ShowReadStatus(const ReadStatus& status) override { m_display.ShowRead(status); }
    /// Prints "quorvane-cli: " and text on err at once.
    void ShowMessage(const CString& text) override;
    /// There are no events to handle.
    void PumpMessages() override {}

    const std::vector<std::string>& Lines(List list) const;
    const std::vector<std::string>& Messages() const { return m_messages; }
    /// [offset, length] pieces of a medium.
    using Pieces = std::vector<std::pair<ULONGLONG, ULONGLONG>>;
    /// A deep run's lost ranges, for the JSON object; for a take read from a card, onTheCard
    /// gives where a range of its bytes lies on the card.
    void SetLost(const CRescueMap& map,
                 const std::function<Pieces(ULONGLONG nStart, ULONGLONG nBytes)>& onTheCard = {});
    /// A deep run's other copies, for the JSON object: "copies" (each one's path, "state"
    /// and why or how), "read" (each range that read and "from" which copy) and "conflicts".
    void SetCopies(const CCopySources& copies, const CRescueMap& map);
    /// The run had other copies (SetCopies).
    BOOL HasCopies() const { return m_bCopies; }
    /// The frames the other copies gave, and whether any of them was read (not refused).
    ULONGLONG FramesGiven() const;
    BOOL AnyCopyRead() const;
    /// Whether a stopped deep run left audio not read yet (as SetLost was given it).
    BOOL LeftAudioNotRead() const {
        return !m_notRead.empty() || (m_bCopies && m_copies.IsUnfinished());
    }
    ULONGLONG FramesNotRead() const { return m_nFramesNotRead; }
    /// Bytes a deep run left lost (as SetLost was given them).
    ULONGLONG BytesLost() const;
    /// Whether a deep run stopped before a read it was to make (a signal that came once every
    /// read was made stopped nothing).
    void SetStoppedBeforeItsEnd(BOOL bStopped) { m_bStoppedBeforeItsEnd = bStopped; }
    BOOL StoppedBeforeItsEnd() const { return m_bStoppedBeforeItsEnd; }
    /// What became of the frames, for the JSON object.
    void SetTally(const RunTally& tally) { m_tally = tally; }
    /// {"details": [...], "results": [...], "messages": [...], "written": bWritten,
    /// "framesRescued", "framesLost", "framesPromised", "endsEarly"} (the last four null
    /// unless written), and after a deep run "lost": [{"start_frame", "frames",
    /// "start_byte", "bytes", "cause"}] (and "card_extents": [[offset, length], ...] for a
    /// take of a card), and after a stopped one "notRead": [{"start_frame",
    /// "frames", "start_byte", "bytes"}].
    std::string ToJson(BOOL bWritten) const;

private:
    std::vector<std::string>& LinesOf(List list) { return list == details ? m_details : m_results; }
    /// Prints prefix and text as a line of out, with the progress line out of its way when
    /// both share a terminal.
    void PrintLogLine(const char* prefix, const CString& text);

    Options m_options;
    std::FILE* m_out;
    std::FILE* m_err;
    std::vector<std::string> m_details;
    std::vector<std::string> m_results;
    std::vector<std::string> m_messages;
    BOOL m_bDeep = FALSE;
    std::vector<CRescueMap::Range> m_lost;
    BOOL m_bCopies = FALSE; // the run had other copies: m_copies and m_copiesMap hold them
    CCopySources m_copies;
    CRescueMap m_copiesMap;
    std::vector<Pieces> m_lostOnTheCard; // by lost range, for a take of a card
    std::vector<CRescueMap::Range> m_notRead;
    BOOL m_bStoppedBeforeItsEnd = FALSE;
    std::vector<CRescueMap::Range> m_slow;
    ULONGLONG m_nFramesNotRead = 0;
    RunTally m_tally;
    CProgressDisplay m_display;
    CWriterProgress m_writerProgress;
    BOOL m_bOutSharesLine; // standard output is the line's terminal
};
