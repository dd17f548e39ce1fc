// A batch: many sources rescued into one folder, each under its own file name, each by a
// single run of its own in a child process (CBatchChild), up to a number at once
// (CBatchScheduler). Prints each file's log whole as it finishes, an overall progress line
// on a terminal, and the end table; or, in JSON mode, one line per file in source order.
#pragma once

#include "CBatchFile.h"
#include "CBatchProgressBar.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CBatchChild;

class CBatchRun {
public:
    struct Settings {
        std::string strOutDir;
        std::vector<std::string> sources;
        unsigned nJobs = 0;                  // 0: the default, one file at a time on each device
        BOOL bJson = FALSE;                  // one JSON line per file on out, nothing else
        BOOL bProgressBar = FALSE;           // the overall line on err
        int nProgressFd = -1;                // the same figures as lines, for the dialog
        std::vector<std::string> runOptions; // single-run options handed to every run
        // In place of sources: files made by the caller, each with its own destination,
        // and what the log and the table call them ("Take 2 of 5", "5 takes: ...").
        std::vector<CBatchFile> files;
        std::string strNoun = "file";
        std::vector<std::string> headings; // of the columns the files add after the name
        // Told, by the file's index, that its run has ended or will not start now.
        std::function<void(std::size_t)> runOver;
        // A line the caller adds after the table's own sum, also when a signal ends the
        // batch (a card's: what was found on it).
        std::function<std::string(const std::vector<CBatchFile>&)> tableEnd;
    };

    CBatchRun(Settings settings, std::FILE* out, std::FILE* err);
    ~CBatchRun();

    /// Refuses the batch before anything is read, or runs it; the exit status: 2 when
    /// refused, else the worst of the files' (1 over 3 over 0). An interrupted batch
    /// ends once its runs have, by the signal that interrupted it.
    int Execute();
    /// Why dir can't take the new files (missing, not a folder), or "".
    static std::string FolderProblem(const std::string& dir);
    /// The files of the batch and how each ended, after Execute.
    const std::vector<CBatchFile>& Files() const { return m_files; }

private:
    BOOL Refuse();
    std::string PathProblem() const;
    /// The runs are deep rescues (--deep, or a card's).
    bool IsDeep() const;
    void RunAll();
    void StartRuns();
    void ForwardSignal(int sig);
    void FinishRun(std::size_t index);
    void Print(std::size_t index);
    void PrintJsonLines();
    void PrintTable();
    void UpdateBar(BOOL bForce);
    std::vector<std::string> RunArguments(std::size_t index) const;

    Settings m_settings;
    std::FILE* m_out;
    std::FILE* m_err;
    std::vector<CBatchFile> m_files;
    std::vector<unsigned long long> m_devices;
    std::vector<ULONGLONG> m_sizes;
    std::vector<std::string> m_mayReplace;                // by file: what its new file may replace
    std::vector<std::unique_ptr<CBatchChild>> m_children; // by file, while it runs
    std::unique_ptr<class CBatchScheduler> m_scheduler;
    CBatchProgressBar m_bar;
    std::size_t m_nFinished = 0;
    BOOL m_bShort = FALSE; // a run could not start for want of descriptors; wait for one to end
    std::size_t m_nNextJson = 0; // the first file whose JSON line is not out yet
    int m_nSignal = 0;           // the signal that interrupted the batch
    BOOL m_bKeptUnfinished =
        FALSE; // a run ended by a signal left an unfinished file its state names
};
