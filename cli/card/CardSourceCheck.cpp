#include "CardSourceCheck.h"

#include "CBatchRun.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether a file system on device dev is one that a program reading the card's image
// presents: a FUSE file system made from the image, with no loop device between, names it
// as its source.
BOOL MountedFromImage(const CBlockDevices& devices, dev_t dev, const struct stat& image) {
    for (const std::string& source : devices.MountSources(dev)) {
        struct stat st = {};
        if (!source.empty() && source[0] == '/' && ::stat(source.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && st.st_dev == image.st_dev && st.st_ino == image.st_ino)
            return TRUE;
    }
    return FALSE;
}

// Whether a process other than this one holds the file open: a program that may serve a
// file system made from it.
BOOL HeldOpenByAnother(const struct stat& file) {
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return FALSE;
    BOOL bHeld = FALSE;
    while (const dirent* process = ::readdir(proc)) {
        const std::string pid = process->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* open = ::opendir(fds.c_str());
        if (!open)
            continue; // gone, or another user's
        while (const dirent* fd = ::readdir(open)) {
            struct stat st = {};
            if (fd->d_name[0] != '.' && ::stat((fds + "/" + fd->d_name).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode) && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
                bHeld = TRUE;
                break;
            }
        }
        ::closedir(open);
        if (bHeld)
            break;
    }
    ::closedir(proc);
    return bHeld;
}

} // namespace

std::set<dev_t> CardDevices(const CBlockDevices& devices, const struct stat& card,
                            struct stat* image) {
    std::set<dev_t> shown;
    *image = {};
    if (S_ISREG(card.st_mode))
        *image = card;
    else if (S_ISBLK(card.st_mode)) {
        shown.insert(card.st_rdev);
        // A loop device named as the card: another one over the same image is the card too.
        if (const std::string backing = devices.BackingFile(card.st_rdev);
            backing.empty() || ::stat(backing.c_str(), image) != 0 || !S_ISREG(image->st_mode))
            *image = {};
    }
    if (S_ISREG(image->st_mode))
        shown.merge(devices.LoopDevicesOf(*image));
    return shown;
}

ECardPlace PlaceOnCard(const CBlockDevices& devices, const std::set<dev_t>& card, dev_t dir) {
    // What the card is made from, reached without the files behind loop devices (the disk
    // that holds an image is not the card): a device under it holds the card's bytes; a disk
    // under it holds other parts of the same card too.
    std::set<dev_t> cardUnder;
    for (const dev_t dev : card)
        cardUnder.merge(devices.Under(dev, FALSE));
    ECardPlace place = ECardPlace::Elsewhere;
    for (const dev_t dev : devices.Under(dir, TRUE)) {
        if (!cardUnder.count(dev))
            continue;
        if (card.count(dev) || !devices.IsDisk(dev))
            return ECardPlace::OnCard;
        place = ECardPlace::SameCard;
    }
    return place;
}

std::vector<std::string> CardSourceRefusals(const std::string& strCard,
                                            const std::string& strOutDir, int nCardFd) {
    std::vector<std::string> reasons;
    struct stat card = {};
    BOOL bCard = (nCardFd >= 0 ? ::fstat(nCardFd, &card) : ::stat(strCard.c_str(), &card)) == 0;
    struct stat named = {};
    if (!bCard) {
        reasons.push_back(errno == ENOENT ? "The card " + strCard + " does not exist."
                                          : "The card " + strCard +
                                                " can't be used: " + std::strerror(errno) + ".");
    } else if (nCardFd >= 0 && ::stat(strCard.c_str(), &named) == 0 &&
               !(S_ISBLK(card.st_mode) && S_ISBLK(named.st_mode)
                     ? card.st_rdev == named.st_rdev
                     : card.st_dev == named.st_dev && card.st_ino == named.st_ino)) {
        // What would be checked against the folder must be what is read.
        reasons.push_back("The card " + strCard + " is not the one open as descriptor " +
                          std::to_string(nCardFd) + ": it was taken out or replaced.");
        bCard = FALSE;
    } else if (!S_ISREG(card.st_mode) && !S_ISBLK(card.st_mode))
        reasons.push_back(strCard + " is neither a card image nor a block device.");

    struct stat dir = {};
    if (const std::string problem = CBatchRun::FolderProblem(strOutDir); !problem.empty())
        reasons.push_back(problem);
    else if (::stat(strOutDir.c_str(), &dir) == 0 && bCard) {
        // The devices that are the card: new files on any of them, on a device made from
        // them or on another part of the disk they lie on would be written to the card; so
        // would those in a file system that a program reading the image presents.
        const CBlockDevices devices;
        struct stat image = {};
        const ECardPlace place =
            PlaceOnCard(devices, CardDevices(devices, card, &image), dir.st_dev);
        const char* const strChoose =
            ": nothing may be written to a card that is rescued. Choose a folder on another disk.";
        // A program may serve a file system from the image without naming it as its
        // source: one that holds the image open while the folder lies in what it serves.
        if (place == ECardPlace::OnCard ||
            (S_ISREG(image.st_mode) && MountedFromImage(devices, dir.st_dev, image)) ||
            (S_ISREG(image.st_mode) && devices.ServedByProgram(dir.st_dev) &&
             HeldOpenByAnother(image)))
            reasons.push_back("The folder " + strOutDir + " lies on the card " + strCard +
                              strChoose);
        else if (place == ECardPlace::SameCard)
            reasons.push_back("The folder " + strOutDir + " lies on the same card as " + strCard +
                              strChoose);
    }
    return reasons;
}
