// One source audio file: its path, the open file, the audio format and where the
// audio data lies in it.
#pragma once

#include "CFile.h"
#include "CFileException.h"
#include "CString.h"

class CAudioFile {
public:
    CAudioFile() = default;
    ~CAudioFile(); // closes the source if it is open; deliberately not virtual
    CAudioFile(const CAudioFile&) = delete;
    CAudioFile& operator=(const CAudioFile&) = delete;

    /// Takes a new source path; an open source with another path is closed.
    virtual void SetPath(const CString& strPath);
    /// Opens the source; FALSE after a failure, which it reported itself where it has a message.
    BOOL Open(UINT nOpenFlags);
    /// TRUE if it closed the source, FALSE if it was not open.
    BOOL Close();
    /// Lets the user interface handle its waiting events, then returns.
    void PumpMessages();

    CString m_strPath;
    WORD m_wFormatTag = 0;
    WORD m_wChannels = 0;
    WORD m_wBlockAlign = 0;
    WORD m_wBitsPerSample = 0;
    DWORD m_dwSampleRate = 0;
    DWORD m_dwAvgBytesPerSec = 0;
    ULONGLONG m_nDataLength = 0;
    ULONGLONG m_nDataOffset = 0;
    CFile m_file;
    CFileException m_fileException;
    BOOL m_bOpen = FALSE;
    BOOL m_bPathSet = FALSE;
};
