// The operating system's files, through POSIX calls.
#pragma once

#include "CFileSystem.h"

class CPosixFileSystem : public CFileSystem {
public:
    int Open(const char* path, int oflags, unsigned mode) override;
    std::int64_t Read(int handle, void* buf, std::size_t n) override;
    std::int64_t Write(int handle, const void* buf, std::size_t n) override;
    std::int64_t Seek(int handle, std::int64_t offset, int whence) override;
    int Sync(int handle) override;
    int Close(int handle) override;
    int StatHandle(int handle, FileIdentity* info) override;
    int StatPath(const char* path, FileIdentity* info) override;
    int Exists(const char* path) override;
    int Rename(const char* from, const char* to) override;
    int RenameNoReplace(const char* from, const char* to) override;
    int Unlink(const char* path) override;
    std::string ResolvePath(const char* path) override;
    int ReadLink(const char* path, std::string* target) override;
    int CanCreateIn(const char* folder) override;
    int CopyOwnership(int handle, const FileIdentity& info) override;
    /// The file system's direct-I/O alignment (statx), a device's logical sector size
    /// (BLKSSZGET), else 512.
    unsigned DirectAlignment(int handle) override;
    /// By statfs(2): TRUE but on the file systems that match names exactly (ext2/3/4, XFS,
    /// Btrfs, tmpfs, F2FS, ZFS, ramfs), and on those in a folder that folds case (casefold).
    bool MayFoldCase(const char* folder) override;
    int ListFolder(const char* folder, std::vector<std::string>* names) override;
    /// An open file description's write lock on the whole file, which the kernel drops
    /// when the last handle of it closes, however the process ends.
    int HoldWhileOpen(int handle) override;
    int IsHeld(const char* path) override;
};
