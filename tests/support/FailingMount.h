// A quorvane-failfs mount for one test: a folder whose files mirror a backing file (or
// folder) read-only, with every read from a chosen byte offset on failing in the kernel.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class FailingMount {
public:
    /// Mounts backing in a fresh folder and waits until the mount answers; reads that
    /// reach failAt fail with failErrno, through the failFromOpen-th open of the mount and
    /// later ones. IsMounted() says whether it worked, Reason() why not.
    FailingMount(const std::string& backing, std::uint64_t failAt, int failErrno = EIO,
                 std::uint64_t failFromOpen = 1);
    /// Mounts backing with the faults that quorvane-failfs options describe, such as
    /// "--bad=8192-12288" or "--marginal=4096-8192:3".
    FailingMount(const std::string& backing, const std::vector<std::string>& faultOptions);
    /// Mounts the folder backing writable through quorvane-foldfs, whose names match in any
    /// case as on a FAT stick ("take.wav" is "TAKE.WAV"), instead of a failing medium.
    /// With bNoRenameFlags its rename refuses RENAME_NOREPLACE with EINVAL, as some FUSE and
    /// network file systems do; with bFuseInodes two spellings of a file show two inodes;
    /// with nFreeBytes >= 0 it says no more than that is free; with nWriteDelayMs each
    /// write waits that long, as on a slow stick.
    struct FoldCase {
        bool bNoRenameFlags = false;
        bool bFuseInodes = false;
        long long nFreeBytes = -1;
        long nWriteDelayMs = 0;
    };
    FailingMount(const std::string& backing, FoldCase fold);
    /// Unmounts, ends the file system's process and removes the folder.
    ~FailingMount();

    FailingMount(const FailingMount&) = delete;
    FailingMount& operator=(const FailingMount&) = delete;

    bool IsMounted() const { return m_mounted; }
    /// Why there is no mount: a missing facility or the file system's own complaint.
    const std::string& Reason() const { return m_reason; }
    /// The path under the mount of a file of the backing (its base name for a file).
    std::string PathOf(const std::string& name) const { return m_mountPoint + "/" + name; }
    const std::string& MountPoint() const { return m_mountPoint; }

    /// Unmounts now; true when the mount is gone. Safe to call twice.
    bool Unmount();

    /// Empty when this machine can mount quorvane-failfs, else what is missing.
    static std::string MissingFacility();

private:
    /// The same for the file system program.
    static std::string MissingFacility(const std::string& program);
    void Mount(const std::string& backing, const std::vector<std::string>& faultOptions);

    std::string m_program; // the file system's binary
    bool WaitUntilMounted();
    std::string DaemonLog() const;

    std::string m_folder;
    std::string m_mountPoint;
    pid_t m_daemon = -1;
    bool m_mounted = false;
    std::string m_reason;
};
