#include "CardSourceCheck.h"

#include "CBatchRun.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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

// Every block device whose /sys entry lies under the entry of one of devices: the
// partitions of a disk.
void AddPartitions(std::set<dev_t>& devices) {
    DIR* dir = ::opendir("/sys/class/block");
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = std::string("/sys/class/block/") + entry->d_name;
        char resolved[PATH_MAX];
        if (!::realpath(link.c_str(), resolved))
            continue;
        const std::string parent =
            std::string(resolved).substr(0, std::string(resolved).rfind('/'));
        const dev_t parentDev = DeviceIn(parent + "/dev");
        if (parentDev != 0 && devices.count(parentDev))
            devices.insert(DeviceIn(link + "/dev"));
    }
    ::closedir(dir);
}

// Loop devices that show the image file card as a disk.
void AddLoopDevices(const struct stat& card, std::set<dev_t>& devices) {
    DIR* dir = ::opendir("/sys/block");
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "loop", 4) != 0)
            continue;
        const std::string base = std::string("/sys/block/") + entry->d_name;
        std::ifstream in(base + "/loop/backing_file");
        std::string backing;
        struct stat st = {};
        if (std::getline(in, backing) && ::stat(backing.c_str(), &st) == 0 &&
            st.st_dev == card.st_dev && st.st_ino == card.st_ino)
            devices.insert(DeviceIn(base + "/dev"));
    }
    ::closedir(dir);
}

} // namespace

std::vector<std::string> CardSourceRefusals(const std::string& strCard,
                                            const std::string& strOutDir) {
    std::vector<std::string> reasons;
    struct stat card = {};
    const BOOL bCard = ::stat(strCard.c_str(), &card) == 0;
    if (!bCard)
        reasons.push_back(errno == ENOENT ? "The card " + strCard + " does not exist."
                                          : "The card " + strCard +
                                                " can't be used: " + std::strerror(errno) + ".");
    else if (!S_ISREG(card.st_mode) && !S_ISBLK(card.st_mode))
        reasons.push_back(strCard + " is neither a card image nor a block device.");

    struct stat dir = {};
    if (const std::string problem = CBatchRun::FolderProblem(strOutDir); !problem.empty())
        reasons.push_back(problem);
    else if (::stat(strOutDir.c_str(), &dir) == 0 && bCard) {
        // The devices that are the card: new files on any of them would be written to it.
        std::set<dev_t> devices;
        if (S_ISBLK(card.st_mode))
            devices.insert(card.st_rdev);
        else
            AddLoopDevices(card, devices);
        AddPartitions(devices);
        if (devices.count(dir.st_dev))
            reasons.push_back("The folder " + strOutDir + " lies on the card " + strCard +
                              ": nothing may be written to a card that is rescued. Choose a "
                              "folder on another disk.");
    }
    return reasons;
}
