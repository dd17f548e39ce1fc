/*
 * Runs a program on a pseudo-terminal and gathers what it prints until it ends or a time limit
 * passes. The constructor forks; ReadUntil and Finish then both read through ReadSome, which adds
 * terminal text to m_result.err and pipe text to m_result.out. A descriptor of -1 stands for an
 * output that has ended or was not asked for. Finish reaps the child and sets m_pid to -1, so it
 * has to be the last call: Signal does nothing after it.
 */
#include "PtyProcess.h"

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const Options& options) {
    int outPipe[2] = {-1, -1};
    if (!options.outOnTerminal && pipe2(outPipe, O_CLOEXEC) != 0) {
        m_startError = std::strerror(errno);
        return;
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(options.columns);
    m_pid = forkpty(&m_terminal, nullptr, nullptr, &size);
    if (m_pid == 0) {
        // The copy made by dup2 lacks close-on-exec, so it outlives execvp while the original pipe
        // ends close there.
        if (outPipe[1] >= 0)
            dup2(outPipe[1], STDOUT_FILENO);
        for (const std::string& setting : options.env)
            putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // A program that can't be executed therefore shows as exit code 127 from Finish, not as
        // startFailed.
        _exit(127);
    }
    // As long as the parent holds a write end itself, reading the pipe would not come to an end
    // when the program exits.
    if (outPipe[1] >= 0)
        close(outPipe[1]);
    m_outPipe = outPipe[0];
    if (m_pid < 0) {
        m_startError = std::strerror(errno);
        if (m_outPipe >= 0)
            close(m_outPipe);
        m_outPipe = -1;
    }
}

PtyProcess::~PtyProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    for (const int fd : {m_terminal, m_outPipe})
        if (fd >= 0)
            close(fd);
}

bool PtyProcess::ReadSome(int timeoutMs) {
    pollfd fds[2] = {{m_terminal, POLLIN, 0}, {m_outPipe, POLLIN, 0}};
    std::string* const sinks[2] = {&m_result.err, &m_result.out};
    if (m_terminal < 0 && m_outPipe < 0)
        return false;
    // poll passes over negative descriptors, so an output that has ended can keep its slot.
    if (poll(fds, 2, timeoutMs) > 0)
        ReadReady(fds, sinks, 2);
    m_terminal = fds[0].fd;
    m_outPipe = fds[1].fd;
    return m_terminal >= 0 || m_outPipe >= 0;
}

bool PtyProcess::ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(m_result.err)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // done is asked again at least every 50 ms, also of a program that prints nothing:
        // it may watch more than the terminal (a file the program writes or reads).
        if (left.count() <= 0 || !ReadSome(static_cast<int>(std::min<long long>(left.count(), 50))))
            return done(m_result.err);
    }
    return true;
}

void PtyProcess::Signal(int sig) {
    if (m_pid > 0)
        kill(m_pid, sig);
}

void PtyProcess::Resize(int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(m_terminal, TIOCSWINSZ, &size);
}

ProcessResult PtyProcess::Finish(int timeoutSeconds) {
    if (m_pid <= 0) {
        m_result.startFailed = true;
        m_result.err = m_startError;
        return m_result;
    }
    // The condition does not hold at any time, so ReadUntil returns false both at the end of
    // output and at the time limit; a descriptor still open tells that it was the limit.
    if (!ReadUntil([](const std::string&) { return false; }, timeoutSeconds * 1000) &&
        (m_terminal >= 0 || m_outPipe >= 0)) {
        m_result.timedOut = true;
        kill(m_pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (WIFEXITED(status))
        m_result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        m_result.termSignal = WTERMSIG(status);
    return m_result;
}
