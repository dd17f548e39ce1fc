// What one run inside a batch tells the batch over a pipe of its own: where its read
// stands, and at the end the frame size and the audio length its header gives. Both ends
// of the pipe go through this class, so they can't disagree on the lines.
#pragma once

#include "ReadStatus.h"

#include <cstddef>
#include <string>

class CBatchReport {
public:
    /// "read DONE TOTAL LOST\n".
    static std::string StatusLine(const ReadStatus& status);
    /// "format BLOCKALIGN DATALENGTH\n".
    static std::string FormatLine(WORD nBlockAlign, ULONGLONG nHeaderDataLength);

    /// Takes bytes as they come from the pipe; each whole line updates the report.
    void Take(const char* data, std::size_t nCount);

    /// A status line has come; Status() is the last one.
    BOOL HasStatus() const { return m_bHasStatus; }
    const ReadStatus& Status() const { return m_status; }
    /// The format line has come.
    BOOL HasFormat() const { return m_bHasFormat; }
    WORD BlockAlign() const { return m_nBlockAlign; }
    ULONGLONG HeaderDataLength() const { return m_nHeaderDataLength; }

private:
    void TakeLine(const std::string& line);

    std::string m_pending; // a line not yet whole
    ReadStatus m_status;
    BOOL m_bHasStatus = FALSE;
    BOOL m_bHasFormat = FALSE;
    WORD m_nBlockAlign = 0;
    ULONGLONG m_nHeaderDataLength = 0;
};
