// quorvane-foldfs: a writable FUSE file system that mirrors the files of one backing folder
// and matches names without regard to ASCII case, as a FAT stick or an SMB share does:
// "take.wav" opens, replaces or renames onto "TAKE.WAV" when that is there. Files keep the
// inode of their backing file, so two spellings of one file show one identity.
//
//   quorvane-foldfs --backing=FOLDER [--no-rename-flags] [--fuse-inodes] [--free=BYTES]
//                   [--write-delay-ms=M] [FUSE options] MOUNTPOINT
//
// With --fuse-inodes files show the inode numbers FUSE gives each name instead, as many
// FUSE file systems do, so two spellings of one file show two identities. With --free the
// file system says it has no more than BYTES free, as a stick that is nearly full does
// (writes still go to the backing folder). With --write-delay-ms every write waits M
// milliseconds first, as on a slow stick, so a test can act while a file is written.
// Only files in the top folder; hard links but no symbolic ones, no subfolders. rename
// honours RENAME_NOREPLACE, or with --no-rename-flags refuses every flag with EINVAL, as
// some FUSE and network file systems do.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct Options {
    char* backing = nullptr;
    int noRenameFlags = 0;
    int fuseInodes = 0;
    char* free = nullptr;
    char* writeDelayMs = nullptr;
};

const fuse_opt kOptionSpecs[] = {
    {"--backing=%s", offsetof(Options, backing), 0},
    {"--no-rename-flags", offsetof(Options, noRenameFlags), 1},
    {"--fuse-inodes", offsetof(Options, fuseInodes), 1},
    {"--free=%s", offsetof(Options, free), 0},
    {"--write-delay-ms=%s", offsetof(Options, writeDelayMs), 0},
    FUSE_OPT_END,
};

std::string g_backing;
bool g_noRenameFlags = false;
bool g_fuseInodes = false;
long long g_freeBytes = -1; // what statfs says is free at most; -1: the backing's
long g_writeDelayMs = 0;

// The backing path of "/name": the backing file whose name matches it in any case, else
// the name as given (for a file about to be made); "" for a path with more than one part.
std::string BackingPathOf(const char* path) {
    if (path[0] != '/' || std::strchr(path + 1, '/') != nullptr)
        return "";
    if (path[1] == '\0')
        return g_backing;
    std::string found = g_backing + path;
    if (DIR* dir = opendir(g_backing.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (strcasecmp(entry->d_name, path + 1) == 0) {
                found = g_backing + "/" + entry->d_name;
                break;
            }
        }
        closedir(dir);
    }
    return found;
}

int Result(int rc) {
    return rc < 0 ? -errno : 0;
}

void* FsInit(fuse_conn_info*, fuse_config* cfg) {
    // Names must be looked up afresh each time: a cached miss would hide a new spelling.
    cfg->use_ino = g_fuseInodes ? 0 : 1;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

int FsGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (fi != nullptr)
        return Result(fstat(static_cast<int>(fi->fh), st));
    const std::string backing = BackingPathOf(path);
    return backing.empty() ? -ENOENT : Result(lstat(backing.c_str(), st));
}

int FsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    DIR* dir = opendir(g_backing.c_str());
    if (dir == nullptr)
        return -errno;
    while (const dirent* entry = readdir(dir))
        fill(buf, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
    closedir(dir);
    return 0;
}

int FsOpen(const char* path, fuse_file_info* fi) {
    const std::string backing = BackingPathOf(path);
    const int fd = backing.empty() ? -1 : open(backing.c_str(), fi->flags & ~O_CREAT);
    if (fd < 0)
        return backing.empty() ? -ENOENT : -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int FsCreate(const char* path, mode_t mode, fuse_file_info* fi) {
    const std::string backing = BackingPathOf(path);
    const int fd = backing.empty() ? -1 : open(backing.c_str(), fi->flags | O_CREAT, mode);
    if (fd < 0)
        return backing.empty() ? -EPERM : -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int FsRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int FsWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (g_writeDelayMs > 0)
        usleep(static_cast<useconds_t>(g_writeDelayMs) * 1000);
    const ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int FsRelease(const char*, fuse_file_info* fi) {
    close(static_cast<int>(fi->fh));
    return 0;
}

int FsFsync(const char*, int, fuse_file_info* fi) {
    return Result(fsync(static_cast<int>(fi->fh)));
}

int FsTruncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi != nullptr)
        return Result(ftruncate(static_cast<int>(fi->fh), size));
    return Result(truncate(BackingPathOf(path).c_str(), size));
}

int FsChmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (fi != nullptr)
        return Result(fchmod(static_cast<int>(fi->fh), mode));
    return Result(chmod(BackingPathOf(path).c_str(), mode));
}

int FsChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (fi != nullptr)
        return Result(fchown(static_cast<int>(fi->fh), uid, gid));
    return Result(lchown(BackingPathOf(path).c_str(), uid, gid));
}

int FsUtimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    if (fi != nullptr)
        return Result(futimens(static_cast<int>(fi->fh), tv));
    return Result(utimensat(AT_FDCWD, BackingPathOf(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int FsUnlink(const char* path) {
    return Result(unlink(BackingPathOf(path).c_str()));
}

int FsLink(const char* from, const char* to) {
    const std::string source = BackingPathOf(from);
    const std::string target = BackingPathOf(to);
    return source.empty() || target.empty() ? -EPERM : Result(link(source.c_str(), target.c_str()));
}

int FsRename(const char* from, const char* to, unsigned int flags) {
    if ((flags & ~RENAME_NOREPLACE) != 0 || (flags != 0 && g_noRenameFlags))
        return -EINVAL;
    const std::string source = BackingPathOf(from);
    const std::string target = BackingPathOf(to);
    struct stat st {};
    if ((flags & RENAME_NOREPLACE) != 0 && lstat(target.c_str(), &st) == 0)
        return -EEXIST;
    return Result(rename(source.c_str(), target.c_str()));
}

int FsStatfs(const char*, struct statvfs* st) {
    if (statvfs(g_backing.c_str(), st) != 0)
        return -errno;
    if (g_freeBytes >= 0 && st->f_frsize > 0) {
        const auto blocks = static_cast<fsblkcnt_t>(g_freeBytes / st->f_frsize);
        st->f_bavail = std::min(st->f_bavail, blocks);
        st->f_bfree = std::min(st->f_bfree, blocks);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    Options options;
    if (fuse_opt_parse(&args, &options, kOptionSpecs, nullptr) != 0)
        return 2;
    char resolved[PATH_MAX];
    struct stat st {};
    if (options.backing == nullptr || realpath(options.backing, resolved) == nullptr ||
        stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "%s: --backing=FOLDER names no folder\n", argv[0]);
        fuse_opt_free_args(&args);
        return 2;
    }
    g_backing = resolved;
    g_noRenameFlags = options.noRenameFlags != 0;
    g_fuseInodes = options.fuseInodes != 0;
    if (options.free != nullptr)
        g_freeBytes = std::strtoll(options.free, nullptr, 10);
    if (options.writeDelayMs != nullptr)
        g_writeDelayMs = std::strtol(options.writeDelayMs, nullptr, 10);

    fuse_operations ops{};
    ops.init = FsInit;
    ops.getattr = FsGetattr;
    ops.readdir = FsReaddir;
    ops.open = FsOpen;
    ops.create = FsCreate;
    ops.read = FsRead;
    ops.write = FsWrite;
    ops.release = FsRelease;
    ops.fsync = FsFsync;
    ops.truncate = FsTruncate;
    ops.chmod = FsChmod;
    ops.chown = FsChown;
    ops.utimens = FsUtimens;
    ops.unlink = FsUnlink;
    ops.rename = FsRename;
    ops.link = FsLink;
    ops.statfs = FsStatfs;
    // One thread: a rename and the look-ups around it see one folder.
    fuse_opt_add_arg(&args, "-s");
    fuse_opt_add_arg(&args, "-odefault_permissions,fsname=quorvane-foldfs");
    const int rc = fuse_main(args.argc, args.argv, &ops, nullptr);
    fuse_opt_free_args(&args);
    return rc;
}
