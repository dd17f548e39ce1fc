// The command line of a batch: --out-dir DIR turns the arguments into any number of
// sources, --jobs N sets how many are rescued at once, and the single-run options given
// are handed to each file's run. Also the hidden --report-fd and --may-replace of a run that
// a batch started, and the hidden --progress-fd N of a batch that a program runs to draw
// its own bar: the batch's figures as lines on descriptor N (see CBatchProgressBar).
#pragma once

#include "CBatchRun.h"
#include "Types.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

class CBatchCommandLine {
public:
    static constexpr unsigned kMaxJobs = 64;

    /// args as main has them, the program first: a batch when --out-dir is among the options.
    explicit CBatchCommandLine(const std::vector<std::string>& args);

    BOOL IsBatch() const { return m_bBatch; }
    /// --card SOURCE: the takes on a card are the batch's sources.
    BOOL IsCard() const { return m_bCard; }
    const std::string& CardSource() const { return m_strCard; }
    /// --also-card CARD2: the second card of the same recording, or "".
    const std::string& AlsoCard() const { return m_strAlsoCard; }
    /// Adds --out-dir, --jobs and --report-fd to app, and in a batch the SOURCE... arguments
    /// (a single run adds its SOURCE and DEST itself).
    void AddOptions(CLI::App& app);
    /// --card-fd: the descriptor the card reads as, or -1.
    int CardFd() const { return m_nCardFd; }
    /// --card-direct-fd: the descriptor the card's direct reads read, or -1.
    int CardDirectFd() const { return m_nCardDirectFd; }
    /// The descriptor a run started by a batch reports to, or -1.
    int ReportFd() const { return m_nReportFd; }

    /// In a run that a batch started: limits what its new file may replace to what was at
    /// its destination when the batch began (--may-replace), so that no new file of the
    /// batch replaces another; and the state strKeptState of a deep run that was there.
    void LimitReplacing(const std::string& strKeptState = "") const;

    /// Runs the batch after app has parsed the command line; the exit status.
    int Run(const CLI::App& app, BOOL bJson, BOOL bQuiet);
    /// The settings of the batch after app has parsed the command line: the single-run
    /// options given go to every run. FALSE when they can't (it said why on stderr).
    BOOL MakeSettings(const CLI::App& app, BOOL bJson, BOOL bQuiet,
                      CBatchRun::Settings& settings) const;

private:
    BOOL m_bBatch = FALSE;
    BOOL m_bCard = FALSE;
    std::string m_strCard;
    std::string m_strAlsoCard;
    std::string m_strOutDir;
    unsigned m_nJobs = 0;
    int m_nReportFd = -1;
    int m_nCardFd = -1;
    int m_nCardDirectFd = -1;
    int m_nProgressFd = -1;
    std::string m_strMayReplace; // "none", or the device and inode of the file there
    std::vector<std::string> m_sources;
};
