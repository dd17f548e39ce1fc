// The batch's one progress line on a terminal: files done and bytes done of all of them,
// redrawn in place.
#pragma once

#include "CStatusLine.h"
#include "Types.h"

#include <chrono>
#include <cstdio>
#include <string>

class CBatchProgressBar {
public:
    /// Draws on stream; a bar made with bEnabled FALSE never draws.
    CBatchProgressBar(std::FILE* stream, BOOL bEnabled);

    /// Where the batch stands; drawn when the line changes, at most ten times a second
    /// unless bForce.
    void Update(std::size_t nFilesDone, std::size_t nFiles, ULONGLONG nBytesDone, ULONGLONG nBytes,
                BOOL bForce = FALSE);
    /// Wipes the line so that other text can be printed; the next Update draws it again.
    void Erase();

    /// "Files 3 of 200, 1.2 of 3.4 GiB [####----]  35%".
    static std::string Line(std::size_t nFilesDone, std::size_t nFiles, ULONGLONG nBytesDone,
                            ULONGLONG nBytes);

private:
    CStatusLine m_line;
    BOOL m_bEnabled;
    std::chrono::steady_clock::time_point m_lastDraw;
};
