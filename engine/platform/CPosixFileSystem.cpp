#include "CPosixFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

int ErrnoResult() {
    // Another library call may change errno, so this has to run right after the call that failed.
    return -errno;
}

void FillIdentity(const struct stat& st, FileIdentity* info) {
    info->device = st.st_dev;
    info->inode = st.st_ino;
    info->size = static_cast<std::uint64_t>(st.st_size);
    info->isRegular = S_ISREG(st.st_mode);
    info->isDirectory = S_ISDIR(st.st_mode);
    info->mode = st.st_mode & 07777;
    info->owner = st.st_uid;
    info->group = st.st_gid;
    info->mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace

int CPosixFileSystem::Open(const char* path, int oflags, unsigned mode) {
    int fd;
    do {
        fd = ::open(path, oflags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? ErrnoResult() : fd;
}

std::int64_t CPosixFileSystem::Read(int handle, void* buf, std::size_t n) {
    ssize_t got;
    do {
        got = ::read(handle, buf, n);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? ErrnoResult() : got;
}

std::int64_t CPosixFileSystem::Write(int handle, const void* buf, std::size_t n) {
    ssize_t put;
    do {
        put = ::write(handle, buf, n);
    } while (put < 0 && errno == EINTR);
    return put < 0 ? ErrnoResult() : put;
}

std::int64_t CPosixFileSystem::Seek(int handle, std::int64_t offset, int whence) {
    const off_t pos = ::lseek(handle, static_cast<off_t>(offset), whence);
    return pos < 0 ? ErrnoResult() : pos;
}

int CPosixFileSystem::Sync(int handle) {
    return ::fsync(handle) < 0 ? ErrnoResult() : 0;
}

int CPosixFileSystem::Close(int handle) {
    // close(2) is not retried on EINTR: the descriptor is gone either way on Linux.
    return ::close(handle) < 0 && errno != EINTR ? ErrnoResult() : 0;
}

int CPosixFileSystem::StatHandle(int handle, FileIdentity* info) {
    struct stat st {};
    if (::fstat(handle, &st) < 0)
        return ErrnoResult();
    FillIdentity(st, info);
    return 0;
}

int CPosixFileSystem::StatPath(const char* path, FileIdentity* info) {
    struct stat st {};
    if (::stat(path, &st) < 0)
        return ErrnoResult();
    FillIdentity(st, info);
    return 0;
}

int CPosixFileSystem::Exists(const char* path) {
    // access follows links, so a link whose target is gone counts as absent.
    return ::access(path, F_OK) < 0 ? ErrnoResult() : 0;
}

int CPosixFileSystem::Rename(const char* from, const char* to) {
    return std::rename(from, to) < 0 ? ErrnoResult() : 0;
}

int CPosixFileSystem::RenameNoReplace(const char* from, const char* to) {
    // The kernel checks and renames in one step, so no other process can put a file at to in
    // between.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // These three errors are taken to mean that the flag is not supported, and the next way is
    // tried; any other, EEXIST among them, is the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return ErrnoResult();
    // A file system without the flag: a hard link is made only where nothing is, and the
    // temporary name then goes.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno == EEXIST)
        return ErrnoResult();
    // Nor hard links (FAT): the best left is to look first.
    return Exists(to) == 0 ? -EEXIST : Rename(from, to);
}

int CPosixFileSystem::Unlink(const char* path) {
    return ::unlink(path) < 0 ? ErrnoResult() : 0;
}

std::string CPosixFileSystem::ResolvePath(const char* path) {
    char resolved[PATH_MAX];
    // realpath fails for a path that does not exist, and path then comes back unchanged.
    return ::realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

int CPosixFileSystem::ReadLink(const char* path, std::string* target) {
    char text[PATH_MAX];
    const ssize_t n = ::readlink(path, text, sizeof text);
    if (n < 0)
        return ErrnoResult();
    // readlink cuts a long text without an error and adds no terminator. A full buffer may
    // therefore hold only a part and is refused, and assign is given the length.
    if (static_cast<std::size_t>(n) >= sizeof text)
        return -ENAMETOOLONG;
    target->assign(text, static_cast<std::size_t>(n));
    return 0;
}

int CPosixFileSystem::CanCreateIn(const char* folder) {
    // Adding an entry to a folder takes both write and search permission on it.
    return ::access(folder, W_OK | X_OK) < 0 ? ErrnoResult() : 0;
}

// An EPERM from fchown does not end the call: the permission bits are still set, and the result is
// then that of fchmod.
int CPosixFileSystem::CopyOwnership(int handle, const FileIdentity& info) {
    // Only root may give a file away; another user keeps the group and mode at least.
    if (::fchown(handle, info.owner, info.group) < 0 && errno != EPERM)
        return ErrnoResult();
    // After the owner: a change of owner clears the set-id bits.
    return ::fchmod(handle, static_cast<mode_t>(info.mode)) < 0 ? ErrnoResult() : 0;
}

unsigned CPosixFileSystem::DirectAlignment(int handle) {
    struct stat st {};
    // Only a block device answers BLKSSZGET; a regular file, or a device whose query fails, goes
    // on to the ways below.
    if (::fstat(handle, &st) == 0 && S_ISBLK(st.st_mode)) {
        int nSector = 0;
        if (::ioctl(handle, BLKSSZGET, &nSector) == 0 && nSector > 0)
            return static_cast<unsigned>(nSector);
    }
#ifdef STATX_DIOALIGN
    // AT_EMPTY_PATH makes statx describe the open handle itself. The mask tells whether the field
    // was filled in, and an offset alignment of 0 means that direct I/O is not supported. One
    // number has to suit offset, length and buffer, so the larger wins: 512 and 4 give 512.
    struct statx stx {};
    if (::statx(handle, "", AT_EMPTY_PATH, STATX_DIOALIGN, &stx) == 0 &&
        (stx.stx_mask & STATX_DIOALIGN) && stx.stx_dio_offset_align > 0)
        return std::max(stx.stx_dio_offset_align, stx.stx_dio_mem_align);
#endif
    return 512;
}

bool CPosixFileSystem::MayFoldCase(const char* folder) {
    struct statfs st {};
    if (::statfs(folder, &st) != 0)
        return true;
    constexpr unsigned long kZfsMagic = 0x2FC12FC1;
    switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        break; // exact, unless the folder has the casefold flag
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case RAMFS_MAGIC:
    case kZfsMagic:
        return false;
    default:
        // FAT, exFAT, NTFS, SMB shares, FUSE file systems and any other: they may.
        return true;
    }
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    int flags = 0;
    const bool bFlags = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    const int nError = errno;
    ::close(fd);
    if (!bFlags)
        // No flags at all, so no casefold either (tmpfs before it had them).
        return nError != ENOTTY && nError != EOPNOTSUPP;
    return (flags & FS_CASEFOLD_FL) != 0;
}

int CPosixFileSystem::ListFolder(const char* folder, std::vector<std::string>* names) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr)
        return ErrnoResult();
    names->clear();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names->push_back(name);
    }
    const int nError = errno;
    ::closedir(dir);
    return nError != 0 ? -nError : 0;
}

// Locks of the open file description, not of the process: a process's own other handle of
// the file (a CRC of the unfinished file) closing does not drop it, and a test of it from
// another handle of this process sees it too.
int CPosixFileSystem::HoldWhileOpen(int handle) {
#ifdef F_OFD_SETLK
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(handle, F_OFD_SETLK, &lock) < 0 ? ErrnoResult() : 0;
#else
    (void)handle;
    return -ENOSYS;
#endif
}

int CPosixFileSystem::IsHeld(const char* path) {
#ifdef F_OFD_GETLK
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return ErrnoResult();
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const int rc = ::fcntl(fd, F_OFD_GETLK, &lock) < 0 ? ErrnoResult()
                   : lock.l_type == F_UNLCK            ? 0
                                                       : 1;
    ::close(fd);
    return rc;
#else
    (void)path;
    return -ENOSYS;
#endif
}
