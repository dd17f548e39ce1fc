// The console view of a run that a batch started: it prints as any single run does and,
// given a report descriptor, also tells the batch where its read stands and, at the end,
// what became of the frames (see CBatchReport). Without one it is the plain console view.
#pragma once

#include "CConsoleView.h"

#include <chrono>
#include <functional>
#include <optional>

class CBatchChildView : public CConsoleView {
public:
    /// nReportFd < 0: no batch is listening.
    CBatchChildView(Options options, std::FILE* out, std::FILE* err, int nReportFd);

    void ShowReadStatus(const ReadStatus& status) override;
    /// onPhase hears of each phase of the read as it begins, before its first read.
    void TellPhases(std::function<void(ReadStatus::Phase)> onPhase) {
        m_onPhase = std::move(onPhase);
    }
    /// What became of the frames, for the JSON object and the batch; once, after the run.
    void ReportTally(const RunTally& tally);
    /// A deep run stopped by a signal has put its new file in place, with what it did not
    /// read yet (as SetLost was given it) as silence; nStatus: how it would have exited.
    void ReportStopped(int nStatus);

private:
    void Send(const std::string& line);

    std::function<void(ReadStatus::Phase)> m_onPhase;
    std::optional<ReadStatus::Phase> m_toldPhase;
    int m_nReportFd;
    ULONGLONG m_nSentDone = 0;
    ULONGLONG m_nSentPhaseDone = 0;
    ReadStatus::Phase m_sentPhase = ReadStatus::finished;
    unsigned m_nSentPass = 0;
    std::chrono::steady_clock::time_point m_lastSent;
    BOOL m_bSentAny = FALSE;
};
