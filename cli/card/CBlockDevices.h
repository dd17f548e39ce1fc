// The block devices of this machine as /sys and the mount table show them: what each device
// is made from, so that a folder's device can be traced down to the disks under it.
#pragma once

#include "Types.h"

#include <set>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

class CBlockDevices {
public:
    /// Reads /sys below strSys and the mount table strMountInfo (as /proc/self/mountinfo).
    explicit CBlockDevices(std::string strSys = "/sys",
                           std::string strMountInfo = "/proc/self/mountinfo");

    /// dev and every device it is made from, down to the disks: the block devices that the
    /// mounts on dev name as their source, the disk of a partition, the devices under a
    /// device-mapper or RAID device; with bThroughFiles, also the devices that hold a loop
    /// device's backing file.
    std::set<dev_t> Under(dev_t dev, BOOL bThroughFiles) const;
    /// Whether dev is made from no other block device: a disk, or a loop device.
    BOOL IsDisk(dev_t dev) const;
    /// The file that the loop device dev shows, or "" for any other device.
    std::string BackingFile(dev_t dev) const;
    /// The loop devices whose backing file is file.
    std::set<dev_t> LoopDevicesOf(const struct stat& file) const;
    /// The sources, as the mount table names them, of the file systems on device dev.
    std::vector<std::string> MountSources(dev_t dev) const;
    /// Whether a file system on device dev is one that a program serves (FUSE), which may
    /// make it from any file that program holds open.
    BOOL ServedByProgram(dev_t dev) const;

private:
    /// The type and source of each file system on device dev, as the mount table names them.
    std::vector<std::pair<std::string, std::string>> Mounts(dev_t dev) const;
    std::string Entry(dev_t dev) const;
    void AddUnder(dev_t dev, BOOL bThroughFiles, std::set<dev_t>& under) const;

    std::string m_strSys;
    std::string m_strMountInfo;
};
