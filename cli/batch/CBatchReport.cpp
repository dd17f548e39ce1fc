/*
 * Turns what a run has to tell into short text lines and reads such lines back from a byte stream.
 * The static functions each format one newline-ended line; Take cuts the arriving bytes at
 * newlines and hands each whole line to TakeLine, which tells the kinds apart by their first word.
 * A later line of a kind replaces the values of the earlier one.
 */
#include "CBatchReport.h"

#include "ReadStatusText.h"

#include <cinttypes>
#include <cstdio>

std::string CBatchReport::StatusLine(const ReadStatus& status) {
    return "read " + ReadStatusFigures(status) + "\n";
}

std::string CBatchReport::TallyLine(const RunTally& tally) {
    // Room for the longest line: 7 for the lead, four counts of up to 20 digits, 11 and 10 for the
    // last two, 5 spaces, newline and NUL make 115.
    char line[128];
    std::snprintf(line, sizeof line,
                  "frames %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %d %u\n",
                  tally.nFramesRescued, tally.nFramesLost, tally.nFramesHeld, tally.nFramesPromised,
                  tally.nWriteError, static_cast<unsigned>(tally.dwRateAssumed));
    return line;
}

std::string CBatchReport::StoppedLine(ULONGLONG nFramesNotRead, int nStatus) {
    char line[64];
    std::snprintf(line, sizeof line, "stopped %" PRIu64 " %d\n", nFramesNotRead, nStatus);
    return line;
}

std::string CBatchReport::GivenLine(ULONGLONG nFrames, DWORD dwRate, BOOL bRead) {
    char line[64];
    std::snprintf(line, sizeof line, "given %" PRIu64 " %u %d\n", nFrames,
                  static_cast<unsigned>(dwRate), bRead ? 1 : 0);
    return line;
}

void CBatchReport::Take(const char* data, std::size_t nCount) {
    m_pending.append(data, nCount);
    std::size_t start = 0;
    for (std::size_t end; (end = m_pending.find('\n', start)) != std::string::npos; start = end + 1)
        TakeLine(m_pending.substr(start, end - start));
    // The tail after the last newline stays: of "read 1\nfra", "fra" waits for the next call.
    m_pending.erase(0, start);
}

void CBatchReport::TakeLine(const std::string& line) {
    if (line.starts_with("read ") && ParseReadStatusFigures(line.c_str() + 5, &m_status)) {
        m_bHasStatus = TRUE;
        return;
    }
    RunTally tally;
    unsigned nRateAssumed = 0;
    // Four counts are enough; without the sixth figure the assumed rate is 0.
    if (std::sscanf(line.c_str(), "frames %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %d %u",
                    &tally.nFramesRescued, &tally.nFramesLost, &tally.nFramesHeld,
                    &tally.nFramesPromised, &tally.nWriteError, &nRateAssumed) >= 4) {
        tally.dwRateAssumed = nRateAssumed;
        m_tally = tally;
        m_bHasTally = TRUE;
        return;
    }
    ULONGLONG nGiven = 0;
    unsigned nRate = 0;
    int nRead = 0;
    if (std::sscanf(line.c_str(), "given %" SCNu64 " %u %d", &nGiven, &nRate, &nRead) == 3) {
        m_nFramesGiven = nGiven;
        m_dwGivenRate = nRate;
        m_bCopyRead = nRead != 0;
        m_bHasGiven = TRUE;
        return;
    }
    ULONGLONG nNotRead = 0;
    int nStatus = 0;
    // Members change only once both figures are parsed.
    if (std::sscanf(line.c_str(), "stopped %" SCNu64 " %d", &nNotRead, &nStatus) == 2) {
        m_nFramesNotRead = nNotRead;
        m_nStoppedStatus = nStatus;
        m_bHasStopped = TRUE;
    }
}
