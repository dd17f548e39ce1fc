// One rescue of a batch, run as a child process of its own: a single run of this
// program, with its standard output, standard error and batch report each on a pipe.
// A process per file keeps each run's log whole and its state (the installed file
// system and hooks, the unfinished file a signal removes) apart from the others, and a
// crash to one file.
#pragma once

#include "CBatchReport.h"

#include <poll.h>
#include <string>
#include <sys/types.h>
#include <vector>

class CBatchChild {
public:
    CBatchChild() = default;
    ~CBatchChild(); // closes what is still open; the process is waited for by Wait
    CBatchChild(const CBatchChild&) = delete;
    CBatchChild& operator=(const CBatchChild&) = delete;

    /// Starts this program with args after argv[0], where "{report-fd}" stands for the
    /// descriptor the report goes to, with strInput on its standard input (else nothing),
    /// and sharedFds (each >= 3) kept open under their numbers. FALSE with the reason in
    /// *pWhy when it can't start.
    BOOL Start(const std::vector<std::string>& args, std::string* pWhy,
               const std::string& strInput = "", const std::vector<int>& sharedFds = {});
    /// After a Start that failed: it ran short of descriptors or processes, which come back
    /// as other runs end.
    BOOL RanShort() const { return m_bRanShort; }

    pid_t Pid() const { return m_pid; }
    /// Adds the pipes still open, for poll.
    void AddPollFds(std::vector<pollfd>& fds) const;
    /// Reads what is waiting on fd if it is one of this child's pipes; TRUE when it was.
    BOOL ReadReady(int fd);
    /// Every pipe has reached its end.
    BOOL IsDrained() const;
    /// Waits for the process to end once drained; its wait status.
    int Wait();
    /// Sends sig to the process while it runs.
    void Signal(int sig) const;

    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }
    const CBatchReport& Report() const { return m_report; }

private:
    enum Pipe { out, err, report, pipeCount };

    pid_t m_pid = -1;
    int m_fds[pipeCount] = {-1, -1, -1};
    std::string m_out;
    std::string m_err;
    CBatchReport m_report;
    BOOL m_bRanShort = FALSE;
};
