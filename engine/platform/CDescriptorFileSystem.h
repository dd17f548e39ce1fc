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
    /// moves it); everything else as base, which must outlive this one.
    CDescriptorFileSystem(CFileSystem& base, std::string strPath, int fd);

    /// An open for writing fails with -EACCES: the descriptor is for reading. One for
    /// direct reads fails with -EINVAL, as on a file system without them: the descriptor
    /// was not opened for them, and its flags are shared with every process holding it.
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
    unsigned DirectAlignment(int handle) override;
    bool MayFoldCase(const char* folder) override;
    int ListFolder(const char* folder, std::vector<std::string>* names) override;

private:
    bool IsOwn(int handle) const { return m_open.count(handle) > 0; }

    CFileSystem& m_base;
    std::string m_strPath;
    int m_fd;
    std::map<int, std::int64_t> m_open; // the position of each handle of the descriptor
    int m_nNextHandle = kFirstHandle;
    // Above any descriptor of the process, and apart from those of a take's view above it.
    static constexpr int kFirstHandle = 1 << 26;
};
