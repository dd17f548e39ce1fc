// quorvane-cli --card on a card this user may not open: the system's disk service (a
// UDisks2 stand-in on a bus of the test's own) opens it and hands over a descriptor, which
// the card's scan and every take's run read; the takes are those of a run on the image.
// A file of mode 000 stands for the device node (for root, with its override of file modes
// dropped from the run). The service's refusals, and a bus without it, end the run before
// anything is written, with a plain line that says what to do. --card-fd names a card
// already open, whose identity its name must bear out.
#include "CardImage.h"
#include "CliTest.h"
#include "UDisksMock.h"
#include "WavBuilder.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const WavFormat kStereo{1, 2, 48000, 16};
const WavFormat kMono{1, 1, 48000, 16};

// The names and bytes of the files in folder.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
}

class CardThroughUDisksTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        for (const char* tool : {"mkfs.vfat", "mcopy", "mdel"}) {
            if (!ProgramExists(tool))
                GTEST_SKIP() << tool << " is missing (dosfstools, mtools)";
        }
        if (UDisksMock::OverridesFileModes() && !ProgramExists("setpriv"))
            GTEST_SKIP() << "setpriv is missing (util-linux): root can't be kept from a file";
        // Three takes, each rescued by a run of its own: two listed, one deleted.
        CardImage card(CardPath(), 8, 1, 16);
        const std::string audio = AudioBytes(1 << 20);
        card.Copy("TAKE001.WAV", BuildWav(kStereo, audio.substr(0, 40000 * 4)));
        card.Copy("TAKE002.WAV", BuildWav(kMono, audio.substr(7, 30001 * 2)));
        card.Copy("TAKE003.WAV", BuildWav(kStereo, audio.substr(99, 12000 * 4)));
        card.Delete("TAKE002.WAV");
        card.Save();
        fs::create_directories(Folder() + "/by-path");
        // The run may be another user's (root without its override): it writes here.
        fs::permissions(Folder() + "/out", fs::perms::all);
        fs::permissions(Folder(), fs::perms::all);
    }
    std::string CardPath() const { return Folder() + "/src/card.img"; }
    UDisksMock::Options WithCard() const {
        UDisksMock::Options options;
        options.cards.push_back(
            {"sdx", CardPath(), CardPath(), fs::file_size(CardPath()), "Mock Reader", "usb", {}});
        return options;
    }
    /// The card as a device this user may not open, until the test ends.
    void MakeUnreadable() {
        ASSERT_EQ(::chmod(CardPath().c_str(), 0), 0);
        m_bUnreadable = true;
    }
    void TearDown() override {
        if (m_bUnreadable)
            ::chmod(CardPath().c_str(), 0644);
        CliTest::TearDown();
    }
    /// quorvane-cli as a user who may open no file of mode 000: root without its override.
    ProcessResult RunWithoutOverride(std::vector<std::string> args) {
        if (UDisksMock::OverridesFileModes()) {
            args.insert(args.begin(), {"setpriv", "--bounding-set",
                                       "-dac_override,-dac_read_search", "--", QUORVANE_CLI});
            return RunProcess(args, {"LC_ALL=C"}, 300);
        }
        return RunCli(args);
    }

private:
    bool m_bUnreadable = false;
};

// The takes written through the service's descriptor are those of a run on the image,
// byte for byte, with the same table.
TEST_F(CardThroughUDisksTest, ACardThisUserMayNotOpenIsReadThroughTheDiskService) {
    const ProcessResult byPath = RunCli({"--card", CardPath(), "--out-dir", Folder() + "/by-path"});
    ASSERT_EQ(byPath.exitCode, 0) << byPath.Describe();
    UDisksMock mock(WithCard());
    if (!mock.SkipReason().empty())
        GTEST_SKIP() << "no mock of the disk service: " << mock.SkipReason();
    MakeUnreadable();
    const ProcessResult byService =
        RunWithoutOverride({"--card", CardPath(), "--out-dir", Folder() + "/out"});
    ASSERT_EQ(byService.exitCode, 0) << byService.Describe();
    const std::map<std::string, std::string> takes = FilesIn(Folder() + "/out");
    EXPECT_EQ(takes.size(), 3u);
    EXPECT_EQ(takes, FilesIn(Folder() + "/by-path"));
    const auto table = [this](const std::string& out) {
        const std::string folder = Folder();
        std::string text = out.substr(out.find("Take         Found"));
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
            text.erase(at, folder.size());
        return text;
    };
    EXPECT_EQ(table(byService.out), table(byPath.out));
    // The scan and the three takes' runs read the one descriptor, and the runs' direct
    // reads the one for them.
    EXPECT_EQ(mock.OpenFlags(), "0," + std::to_string(O_DIRECT));
}

