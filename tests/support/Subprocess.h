// Running another program from a test: its exit status and everything it printed.
#pragma once

#include <poll.h>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;        // the exit status, or -1 when the program did not exit
    int termSignal = 0;       // the signal that ended it, or 0
    bool timedOut = false;    // killed because it ran past the time limit
    bool startFailed = false; // the program could not be started at all
    std::string out;          // standard output
    std::string err;          // standard error

    /// One line of text saying how the program ended, for failure messages.
    std::string Describe() const;
};

/// Runs argv[0] (searched in PATH when it holds no '/') with argv, standard input from
/// /dev/null, and the environment of this process with each "NAME=VALUE" of env set on
/// top. Standard error is a pseudo-terminal when errIsTerminal, else a pipe. Kills the
/// program after timeoutSeconds.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {}, int timeoutSeconds = 60,
                         bool errIsTerminal = false);

/// Reads once from each of the count fds that poll marked ready, appending to its sink;
/// one that has ended is closed and set to -1. Returns how many ended.
int ReadReady(pollfd* fds, std::string* const* sinks, int count);

/// True when a program of that name is found in PATH (or at that path).
bool ProgramExists(const std::string& name);
