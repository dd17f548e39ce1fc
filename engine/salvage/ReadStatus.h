// Where the read of a source's audio stands, for a front end that shows progress.
#pragma once

#include "Types.h"

struct ReadStatus {
    enum Phase {
        reading,  // the first pass over the audio (a deep run skips past failures, and its
                  // later copying passes read what the first skipped)
        trimming, // a deep run reads the areas it skipped from their edges inward
        scraping, // a deep run reads what is left of them piece by piece
        retrying, // a deep run presses the pieces that failed
        writing,  // the new file is being finished
        finished, // the read is over; a display may go
    };
    /// A deep run's copying pass over the areas skipped as slow, after the other passes.
    static constexpr unsigned kSlowAreasPass = 4;
    Phase phase = reading;
    ULONGLONG nBytesDone = 0;    // bytes of the audio region read or given up so far
    ULONGLONG nBytesTotal = 0;   // the audio region as the run reads it (never past the file)
    ULONGLONG nBytesLost = 0;    // a deep run: bytes that have not read (yet)
    ULONGLONG nBytesUntried = 0; // a deep run: bytes no read has been tried on yet
    ULONGLONG nBytesSlow = 0;    // a deep run: bytes skipped as slow, not read yet
    unsigned nPass = 0;          // a deep run copying or retrying: the pass, from 1
    unsigned nRetryPasses = 0;   // while retrying: how many passes there are at most
    // A deep run: how far this phase (and pass) has got through what it goes over, which
    // the share of the whole no longer shows once the first pass is over. 0 of 0: not known.
    ULONGLONG nPhaseDone = 0;
    ULONGLONG nPhaseTotal = 0;
};
