// Faults that come from the operating system itself: a full disk, a folder that can't be
// written, a source that is no plain file or that changes under the run, a source too
// large for 32-bit sizes. quorvane-cli runs for real where the fault is the kernel's.
#include "CPosixFileSystem.h"
#include "CRepairRun.h"
#include "CScopedFileSystem.h"
#include "FailingMount.h"
#include "RecordingView.h"
#include "SeparatorScope.h"
#include "Subprocess.h"
#include "WavFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const Lines kNoErrors = {"No errors detected in audio data."};

// A 16-bit stereo file with a LIST chunk before its audio.
Bytes SourceWav(std::size_t frames) {
    return WavBuilder()
        .Fmt()
        .Chunk("LIST", AudioPattern(12, 5))
        .Data(AudioPattern(frames * 4))
        .Build();
}

struct CliRun {
    ProcessResult process;
    nlohmann::json log; // the --json object; null when standard output held none
};

class OsFaultTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        fs::create_directories(m_dir.Path() / "out");
    }
    // Every fault leaves the source as it was.
    void TearDown() override {
        for (const auto& [path, bytes] : m_watched)
            EXPECT_EQ(ReadBytes(path), bytes) << path << " changed";
    }

    std::string Source(const std::string& name, const Bytes& bytes) {
        const std::string path = m_dir / name;
        WriteBytes(path, bytes);
        m_watched[path] = bytes;
        return path;
    }

    /// Runs quorvane-cli --json with args behind the given command prefix (a shell line
    /// that execs "$@", for one).
    CliRun RunCli(const Lines& args, const Lines& prefix = {},
                  const std::string& cli = QUORVANE_CLI) {
        Lines argv = prefix;
        argv.push_back(cli);
        argv.push_back("--json");
        argv.insert(argv.end(), args.begin(), args.end());
        CliRun run;
        run.process = RunProcess(argv, {"LC_ALL=C"}, 60);
        run.log = nlohmann::json::parse(run.process.out, nullptr, false);
        if (run.log.is_discarded())
            run.log = nullptr;
        return run;
    }

    Lines OutFolder() const {
        Lines names;
        for (const auto& entry : fs::directory_iterator(m_dir.Path() / "out"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
    std::map<std::string, Bytes> m_watched;
};

// The lines of a list in the --json object.
Lines List(const CliRun& run, const char* key) {
    if (run.log.is_null() || !run.log.contains(key))
        return {"<no " + std::string(key) + " in the output>"};
    return run.log[key].get<Lines>();
}

std::string LastDetail(const CliRun& run) {
    const Lines details = List(run, "details");
    return details.empty() ? "" : details.back();
}

TEST_F(OsFaultTest, DiskFullWhileWritingKeepsTheOldDestination) {
    // RLIMIT_FSIZE stands for the full disk: with SIGXFSZ ignored, write(2) gives EFBIG.
    const std::string src = Source("src.wav", SourceWav(50000));
    const std::string dest = m_dir / "out/new.wav";
    const Bytes old = {'o', 'l', 'd'};
    WriteBytes(dest, old);
    // A deep run writes the new file its own way, and ends the same.
    for (const Lines& mode : {Lines{}, Lines{"--deep"}}) {
        SCOPED_TRACE(mode.empty() ? "default run" : "deep run");
        Lines args = mode;
        args.insert(args.end(), {src, dest});
        const CliRun run =
            RunCli(args, {"sh", "-c", "trap '' XFSZ; exec prlimit --fsize=65536 \"$@\"", "sh"});
        ASSERT_FALSE(run.process.timedOut);
        EXPECT_EQ(run.process.exitCode, 1) << run.process.Describe() << run.process.err;
        // The deep run's line names the cause; the default run's stays a number, its cause
        // said by the message after the lists.
        EXPECT_EQ(List(run, "results"),
                  (Lines{"No errors detected in audio data.",
                         mode.empty() ? "File Error number: 13"
                                      : "File Error number: 13 (File too large)"}));
        EXPECT_EQ(LastDetail(run), "Problem encountered creating new file.");
        EXPECT_EQ(ReadBytes(dest), old) << "the file that was there keeps its content";
        EXPECT_EQ(OutFolder(), Lines{"new.wav"}) << "no partial file left";
    }
}

// A 64 KiB tmpfs at path for one test, unmounted at its end.
struct SmallTmpfs {
    explicit SmallTmpfs(const fs::path& where) : path(where.string()) {
        fs::create_directory(where);
        const ProcessResult mount =
            RunProcess({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", path});
        mounted = mount.exitCode == 0;
        why = mount.err;
    }
    ~SmallTmpfs() {
        if (mounted)
            RunProcess({"umount", path});
    }
    /// The names in the tmpfs.
    Lines Names() const {
        Lines names;
        for (const auto& entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::string path;
    bool mounted = false;
    std::string why;
};

TEST_F(OsFaultTest, FullTmpfsWhileWritingLeavesNoPartialFile) {
    const std::string src = Source("src.wav", SourceWav(50000));
    const fs::path small = m_dir.Path() / "small";
    const SmallTmpfs tmpfs(small);
    if (!tmpfs.mounted)
        GTEST_SKIP() << "can't mount a small tmpfs here: " << tmpfs.why;
    const Bytes old = {'o', 'l', 'd'};
    WriteBytes(small / "new.wav", old);
    const CliRun run = RunCli({src, (small / "new.wav").string()});
    EXPECT_EQ(ReadBytes(small / "new.wav"), old) << "the file that was there keeps its content";
    EXPECT_EQ(run.process.exitCode, 1) << run.process.Describe() << run.process.err;
    EXPECT_EQ(List(run, "results"),
              (Lines{"No errors detected in audio data.", "File Error number: 13"}));
    EXPECT_EQ(LastDetail(run), "Problem encountered creating new file.");
    EXPECT_EQ(List(run, "messages"), Lines{"The new file " + (small / "new.wav").string() +
                                           " could not be written: No space left on device."});
    EXPECT_EQ(tmpfs.Names(), Lines{"new.wav"}) << "no partial file left";
}

TEST_F(OsFaultTest, AMapfileThatFailsAtTheEndKeepsTheNewFileAndExitsWithFour) {
    const std::string src = Source("src.wav", SourceWav(50000));
    const fs::path small = m_dir.Path() / "small";
    const SmallTmpfs tmpfs(small);
    if (!tmpfs.mounted)
        GTEST_SKIP() << "can't mount a small tmpfs here: " << tmpfs.why;
    // The folder can be written to when the run starts, but holds no room for the map.
    WriteBytes(small / "filler", Bytes(64 * 1024, 'x'));
    const std::string dest = (m_dir.Path() / "out/new.wav").string();
    const std::string map = (small / "take.map").string();
    const CliRun run = RunCli({"--deep", "--map", map, src, dest});
    EXPECT_EQ(run.process.exitCode, 4) << run.process.Describe() << run.process.err;
    EXPECT_EQ(List(run, "messages"),
              Lines{"The mapfile " + map + " could not be written: No space left on device."});
    EXPECT_EQ(OutFolder(), Lines{"new.wav"}) << "the new file stays";
    EXPECT_EQ(tmpfs.Names(), Lines{"filler"}) << "no partial mapfile";
}

TEST_F(OsFaultTest, AStateThatCantBeKeptWithoutAMapIsAWarningOnly) {
    const std::string src = Source("src.wav", SourceWav(50000));
    const FailingMount mount(src, std::vector<std::string>{"--bad=8192-12288"});
    if (!mount.IsMounted())
        GTEST_SKIP() << "no failing mount: " << mount.Reason();
    const fs::path small = m_dir.Path() / "small";
    const SmallTmpfs tmpfs(small);
    if (!tmpfs.mounted)
        GTEST_SKIP() << "can't mount a small tmpfs here: " << tmpfs.why;
    // The new file goes through a link into out/; the state beside the link finds no room.
    WriteBytes(small / "filler", Bytes(64 * 1024, 'x'));
    WriteBytes(m_dir.Path() / "out/new.wav", Bytes{'o', 'l', 'd'});
    fs::create_symlink(m_dir.Path() / "out/new.wav", small / "new.wav");
    const CliRun run =
        RunCli({"--deep", "--retries", "0", mount.PathOf("src.wav"), (small / "new.wav").string()});
    EXPECT_EQ(run.process.exitCode, 3) << run.process.Describe() << run.process.err;
    EXPECT_EQ(List(run, "messages"),
              Lines{"The state of this rescue could not be kept in " +
                    (small / ".new.wav.quorvane-map").string() +
                    " (No space left on device): the same command would read everything again."});
    Lines names = tmpfs.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Lines{"filler", "new.wav"})) << "no partial state";
}

TEST_F(OsFaultTest, ReadOnlyDestinationFolderIsReportedAndLeftEmpty) {
    const std::string src = Source("src.wav", SourceWav(1000));
    const fs::path out = m_dir.Path() / "out";
    fs::permissions(m_dir.Path(), fs::perms(0755));
    fs::permissions(out, fs::perms(0555));
    Lines prefix;
    if (::geteuid() == 0) {
        // Root writes anywhere: the run goes as nobody, for whom the folder is read-only.
        if (!ProgramExists("setpriv"))
            GTEST_SKIP() << "running as root without setpriv to drop privileges";
        ::chmod(src.c_str(), 0644);
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    // A copy of the program in the test's folder: nobody may not reach the build folder.
    const fs::path cli = m_dir.Path() / "quorvane-cli";
    fs::copy_file(QUORVANE_CLI, cli);
    fs::permissions(cli, fs::perms(0755));
    const CliRun run = RunCli({src, (out / "new.wav").string()}, prefix, cli.string());
    fs::permissions(out, fs::perms(0755));
    EXPECT_EQ(run.process.exitCode, 1) << run.process.Describe() << run.process.err;
    EXPECT_EQ(List(run, "messages"),
              Lines{"The new file " + (out / "new.wav").string() +
                    " can't be written: the folder " + out.string() + " may not be written to."});
    EXPECT_EQ(List(run, "results"), Lines{}) << "the source was read";
    EXPECT_EQ(LastDetail(run), "Problem encountered creating new file.");
    EXPECT_TRUE(OutFolder().empty());
}

TEST_F(OsFaultTest, DestinationThatIsAFolderIsRefused) {
    const std::string src = Source("src.wav", SourceWav(1000));
    const fs::path folder = m_dir.Path() / "out/folder.wav";
    fs::create_directory(folder);
    const CliRun run = RunCli({src, folder.string()});
    EXPECT_EQ(run.process.exitCode, 1) << run.process.Describe() << run.process.err;
    EXPECT_EQ(List(run, "messages"),
              Lines{"The new file " + folder.string() + " can't be written: it is a folder."});
    EXPECT_EQ(List(run, "details"), (Lines{"Opening file", std::string(40, '='),
                                           "Problem encountered creating new file."}));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(OutFolder(), Lines{"folder.wav"});
}

// What a source that is no regular file ends with: refused before anything is read.
void ExpectRefusedSource(const CliRun& run, const std::string& src) {
    EXPECT_FALSE(run.process.timedOut) << "the run waited on the source";
    EXPECT_EQ(run.process.exitCode, 1) << run.process.Describe() << run.process.err;
    EXPECT_EQ(List(run, "messages"),
              Lines{"File " + src + " is not a regular file, so it can't be repaired."});
    EXPECT_EQ(List(run, "details"), (Lines{"Opening file", std::string(40, '='),
                                           "Problem encountered creating new file."}));
    EXPECT_TRUE(List(run, "results").empty());
}

TEST_F(OsFaultTest, FifoAndDeviceSourcesAreRefusedWithoutWaiting) {
    const std::string fifo = m_dir / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string dest = m_dir / "out/new.wav";
    ExpectRefusedSource(RunCli({fifo, dest}), fifo);
    ExpectRefusedSource(RunCli({"/dev/zero", dest}), "/dev/zero");
    EXPECT_TRUE(OutFolder().empty());
}

TEST_F(OsFaultTest, SourceOf4GiBIsRefusedBeforeAnythingIsCreated) {
    // Sparse: a header, then a hole up to 4 GiB, costs no disk.
    const std::string src = m_dir / "huge.wav";
    WriteBytes(src, SourceWav(10));
    const Bytes head = ReadBytes(src);
    ASSERT_EQ(::truncate(src.c_str(), 0x100000000LL), 0);
    const CliRun run = RunCli({src, m_dir / "out/new.wav"});
    EXPECT_EQ(run.process.exitCode, 1) << run.process.Describe() << run.process.err;
    EXPECT_EQ(
        List(run, "messages"),
        Lines{"File " + src +
              " is 4 GiB or larger, more than the 32-bit sizes of a WAV file can describe, so it "
              "can't be repaired."});
    EXPECT_EQ(LastDetail(run), "Problem encountered creating new file.");
    EXPECT_TRUE(OutFolder().empty());
    EXPECT_EQ(fs::file_size(src), 0x100000000ULL);
    Bytes now(head.size());
    std::ifstream in(src, std::ios::binary);
    in.read(reinterpret_cast<char*>(now.data()), std::streamsize(now.size()));
    EXPECT_EQ(now, head) << "the header changed";
    ::unlink(src.c_str());
}

// The real file system, with something done to the source when its handle is closed for
// the nth time: after the scan (1), after the read loop (2).
class CSourceChanger : public CPosixFileSystem {
public:
    CSourceChanger(std::string path, int nthClose, std::function<void()> change)
        : m_path(std::move(path)), m_nthClose(nthClose), m_change(std::move(change)) {}

    int Open(const char* path, int oflags, unsigned mode) override {
        const int handle = CPosixFileSystem::Open(path, oflags, mode);
        if (handle >= 0 && m_path == path)
            m_sourceHandles.push_back(handle);
        return handle;
    }
    int Close(int handle) override {
        const int rc = CPosixFileSystem::Close(handle);
        auto it = std::find(m_sourceHandles.begin(), m_sourceHandles.end(), handle);
        if (it != m_sourceHandles.end()) {
            m_sourceHandles.erase(it);
            if (++m_closes == m_nthClose)
                m_change();
        }
        return rc;
    }

private:
    std::string m_path;
    int m_nthClose;
    std::function<void()> m_change;
    std::vector<int> m_sourceHandles;
    int m_closes = 0;
};

class ChangingSourceTest : public OsFaultTest {
protected:
    RepairOutcome Run(const std::string& src, int nthClose, std::function<void()> change) {
        CSourceChanger changer(src, nthClose, std::move(change));
        CScopedFileSystem installed(changer);
        CRepairRun run(m_view, m_wav, m_bReadOk);
        return run.Execute(src.c_str(), m_dest.c_str());
    }

    std::string m_dest = m_dir / "out/new.wav";
    RecordingView m_view;
    CWavFile m_wav;
    BOOL m_bReadOk = TRUE;
    SeparatorScope m_separator{[] { return CString(","); }};
};

// The new file's sizes agree with its length and its audio is what the source holds.
void ExpectHonestFile(const Bytes& file, const Bytes& source, std::size_t audioAt) {
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(GetLE32(file, 4), file.size() - 8);
    EXPECT_EQ(GetLE32(file, 40), file.size() - 44);
    ASSERT_LE(audioAt + file.size() - 44, source.size());
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), source.begin() + long(audioAt)));
}

TEST_F(ChangingSourceTest, SourceThatVanishesAfterTheScanEndsTheRun) {
    const std::string src = m_dir / "src.wav";
    WriteBytes(src, SourceWav(1000));
    const RepairOutcome outcome = Run(src, 1, [&] { ::unlink(src.c_str()); });
    EXPECT_FALSE(outcome.bWritten);
    ASSERT_FALSE(m_view.details.empty());
    EXPECT_EQ(m_view.details.back(), "Problem reopening file");
    EXPECT_TRUE(m_view.results.empty());
    EXPECT_TRUE(m_view.repairEnabled && m_view.quitEnabled);
    EXPECT_TRUE(OutFolder().empty());
}

// The new file was begun before the read; a source that can't be opened again to finish it
// ends the run, and the begun file goes with it at once, not at the next run.
TEST_F(ChangingSourceTest, SourceThatVanishesAfterTheReadLeavesNoTemporaryFile) {
    const std::string src = m_dir / "src.wav";
    WriteBytes(src, SourceWav(1000));
    const RepairOutcome outcome = Run(src, 3, [&] { ::unlink(src.c_str()); });
    m_watched.erase(src);
    EXPECT_FALSE(outcome.bWritten);
    EXPECT_EQ(m_view.results, kNoErrors);
    EXPECT_EQ(m_view.messages, Lines{}) << "a source gone is told by the last detail";
    EXPECT_EQ(m_view.details.back(), "Problem encountered creating new file.");
    EXPECT_TRUE(OutFolder().empty()) << OutFolder().front();
}

TEST_F(ChangingSourceTest, SourceReplacedAfterTheScanIsReadAsItNowIs) {
    const std::string src = m_dir / "src.wav";
    WriteBytes(src, SourceWav(1000));
    const Bytes shorter = SourceWav(300); // same layout, less audio
    const RepairOutcome outcome = Run(src, 1, [&] {
        WriteBytes(m_dir / "other.wav", shorter);
        fs::rename(m_dir / "other.wav", src);
    });
    m_watched[src] = shorter;
    EXPECT_TRUE(outcome.bWritten);
    EXPECT_EQ(m_view.results, kNoErrors);
    EXPECT_EQ(m_view.messages, Lines{});
    const Bytes file = ReadBytes(m_dest);
    EXPECT_EQ(file.size(), 44u + 300 * 4);
    ExpectHonestFile(file, shorter, 64);
}

// The audio goes into the new file as it is read: a source cut before the read gives a
// shorter file, one cut after it keeps everything that was read; both headers are true.
TEST_F(ChangingSourceTest, SourceThatShrinksGivesAnHonestFile) {
    const std::string src = m_dir / "src.wav";
    const Bytes full = SourceWav(1000);
    const std::size_t cut = 64 + 250 * 4 + 3; // mid-frame
    const struct {
        const char* name;
        int nthClose; // the scan closes first, then the header copy, then the read loop
        std::size_t frames;
    } cases[] = {{"before the read", 2, 250}, {"after the read", 3, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(src, full);
        const RepairOutcome outcome =
            Run(src, c.nthClose, [&] { ASSERT_EQ(::truncate(src.c_str(), long(cut)), 0); });
        m_watched[src] = Bytes(full.begin(), full.begin() + long(cut));
        EXPECT_TRUE(outcome.bWritten);
        EXPECT_EQ(m_view.results, kNoErrors) << "every read of the loop passed";
        EXPECT_EQ(m_view.messages, Lines{});
        const Bytes file = ReadBytes(m_dest);
        EXPECT_EQ(file.size(), 44u + c.frames * 4);
        ExpectHonestFile(file, full, 64);
    }
}

} // namespace
