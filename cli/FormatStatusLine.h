// The text of the progress line: what a run's state looks like in a given number of
// terminal columns. Pure, so every cut can be checked without a terminal.
#pragma once

#include "ReadStatus.h"
#include "Types.h"

#include <string>

struct StatusLineFields {
    ReadStatus status;           // phase and counts as the run reported them
    BOOL bDeep = FALSE;          // a deep run: show the phase, the bytes lost and not tried
    double dBytesPerSecond = -1; // the read rate; below 0 while not known
    double dSecondsLeft = -1;    // below 0 while not known
};

/// The line for fields in at most nColumns - 1 columns (the last column would wrap on
/// some terminals). Fields that don't fit are left out, least important first: the bar,
/// the word "Reading", the rate, the byte counts, the phase, the bytes lost, the time
/// left; the percentage goes last. bUtf8 draws the bar with block characters, else '#'.
std::string FormatStatusLine(const StatusLineFields& fields, int nColumns, BOOL bUtf8);

/// TRUE for the phases that read the source (a deep run's copying, trimming, scraping and
/// retries too), whose line shows the bytes.
BOOL IsReadPhase(ReadStatus::Phase phase);

/// "512 B", "9.99 KiB", "12.1 MiB", "3.92 GiB": three figures at most, cut, never rounded up.
std::string FormatByteCount(ULONGLONG nBytes);

/// How many terminal columns text takes, read as UTF-8: two for a wide character, none for
/// a combining one; a byte that is no UTF-8 counts one.
int ColumnsOf(const std::string& text);
