// quorvane-cli --card and the card's mounts: a card image attached to a loop device and
// mounted, so that a folder in the mount lies on the card whether the device or the image
// is named (it needs root, loop devices and a kernel that mounts the card; where any of them
// is missing, a container say, the test is skipped, and whatever it set up is always
// undone); and a FUSE file system that names the image as its source, as one made from an
// image with no loop device between does.
#include "CliTest.h"
#include "WavBuilder.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A file shown as a block device by a free loop device, for as long as this lives.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& file) {
        if (!ProgramExists("losetup")) {
            m_reason = "losetup is missing";
            return;
        }
        const ProcessResult attached = RunProcess({"losetup", "--find", "--show", file});
        if (attached.exitCode == 0)
            m_device = Trimmed(attached.out);
        else
            m_reason = "no loop device: " + Trimmed(attached.err);
    }
    ~LoopDevice() {
        if (!m_device.empty())
            RunProcess({"losetup", "--detach", m_device});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool IsAttached() const { return !m_device.empty(); }
    const std::string& Device() const { return m_device; }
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
