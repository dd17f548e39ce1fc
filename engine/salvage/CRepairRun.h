// The repair run: rescan the source, read its audio buffer by buffer up to the first
// failed read, and write what was read, cut to whole frames, as a new WAV file.
#pragma once

#include "CRepairView.h"
#include "CWavFile.h"
#include "RunTally.h"

#include <functional>

struct RepairOutcome {
    BOOL bWritten = FALSE; // the new file is at the destination
    BOOL bAllRead = FALSE; // every read of the audio data passed
    RunTally tally;        // what became of the source's frames
};

class CRepairRun {
public:
    virtual ~CRepairRun() = default;
    static constexpr DWORD kMaxBufferSize = 614400;
    static constexpr DWORD kMinBufferSize = 10000;
    static constexpr DWORD kFallbackBufferSize = 20224;

    /// wavFile and bReadOk are the owner's, kept between runs.
    CRepairRun(CRepairView& view, CWavFile& wavFile, BOOL& bReadOk);

    /// Runs once from source to dest, both taken now: a path chosen during the run
    /// doesn't reach it.
    RepairOutcome Execute(const CString& strSourcePath, const CString& strDestPath);

    /// Makes Execute refuse a destination that can't take the new file (a folder, a FIFO, a
    /// folder that is missing or may not be written in, ...) before the source is read, with
    /// the path and the cause; otherwise that is met when the new file is made and reported
    /// once the audio is read.
    void CheckDestinationFirst() { m_bCheckDestinationFirst = TRUE; }

    /// The box's text as a buffer size: atol, then clamped to 10000..614400 unsigned.
    static DWORD BufferSizeFromText(const CString& text);

protected:
    // The steps a rescue mode that reads further may replace; the rest of the run stays.

    /// Reads the audio from the data offset on and hands it to the new file; logs every
    /// buffer and sets m_nBytesRead. FALSE when the run ended here (it said why).
    virtual BOOL ReadAudioData(const CString& strSourcePath, const CString& strDestPath,
                               BYTE* pBuffer, DWORD nBufferSize);
    /// Writes the new file of nRegionLength frames with the bar shown; bWritten says whether
    /// it is in place. FALSE when a file error ended the run here (it said why).
    virtual BOOL WriteNewFile(const CString& strDestPath, ULONGLONG nRegionLength, BOOL& bWritten);

    /// The frames the new file holds, known once the audio is read: the whole frames read.
    virtual ULONGLONG RegionLength() const;
    /// What became of the source's frames, as far as the run got.
    virtual RunTally Tally() const;

    /// Takes the source's path and scans its header; file errors pass to the caller.
    virtual void ScanSource(const CString& strSourcePath);
    /// The step right after the header scan, before its lines are logged: a mode may decide
    /// the format, the audio's place and its length otherwise. FALSE when the run ended here
    /// (it said why). The run takes the scan as it is.
    virtual BOOL CheckHeader(const CString& strSourcePath, const CString& strDestPath);
    /// Sources larger than this are refused before they are scanned: RIFF sizes are 32-bit.
    virtual ULONGLONG LargestSource() const;

    /// Opens the source at its audio data; FALSE when the run ended here (it said why).
    BOOL OpenAudioData(CFile& file, const CString& strSourcePath);
    /// The audio data as far as the open source holds it: what a display counts against.
    ULONGLONG AudioBytesHeld(const CFile& file);
    /// Logs that all audio was read, with bNoErrors the results line that no read failed.
    void LogAllRead(BOOL bNoErrors);
    /// One read of nCount bytes into pBuffer, handed on to the new file; a failure is logged
    /// with its cause and clears m_bReadOk and m_bAllRead.
    void ReadPiece(CFile& file, BYTE* pBuffer, UINT nCount);
    /// Runs write (which writes the new file and says whether it is in place) with the bar
    /// shown, as WriteNewFile does; FALSE when a file error ended the run here.
    BOOL WriteWithProgress(const std::function<BOOL()>& write, BOOL& bWritten);
    /// Ends a run that wrote nothing, after a file error / with the problem line.
    void EndWithFileError(const CFileException& e);
    /// The results line of a file error: "File Error number: %d" with its cause code, which
    /// the messages after the lists put in words.
    virtual CString FileErrorLine(const CFileException& e);
    void EndWithProblem();

private:
    RepairOutcome Run(const CString& strSourcePath, const CString& strDestPath);
    BOOL RefuseSource(const CString& strSourcePath, const CString& strDestPath);

protected:
    CRepairView& m_view;
    CWavFile& m_wavFile;
    BOOL& m_bReadOk;
    CString m_strSeparator;
    BOOL m_bAllRead = TRUE;
    ULONGLONG m_nBytesRead = 0;
    ULONGLONG m_nSourceBytes = 0; // the source's length when the run began
    BOOL m_bAudioOpened = FALSE;  // the audio was opened for reading
    ULONGLONG m_nBytesHeld = 0;   // audio bytes the source holds, as the read counts them
    ULONGLONG m_nBytesBehind = 0; // bytes from the audio's start to the end of the file
    DataSizeStanding m_dataSize;
    int m_nWriteError = 0; // see RunTally::nWriteError
    int m_nErrorCause = 0; // see RunTally::nErrorCause
    long m_lOsError = -1;

private:
    BOOL m_bCheckDestinationFirst = FALSE;
};
