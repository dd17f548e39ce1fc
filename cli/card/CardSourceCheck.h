// What is refused before a card is read: a source that is neither a card image nor a block
// device, and a folder for the new files that is missing or lies on the card itself (on
// the device, on one of its partitions, on a device made from them, or in a file system
// mounted from the image) or on another partition of the card's disk.
#pragma once

#include "CBlockDevices.h"
#include "Types.h"

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

/// The reasons to refuse reading strCard into strOutDir; none when it may go ahead.
/// nCardFd: the card open for reading, which strCard names: the card is what it is (a name
/// that shows another file or device is refused); -1: what strCard names.
std::vector<std::string> CardSourceRefusals(const std::string& strCard,
                                            const std::string& strOutDir, int nCardFd = -1);

/// The devices that show the card, as stat gives it: the block device it is, and the loop
/// devices over the image it is or that its loop device shows. *image is that image's stat
/// (st_mode 0 where there is none).
std::set<dev_t> CardDevices(const CBlockDevices& devices, const struct stat& card,
                            struct stat* image);

/// Where a folder lies against a card.
enum class ECardPlace {
    Elsewhere,
    OnCard,   ///< on one of the card's devices, or on a device or file made from one
    SameCard, ///< on another part of a disk the card lies on
};

/// Where a folder on device dir lies against the card shown by the devices card.
ECardPlace PlaceOnCard(const CBlockDevices& devices, const std::set<dev_t>& card, dev_t dir);
