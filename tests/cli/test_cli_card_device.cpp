// quorvane-cli --card and the card's mounts: a card image attached to a loop device and
// mounted, so that a folder in the mount lies on the card whether the device or the image
// is named; a card image with two partitions, each mounted, and an image in the second on a
// loop device of its own, so that a folder on a partition lies on the card where its disk
// is named and on the same card where its sibling is (these need root, loop devices and a
// kernel that mounts the card; where any of them is missing, a container say, the test is
// skipped, and whatever it set up is always undone); a FUSE file system that names the
// image as its source, as one made from an image with no loop device between does; and a
// card device with a bad sector, whose take loses that sector's frames alone.
#include "CliTest.h"
#include "FailingMount.h"
#include "WavBuilder.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A file shown as a block device by a free loop device, for as long as this lives; with
// nPartitions, the partitions of its partition table too (a kernel that does not read the
// table has them added as the table gives them). Detaching drops them.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& file, int nPartitions = 0) {
        if (!ProgramExists("losetup")) {
            m_reason = "losetup is missing";
            return;
        }
        const ProcessResult attached =
            nPartitions > 0 ? RunProcess({"losetup", "--partscan", "--find", "--show", file})
                            : RunProcess({"losetup", "--find", "--show", file});
        if (attached.exitCode != 0) {
            m_reason = "no loop device: " + Trimmed(attached.err);
            return;
        }
        m_device = Trimmed(attached.out);
        if (nPartitions > 0 && !fs::exists(Partition(nPartitions)) && ProgramExists("partx"))
            RunProcess({"partx", "--add", m_device});
        for (int i = 1; i <= nPartitions; ++i) {
            if (!fs::exists(Partition(i)))
                m_reason = "no partition " + Partition(i) + " on the loop device";
        }
    }
    ~LoopDevice() {
        if (!m_device.empty())
            RunProcess({"losetup", "--detach", m_device});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool IsAttached() const { return !m_device.empty() && m_reason.empty(); }
    const std::string& Device() const { return m_device; }
    std::string Partition(int n) const { return m_device + "p" + std::to_string(n); }
    const std::string& Reason() const { return m_reason; }
    /// The reads the kernel has completed on the device so far.
    std::uint64_t ReadsDone() const {
        std::ifstream stat("/sys/block/" + fs::path(m_device).filename().string() + "/stat");
        std::uint64_t reads = 0;
        stat >> reads;
        return reads;
    }

private:
    std::string m_device;
    std::string m_reason;
};

// A block device's file system mounted on a folder, for as long as this lives.
class Mount {
public:
    Mount(const std::string& device, const std::string& type, const std::string& folder)
        : m_folder(folder) {
        fs::create_directories(folder);
        const ProcessResult mounted = RunProcess({"mount", "-t", type, device, folder});
        m_mounted = mounted.exitCode == 0;
        if (!m_mounted)
            m_reason = "can't mount " + type + ": " + Trimmed(mounted.err);
    }
    ~Mount() {
        // A reader that has only just ended may keep it busy: then it goes once free.
        if (m_mounted && RunProcess({"umount", m_folder}).exitCode != 0)
            RunProcess({"umount", "--lazy", m_folder});
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool IsMounted() const { return m_mounted; }
    const std::string& Reason() const { return m_reason; }

private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_reason;
};

// Whether the running kernel mounts file systems of that type.
bool KernelMounts(const std::string& type) {
    std::ifstream known("/proc/filesystems");
    for (std::string line; std::getline(known, line);) {
        std::istringstream words(line);
        std::string word, last;
        while (words >> word)
            last = word;
        if (last == type)
            return true;
    }
    return false;
}

// An empty disk image of that many MiB whose partition table (MBR) has a Linux partition
// over each of the MiB ranges.
void WritePartitionedImage(const std::string& path, std::uint64_t nMiB,
                           const std::vector<std::pair<std::uint32_t, std::uint32_t>>& parts) {
    std::string sector(512, '\0');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        char* entry = sector.data() + 446 + 16 * i;
        entry[4] = static_cast<char>(0x83);
        const std::uint32_t first = parts[i].first * 2048, count = parts[i].second * 2048;
        for (int b = 0; b < 4; ++b) {
            entry[8 + b] = static_cast<char>(first >> (8 * b));
            entry[12 + b] = static_cast<char>(count >> (8 * b));
        }
    }
    sector[510] = static_cast<char>(0x55);
    sector[511] = static_cast<char>(0xAA);
    WriteFile(path, sector);
    fs::resize_file(path, nMiB << 20);
}

