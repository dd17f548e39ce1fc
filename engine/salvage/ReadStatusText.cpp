/*
 * Puts a run's status into words, a percentage and a line of figures, and reads that line back.
 * PhasePercent takes its two numbers from PhaseCountOf, which prefers the phase's own count to the
 * whole region's. ReadStatusFigures and ParseReadStatusFigures list the same nine fields in the
 * same order, so a change to one has to be made in the other.
 */
#include "ReadStatusText.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

std::string Printed(const char* fmt, auto... args) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

// Whole percents, cut: 100 only once the last byte is in; nothing to do is done.
int PercentOf(ULONGLONG nDone, ULONGLONG nTotal) {
    if (nTotal == 0)
        return 100;
    // The cap keeps a count that overshoots its total at 100. The division cuts: 199 of 200 bytes
    // give 99.
    return static_cast<int>(std::min(nDone, nTotal) * 100 / nTotal);
}

} // namespace

std::string PhaseText(const ReadStatus& status, BOOL bDeep) {
    switch (status.phase) {
    case ReadStatus::writing:
        return "Writing";
    case ReadStatus::retrying:
        return status.nRetryPasses > 0
                   ? Printed("Retry pass %u of %u", status.nPass, status.nRetryPasses)
                   : Printed("Retry pass %u", status.nPass);
    case ReadStatus::reading:
        if (!bDeep)
            return "Reading";
        // Has to come before the test for later passes, which would call this one "Copying, pass
        // 4".
        if (status.nPass == ReadStatus::kSlowAreasPass)
            return "Copying slow areas";
        return status.nPass > 1 ? Printed("Copying, pass %u", status.nPass) : "Copying";
    case ReadStatus::trimming:
        return "Trimming";
    case ReadStatus::scraping:
        return "Scraping";
    case ReadStatus::finished:
        break;
    }
    return "";
}

std::string TimeLeftText(double dSeconds) {
    // Rounded up before it is split, so that the carry reaches the minutes: 59.2 becomes 60 and
    // reads "1:00 left". dSeconds has to be finite and not negative, or the conversion is
    // undefined.
    const auto nSeconds = static_cast<unsigned long long>(std::ceil(dSeconds));
    const unsigned long long nHours = nSeconds / 3600;
    const unsigned nMinutes = static_cast<unsigned>(nSeconds / 60 % 60);
    const unsigned nRest = static_cast<unsigned>(nSeconds % 60);
    if (nHours > 0)
        return Printed("%llu:%02u:%02u left", nHours, nMinutes, nRest);
    return Printed("%u:%02u left", nMinutes, nRest);
}

int PhasePercent(const ReadStatus& status) {
    const PhaseCount count = PhaseCountOf(status);
    return PercentOf(count.nDone, count.nTotal);
}

PhaseCount PhaseCountOf(const ReadStatus& status) {
    if (status.nPhaseTotal > 0)
        return {status.nPhaseDone, status.nPhaseTotal};
    return {status.nBytesDone, status.nBytesTotal};
}

std::string ReadStatusFigures(const ReadStatus& status) {
    char text[224];
    // nBytesSlow is not among the figures, so a parsed status holds 0 there.
    std::snprintf(text, sizeof text,
                  "%" PRIu64 " %" PRIu64 " %" PRIu64 " %d %u %u %" PRIu64 " %" PRIu64 " %" PRIu64,
                  status.nBytesDone, status.nBytesTotal, status.nBytesLost,
                  static_cast<int>(status.phase), status.nPass, status.nRetryPasses,
                  status.nPhaseDone, status.nPhaseTotal, status.nBytesUntried);
    return text;
}

BOOL ParseReadStatusFigures(const char* pszText, ReadStatus* pStatus) {
    ReadStatus status;
    int nPhase = ReadStatus::reading;
    const int nRead = std::sscanf(
        pszText, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %d %u %u %" SCNu64 " %" SCNu64 " %" SCNu64,
        &status.nBytesDone, &status.nBytesTotal, &status.nBytesLost, &nPhase, &status.nPass,
        &status.nRetryPasses, &status.nPhaseDone, &status.nPhaseTotal, &status.nBytesUntried);
    // Three figures leave the phase at reading; four to eight are a line cut short. The phase's
    // range is checked before the cast, and *pStatus is untouched on FALSE.
    if (nRead < 3 || (nRead > 3 && nRead < 9) || nPhase < ReadStatus::reading ||
        nPhase > ReadStatus::finished)
        return FALSE;
    status.phase = static_cast<ReadStatus::Phase>(nPhase);
    *pStatus = status;
    return TRUE;
}
