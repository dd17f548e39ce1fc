/*
 * Turns the end of one run of a batch into an outcome, and that outcome into the texts, exit
 * status and JSON the batch shows. Finish judges the wait status together with the run's report,
 * while FailToStart and MarkClash set the outcome directly. The getters work out their answers
 * from m_outcome and m_report at each call, so a later change of outcome carries through to them.
 * The uncertain end, the lost start and the given column must be set before Finish, which reads
 * them once.
 */
#include "CBatchFile.h"

#include "ExitStatus.h"
#include "FormatGroupedNumber.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

namespace {

BOOL IsTerminatingSignal(int sig) {
    return std::find(std::begin(kTerminatingSignals), std::end(kTerminatingSignals), sig) !=
           std::end(kTerminatingSignals);
}

} // namespace

CBatchFile::CBatchFile(std::string strSource, std::string strDest)
    : m_strSource(std::move(strSource)), m_strDest(std::move(strDest)) {}

std::string CBatchFile::Name() const {
    const std::string::size_type slash = m_strDest.rfind('/');
    return slash == std::string::npos ? m_strDest : m_strDest.substr(slash + 1);
}

// The refusal is tested first, as a count of 0 would otherwise show as a dash, which means nothing
// was missing. Short times get more decimals: at 48000 frames a second, 19200 frames give "0.4 s"
// and 480 give "0.010 s".
std::string CBatchFile::GivenText(ULONGLONG nFrames, DWORD dwRate, BOOL bRead) {
    if (!bRead)
        return "not read";
    if (nFrames == 0)
        return "\u2014";
    // Without a rate the division below has no meaning, so the frame count itself is shown.
    if (dwRate == 0)
        return FormatGroupedNumber(nFrames).str() + " frames";
    const double dSeconds = static_cast<double>(nFrames) / dwRate;
    char text[32];
    std::snprintf(text, sizeof text,
                  dSeconds >= 10    ? "%.0f s"
                  : dSeconds >= 0.1 ? "%.1f s"
                                    : "%.3f s",
                  dSeconds);
    return text;
}

void CBatchFile::Finish(int waitStatus, std::string strOut, std::string strErr,
                        const CBatchReport& report, BOOL bInterrupted) {
    m_strOut = std::move(strOut);
    m_strErr = std::move(strErr);
    m_report = report;
    // Until SetGivenColumn is called the index is the largest size_t, so this bounds test also
    // skips files that have no such column.
    if (m_report.HasGiven() && m_nGivenColumn < m_columns.size())
        m_columns[m_nGivenColumn] =
            GivenText(m_report.FramesGiven(), m_report.GivenRate(), m_report.CopyRead());
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        // Both conditions are needed: a signal outside kTerminatingSignals counts as a failure
        // even while the batch is being interrupted.
        if (bInterrupted && IsTerminatingSignal(sig)) {
            // A deep run stops on the signal, finishes its new file and then ends by it: a
            // file whose every read was made by then is as rescued as if none had come.
            if (!m_report.HasStopped())
                m_outcome = interrupted;
            else if (m_report.FramesNotRead() > 0 && m_report.HasTally())
                m_outcome = stopped;
            else
                TakeExitStatus(m_report.StoppedStatus());
            return;
        }
        m_outcome = failed;
        m_strBatchMessage = "The rescue of " + m_strSource + " ended with signal " +
                            std::to_string(sig) + " (" + strsignal(sig) + ").";
        // The message is kept twice: here after the run's own error output, and in
        // m_strBatchMessage for the messages of JsonLine.
        m_strErr += "quorvane-cli: " + m_strBatchMessage + "\n";
        return;
    }
    TakeExitStatus(WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1);
}

// An uncertain end outranks the other outcomes of a run that lost no frame. With kPartialRescue
// and 0 frames lost, a source that ends early is partly rescued, otherwise the rate was assumed.
// The tally is read there only after NoFrameLost has found that there is one.
void CBatchFile::TakeExitStatus(int nStatus) {
    switch (nStatus) {
    case kAllRead:
    case kPartialRescue:
        // A new file without a frame in it is no rescue, however its reads went.
        if (m_report.HasTally() && m_report.Tally().nFramesRescued == 0)
            m_outcome = empty;
        else if (nStatus == kAllRead || NoFrameLost())
            // A deep run's take that ends before its header says lacks the frames past the
            // end of its file.
            m_outcome = m_bEndUncertain                                       ? endUncertain
                        : nStatus != kAllRead && m_report.Tally().EndsEarly() ? partlyRescued
                        : nStatus != kAllRead                                 ? rateAssumed
                        : m_bStartLost                                        ? partlyRescued
                                                                              : rescued;
        else
            m_outcome = partlyRescued;
        // Kept for ExitStatus, which hands it back for an empty file, whose outcome alone does not
        // tell which of the two statuses the run had.
        m_nExitStatus = nStatus;
        break;
    case kNotWritten:
        m_outcome = notWritten;
        break;
    default:
        m_outcome = failed;
        break;
    }
}

