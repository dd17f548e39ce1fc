// Files held in memory by path, for tests and the fuzzer: no disk, no leftovers,
// and every byte the engine wrote can be looked at afterwards.
#pragma once

#include "CFileSystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CMemoryFileSystem : public CFileSystem {
public:
    using Bytes = std::vector<std::uint8_t>;

    /// Puts a file at path with the given content, replacing any file there.
    void SetFile(const std::string& path, Bytes content);
    /// The content of the file at path, or nothing when there is none.
    std::optional<Bytes> GetFile(const std::string& path) const;
    /// Makes path a directory. A path ending in '/' and the folders above a file are
    /// directories without this.
    void AddDirectory(const std::string& path);
    /// The paths of all files, sorted.
    std::vector<std::string> FilePaths() const;
    /// Every file's content and inode, as a disk holds them when the power goes.
    using Snapshot = std::map<std::string, std::pair<Bytes, std::uint64_t>>;
    Snapshot TakeSnapshot() const;
    /// Puts back the files of a snapshot, with their inodes, in place of all there are.
    void Restore(const Snapshot& snapshot);
    /// Handles opened and not yet closed.
    std::size_t OpenHandleCount() const { return m_handles.size(); }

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
    int Unlink(const char* path) override;

private:
    struct Node {
        Bytes data;
        std::uint64_t inode = 0;
    };
    struct Handle {
        std::shared_ptr<Node> node; // null for a directory opened for reading
        std::uint64_t directoryInode = 0;
        std::uint64_t position = 0;
        bool canRead = false;
        bool canWrite = false;
    };

    bool IsDirectory(const std::string& path) const;
    std::uint64_t DirectoryInode(const std::string& path);
    Handle* Find(int handle);

    std::map<std::string, std::shared_ptr<Node>> m_files;
    std::set<std::string> m_directories;
    std::map<std::string, std::uint64_t> m_directoryInodes;
    std::map<int, Handle> m_handles;
    std::uint64_t m_nextInode = 2;
    int m_nextHandle = 3;
};
