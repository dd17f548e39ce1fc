#include "CBatchChildView.h"

#include "CBatchReport.h"

#include <cerrno>
#include <chrono>
#include <unistd.h>

namespace {

// Often enough for a smooth bar, seldom enough that a run of small reads costs nothing.
constexpr ULONGLONG kReportEvery = 1ull << 20;
// The later phases of a deep run press a few pieces, slowly: how far they have got is told
// this often, so that their progress and time left move in the card window too.
constexpr auto kReportPhaseEvery = std::chrono::milliseconds(250);

} // namespace

CBatchChildView::CBatchChildView(Options options, std::FILE* out, std::FILE* err, int nReportFd)
    : CConsoleView(std::move(options), out, err), m_nReportFd(nReportFd) {}

void CBatchChildView::ShowReadStatus(const ReadStatus& status) {
    if (m_onPhase && m_toldPhase != status.phase) {
        m_toldPhase = status.phase;
        m_onPhase(status.phase);
    }
    CConsoleView::ShowReadStatus(status);
    if (m_nReportFd < 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    const BOOL bDue =
        !m_bSentAny || status.phase != m_sentPhase || status.nPass != m_nSentPass ||
        status.phase == ReadStatus::finished || status.nBytesDone >= m_nSentDone + kReportEvery ||
        (status.nPhaseDone != m_nSentPhaseDone && now - m_lastSent >= kReportPhaseEvery);
    if (!bDue)
        return;
    m_bSentAny = TRUE;
    m_sentPhase = status.phase;
    m_nSentPass = status.nPass;
    m_nSentDone = status.nBytesDone;
    m_nSentPhaseDone = status.nPhaseDone;
    m_lastSent = now;
    Send(CBatchReport::StatusLine(status));
}

void CBatchChildView::ReportTally(const RunTally& tally) {
    SetTally(tally);
    if (m_nReportFd >= 0)
        Send(CBatchReport::TallyLine(tally));
    // Before the tally's line is taken as the end: the batch's table says what the copies gave.
    if (m_nReportFd >= 0 && HasCopies())
        Send(CBatchReport::GivenLine(FramesGiven(), tally.dwSampleRate, AnyCopyRead()));
}

void CBatchChildView::ReportStopped(int nStatus) {
    if (m_nReportFd >= 0)
        Send(CBatchReport::StoppedLine(FramesNotRead(), nStatus));
}

// A batch that went away is no reason to stop the rescue: what can't be sent is dropped.
void CBatchChildView::Send(const std::string& line) {
    std::size_t nSent = 0;
    while (nSent < line.size()) {
        const ssize_t n = ::write(m_nReportFd, line.data() + nSent, line.size() - nSent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        nSent += static_cast<std::size_t>(n);
    }
}
