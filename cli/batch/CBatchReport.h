// What one run inside a batch tells the batch over a pipe of its own: where its read
// stands, and at the end what became of the source's frames. Both ends
// of the pipe go through this class, so they can't disagree on the lines.
#pragma once

#include "ReadStatus.h"
#include "RunTally.h"

#include <cstddef>
#include <string>

class CBatchReport {
public:
    /// "read FIGURES\n", the figures of ReadStatusFigures.
    static std::string StatusLine(const ReadStatus& status);
    /// "frames RESCUED LOST HELD PROMISED\n".
    static std::string TallyLine(const RunTally& tally);
    /// "stopped NOTREAD STATUS\n": a deep run stopped by a signal finished its new file with
    /// nFramesNotRead frames not read yet, and would have exited with nStatus.
    static std::string StoppedLine(ULONGLONG nFramesNotRead, int nStatus);
    /// "given FRAMES RATE READ\n": the other copies of the take gave nFrames frames at
    /// dwRate; bRead FALSE where none of them could be read (refused).
    static std::string GivenLine(ULONGLONG nFrames, DWORD dwRate, BOOL bRead);

    /// Takes bytes as they come from the pipe; each whole line updates the report.
    void Take(const char* data, std::size_t nCount);

    /// A status line has come; Status() is the last one.
    BOOL HasStatus() const { return m_bHasStatus; }
    const ReadStatus& Status() const { return m_status; }
    /// The frames line has come; Tally() holds its counts.
    BOOL HasTally() const { return m_bHasTally; }
    const RunTally& Tally() const { return m_tally; }
    /// The stopped line has come: the run stopped, its new file in place.
    BOOL HasStopped() const { return m_bHasStopped; }
    ULONGLONG FramesNotRead() const { return m_nFramesNotRead; }
    int StoppedStatus() const { return m_nStoppedStatus; }
    /// The given line has come: the run had other copies.
    BOOL HasGiven() const { return m_bHasGiven; }
    ULONGLONG FramesGiven() const { return m_nFramesGiven; }
    DWORD GivenRate() const { return m_dwGivenRate; }
    BOOL CopyRead() const { return m_bCopyRead; }

private:
    void TakeLine(const std::string& line);

    std::string m_pending; // a line not yet whole
    ReadStatus m_status;
    BOOL m_bHasStatus = FALSE;
    BOOL m_bHasTally = FALSE;
    RunTally m_tally;
    BOOL m_bHasStopped = FALSE;
    ULONGLONG m_nFramesNotRead = 0;
    int m_nStoppedStatus = 0;
    BOOL m_bHasGiven = FALSE;
    ULONGLONG m_nFramesGiven = 0;
    DWORD m_dwGivenRate = 0;
    BOOL m_bCopyRead = FALSE;
};
