// A binary file over a descriptor of the installed CFileSystem, with 64-bit offsets.
// Failures of read, write and seek raise CFileException; a failed open reports FALSE.
#pragma once

#include "CFileException.h"
#include "CString.h"

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyNone = 0x0040,   // Linux has no share modes: opens without locking
        modeCreate = 0x1000,      // create, or truncate a file that exists
        modeCreateNew = 0x100000, // create only if nothing is at the path yet
        modeDirect = 0x200000,    // reads bypass the page cache (O_DIRECT): aligned only
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CFile() = default;
    ~CFile(); // closes without raising
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    /// Opens path; on failure returns FALSE with pError's cause set.
    BOOL Open(const char* path, UINT nOpenFlags, CFileException* pError = nullptr);
    /// Reads up to nCount bytes and returns how many came: fewer near the end of the file
    /// and 0 at it, which is no error. A read that fails after some bytes came returns
    /// those bytes; a read that fails before any came raises.
    UINT Read(void* lpBuf, UINT nCount);
    /// Reads up to nCount bytes as Read does, but a failure never raises: it ends the read
    /// with nCause set (0: none; then fewer bytes mean the end of the file). A failing
    /// medium is asked once for the bytes at the failure, not twice. pOsError: the errno.
    UINT ReadUntilFailure(void* lpBuf, UINT nCount, int& nCause, long* pOsError = nullptr);
    /// Writes all nCount bytes or raises.
    void Write(const void* lpBuf, UINT nCount);
    /// Moves to lOff from nFrom and returns the new position; past the end is allowed,
    /// a negative position raises badSeek.
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
    void SeekToBegin() { Seek(0, begin); }
    ULONGLONG GetPosition() const;
    ULONGLONG GetLength() const;
    /// Makes what was written reach the medium (fsync); raises on failure.
    void Flush();
    /// Closes the file; raises if the close reports an error.
    void Close();
    /// Closes the file if open, never raising.
    void Abort();
    /// Gives up the handle without closing it (-1 when none was open): the caller closes it
    /// through the installed CFileSystem, as a read still blocked in the kernel on it ends.
    int Detach();

    /// For a file opened with modeDirect: the alignment its reads need, of the offset, the
    /// length and the buffer (the medium's logical sector); 0 when not known.
    UINT DirectAlignment() const;

    BOOL IsOpen() const { return m_hFile >= 0; }
    const CString& GetFilePath() const { return m_strFileName; }
    int GetHandle() const { return m_hFile; }

private:
    [[noreturn]] void Fail(long err) const;

    int m_hFile = -1;
    CString m_strFileName;
};
