// What quorvane-cli's exit status says, shared by the single run and the batch that reads
// its runs' statuses, and the signals that end either of them.
#pragma once

#include <csignal>

enum ExitStatus {
    kAllRead = 0,    // every read passed and the new file was written
    kNotWritten = 1, // no new file was written
    kUsageError = 2,
    kPartialRescue = 3, // the new file was written after a failed read; deep: with audio lost,
                        // at a sample rate assumed, or short of the frames its header gives
    kMapNotWritten = 4, // the new file was written, the mapfile asked for could not be
};

/// The signals that end a run: its unfinished new file is removed on each.
inline constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};
