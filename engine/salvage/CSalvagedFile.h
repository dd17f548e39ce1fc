// The new file while the read loop fills it: each good buffer goes straight to it, so the
// medium is read once. Audio goes in as whole frames; a failure is kept, not raised, so the
// writer can report it where it would have met it.
#pragma once

#include "CReplacementFile.h"

#include <memory>
#include <vector>

class CSalvagedFile {
public:
    enum Failure {
        none,
        createFailed, // the temporary file could not be made
        fileError,    // a read of the header or a write raised: see Error()
    };

    /// Creates the temporary file beside strDest for frames of nBlockAlign bytes; on
    /// failure the file is failed with createFailed.
    CSalvagedFile(const CString& strDest, WORD nBlockAlign);

    /// The file to write the header into, while nothing has failed.
    CFile& File() { return m_file.File(); }
    /// Adds the audio bytes that a read returned; whole frames are written, the bytes of an
    /// unfinished frame wait for the next call. Never raises.
    void Append(const BYTE* pData, UINT nCount);
    /// Writes audio bytes at nAudioByte, counted from the audio's start: a deep rescue puts
    /// each piece that read at its place and silence where bytes were lost. The audio then
    /// reaches at least the last whole frame they end in. Never raises.
    void WriteAt(ULONGLONG nAudioByte, const BYTE* pData, UINT nCount);
    /// As WriteAt, for bytes that land where nothing was written yet: a piece of zeros is
    /// left as a hole, which reads as zeros, so digital silence costs no write and no disk.
    void WriteFreshAt(ULONGLONG nAudioByte, const BYTE* pData, UINT nCount);
    /// Writes chunks behind the audio written so far, after the pad byte an odd audio
    /// length needs. Never raises.
    void AppendChunks(const std::vector<BYTE>& chunks);
    /// Keeps e as the failure and drops the temporary file.
    void Fail(const CFileException& e);

    const CString& Dest() const { return m_strDest; }
    Failure GetFailure() const { return m_failure; }
    const CFileException& Error() const { return m_error; }
    /// Whole frames written so far.
    ULONGLONG Frames() const { return m_nFrames; }
    /// Where the audio started in the file: the header's length.
    ULONGLONG AudioStart() const { return m_nAudioStart; }
    void MarkAudioStart(ULONGLONG nOffset) { m_nAudioStart = nOffset; }

    /// Closes the file and renames it into place; raises on failure.
    void Commit() { m_file.Commit(); }
    /// Makes what was written so far reach the medium; FALSE when it did not, or the file
    /// failed before. Never raises.
    BOOL Sync();
    /// Makes the file reach at least nAudioBytes of audio: a piece of zeros left as a hole
    /// at the end is then in the file too. What is not written there yet reads as zeros,
    /// and is written over when it is read. FALSE when it failed. Never raises.
    BOOL Reach(ULONGLONG nAudioBytes);
    /// The temporary file the new file is written in, empty once it failed.
    const CString& TempPath() const { return m_file.TempPath(); }
    /// Keeps the temporary file where the new file is not put in place: a saved state names
    /// it (FALSE: undone, where that state could not be saved).
    void Keep(BOOL bKeep = TRUE) { m_file.Keep(bKeep); }

private:
    void Write(const BYTE* pData, UINT nCount);

    CReplacementFile m_file;
    CString m_strDest;
    WORD m_nBlockAlign;
    Failure m_failure = none;
    CFileException m_error;
    ULONGLONG m_nFrames = 0;
    ULONGLONG m_nAudioStart = 0;
    std::unique_ptr<BYTE[]> m_partial; // the start of a frame the last read cut
    UINT m_nPartial = 0;
};
