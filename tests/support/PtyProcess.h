// A program run on a pseudo-terminal of its own, as from an interactive shell: the
// terminal is its controlling terminal, so a resize reaches it as SIGWINCH.
#pragma once

#include "Subprocess.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class PtyProcess {
public:
    struct Options {
        int columns = 80;
        bool outOnTerminal = true;    // false: standard output goes to a pipe of its own
        std::vector<std::string> env; // "NAME=VALUE" set on top of this process's environment
    };

    /// Starts argv[0] (searched in PATH) with standard input, error and, if asked,
    /// output on a new terminal.
    PtyProcess(const std::vector<std::string>& argv, const Options& options);
    /// Kills the program if it still runs.
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    /// Empty when the program runs, else why it could not be started.
    const std::string& StartError() const { return m_startError; }
    /// Reads what the program prints until done(terminal text so far) holds, the program
    /// ends or timeoutMs pass; whether done held. done is asked at least every 50 ms.
    bool ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs);
    /// Sends the program sig, as Ctrl-C or a kill would.
    void Signal(int sig);
    /// Gives the terminal a new width; the kernel signals the program.
    void Resize(int columns);
    /// Reads to the end and waits for the program: err holds the terminal's text, out
    /// what went to the pipe.
    ProcessResult Finish(int timeoutSeconds);

private:
    /// One poll of both outputs for up to timeoutMs; false once both are closed.
    bool ReadSome(int timeoutMs);

    pid_t m_pid = -1;
    int m_terminal = -1;
    int m_outPipe = -1;
    std::string m_startError;
    ProcessResult m_result;
};
