// The batch's one progress line on a terminal: files done and bytes done of all of them,
// redrawn in place; and the same figures as lines on a descriptor, for a program that runs
// the batch and draws a bar of its own (the dialog's card rescue).
#pragma once

#include "CStatusLine.h"
#include "ReadStatus.h"
#include "Types.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

class CBatchProgressBar {
public:
    /// Draws on stream; a bar made with bEnabled FALSE never draws. With nFd >= 0 every
    /// change also goes to nFd as a line "progress FILES_DONE FILES BYTES_DONE BYTES"; a
    /// line the reader has no room for yet is dropped, the next one says it all again.
    CBatchProgressBar(std::FILE* stream, BOOL bEnabled, int nFd = -1);

    /// Where the batch stands; drawn when the line changes, at most ten times a second
    /// unless bForce.
    void Update(std::size_t nFilesDone, std::size_t nFiles, ULONGLONG nBytesDone, ULONGLONG nBytes,
                BOOL bForce = FALSE);
    /// Wipes the line so that other text can be printed; the next Update draws it again.
    void Erase();

    /// To nFd, before the runs: "file INDEX JSON", what each file is (CBatchFile::JsonStart),
    /// waited for where the reader is slow.
    void SendFile(std::size_t nIndex, const std::string& strJson);
    /// To nFd, where file nIndex's read stands: "run INDEX FIGURES" (ReadStatusFigures), at
    /// most ten times a second a file unless bForce.
    void SendRun(std::size_t nIndex, const ReadStatus& status, BOOL bForce = FALSE);

    /// "Files 3 of 200, 1.2 of 3.4 GiB [####----]  35%".
    static std::string Line(std::size_t nFilesDone, std::size_t nFiles, ULONGLONG nBytesDone,
                            ULONGLONG nBytes);

private:
    void Send(std::size_t nFilesDone, std::size_t nFiles, ULONGLONG nBytesDone, ULONGLONG nBytes,
              std::chrono::steady_clock::time_point now, BOOL bForce);

    CStatusLine m_line;
    BOOL m_bEnabled;
    std::chrono::steady_clock::time_point m_lastDraw;
    int m_nFd;
    std::string m_strSent; // the last line sent to m_nFd
    std::chrono::steady_clock::time_point m_lastSent;
    struct RunSent {
        std::string strLine;
        std::chrono::steady_clock::time_point when;
    };
    std::map<std::size_t, RunSent> m_runsSent; // by file
};
