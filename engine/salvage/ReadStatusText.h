// The words for where a run's read stands, shared by the terminal's progress line and the
// dialog's, so that both name a phase and the time left alike.
#pragma once

#include "ReadStatus.h"

#include <string>

/// "Reading" (a default run), "Copying", "Copying, pass 2", "Copying slow areas", "Trimming",
/// "Scraping", "Retry pass 1 of 3", "Writing"; empty once finished. bDeep: the run is a deep one.
std::string PhaseText(const ReadStatus& status, BOOL bDeep);

/// "1:23 left", "1:02:03 left": whole seconds, rounded up.
std::string TimeLeftText(double dSeconds);

/// How far the phase shown has got, 0 to 100, cut (100 only once the last byte is in): a
/// deep run's own count of its phase where it has one, else the share of the whole region.
int PhasePercent(const ReadStatus& status);

/// The bytes the phase shown goes over and how many of them are done: a deep run's own
/// count of its phase where it has one, else the whole region's.
struct PhaseCount {
    ULONGLONG nDone = 0;
    ULONGLONG nTotal = 0;
};
PhaseCount PhaseCountOf(const ReadStatus& status);

/// The status as figures for another process of the rescue (a batch's runs tell the batch,
/// the batch tells the card window): "DONE TOTAL LOST PHASE PASS PASSES PHASE_DONE
/// PHASE_TOTAL UNTRIED", the phase as its number.
std::string ReadStatusFigures(const ReadStatus& status);
/// Reads what ReadStatusFigures wrote; the first three figures alone give a status too, of
/// a first pass. FALSE for anything else.
BOOL ParseReadStatusFigures(const char* pszText, ReadStatus* pStatus);