struct DeviceRow {
    const char* name;
    bool bDevice;  // the card is named by its loop device, else by its image
    bool bInMount; // the folder for the new files lies in the card's mount
};

} // namespace

// A folder on the card is refused before anything is read, whether the card is named by
// its device or by the image the device shows; a folder elsewhere is taken.
TEST_F(CliTest, AFolderOnTheMountedCardIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root";
    // A FAT card as recorders write it; a kernel without FAT shows the same with ext2, as
    // what is refused is where the folder lies, not what the card holds.
    const bool bFat = KernelMounts("vfat") && ProgramExists("mkfs.vfat") && ProgramExists("mcopy");
    if (!bFat && !(KernelMounts("ext2") && ProgramExists("mkfs.ext2")))
        GTEST_SKIP() << "this kernel mounts neither vfat nor ext2";
    const std::string image = Folder() + "/src/card.img";
    WriteFile(image, "");
    fs::resize_file(image, 40 << 20);
    const ProcessResult made = bFat ? RunProcess({"mkfs.vfat", "-F", "32", "-s", "1", image})
                                    : RunProcess({"mkfs.ext2", "-q", "-F", image});
    ASSERT_EQ(made.exitCode, 0) << made.Describe() << made.err;
    if (bFat) {
        const std::string take = Folder() + "/src/take.wav";
        WriteFile(take, BuildWav({1, 2, 48000, 16}, AudioBytes(40000)));
        ASSERT_EQ(RunProcess({"mcopy", "-i", image, take, "::TAKE001.WAV"}).exitCode, 0);
    }

    LoopDevice loop(image);
    if (!loop.IsAttached())
        GTEST_SKIP() << loop.Reason();
    const std::string mountPoint = Folder() + "/mnt";
    Mount mount(loop.Device(), bFat ? "vfat" : "ext2", mountPoint);
    if (!mount.IsMounted())
        GTEST_SKIP() << mount.Reason();
    const std::string onCard = mountPoint + "/takes";
    ASSERT_TRUE(fs::create_directory(onCard));
    // The card as its readers see it holds the new folder too.
    const int nMounted = ::open(onCard.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(nMounted, 0);
    EXPECT_EQ(::syncfs(nMounted), 0);
    ::close(nMounted);

    const std::vector<DeviceRow> rows = {
        {"the device, a folder in its mount", true, true},
        {"the image, a folder in its device's mount", false, true},
        {"the device, a folder elsewhere", true, false},
        {"the image, a folder elsewhere", false, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeviceRow& row = rows[i];
        const std::string card = row.bDevice ? loop.Device() : image;
        const std::string dir = row.bInMount ? onCard : Folder() + "/out/" + std::to_string(i);
        fs::create_directories(dir);
        const std::uint64_t nReadsBefore = loop.ReadsDone();
        const ProcessResult run = RunCli({"--card", card, "--out-dir", dir});
        const std::string refusal = "quorvane-cli: The folder " + dir + " lies on the card " +
                                    card +
                                    ": nothing may be written to a card that is rescued. Choose "
                                    "a folder on another disk.\n";
        if (row.bInMount) {
            EXPECT_EQ(run.exitCode, 2) << row.name << ": " << run.Describe() << run.err;
            EXPECT_EQ(run.err, refusal) << row.name;
            EXPECT_EQ(run.out, "") << row.name;
            EXPECT_EQ(loop.ReadsDone(), nReadsBefore) << row.name << ": the card was read";
            EXPECT_TRUE(fs::is_empty(dir)) << row.name;
            continue;
        }
        EXPECT_NE(run.exitCode, 2) << row.name << ": " << run.Describe() << run.err;
        EXPECT_EQ(run.err.find(" lies on the card "), std::string::npos) << row.name << run.err;
        if (bFat) {
            EXPECT_EQ(run.exitCode, 0) << row.name << ": " << run.err;
            EXPECT_TRUE(fs::exists(dir + "/TAKE001.WAV")) << row.name;
        }
    }
}

// A file system mounted from the image by a FUSE program, which reads the image itself:
// the mount names the image as its source (a space in it escaped), and a folder in it is
// refused.
TEST_F(CliTest, AFolderInAFileSystemMountedFromTheImageIsRefused) {
    const std::string image = Folder() + "/src/my card.img";
    WriteFile(image, std::string(1 << 20, '\0'));
    std::string reason;
    const std::string mirrored = MountWithFaults("my card.img", {"-o", "fsname=" + image}, &reason);
    if (mirrored.empty())
        GTEST_SKIP() << reason;
    const std::string dir = fs::path(mirrored).parent_path().string();

    const ProcessResult run = RunCli({"--card", image, "--out-dir", dir});

    EXPECT_EQ(run.exitCode, 2) << run.Describe() << run.err;
    EXPECT_EQ(run.err, "quorvane-cli: The folder " + dir + " lies on the card " + image +
                           ": nothing may be written to a card that is rescued. Choose a folder "
                           "on another disk.\n");
    EXPECT_EQ(run.out, "");
}

// A file system a program serves from the image, naming something else as its source (as
// a FUSE FAT driver does): the program holds the image open, and a folder in what it serves
// is refused as lying on the card. The folding mount stands in for it, the image held open
// by a process of its own.
TEST_F(CliTest, AFolderServedByAProgramThatHoldsTheImageOpenIsRefused) {
    const std::string image = Folder() + "/src/card.img";
    WriteFile(image, std::string(1 << 20, '\0'));
    fs::create_directories(Folder() + "/served");
    FailingMount served(Folder() + "/served", FailingMount::FoldCase{});
    if (!served.IsMounted())
        GTEST_SKIP() << served.Reason();
    const std::string refusal = "quorvane-cli: The folder " + served.MountPoint() +
                                " lies on the card " + image +
                                ": nothing may be written to a card that is rescued. Choose a "
                                "folder on another disk.\n";

    // Not held open: the folder is taken (no take is found on a card of zeros).
    const ProcessResult taken = RunCli({"--card", image, "--out-dir", served.MountPoint()});
    EXPECT_NE(taken.exitCode, 2) << taken.Describe() << taken.err;

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(image.c_str(), O_RDONLY);
        const char byte = fd >= 0 ? 'y' : 'n';
        if (::write(ready[1], &byte, 1) == 1 && fd >= 0)
            ::pause();
        ::_exit(1);
    }
    ASSERT_GT(holder, 0);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');
    const ProcessResult run = RunCli({"--card", image, "--out-dir", served.MountPoint()});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    EXPECT_EQ(run.exitCode, 2) << run.Describe() << run.err;
    EXPECT_EQ(run.err, refusal);
    EXPECT_EQ(run.out, "");
}

enum class CardNamed { Disk, Image, FirstPartition, InnerImage };
enum class FolderOn { FirstPartition, SecondPartition, InnerImage, Elsewhere };

struct PartitionRow {
    const char* name;
    CardNamed card;
    FolderOn dir;
    const char* lies; // how the refusal says where the folder lies, or null: taken
};

// A card image with two partitions, attached with them to a loop device and each mounted,
// and an image in the second partition on a loop device of its own, mounted too: a folder on
// any of them lies on the card where the disk is named, and on the same card where the
// first partition is; the image in the second partition is a card of its own, not its disk.
TEST_F(CliTest, AFolderOnAPartitionOfTheCardsDiskIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root";
    if (!KernelMounts("ext2") || !ProgramExists("mkfs.ext2"))
        GTEST_SKIP() << "this kernel does not mount ext2";
    const std::string image = Folder() + "/src/card.img";
    WritePartitionedImage(image, 24, {{1, 8}, {10, 12}});
    LoopDevice disk(image, 2);
    if (!disk.IsAttached())
        GTEST_SKIP() << disk.Reason();
    for (int i = 1; i <= 2; ++i) {
        const ProcessResult made = RunProcess({"mkfs.ext2", "-q", "-F", disk.Partition(i)});
        ASSERT_EQ(made.exitCode, 0) << made.Describe() << made.err;
    }
    Mount first(disk.Partition(1), "ext2", Folder() + "/mnt/1");
    if (!first.IsMounted())
        GTEST_SKIP() << first.Reason();
    Mount second(disk.Partition(2), "ext2", Folder() + "/mnt/2");
    ASSERT_TRUE(second.IsMounted()) << second.Reason();
    const std::string innerImage = Folder() + "/mnt/2/inner.img";
    WriteFile(innerImage, "");
    fs::resize_file(innerImage, 4 << 20);
    const ProcessResult made = RunProcess({"mkfs.ext2", "-q", "-F", innerImage});
    ASSERT_EQ(made.exitCode, 0) << made.Describe() << made.err;
    LoopDevice inner(innerImage);
    ASSERT_TRUE(inner.IsAttached()) << inner.Reason();
    Mount innerMount(inner.Device(), "ext2", Folder() + "/mnt/inner");
    ASSERT_TRUE(innerMount.IsMounted()) << innerMount.Reason();
    for (const char* folder : {"/mnt/1/takes", "/mnt/2/takes", "/mnt/inner/takes"})
        ASSERT_TRUE(fs::create_directory(Folder() + folder)) << folder;
    ::sync();

    const std::vector<PartitionRow> rows = {
        {"the disk, a folder on its first partition", CardNamed::Disk, FolderOn::FirstPartition,
         "on the card"},
        {"the disk, a folder in an image on its second partition", CardNamed::Disk,
         FolderOn::InnerImage, "on the card"},
        {"the image, a folder on its loop device's first partition", CardNamed::Image,
         FolderOn::FirstPartition, "on the card"},
        {"the first partition, a folder on it", CardNamed::FirstPartition, FolderOn::FirstPartition,
         "on the card"},
        {"the first partition, a folder on the second", CardNamed::FirstPartition,
         FolderOn::SecondPartition, "on the same card as"},
        {"the first partition, a folder in an image on the second", CardNamed::FirstPartition,
         FolderOn::InnerImage, "on the same card as"},
        {"the first partition, a folder elsewhere", CardNamed::FirstPartition, FolderOn::Elsewhere,
         nullptr},
        {"the image on the second partition, a folder on the first", CardNamed::InnerImage,
         FolderOn::FirstPartition, nullptr},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PartitionRow& row = rows[i];
        const std::string card = row.card == CardNamed::Disk             ? disk.Device()
                                 : row.card == CardNamed::Image          ? image
                                 : row.card == CardNamed::FirstPartition ? disk.Partition(1)
                                                                         : innerImage;
        const std::string dir = row.dir == FolderOn::FirstPartition    ? Folder() + "/mnt/1/takes"
                                : row.dir == FolderOn::SecondPartition ? Folder() + "/mnt/2/takes"
                                : row.dir == FolderOn::InnerImage
                                    ? Folder() + "/mnt/inner/takes"
                                    : Folder() + "/out/" + std::to_string(i);
        fs::create_directories(dir);
        const std::uint64_t nReadsBefore = disk.ReadsDone();
        const ProcessResult run = RunCli({"--card", card, "--out-dir", dir});
        if (row.lies == nullptr) {
            EXPECT_NE(run.exitCode, 2) << row.name << ": " << run.Describe() << run.err;
            EXPECT_EQ(run.err.find(" lies on the "), std::string::npos) << row.name << run.err;
            continue;
        }
        EXPECT_EQ(run.exitCode, 2) << row.name << ": " << run.Describe() << run.err;
        EXPECT_EQ(run.err, "quorvane-cli: The folder " + dir + " lies " + row.lies + " " + card +
                               ": nothing may be written to a card that is rescued. Choose a "
                               "folder on another disk.\n")
            << row.name;
        EXPECT_EQ(run.out, "") << row.name;
        EXPECT_EQ(disk.ReadsDone(), nReadsBefore) << row.name << ": the card was read";
        EXPECT_TRUE(fs::is_empty(dir)) << row.name;
    }
}

// A card device with a bad sector (a loop device over a failing mount's image: the kernel's
// block layer between, which fails a read of the sector whole) costs its take the frames
// that touch the sector and no more: the take's rescue reads the device's own sectors past
// its page cache. The first pass's read that failed whole loses its first sector until the
// retry reads it back.
TEST_F(CliTest, ABadSectorOfACardDeviceCostsItsTakeTheFramesThatTouchIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    if (!ProgramExists("mkfs.vfat") || !ProgramExists("mcopy"))
        GTEST_SKIP() << "mkfs.vfat or mcopy is missing (dosfstools, mtools)";
    const WavFormat format{1, 2, 48000, 24}; // frames of 6 bytes, which 512 does not divide
    const std::string audio = AudioBytes(6 * 48000 * 5);
    const std::string image = Folder() + "/src/card.img";
    WriteFile(image, "");
    fs::resize_file(image, 40 << 20);
    ASSERT_EQ(RunProcess({"mkfs.vfat", "-F", "32", "-s", "1", image}).exitCode, 0);
    const std::string take = Folder() + "/src/take.wav";
    WriteFile(take, BuildWav(format, audio));
    ASSERT_EQ(RunProcess({"mcopy", "-i", image, take, "::TAKE001.WAV"}).exitCode, 0);
    const std::uint64_t start = ReadFile(image).find("RIFF");
    ASSERT_EQ(start % 512, 0u);
    // A sector half-way through a 4096-byte piece of the take.
    const std::uint64_t badInTake = 171 * 4096 + 2048, bad = start + badInTake;
    std::string reason;
    const std::string mounted = MountWithFaults(
        "card.img", {"--bad=" + std::to_string(bad) + "-" + std::to_string(bad + 512)}, &reason);
    if (mounted.empty())
        GTEST_SKIP() << "no failing mount: " << reason;
    LoopDevice loop(mounted);
    if (!loop.IsAttached())
        GTEST_SKIP() << loop.Reason();

    const ProcessResult run = RunCli(
        {"--card", loop.Device(), "--out-dir", Folder() + "/out", "--retries", "1", "--json"});

    EXPECT_EQ(run.exitCode, 3) << run.Describe() << run.err << run.out;
    const nlohmann::json line = nlohmann::json::parse(Lines(run.out).at(0), nullptr, false);
    ASSERT_EQ(line["lost"].size(), 1u) << run.out;
    const nlohmann::json& lost = line["lost"][0];
    const std::uint64_t first = (badInTake - 44) / 6, end = (badInTake + 512 - 44 + 5) / 6;
    EXPECT_EQ(lost["start_byte"], badInTake);
    EXPECT_EQ(lost["bytes"], 512);
    EXPECT_EQ(lost["start_frame"], first);
    EXPECT_EQ(lost["frames"], end - first);
    EXPECT_EQ(lost["card_extents"], nlohmann::json::parse("[[" + std::to_string(bad) + ",512]]"));
    const std::string rescued = ReadFile(Folder() + "/out/TAKE001.WAV");
    ASSERT_GE(rescued.size(), 44 + audio.size());
    for (std::uint64_t f = 0; f < audio.size() / 6; ++f) {
        const bool bLost = f >= first && f < end;
        if (rescued.compare(44 + f * 6, 6, bLost ? std::string(6, '\0') : audio.substr(f * 6, 6)) !=
            0) {
            ADD_FAILURE() << "frame " << f << (bLost ? " is not silence" : " is not the take's");
            break;
        }
    }
}
