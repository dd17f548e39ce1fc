// Where a folder's device lies against a card, read from a /sys tree and a mount table that
// the test writes: a card reader's disk with two partitions, a crypt device over the second
// and a volume over that, another disk, a partitioned loop device, a loop device and a FUSE
// mount over a file on the second partition. No root and no device needed.
#include "CardSourceCheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

// A block device's entry in the fake /sys: its folder under devices/, its number and what
// it is made from.
struct FakeDevice {
    const char* folder; // under devices/; a partition's is inside its disk's
    dev_t dev;
    std::vector<const char*> slaves; // the folders of the devices it is made from
    bool bPartition = false;
    std::string backingFile = "";
};

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Number(dev_t dev) {
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// A temporary folder, removed with all it holds.
class TempFolder {
public:
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                             "/quorvane-card-devices-XXXXXX";
        if (::mkdtemp(folder.data()) != nullptr)
            m_path = folder;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

std::ostream& operator<<(std::ostream& os, ECardPlace place) {
    return os << (place == ECardPlace::OnCard     ? "on the card"
                  : place == ECardPlace::SameCard ? "on the same card"
                                                  : "elsewhere");
}

struct PlaceRow {
    const char* name;
    std::vector<dev_t> card;
    dev_t dir;
    ECardPlace place;
};

struct ShownRow {
    const char* name;
    struct stat card;
    std::set<dev_t> devices;
    bool bImage; // the card's image is found
};

TEST(CardDevices, WhereAFolderLiesAgainstTheCard) {
    const TempFolder temp;
    ASSERT_FALSE(temp.Path().empty()) << std::strerror(errno);
    const auto Folder = [&temp] { return temp.Path(); };
    fs::create_directory(Folder() + "/src");
    // The second partition bears the test's own folder, so that a real file in it (behind
    // a loop device, or a FUSE mount's source) lies on that partition.
    const std::string onSecond = Folder() + "/src/inner.img";
    WriteFile(onSecond, "");
    struct stat held = {};
    ASSERT_EQ(::stat(onSecond.c_str(), &held), 0);
    const dev_t sdb = makedev(8, 16), sdb1 = makedev(8, 17), sdb2 = held.st_dev;
    const dev_t crypt = makedev(253, 0), volume = makedev(253, 1), other = makedev(8, 32);
    const dev_t otherVolume = makedev(253, 2), loop0 = makedev(7, 0), loop0p1 = makedev(259, 0);
    const dev_t innerLoop = makedev(7, 1), fuse = makedev(0, 4099), unknown = makedev(9, 9);
    const dev_t loop2 = makedev(7, 2);
    for (const dev_t dev : {sdb, sdb1, crypt, volume, other, otherVolume, loop0, loop0p1, innerLoop,
                            fuse, unknown, loop2})
        ASSERT_NE(dev, sdb2) << "the test's folder has a device number the fake tree uses";

    const std::string sys = Folder() + "/sys";
    const std::vector<FakeDevice> tree = {
        {"pci/block/sdb", sdb, {}},
        {"pci/block/sdb/sdb1", sdb1, {}, true},
        {"pci/block/sdb/sdb2", sdb2, {}, true},
        {"pci/block/sdc", other, {}},
        {"virtual/block/dm-0", crypt, {"pci/block/sdb/sdb2"}},
        {"virtual/block/dm-1", volume, {"virtual/block/dm-0"}},
        {"virtual/block/dm-2", otherVolume, {"pci/block/sdc"}},
        {"virtual/block/loop0", loop0, {}, false, Folder() + "/src/card.img"},
        {"virtual/block/loop0/loop0p1", loop0p1, {}, true},
        {"virtual/block/loop1", innerLoop, {}, false, onSecond},
        {"virtual/block/loop2", loop2, {}, false, Folder() + "/src/card.img"},
    };
    fs::create_directories(sys + "/dev/block");
    fs::create_directories(sys + "/block");
    WriteFile(Folder() + "/src/card.img", "");
    for (const FakeDevice& device : tree) {
        const std::string folder = sys + "/devices/" + device.folder;
        fs::create_directories(folder + "/slaves");
        WriteFile(folder + "/dev", Number(device.dev) + "\n");
        if (device.bPartition)
            WriteFile(folder + "/partition", "1\n");
        if (!device.backingFile.empty()) {
            fs::create_directories(folder + "/loop");
            WriteFile(folder + "/loop/backing_file", device.backingFile + "\n");
        }
        for (const char* slave : device.slaves)
            fs::create_directory_symlink(sys + "/devices/" + slave,
                                         folder + "/slaves/" + fs::path(slave).filename().string());
        fs::create_directory_symlink(folder, sys + "/dev/block/" + Number(device.dev));
        if (!device.bPartition)
            fs::create_directory_symlink(folder,
                                         sys + "/block/" + fs::path(folder).filename().string());
    }
    // A FUSE file system made from the file on the second partition names it as its source.
    const std::string mountInfo = Folder() + "/mountinfo";
    WriteFile(mountInfo, "25 1 254:1 / / rw,relatime - ext4 /dev/vda1 rw\n"
                         "40 25 " +
                             Number(fuse) + " / /mnt/fuse rw - fuse.mirror " + onSecond + " rw\n");
    const CBlockDevices devices(sys, mountInfo);

    const std::vector<PlaceRow> rows = {
        {"the disk, a folder on its partition", {sdb}, sdb1, ECardPlace::OnCard},
        {"the disk, a folder on a volume over a crypt device over its partition",
         {sdb},
         volume,
         ECardPlace::OnCard},
        {"a partition, a folder on it", {sdb1}, sdb1, ECardPlace::OnCard},
        {"a partition, a folder on the crypt device over it", {sdb2}, crypt, ECardPlace::OnCard},
        {"a partition, a folder on its sibling", {sdb1}, sdb2, ECardPlace::SameCard},
        {"a partition, a folder on its disk", {sdb1}, sdb, ECardPlace::SameCard},
        {"a partition, a folder on a volume over its sibling",
         {sdb1},
         volume,
         ECardPlace::SameCard},
        {"a partition, a folder in an image on its sibling through a loop device",
         {sdb1},
         innerLoop,
         ECardPlace::SameCard},
        {"a partition, a folder in a FUSE file system made from a file on its sibling",
         {sdb1},
         fuse,
         ECardPlace::SameCard},
        {"the disk, a folder in an image on its partition through a loop device",
         {sdb},
         innerLoop,
         ECardPlace::OnCard},
        {"a crypt device, a folder on the partition under it", {crypt}, sdb2, ECardPlace::OnCard},
        {"a crypt device, a folder on the sibling of the partition under it",
         {crypt},
         sdb1,
         ECardPlace::SameCard},
        {"a partition, a folder on another disk", {sdb1}, other, ECardPlace::Elsewhere},
        {"a partition, a folder on a volume over another disk",
         {sdb1},
         otherVolume,
         ECardPlace::Elsewhere},
        {"a partition, a folder on a device /sys does not know",
         {sdb1},
         unknown,
         ECardPlace::Elsewhere},
        {"an image's partitioned loop device, a folder on its partition",
         {loop0},
         loop0p1,
         ECardPlace::OnCard},
        {"an image on a partition, a folder on the partition's sibling: the disk that holds an "
         "image is not the card",
         {innerLoop},
         sdb1,
         ECardPlace::Elsewhere},
        {"an image without a loop device, a folder on a partition",
         {},
         sdb1,
         ECardPlace::Elsewhere},
    };
    for (const PlaceRow& row : rows) {
        const std::set<dev_t> card(row.card.begin(), row.card.end());
        EXPECT_EQ(PlaceOnCard(devices, card, row.dir), row.place) << row.name;
    }
    EXPECT_EQ(devices.LoopDevicesOf(held), std::set<dev_t>{innerLoop});

    // The devices that show a card: an image attached twice shows it on both loop devices,
    // whether the image or one of them is named.
    struct stat imageCard = {};
    ASSERT_EQ(::stat((Folder() + "/src/card.img").c_str(), &imageCard), 0);
    const auto blockDevice = [](dev_t dev) {
        struct stat st = {};
        st.st_mode = S_IFBLK | 0660;
        st.st_rdev = dev;
        return st;
    };
    const std::vector<ShownRow> shown = {
        {"the image", imageCard, {loop0, loop2}, true},
        {"a loop device over it", blockDevice(loop0), {loop0, loop2}, true},
        {"a partition", blockDevice(sdb1), {sdb1}, false},
    };
    for (const ShownRow& row : shown) {
        struct stat image = {};
        EXPECT_EQ(CardDevices(devices, row.card, &image), row.devices) << row.name;
        EXPECT_EQ(S_ISREG(image.st_mode) && image.st_ino == imageCard.st_ino &&
                      image.st_dev == imageCard.st_dev,
                  row.bImage)
            << row.name;
    }
}
