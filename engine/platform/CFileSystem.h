// The seam under CFile: every file operation of the engine goes through the
// installed CFileSystem, so tests and the fuzzer can fail a chosen operation
// or keep files in memory without touching the run's logic.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    bool isRegular = false;
    bool isDirectory = false;
    unsigned mode = 0; // permission bits
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::int64_t mtimeNs = 0; // last modified, in ns since the epoch; 0 where unknown
};

class CFileSystem {
public:
    virtual ~CFileSystem() = default;

    /// Opens path with open(2) flags; returns a handle, or -errno.
    virtual int Open(const char* path, int oflags, unsigned mode) = 0;
    /// Reads at most n bytes at the handle's position; returns the count, 0 at or past
    /// the end (never an error), or -errno when the read itself fails.
    virtual std::int64_t Read(int handle, void* buf, std::size_t n) = 0;
    /// Writes at most n bytes; returns the count written, or -errno.
    virtual std::int64_t Write(int handle, const void* buf, std::size_t n) = 0;
    /// lseek(2): returns the new position, or -errno.
    virtual std::int64_t Seek(int handle, std::int64_t offset, int whence) = 0;
    /// Makes the handle's data durable; 0 or -errno.
    virtual int Sync(int handle) = 0;
    /// 0 or -errno.
    virtual int Close(int handle) = 0;
    /// Fills *info for the open handle; 0 or -errno.
    virtual int StatHandle(int handle, FileIdentity* info) = 0;
    /// Fills *info for path, following links; 0 or -errno.
    virtual int StatPath(const char* path, FileIdentity* info) = 0;
    /// 0 when something exists at path (access(2) with F_OK), else -errno.
    virtual int Exists(const char* path) = 0;
    /// rename(2): 0 or -errno.
    virtual int Rename(const char* from, const char* to) = 0;
    /// A rename that never replaces what is at to: -EEXIST when something is there.
    virtual int RenameNoReplace(const char* from, const char* to) {
        return Exists(to) == 0 ? -EEXIST : Rename(from, to);
    }
    /// unlink(2): 0 or -errno.
    virtual int Unlink(const char* path) = 0;
    /// The path that an existing path names once its links are followed; the path itself
    /// where there is nothing to follow.
    virtual std::string ResolvePath(const char* path) { return path; }
    /// readlink(2): 0 with *target the text of the link at path, -EINVAL when path is no
    /// link, else -errno.
    virtual int ReadLink(const char* /*path*/, std::string* /*target*/) { return -EINVAL; }
    /// Whether this process may make a file in folder: 0 or -errno (ENOENT, ENOTDIR, EACCES,
    /// EROFS, ...); 0 where the file system can't tell, so the attempt says it.
    virtual int CanCreateIn(const char* /*folder*/) { return 0; }
    /// Gives the open handle the owner, group and permission bits of info, as far as this
    /// process may; 0 or -errno.
    virtual int CopyOwnership(int /*handle*/, const FileIdentity& /*info*/) { return 0; }
    /// The alignment direct reads of handle need (offset, length, buffer); 0 when unknown.
    virtual unsigned DirectAlignment(int /*handle*/) { return 0; }
    /// Whether names in folder may match a name spelled in another letter case: TRUE unless
    /// its file system is known to tell them apart there.
    virtual bool MayFoldCase(const char* /*folder*/) { return false; }
    /// Marks the open handle as this process's for as long as it stays open, so that no
    /// other run takes its file for one left by a run that ended; 0 or -errno.
    virtual int HoldWhileOpen(int /*handle*/) { return 0; }
    /// Whether a process holds the file at path (HoldWhileOpen), this one through another
    /// handle too: 1 held, 0 not held, -errno where that can't be told.
    virtual int IsHeld(const char* /*path*/) { return -ENOSYS; }
    /// The names folder lists, "." and ".." aside; 0 or -errno.
    virtual int ListFolder(const char* /*folder*/, std::vector<std::string>* /*names*/) {
        return -ENOSYS;
    }

    /// The file system in use; the operating system's unless one was installed.
    static CFileSystem& Current();
    /// Installs fs (nullptr: the operating system's) and returns the one it replaces.
    static CFileSystem* Install(CFileSystem* fs);
};
