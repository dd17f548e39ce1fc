/*
 * Finds what a device number rests on, reading sysfs and the mount table afresh at each call.
 * Under starts with an empty set that AddUnder fills by recursion: from a file system to its mount
 * source, from a partition to its disk, from a stacked device to its slaves and, if asked, from a
 * file to the file system holding it. A device number of 0 stands for none, so a number that can't
 * be read just ends that branch.
 */
#include "CBlockDevices.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/sysmacros.h>
#include <utility>

namespace {

// The device number in a "MAJOR:MINOR" file of /sys, or 0.
dev_t DeviceIn(const std::string& path) {
    std::ifstream in(path);
    unsigned major = 0, minor = 0;
    char colon = 0;
    if (!(in >> major >> colon >> minor) || colon != ':')
        return 0;
    return makedev(major, minor);
}

// The names in a folder, or none where it can't be read.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

BOOL Exists(const std::string& path) {
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0;
}

// A field of /proc/self/mountinfo as it was given: a space, a tab, a newline and a
// backslash stand there as octal escapes.
std::string Unescaped(const std::string& field) {
    const auto isOctal = [&field](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The length is tested first, so isOctal never looks past the end. A backslash without
        // three octal digits after it is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(i + 1) && isOctal(i + 2) &&
            isOctal(i + 3)) {
            // For example, "\040" is 32, a space; the loop's own step passes the backslash and i
            // += 3 the digits.
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

} // namespace

CBlockDevices::CBlockDevices(std::string strSys, std::string strMountInfo)
    : m_strSys(std::move(strSys)), m_strMountInfo(std::move(strMountInfo)) {}

std::string CBlockDevices::Entry(dev_t dev) const {
    return m_strSys + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

std::set<dev_t> CBlockDevices::Under(dev_t dev, BOOL bThroughFiles) const {
    std::set<dev_t> under;
    AddUnder(dev, bThroughFiles, under);
    return under;
}

void CBlockDevices::AddUnder(dev_t dev, BOOL bThroughFiles, std::set<dev_t>& under) const {
    // The set is both the result and the record of visits: a device reached twice is followed
    // once, which also ends any cycle. The starting device is itself part of the result.
    if (dev == 0 || !under.insert(dev).second)
        return;
    // A file system whose device number is none of a block device's (btrfs, a FUSE mount)
    // names its device, or the file it is made from, as its source.
    for (const std::string& source : MountSources(dev)) {
        struct stat st = {};
        // A source such as "tmpfs" or "proc" is only a label; without the test for a slash it
        // would be looked up in the working directory.
        if (source.empty() || source[0] != '/' || ::stat(source.c_str(), &st) != 0)
            continue;
        // For a device node, st_rdev is the device it stands for, while st_dev would be the file
        // system the node lies in. For an image file, st_dev is the one wanted.
        if (S_ISBLK(st.st_mode))
            AddUnder(st.st_rdev, bThroughFiles, under);
        else if (S_ISREG(st.st_mode) && bThroughFiles)
            AddUnder(st.st_dev, bThroughFiles, under);
    }
    const std::string entry = Entry(dev);
    if (Exists(entry + "/partition")) {
        char resolved[PATH_MAX];
        // The entry is a symbolic link, so its parent folder means something only once resolved:
        // ".../sda/sda1" leads to ".../sda/dev", which holds the disk's number.
        if (::realpath(entry.c_str(), resolved)) {
            const std::string path(resolved);
            AddUnder(DeviceIn(path.substr(0, path.rfind('/')) + "/dev"), bThroughFiles, under);
        }
    }
    for (const std::string& slave : NamesIn(entry + "/slaves"))
        AddUnder(DeviceIn(entry + "/slaves/" + slave + "/dev"), bThroughFiles, under);
    struct stat backing = {};
    if (bThroughFiles && ::stat(BackingFile(dev).c_str(), &backing) == 0)
        AddUnder(backing.st_dev, bThroughFiles, under);
}

std::string CBlockDevices::BackingFile(dev_t dev) const {
    std::ifstream in(Entry(dev) + "/loop/backing_file");
    std::string backing;
    std::getline(in, backing);
    return backing;
}

BOOL CBlockDevices::IsDisk(dev_t dev) const {
    // A loop device passes as a disk too, even when its backing file lies on another one. So does
    // a number with no entry in sysfs.
    const std::string entry = Entry(dev);
    return !Exists(entry + "/partition") && NamesIn(entry + "/slaves").empty();
}

std::set<dev_t> CBlockDevices::LoopDevicesOf(const struct stat& file) const {
    std::set<dev_t> devices;
    for (const std::string& name : NamesIn(m_strSys + "/block")) {
        if (name.compare(0, 4, "loop") != 0)
            continue;
        const dev_t dev = DeviceIn(m_strSys + "/block/" + name + "/dev");
        struct stat st = {};
        // Device and inode together identify the file, whatever path it was attached by; inode
        // numbers alone repeat between file systems. Several loop devices may share one file,
        // hence the set.
        if (dev != 0 && ::stat(BackingFile(dev).c_str(), &st) == 0 && st.st_dev == file.st_dev &&
            st.st_ino == file.st_ino)
            devices.insert(dev);
    }
    return devices;
}

std::vector<std::string> CBlockDevices::MountSources(dev_t dev) const {
    std::vector<std::string> sources;
    for (const auto& [type, source] : Mounts(dev))
        sources.push_back(source);
    return sources;
}

BOOL CBlockDevices::ServedByProgram(dev_t dev) const {
    // "fuseblk" reads a block device, which the devices under it already tell.
    for (const auto& mount : Mounts(dev))
        if ((mount.first == "fuse" || mount.first.rfind("fuse.", 0) == 0))
            return TRUE;
    return FALSE;
}

std::vector<std::pair<std::string, std::string>> CBlockDevices::Mounts(dev_t dev) const {
    std::vector<std::pair<std::string, std::string>> mounts;
    std::ifstream in(m_strMountInfo);
    for (std::string line; std::getline(in, line);) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
        std::istringstream fields(line);
        std::string id, parent, numbers;
        unsigned major = 0, minor = 0;
        // The number of tags varies, so the separator is searched for instead of counting fields.
        // Spaces inside paths are escaped, so they can't imitate it. From "36 25 8:1 / /mnt rw
        // shared:1 - ext4 /dev/sda1 rw" come "ext4" and "/dev/sda1".
        const std::string::size_type dash = line.find(" - ");
        if (!(fields >> id >> parent >> numbers) || dash == std::string::npos ||
            std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2 ||
            makedev(major, minor) != dev)
            continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source;
        // Unescaped only after the split, or a space in a source would cut it short.
        if (rest >> type >> source)
            mounts.emplace_back(Unescaped(type), Unescaped(source));
    }
    return mounts;
}