// Each way the service fails to open the card ends the run with one line that says why
// and what to do, and nothing is written.
TEST_F(CardThroughUDisksTest, WhereTheDiskServiceCantOpenTheCardTheRunSaysWhatToDo) {
    struct Case {
        std::string name;
        std::string refuse;
        bool bService;
        bool bKnown;
        std::string says;
    };
    const std::string cant = "quorvane-cli: The card " + CardPath() +
                             " can't be read: this user may not open it (Permission denied)";
    const std::string instead =
        " Or make an image of the card as root (dd or ddrescue) and rescue the image.\n";
    const std::vector<Case> cases = {
        {"polkit did not allow it", "org.freedesktop.UDisks2.Error.NotAuthorized", true, true,
         cant +
             ", and the disk service (UDisks2) was not allowed to open it for you (Not "
             "authorized to perform operation). Ask whoever looks after this computer to let "
             "you read removable media, or rescue it as root (sudo)." +
             instead},
        {"no agent to ask for the password", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
         true, true,
         cant +
             ", and the disk service (UDisks2) opens it only once a password is given, which "
             "nothing here asked for (no polkit agent in this session). Rescue it in the "
             "desktop's session, where the password is asked for, or as root (sudo)." +
             instead},
        {"the password was not given", "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", true,
         true,
         "quorvane-cli: The card " + CardPath() +
             " was not opened: the password it needs was not given. Start again and give it.\n"},
        {"no disk service on the bus", "", false, true,
         cant +
             ", and the disk service that opens cards for users (UDisks2) is not running. "
             "Install or start udisks2, or rescue it as root (sudo)." +
             instead},
        {"an image, which the service knows no disk of", "", true, false,
         "quorvane-cli: The image " + CardPath() +
             " can't be read: this user may not open it (Permission denied). Let this user read "
             "it (chmod, or ask its owner), or rescue it as root (sudo).\n"},
    };
    MakeUnreadable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UDisksMock::Options options = c.bKnown ? WithCard() : UDisksMock::Options();
        options.refuse = c.refuse;
        options.bService = c.bService;
        // The image is opened by the mock before it is made unreadable.
        ::chmod(CardPath().c_str(), 0644);
        UDisksMock mock(options);
        ::chmod(CardPath().c_str(), 0);
        if (!mock.SkipReason().empty())
            GTEST_SKIP() << "no mock of the disk service: " << mock.SkipReason();
        const ProcessResult run =
            RunWithoutOverride({"--card", CardPath(), "--out-dir", Folder() + "/out"});
        EXPECT_EQ(run.exitCode, 1) << run.Describe();
        EXPECT_EQ(run.err, c.says);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_empty(Folder() + "/out"));
    }
}

// --card-fd: the card read through a descriptor the run inherits; a name that shows
// another file than the descriptor is refused before anything is read.
TEST_F(CardThroughUDisksTest, ACardHandedOpenIsReadOnlyWhereItsNameIsIt) {
    const ProcessResult byPath = RunCli({"--card", CardPath(), "--out-dir", Folder() + "/by-path"});
    ASSERT_EQ(byPath.exitCode, 0) << byPath.Describe();
    const std::string other = WriteSource("other.img", std::string(4096, '\0'));
    const auto run = [this](const std::string& opened) {
        return RunProcess({"sh", "-c",
                           "exec \"$0\" --card \"$1\" --card-fd 3 --out-dir \"$2\" 3<\"$3\"",
                           QUORVANE_CLI, CardPath(), Folder() + "/out", opened},
                          {"LC_ALL=C"}, 300);
    };
    const ProcessResult handed = run(CardPath());
    ASSERT_EQ(handed.exitCode, 0) << handed.Describe();
    EXPECT_EQ(FilesIn(Folder() + "/out"), FilesIn(Folder() + "/by-path"));
    fs::remove_all(Folder() + "/out");
    fs::create_directories(Folder() + "/out");
    const ProcessResult wrong = run(other);
    EXPECT_EQ(wrong.exitCode, 2) << wrong.Describe();
    EXPECT_EQ(wrong.err, "quorvane-cli: The card " + CardPath() +
                             " is not the one open as descriptor 3: it was taken out or "
                             "replaced.\n");
    EXPECT_TRUE(fs::is_empty(Folder() + "/out"));
}

} // namespace
