/*
 * Serves one path from descriptors that are already open and hands the other calls to the file
 * system beneath. An open of that path makes an entry in a table of handles, holding a read
 * position and whether reads are direct; later calls look the handle up there and go to the base
 * when it is not found. Errors come back as negative errno values.
 */
#include "CDescriptorFileSystem.h"

#include <fcntl.h>
#include <unistd.h>
#include <utility>

CDescriptorFileSystem::CDescriptorFileSystem(CFileSystem& base, std::string strPath, int fd,
                                             int nDirectFd)
    : m_base(base), m_strPath(std::move(strPath)), m_fd(fd), m_nDirectFd(-1) {
    // Direct reads of another file would read other bytes than the path shows.
    FileIdentity plain, direct;
    // Device and inode together identify a file. If either stat fails or they differ, the member
    // stays -1 and direct opens are refused.
    if (nDirectFd >= 0 && m_base.StatHandle(fd, &plain) == 0 &&
        m_base.StatHandle(nDirectFd, &direct) == 0 && plain.device == direct.device &&
        plain.inode == direct.inode)
        m_nDirectFd = nDirectFd;
}

int CDescriptorFileSystem::Open(const char* path, int oflags, unsigned mode) {
    // The match is on the exact text: another spelling of the same path goes to the base.
    if (m_strPath != path)
        return m_base.Open(path, oflags, mode);
    if ((oflags & O_ACCMODE) != O_RDONLY || (oflags & (O_CREAT | O_TRUNC)) != 0)
        return -EACCES;
    const bool bDirect = (oflags & O_DIRECT) != 0;
    if (bDirect && m_nDirectFd < 0)
        return -EINVAL;
    // Numbers only count up, so a closed handle's number is not given out again and can't reach a
    // later open's position.
    const int handle = m_nNextHandle++;
    m_open[handle] = {0, bDirect};
    return handle;
}

std::int64_t CDescriptorFileSystem::Read(int handle, void* buf, std::size_t n) {
    const auto open = m_open.find(handle);
    if (open == m_open.end())
        return m_base.Read(handle, buf, n);
    Handle& own = open->second;
    for (;;) {
        // pread takes the offset as an argument and leaves the descriptor's own position alone.
        // With direct reads, the caller must keep buffer, length and position aligned.
        const ssize_t nRead = ::pread(own.bDirect ? m_nDirectFd : m_fd, buf, n, own.nPosition);
        if (nRead >= 0) {
            // Advances by what was really read, which may be less than n; at the end of the file
            // it is 0 and the position stays.
            own.nPosition += nRead;
            return nRead;
        }
        // An interrupted read moved nothing, so it is repeated from the same position.
        if (errno != EINTR)
            return -errno;
    }
}

std::int64_t CDescriptorFileSystem::Write(int handle, const void* buf, std::size_t n) {
    return IsOwn(handle) ? -EBADF : m_base.Write(handle, buf, n);
}

std::int64_t CDescriptorFileSystem::Seek(int handle, std::int64_t offset, int whence) {
    const auto open = m_open.find(handle);
    if (open == m_open.end())
        return m_base.Seek(handle, offset, whence);
    std::int64_t nFrom = 0;
    if (whence == SEEK_CUR) {
        nFrom = open->second.nPosition;
    } else if (whence == SEEK_END) {
        // A block device tells its size only at its end. The descriptor's own position
        // moves, which no read here uses.
        nFrom = ::lseek(m_fd, 0, SEEK_END);
        if (nFrom < 0)
            return -errno;
    } else if (whence != SEEK_SET) {
        return -EINVAL;
    }
    // The position changes only after this check. In a file of 1000 bytes, -200 from the end gives
    // 800, while -1200 fails and leaves the old position. A place past the end is accepted, and a
    // read there returns 0.
    if (nFrom + offset < 0)
        return -EINVAL;
    open->second.nPosition = nFrom + offset;
    return open->second.nPosition;
}

int CDescriptorFileSystem::Sync(int handle) {
    // Nothing can be written through an own handle, so there is nothing to flush.
    return IsOwn(handle) ? 0 : m_base.Sync(handle);
}

int CDescriptorFileSystem::Close(int handle) {
    // Only the table entry goes; the descriptor stays open for the other handles and for its
    // owner.
    if (m_open.erase(handle) > 0)
        return 0;
    return m_base.Close(handle);
}

int CDescriptorFileSystem::StatHandle(int handle, FileIdentity* info) {
    // The base does not know the numbers given out here, so it is asked about the descriptor
    // instead.
    return m_base.StatHandle(IsOwn(handle) ? m_fd : handle, info);
}

int CDescriptorFileSystem::StatPath(const char* path, FileIdentity* info) {
    return m_strPath == path ? m_base.StatHandle(m_fd, info) : m_base.StatPath(path, info);
}

int CDescriptorFileSystem::Exists(const char* path) {
    return m_strPath == path ? 0 : m_base.Exists(path);
}

int CDescriptorFileSystem::Rename(const char* from, const char* to) {
    return m_base.Rename(from, to);
}

int CDescriptorFileSystem::RenameNoReplace(const char* from, const char* to) {
    return m_base.RenameNoReplace(from, to);
}

int CDescriptorFileSystem::Unlink(const char* path) {
    return m_base.Unlink(path);
}

std::string CDescriptorFileSystem::ResolvePath(const char* path) {
    return m_base.ResolvePath(path);
}

int CDescriptorFileSystem::ReadLink(const char* path, std::string* target) {
    return m_base.ReadLink(path, target);
}

int CDescriptorFileSystem::CanCreateIn(const char* folder) {
    return m_base.CanCreateIn(folder);
}

int CDescriptorFileSystem::CopyOwnership(int handle, const FileIdentity& info) {
    return IsOwn(handle) ? -EBADF : m_base.CopyOwnership(handle, info);
}

unsigned CDescriptorFileSystem::DirectAlignment(int handle) {
    const auto open = m_open.find(handle);
    if (open == m_open.end())
        return m_base.DirectAlignment(handle);
    // Asked of the direct descriptor, since that is the one such a handle reads.
    return open->second.bDirect ? m_base.DirectAlignment(m_nDirectFd) : 0;
}

bool CDescriptorFileSystem::MayFoldCase(const char* folder) {
    return m_base.MayFoldCase(folder);
}

int CDescriptorFileSystem::ListFolder(const char* folder, std::vector<std::string>* names) {
    return m_base.ListFolder(folder, names);
}
