// A file this process was handed open, as a descriptor, seen under the path it was opened
// by: a card device that the system's disk service opened for a user who may not open it
// himself. Each open of that path reads the descriptor, at a position of its own: reads go
// by offset, so that handles and the processes that share the descriptor never move each
// other's position. Every other path goes to the file system beneath unchanged.
#pragma once

#include "CFileSystem.h"

#include <map>
#include <string>

class CDescriptorFileSystem : public CFileSystem {
public:
    /// strPath reads as the descriptor fd (open for reading; this one neither closes nor
    /// moves it); everything else as base, which must outlive this one. nDirectFd: the same
    /// file open for direct reads (O_DIRECT), which an open for direct reads reads; -1, or
    /// a descriptor of another file: none.
    CDescriptorFileSystem(CFileSystem& base, std::string strPath, int fd, int nDirectFd = -1);

    /// An open for writing fails with -EACCES: the descriptor is for reading. One for
    /// direct reads without a descriptor for them fails with -EINVAL, as on a file system
    /// without them: a descriptor's flags are shared with every process that holds it.
    int Open(const char* path, int oflags, unsigned mode) override;
    std::int64_t Read(int handle, void* buf, std::size_t n) override;
    std::int64_t Write(int handle, const void* buf, std::size_t n) override;
    std::int64_t Seek(int handle, std::int64_t offset, int whence) override;
    int Sync(int handle) override;
    int Close(int handle) override;
    int StatHandle(int handle, FileIdentity* info) override;
    /// The path reads as what the descriptor is: its identity, not whatever the name
    /// shows now.
    int StatPath(const char* path, FileIdentity* info) override;
    int Exists(const char* path) override;
    int Rename(const char* from, const char* to) override;
    int RenameNoReplace(const char* from, const char* to) override;
    int Unlink(const char* path) override;
    std::string ResolvePath(const char* path) override;
    int ReadLink(const char* path, std::string* target) override;
    int CanCreateIn(const char* folder) override;
    int CopyOwnership(int handle, const FileIdentity& info) override;
    /// A handle for direct reads: the alignment they need; 0 for any other of its own.
    unsigned DirectAlignment(int handle) override;
    bool MayFoldCase(const char* folder) override;
    int ListFolder(const char* folder, std::vector<std::string>* names) override;

private:
    struct Handle {
        std::int64_t nPosition = 0;
        bool bDirect = false; // reads the descriptor for direct reads
    };
    bool IsOwn(int handle) const { return m_open.count(handle) > 0; }

    CFileSystem& m_base;
    std::string m_strPath;
    int m_fd;
    int m_nDirectFd;
    std::map<int, Handle> m_open;
    int m_nNextHandle = kFirstHandle;
    // Above any descriptor of the process, and apart from those of a take's view above it.
    static constexpr int kFirstHandle = 1 << 26;
};
