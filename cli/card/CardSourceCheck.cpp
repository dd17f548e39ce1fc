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
#include <sstream>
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

// A field of /proc/self/mountinfo as it was given: a space, a tab, a newline and a
// backslash stand there as octal escapes.
std::string Unescaped(const std::string& field) {
    const auto isOctal = [&field](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(i + 1) && isOctal(i + 2) &&
            isOctal(i + 3)) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// Whether a file system on device dev is mounted from the card: its source, as the mount
// names it, is the card's image (a FUSE file system made from the image names it there,
// with no loop device between) or one of its devices.
BOOL MountedFromCard(dev_t dev, const struct stat& card, const std::set<dev_t>& devices) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
        std::istringstream fields(line);
        std::string id, parent, numbers;
        unsigned major = 0, minor = 0;
        const std::string::size_type dash = line.find(" - ");
        if (!(fields >> id >> parent >> numbers) || dash == std::string::npos ||
            std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2 ||
            makedev(major, minor) != dev)
            continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source;
        rest >> type >> source;
        source = Unescaped(source);
        struct stat st = {};
        if (source.empty() || source[0] != '/' || ::stat(source.c_str(), &st) != 0)
            continue;
        if ((S_ISREG(card.st_mode) && S_ISREG(st.st_mode) && st.st_dev == card.st_dev &&
             st.st_ino == card.st_ino) ||
            (S_ISBLK(st.st_mode) && devices.count(st.st_rdev)))
            return TRUE;
    }
    return FALSE;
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
        // The devices that are the card: new files on any of them would be written to it;
        // so would those in a file system that a program reading the image presents.
        std::set<dev_t> devices;
        if (S_ISBLK(card.st_mode))
            devices.insert(card.st_rdev);
        else
            AddLoopDevices(card, devices);
        AddPartitions(devices);
        if (devices.count(dir.st_dev) || MountedFromCard(dir.st_dev, card, devices))
            reasons.push_back("The folder " + strOutDir + " lies on the card " + strCard +
                              ": nothing may be written to a card that is rescued. Choose a "
                              "folder on another disk.");
    }
    return reasons;
}
