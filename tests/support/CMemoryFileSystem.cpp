/*
 * Keeps a file tree in maps in memory and answers POSIX-style calls on it, returning failures as
 * negative errno values. A path leads to a shared node with the bytes and inode; Open copies that
 * shared pointer into a handle, and from then on reads and writes go through the handle without
 * looking at the path. Folders have no nodes: IsDirectory derives them from the path's form, the
 * added set and the paths of files. Files and folders take their inodes from one counter.
 */
#include "CMemoryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Files and folders alike report this device, so two identities differ by inode alone.
static constexpr std::uint64_t kDevice = 1;

// "a//" becomes "a", while "/" keeps its one slash because of the size check.
static std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

void CMemoryFileSystem::SetFile(const std::string& path, Bytes content) {
    // A fresh node with a fresh inode, not new bytes in the old one: handles already open on a
    // replaced file keep its old content.
    auto node = std::make_shared<Node>();
    node->data = std::move(content);
    node->inode = m_nextInode++;
    m_files[path] = std::move(node);
}

CMemoryFileSystem::Snapshot CMemoryFileSystem::TakeSnapshot() const {
    Snapshot snapshot;
    for (const auto& [path, node] : m_files)
        snapshot[path] = {node->data, node->inode};
    return snapshot;
}

void CMemoryFileSystem::Restore(const Snapshot& snapshot) {
    // Handles still open keep their old nodes, now cut off from any path. Directories stay, and
    // m_nextInode is not wound back, so files made later do not reuse inodes handed out before.
    m_files.clear();
    for (const auto& [path, file] : snapshot) {
        auto node = std::make_shared<Node>();
        node->data = file.first;
        node->inode = file.second;
        m_files[path] = std::move(node);
    }
}

std::optional<CMemoryFileSystem::Bytes> CMemoryFileSystem::GetFile(const std::string& path) const {
    auto it = m_files.find(path);
    if (it == m_files.end())
        return std::nullopt;
    return it->second->data;
}

void CMemoryFileSystem::AddDirectory(const std::string& path) {
    m_directories.insert(WithoutTrailingSlashes(path));
}

std::vector<std::string> CMemoryFileSystem::FilePaths() const {
    std::vector<std::string> paths;
    for (const auto& [path, node] : m_files)
        paths.push_back(path);
    return paths;
}

bool CMemoryFileSystem::IsDirectory(const std::string& path) const {
    if (!path.empty() && path.back() == '/')
        return true;
    if (m_directories.count(path))
        return true;
    // A folder above some file.
    std::string prefix = path + "/";
    // The first path not below the prefix is enough: if any path starts with it, this one does.
    // With "a.txt" and "a/b.wav", asking for "a" looks up "a/" and lands on "a/b.wav"; asking for
    // "a.t" looks up "a.t/", lands on "a.txt" and fails the comparison.
    auto it = m_files.lower_bound(prefix);
    return it != m_files.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::uint64_t CMemoryFileSystem::DirectoryInode(const std::string& path) {
    // An inode is given on first request and kept. emplace leaves an existing entry alone, and
    // stripping the slashes makes "dir" and "dir/" one folder.
    auto [it, added] = m_directoryInodes.emplace(WithoutTrailingSlashes(path), 0);
    if (added)
        it->second = m_nextInode++;
    return it->second;
}

CMemoryFileSystem::Handle* CMemoryFileSystem::Find(int handle) {
    // The pointer stays good while other handles come and go, since a std::map does not move its
    // elements; Close of this handle ends it.
    auto it = m_handles.find(handle);
    return it == m_handles.end() ? nullptr : &it->second;
}

int CMemoryFileSystem::Open(const char* cpath, int oflags, unsigned) {
    std::string path = cpath;
    int access = oflags & O_ACCMODE;
    Handle handle;
    handle.canRead = access == O_RDONLY || access == O_RDWR;
    handle.canWrite = access == O_WRONLY || access == O_RDWR;
    // Tested before IsDirectory, which takes an empty path for a folder as soon as some file path
    // starts with '/'.
    if (path.empty())
        return -ENOENT;
    if (IsDirectory(path)) {
        if (handle.canWrite)
            return -EISDIR;
        if ((oflags & O_CREAT) && (oflags & O_EXCL))
            return -EEXIST;
        handle.directoryInode = DirectoryInode(path);
        // Numbers count up and are not reused after Close, so a stale one gives EBADF instead of
        // reaching another file.
        int id = m_nextHandle++;
        m_handles[id] = handle;
        return id;
    }
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        if (!(oflags & O_CREAT))
            return -ENOENT;
        SetFile(path, {});
        it = m_files.find(path);
    } else if ((oflags & O_CREAT) && (oflags & O_EXCL)) {
        return -EEXIST;
    } else if ((oflags & O_TRUNC) && handle.canWrite) {
        // Empties the shared node in place: the inode stays, and other handles on the file see it
        // shrink too.
        it->second->data.clear();
    }
    handle.node = it->second;
    int id = m_nextHandle++;
    m_handles[id] = handle;
    return id;
}

