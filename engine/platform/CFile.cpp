/*
 * Performs binary file I/O by handing each operation to CFileSystem::Current() and turning the
 * negative errno it returns into a CFileException cause. The handle in m_hFile is the state the
 * methods share: Open sets it, while Close, Abort and Detach return it to -1, so the destructor
 * closes only what is still owned. Most failures leave through Fail, which adds the path of the
 * last successful Open; Open itself answers FALSE and ReadUntilFailure fills nCause.
 */
#include "CFile.h"

#include "CFileSystem.h"

#include <cerrno>
#include <fcntl.h>

namespace {

// The low two bits pick one access mode, and the value 3 falls back to reading. For example,
// modeCreateNew | modeWrite is 0x100001: the mask gives 1, so the result is O_CLOEXEC | O_WRONLY |
// O_CREAT | O_EXCL.
int OpenFlagsFor(UINT nOpenFlags) {
    int oflags = O_CLOEXEC;
    switch (nOpenFlags & 0x3) {
    case CFile::modeWrite:
        oflags |= O_WRONLY;
        break;
    case CFile::modeReadWrite:
        oflags |= O_RDWR;
        break;
    default:
        // A FIFO opened for reading would wait for a writer; nonblocking it opens at once.
        oflags |= O_RDONLY | O_NONBLOCK;
        break;
    }
    if (nOpenFlags & CFile::modeDirect)
        oflags |= O_DIRECT;
    // Tested before modeCreate, so with both flags given an existing file fails the open rather
    // than being truncated.
    if (nOpenFlags & CFile::modeCreateNew)
        oflags |= O_CREAT | O_EXCL;
    else if (nOpenFlags & CFile::modeCreate)
        oflags |= O_CREAT | O_TRUNC;
    return oflags;
}

} // namespace

CFile::~CFile() {
    Abort();
}

BOOL CFile::Open(const char* path, UINT nOpenFlags, CFileException* pError) {
    // The previous file is closed first, so it stays closed even when the new open fails.
    Abort();
    CFileSystem& fs = CFileSystem::Current();
    int err = 0;
    const int handle = fs.Open(path, OpenFlagsFor(nOpenFlags), 0666);
    if (handle < 0) {
        err = -handle;
    } else {
        FileIdentity info;
        // open(2) accepts a directory for reading, so it is turned away here. A failed stat alone
        // does not reject the file.
        if (fs.StatHandle(handle, &info) == 0 && info.isDirectory)
            err = EISDIR;
        if (err)
            fs.Close(handle);
    }
    if (err) {
        if (pError)
            *pError = CFileException(CFileException::OsErrorToException(err), err, path);
        return FALSE;
    }
    m_hFile = handle;
    m_strFileName = path;
    return TRUE;
}

UINT CFile::DirectAlignment() const {
    return static_cast<UINT>(CFileSystem::Current().DirectAlignment(m_hFile));
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    auto* out = static_cast<BYTE*>(lpBuf);
    UINT got = 0;
    // One call may deliver less than asked: for 10 bytes, a first result of 4 leaves 6 to request
    // at out + 4.
    while (got < nCount) {
        const std::int64_t n = CFileSystem::Current().Read(m_hFile, out + got, nCount - got);
        if (n < 0) {
            // The bytes that came before the failure are good; the next read meets it again.
            if (got > 0)
                return got;
            Fail(-n);
        }
        if (n == 0)
            break;
        got += static_cast<UINT>(n);
    }
    return got;
}

UINT CFile::ReadUntilFailure(void* lpBuf, UINT nCount, int& nCause, long* pOsError) {
    auto* out = static_cast<BYTE*>(lpBuf);
    UINT got = 0;
    nCause = 0;
    while (got < nCount) {
        const std::int64_t n = CFileSystem::Current().Read(m_hFile, out + got, nCount - got);
        if (n < 0) {
            nCause = CFileException::OsErrorToException(-n);
            if (pOsError)
                *pOsError = static_cast<long>(-n);
            // The count returned still covers the good bytes before the failure.
            break;
        }
        if (n == 0)
            break;
        got += static_cast<UINT>(n);
    }
    return got;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    const auto* in = static_cast<const BYTE*>(lpBuf);
    UINT put = 0;
    while (put < nCount) {
        const std::int64_t n = CFileSystem::Current().Write(m_hFile, in + put, nCount - put);
        if (n < 0)
            Fail(-n);
        // Zero progress would repeat this loop forever, so it is raised as a full disk.
        if (n == 0)
            Fail(ENOSPC);
        put += static_cast<UINT>(n);
    }
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    // Negative offsets are legitimate from the current position or the end, so only begin is
    // checked up front.
    if (nFrom == begin && lOff < 0)
        throw CFileException(CFileException::badSeek, EINVAL, m_strFileName);
    const int whence = nFrom == end ? SEEK_END : nFrom == current ? SEEK_CUR : SEEK_SET;
    const std::int64_t pos = CFileSystem::Current().Seek(m_hFile, lOff, whence);
    // Handled apart from Fail, whose errno table has no EINVAL entry and would give
    // genericException.
    if (pos == -EINVAL) // the position would have been negative
        throw CFileException(CFileException::badSeek, EINVAL, m_strFileName);
    if (pos < 0)
        Fail(-pos);
    return static_cast<ULONGLONG>(pos);
}

ULONGLONG CFile::GetPosition() const {
    const std::int64_t pos = CFileSystem::Current().Seek(m_hFile, 0, SEEK_CUR);
    if (pos < 0)
        Fail(-pos);
    return static_cast<ULONGLONG>(pos);
}

ULONGLONG CFile::GetLength() const {
    FileIdentity info;
    const int rc = CFileSystem::Current().StatHandle(m_hFile, &info);
    if (rc < 0)
        Fail(-rc);
    return info.size;
}

void CFile::Flush() {
    if (m_hFile < 0)
        return;
    if (const int rc = CFileSystem::Current().Sync(m_hFile); rc < 0)
        Fail(-rc);
}

void CFile::Close() {
    if (m_hFile < 0)
        return;
    const int rc = CFileSystem::Current().Close(m_hFile);
    // Cleared before Fail can throw; otherwise the destructor would close the same number again,
    // which might by then belong to another file.
    m_hFile = -1;
    if (rc < 0)
        Fail(-rc);
}

// Drops the result of the close, which lets the destructor and Open call it without an exception.
void CFile::Abort() {
    if (m_hFile < 0)
        return;
    CFileSystem::Current().Close(m_hFile);
    m_hFile = -1;
}

int CFile::Detach() {
    const int handle = m_hFile;
    m_hFile = -1;
    return handle;
}

void CFile::Fail(long err) const {
    CFileException::ThrowOsError(err, m_strFileName);
}
