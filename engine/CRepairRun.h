// The repair run: rescan the source, read its audio buffer by buffer up to the first
// failed read, and write what was read, cut to whole frames, as a new WAV file.
#pragma once

#include "CRepairView.h"
#include "CWavFile.h"

struct RepairOutcome {
    BOOL bWritten = FALSE; // the new file is at the destination
    BOOL bAllRead = FALSE; // every read of the audio data passed
};

class CRepairRun {
public:
    static constexpr DWORD kMaxBufferSize = 614400;
    static constexpr DWORD kMinBufferSize = 10000;
    static constexpr DWORD kFallbackBufferSize = 20224;

    /// wavFile and bReadOk are the owner's, kept between runs.
    CRepairRun(CRepairView& view, CWavFile& wavFile, BOOL& bReadOk);

    /// Runs once from source to dest, both taken now: a path chosen during the run
    /// doesn't reach it.
    RepairOutcome Execute(const CString& strSourcePath, const CString& strDestPath);

    /// The box's text as a buffer size: atol, then clamped to 10000..614400 unsigned.
    static DWORD BufferSizeFromText(const CString& text);

private:
    BOOL RefuseSource(const CString& strSourcePath, const CString& strDestPath);
    BOOL ReadAudioData(const CString& strSourcePath, BYTE* pBuffer, DWORD nBufferSize);
    void ReadPiece(CFile& file, BYTE* pBuffer, UINT nCount);
    void EndWithProblem();
    void EndWithFileError(const CFileException& e);

    CRepairView& m_view;
    CWavFile& m_wavFile;
    BOOL& m_bReadOk;
    CString m_strSeparator;
    BOOL m_bAllRead = TRUE;
    ULONGLONG m_nBytesRead = 0;
};