std::int64_t CMemoryFileSystem::Read(int id, void* buf, std::size_t n) {
    Handle* handle = Find(id);
    if (!handle || !handle->canRead)
        return -EBADF;
    if (!handle->node)
        return -EISDIR;
    const Bytes& data = handle->node->data;
    // Seek may have gone past the end. Returning here also keeps the unsigned subtraction below
    // from wrapping.
    if (handle->position >= data.size())
        return 0;
    // With 10 bytes, position 8 and n = 5, the count is 2.
    std::size_t count = std::min<std::uint64_t>(n, data.size() - handle->position);
    std::memcpy(buf, data.data() + handle->position, count);
    handle->position += count;
    return static_cast<std::int64_t>(count);
}

std::int64_t CMemoryFileSystem::Write(int id, const void* buf, std::size_t n) {
    Handle* handle = Find(id);
    if (!handle || !handle->canWrite || !handle->node)
        return -EBADF;
    Bytes& data = handle->node->data;
    // Writing past the end fills the gap with zeros: size 4, position 6 and n = 2 grow the data to
    // 8, with bytes 4 and 5 zero.
    if (handle->position + n > data.size())
        data.resize(handle->position + n);
    // A write of nothing may come with a null buf, which memcpy must not be given.
    if (n > 0)
        std::memcpy(data.data() + handle->position, buf, n);
    handle->position += n;
    return static_cast<std::int64_t>(n);
}

std::int64_t CMemoryFileSystem::Seek(int id, std::int64_t offset, int whence) {
    Handle* handle = Find(id);
    if (!handle)
        return -EBADF;
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(handle->position);
    else if (whence == SEEK_END)
        base = handle->node ? static_cast<std::int64_t>(handle->node->data.size()) : 0;
    else if (whence != SEEK_SET)
        return -EINVAL;
    // The base is zero or more, so adding a negative offset cannot overflow and only the sign of
    // the sum matters: base 10 with offset -11 is refused. For a positive offset the limit is
    // tested by subtraction, before the sum could overflow.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
        return -EINVAL;
    handle->position = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

int CMemoryFileSystem::Sync(int id) {
    // Writes land in the node at once, so there is nothing to flush.
    return Find(id) ? 0 : -EBADF;
}

int CMemoryFileSystem::Close(int id) {
    // Drops the handle's share of the node; the bytes of an unlinked file go with the last handle
    // on it.
    return m_handles.erase(id) ? 0 : -EBADF;
}

int CMemoryFileSystem::StatHandle(int id, FileIdentity* info) {
    Handle* handle = Find(id);
    if (!handle)
        return -EBADF;
    *info = FileIdentity{};
    info->device = kDevice;
    if (!handle->node) {
        info->inode = handle->directoryInode;
        info->isDirectory = true;
        return 0;
    }
    // Read from the node, not by path, so it still answers after a rename or unlink.
    info->inode = handle->node->inode;
    info->size = handle->node->data.size();
    info->isRegular = true;
    return 0;
}

int CMemoryFileSystem::StatPath(const char* cpath, FileIdentity* info) {
    std::string path = cpath;
    *info = FileIdentity{};
    info->device = kDevice;
    // Folders are tested before files, as in Open, so both calls see the same thing at a path.
    if (IsDirectory(path)) {
        info->inode = DirectoryInode(path);
        info->isDirectory = true;
        return 0;
    }
    auto it = m_files.find(path);
    if (it == m_files.end())
        return -ENOENT;
    info->inode = it->second->inode;
    info->size = it->second->data.size();
    info->isRegular = true;
    return 0;
}

int CMemoryFileSystem::Exists(const char* path) {
    return m_files.count(path) || IsDirectory(path) ? 0 : -ENOENT;
}

int CMemoryFileSystem::Rename(const char* from, const char* to) {
    auto it = m_files.find(from);
    if (it == m_files.end())
        return IsDirectory(from) ? -EXDEV : -ENOENT;
    if (IsDirectory(to))
        return -EISDIR;
    // Holds the node across the erase, which ends the iterator and the map's own share. The inode
    // moves along, a file at the target is replaced, and renaming a path to itself puts it back.
    std::shared_ptr<Node> node = it->second;
    m_files.erase(it);
    m_files[to] = std::move(node);
    return 0;
}

int CMemoryFileSystem::Unlink(const char* path) {
    if (m_files.erase(path))
        return 0;
    return IsDirectory(path) ? -EISDIR : -ENOENT;
}
