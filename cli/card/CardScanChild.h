// The card's file system read by quorvane-card-scan, run as a child process: found beside
// this program (the build tree), else where it is installed, never on PATH.
#pragma once

#include "CardScan.h"

#include <string>

/// What the scan of strCard found; a scan that could not run or failed has strProblem set.
/// Within a CSignalScope, a terminating signal noted there is handed on to the scan, which
/// it ends; the signal stays noted for the caller to end by. The scan keeps what it reads
/// of takes in the file open as nSpoolFd (an empty one; -1: none). nCardFd: the card open
/// for reading, which strCard names (-1: the scan opens strCard).
CardScan ScanCard(const std::string& strCard, int nSpoolFd = -1, int nCardFd = -1);