// Zero lost frames are not enough: without an assumed rate or an early end to explain the partial
// status, the file stays partly rescued.
BOOL CBatchFile::NoFrameLost() const {
    return m_report.HasTally() && m_report.Tally().nFramesLost == 0 &&
           (m_report.Tally().dwRateAssumed != 0 || m_report.Tally().EndsEarly());
}

void CBatchFile::FailToStart(const std::string& why) {
    m_outcome = failed;
    m_strBatchMessage = "The rescue of " + m_strSource + " could not be started: " + why;
    m_strErr = "quorvane-cli: " + m_strBatchMessage + "\n";
}

// Has to follow Finish, which overwrites both the outcome and m_strErr. The run's report stays,
// but HasFrames refuses this outcome, so the frame counts are no longer given.
void CBatchFile::MarkClash(const std::string& strOther) {
    m_outcome = nameClash;
    m_strBatchMessage = "The new file " + m_strDest + " was not put in place: it is the new file " +
                        strOther + " of this batch, which it would have replaced.";
    m_strErr += "quorvane-cli: " + m_strBatchMessage + "\n";
}

const char* CBatchFile::OutcomeText(Outcome outcome) {
    switch (outcome) {
    case waiting:
        return "waiting";
    case rescued:
        return "rescued";
    case partlyRescued:
        return "partly rescued";
    case endUncertain:
        return "end uncertain";
    case rateAssumed:
        return "rate assumed";
    case empty:
        return "empty";
    case notWritten:
        return "not written";
    case nameClash:
        return "name clash";
    case failed:
        return "failed";
    case stopped:
        return "stopped";
    case interrupted:
        return "interrupted";
    case notStarted:
        return "not started";
    }
    return "";
}

int CBatchFile::ExitStatus() const {
    if (m_outcome == rescued)
        return kAllRead;
    if (m_outcome == empty)
        return m_nExitStatus;
    // A stopped run's new file holds silence where it did not read yet.
    return m_outcome == partlyRescued || m_outcome == endUncertain || m_outcome == rateAssumed ||
                   m_outcome == stopped
               ? kPartialRescue
               : kNotWritten;
}

// The outcome is checked as well as the tally, because a run can report a tally and still leave no
// new file in place, as after a name clash.
BOOL CBatchFile::HasFrames() const {
    return (m_outcome == rescued || m_outcome == partlyRescued || m_outcome == endUncertain ||
            m_outcome == rateAssumed || m_outcome == empty || m_outcome == stopped) &&
           m_report.HasTally();
}

std::optional<ULONGLONG> CBatchFile::FramesRescued() const {
    if (!HasFrames())
        return std::nullopt;
    return m_report.Tally().nFramesRescued;
}

std::optional<ULONGLONG> CBatchFile::FramesLost() const {
    if (!HasFrames())
        return std::nullopt;
    return m_report.Tally().nFramesLost;
}

std::optional<ULONGLONG> CBatchFile::FramesNotRead() const {
    if (m_outcome != stopped)
        return std::nullopt;
    return m_report.FramesNotRead();
}

std::optional<bool> CBatchFile::EndsEarly() const {
    if (!HasFrames())
        return std::nullopt;
    // The comparison yields a real bool, which JSON writes as true or false.
    return m_report.Tally().EndsEarly() != FALSE;
}

namespace {

nlohmann::ordered_json StartOf(const std::string& strSource, const std::string& strDest,
                               const std::string& strMembers, bool bScalarsOnly) {
    using Json = nlohmann::ordered_json;
    Json line;
    line["source"] = strSource;
    line["dest"] = strDest;
    // With exceptions off, text that does not parse gives a discarded value, which is no object,
    // so its members are simply left out.
    const Json members = Json::parse(strMembers, nullptr, false);
    if (members.is_object()) {
        for (const auto& [key, value] : members.items())
            if (!bScalarsOnly || value.is_primitive())
                line[key] = value;
    }
    return line;
}

} // namespace

std::string CBatchFile::JsonStart() const {
    // File names may hold bytes that are not UTF-8; the replace handler substitutes them where
    // dump would otherwise throw.
    return StartOf(m_strSource, m_strDest, m_strJsonMembers, true)
        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string CBatchFile::JsonLine() const {
    using Json = nlohmann::ordered_json;
    Json line = StartOf(m_strSource, m_strDest, m_strJsonMembers, false);
    line["outcome"] = OutcomeText(m_outcome);
    line["exitStatus"] = ExitStatus();
    const auto orNull = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    line["framesRescued"] = orNull(FramesRescued());
    line["framesLost"] = orNull(FramesLost());
    if (m_outcome == stopped)
        line["framesNotRead"] = *FramesNotRead();
    line["endsEarly"] = orNull(EndsEarly());

    // A run that crashed or printed no JSON object gets these defaults, so a reader of the line
    // still finds the usual keys.
    Json run = Json::parse(m_strOut, nullptr, false);
    if (!run.is_object())
        run = Json{{"details", Json::array()},
                   {"results", Json::array()},
                   {"messages", Json::array()},
                   {"written", false}};
    if (!m_strBatchMessage.empty())
        run["messages"].push_back(m_strBatchMessage);
    // Added last, so a member of the run's that shares a name with one set above replaces its
    // value.
    for (auto& [key, value] : run.items())
        line[key] = value;
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}
