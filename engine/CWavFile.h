// A source WAV file: the header scan and the writer of the salvaged file.
#pragma once

#include "CAudioFile.h"
#include "CProgressCtrl.h"

class CWavFile : public CAudioFile {
public:
    /// Takes the path and rescans the header.
    void SetPath(const CString& strPath) override;
    /// Opens the source, fills the format and data fields from its chunks and, with
    /// bClose, closes it again. File errors pass to the caller.
    void ScanHeader(BOOL bClose);
    BOOL ReadFormatChunk(ULONGLONG nOffset);
    DWORD ReadBextChunk(ULONGLONG nOffset);
    BOOL ReadDataChunk(ULONGLONG nOffset);
    /// Writes a WAV file at strDest holding frames nStartFrame up to nEndFrame of the
    /// source's audio. The file appears at strDest only once it is complete, so on any
    /// failure, reported (FALSE) or raised (CFileException), nothing at strDest changes.
    BOOL WriteSalvagedFile(const CString& strDest, DWORD nStartFrame, DWORD nEndFrame,
                           CProgressCtrl* pProgress);

    DWORD m_dwBextTimeRef = 0;
    ULONGLONG m_nRegnOffset = 0;
    ULONGLONG m_nCueOffset = 0;
    BOOL m_bHasCue = FALSE;

private:
    struct FormatChunkPlace;
    BOOL CheckSourceLayout(FormatChunkPlace& place);
};
