// quorvane-cli --out-dir DIR SOURCE...: the batch refused before anything is read, a mixed
// batch against single runs of the same files (logs, new files, table, JSON lines, exit
// status), the overall bar, and a batch interrupted while a rescue is under way.
#include "CliTest.h"
#include "ExpectedLog.h"
#include "WavBuilder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Where the audio starts in a file from BuildWav without extra chunks: 12 bytes up to "WAVE", 24
// for the "fmt " chunk and 8 for the data chunk's id and size.
constexpr std::uint64_t kDataOffset = 44;

/// The new file of a single run of source, made in a folder of its own; with its log.
struct SingleRun {
    ProcessResult run;
    // The path the run was asked to write. A run that writes nothing, as for notes.txt, leaves no
    // file there.
    std::string newFile;
};

/// Each "File k of n: SOURCE -> DEST" heading of a batch's log, with the lines under it.
std::map<std::string, std::vector<std::string>> LogsBySource(const std::string& out) {
    std::map<std::string, std::vector<std::string>> logs;
    // The first group is greedy, so a heading is split at its last " -> ".
    const std::regex heading(R"(File [0-9]+ of [0-9]+: (.*) -> .*)");
    // Points into the map while more entries are added, which is sound because inserting into a
    // std::map does not move the others. While it is null, before the first heading, lines are
    // dropped.
    std::vector<std::string>* current = nullptr;
    for (const std::string& line : Lines(out)) {
        std::smatch match;
        if (std::regex_match(line, match, heading)) {
            current = &logs[match[1].str()];
            continue;
        }
        // The table's heading starts with "File " too, but has no "k of n" for the regex to match.
        // Without this stop the table would be added to the last file's log.
        if (line.starts_with("File ") && line.find("Frames rescued") != std::string::npos)
            break; // the end table
        if (current)
            current->push_back(line);
    }
    // A blank line parts one file's log from the next.
    for (auto& [source, lines] : logs) {
        // Takes off one blank line at most, so that a log can be compared line by line with the
        // output of a single run.
        if (!lines.empty() && lines.back().empty())
            lines.pop_back();
    }
    return logs;
}

/// The lines of the end table, from its heading on.
std::vector<std::string> EndTable(const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Finds the heading by the same two marks as LogsBySource. The result runs to the end of
        // the output, so a test that compares it also sees any line after the totals; it is empty
        // if there is no table.
        if (lines[i].starts_with("File ") && lines[i].find("Frames rescued") != std::string::npos)
            return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
    }
    return {};
}

} // namespace

// Adds to CliTest the batch's folder and the single run that a batch is measured against.
class Batch : public CliTest {
protected:
    std::string OutFolder() const { return Folder() + "/out"; }

    /// A single run of source into single/, the way a user would rescue one file.
    SingleRun RunSingle(const std::string& source, const std::vector<std::string>& options) {
        // A folder apart from out/, so that single runs do not add to what the batch's folder is
        // checked for. It may exist already, and a second run of the same source writes to the
        // same path.
        fs::create_directories(Folder() + "/single");
        SingleRun single;
        single.newFile = Folder() + "/single/" + fs::path(source).filename().string();
        std::vector<std::string> args = options;
        args.insert(args.end(), {source, single.newFile});
        single.run = RunCli(args);
        return single;
    }
};

struct RefusalCase {
    const char* name;
    std::vector<std::string> args; // "OUT" and "SRC/name" stand for the fixture's folders
    const char* says;              // a part of what standard error must hold
};

// Runs a refused command line and checks that it leaves the folders as they were.
class BatchRefused : public Batch, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BatchRefused, BeforeAnythingIsWritten) {
    const RefusalCase& c = GetParam();
    WriteSource("a.wav", BuildWav(kFormat, kAudio));
    WriteSource("b.wav", BuildWav(kFormat, kAudio));
    // Must exist before a source is written into it. It gets one file, which the count at the end
    // of the test relies on.
    fs::create_directory(Folder() + "/src/sub");
    WriteSource("sub/a.wav", BuildWav(kFormat, kAudio));
    // out/b.wav names a source through a link: a rescue of another b.wav would replace it.
    fs::create_symlink(Folder() + "/src/b.wav", Folder() + "/out/b.wav");
    std::vector<std::string> args;
    // Puts the fixture's folders in place of the first three letters: "SRC/sub/a.wav" becomes the
    // path of src/sub/a.wav, "OUT" the output folder itself. Options and numbers pass unchanged.
    for (const std::string& arg : c.args) {
        if (arg.starts_with("SRC"))
            args.push_back(Folder() + "/src" + arg.substr(3));
        else
            args.push_back(arg.starts_with("OUT") ? OutFolder() + arg.substr(3) : arg);
    }

    const ProcessResult run = RunCli(args);

    // A refusal has a status of its own, 2, apart from the 1 and 3 of batches that ran, and prints
    // nothing on standard output, where logs and the table would go.
    EXPECT_EQ(run.exitCode, 2) << run.Describe() << "\n" << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.says), std::string::npos) << "standard error:\n" << run.err;
    // The link was there before the run, so b.wav alone means that nothing was added. The next
    // check shows that the link was not replaced by a file.
    ExpectOutFolderHolds({"b.wav"});
    EXPECT_TRUE(fs::is_symlink(OutFolder() + "/b.wav"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder() + "/src/sub"), {}), 1)
        << "something was written beside the sources";
}

// The cases cover new files that would collide or replace a source, folders that cannot be used,
// and options that do not go with a batch, or without one.
INSTANTIATE_TEST_SUITE_P(
    Cli, BatchRefused,
    ::testing::Values(
        RefusalCase{"two_sources_with_one_name",
                    {"--out-dir", "OUT", "SRC/a.wav", "SRC/sub/a.wav"},
                    "have the same file name"},
        RefusalCase{"the_same_source_twice",
                    {"--out-dir", "OUT", "SRC/a.wav", "SRC/a.wav"},
                    "have the same file name"},
        RefusalCase{"the_folder_of_the_sources",
                    {"--out-dir", "SRC/sub", "SRC/sub/a.wav"},
                    "would replace the source file"},
        RefusalCase{"a_link_in_the_folder_to_a_source",
                    {"--out-dir", "OUT", "SRC/b.wav", "SRC/a.wav"},
                    "would replace the source file"},
        RefusalCase{
            "a_missing_folder", {"--out-dir", "OUT/missing", "SRC/a.wav"}, "does not exist"},
        RefusalCase{
            "a_file_for_the_folder", {"--out-dir", "SRC/a.wav", "SRC/b.wav"}, "is not a folder"},
        RefusalCase{"no_source", {"--out-dir", "OUT"}, "Usage: quorvane-cli"},
        RefusalCase{"one_mapfile_for_every_file",
                    {"--deep", "--map", "OUT/card.map", "--out-dir", "OUT", "SRC/a.wav"},
                    "--map names one file"},
        RefusalCase{"no_jobs", {"--jobs", "0", "--out-dir", "OUT", "SRC/a.wav"}, "Usage:"},
        RefusalCase{"jobs_without_a_folder", {"--jobs", "2", "SRC/a.wav", "OUT/a.wav"}, "Usage:"}),
    [](const auto& info) { return std::string(info.param.name); });

// clean.wav, a short.wav that ends before its header says, a bad.wav with a bad spot
// behind a failing mount, and notes.txt, which is no WAV file.
class MixedBatch : public Batch {
protected:
    // The base class sets up first, since the sources are written into its folder. A skip here,
    // where no failing mount can be made, keeps the test's body from running as well.
    void SetUp() override {
        Batch::SetUp();
        m_sources.push_back(WriteSource("clean.wav", BuildWav(kFormat, kAudio)));
        // Keeps 20,002 bytes of audio: 5,000 whole frames of 4 bytes and half a frame, while the
        // header still gives all 9,000 frames.
        m_sources.push_back(
            WriteSource("short.wav", BuildWav(kFormat, kAudio).substr(0, kDataOffset + 20002)));
        WriteSource("bad.wav", BuildWav(kFormat, kAudio));
        std::string reason;
        // Reading fails from 15,000 bytes into the audio. At 4 bytes a frame that leaves 3,750 of
        // the 9,000 frames, and 5,250 are lost.
        const std::string bad = MountFailing("bad.wav", kDataOffset + 15000, EIO, &reason);
        if (bad.empty())
            GTEST_SKIP() << "no failing mount: " << reason;
        m_sources.push_back(bad);
        m_sources.push_back(WriteSource("notes.txt", "Take 3 was the good one.\n"));
    }

    // Takes the options by value and adds to the copy, so one set of options can serve several
    // runs.
    std::vector<std::string> BatchArgs(std::vector<std::string> options) const {
        options.insert(options.end(), {"--out-dir", OutFolder()});
        options.insert(options.end(), m_sources.begin(), m_sources.end());
        return options;
    }

    // In the order clean, short, bad, notes. The tests count on it: they pick sources by index and
    // expect the table's rows and the JSON lines in this order.
    std::vector<std::string> m_sources;
};

TEST_F(MixedBatch, LogsFilesAndTableAreThoseOfSingleRuns) {
    // The batch and the single runs get the same options, as their logs and new files are compared
    // exactly.
    const std::vector<std::string> options = {"--buffer-size", "10000"};

    const ProcessResult batch = RunCli(BatchArgs(options));

    // notes.txt alone brings the 1; the partly rescued bad.wav would have made it 3.
    EXPECT_EQ(batch.exitCode, 1) << batch.Describe() << "\n" << batch.err;
    const auto logs = LogsBySource(batch.out);
    // With as many logs as sources, and each source looked up below, there can be no log of
    // anything else.
    EXPECT_EQ(logs.size(), m_sources.size()) << batch.out;
    std::string singleErr;
    for (const std::string& source : m_sources) {
        const SingleRun single = RunSingle(source, options);
        singleErr += single.run.err;
        const auto log = logs.find(source);
        ASSERT_NE(log, logs.end()) << "no log for " << source << " in:\n" << batch.out;
        EXPECT_EQ(log->second, Lines(single.run.out)) << source;
        const std::string newFile = OutFolder() + "/" + fs::path(source).filename().string();
        // Also holds for notes.txt, where neither run may leave a file.
        EXPECT_EQ(fs::exists(newFile), fs::exists(single.newFile)) << newFile;
        EXPECT_TRUE(SameBytes(ReadFile(newFile), ReadFile(single.newFile))) << newFile;
    }
    // Files on different devices run side by side: their messages come as each one ends.
    std::vector<std::string> batchMessages = Lines(batch.err), singleMessages = Lines(singleErr);
    // Sorting drops the order but keeps repeats, so a message that is missing or printed twice
    // still fails the comparison.
    std::sort(batchMessages.begin(), batchMessages.end());
    std::sort(singleMessages.begin(), singleMessages.end());
    EXPECT_EQ(batchMessages, singleMessages) << "the runs' messages, each once";
    // Rows stand in the order of the sources, whichever run ended first. A take that ends early
    // counts as rescued in the totals, which is why they say 2 rescued, and its missing frames are
    // not called lost.
    EXPECT_EQ(EndTable(batch.out),
              (std::vector<std::string>{
                  "File       Frames rescued  Frames lost  Outcome",
                  "clean.wav           9,000            0  rescued",
                  "short.wav           5,000            0  rescued, ends early",
                  "bad.wav             3,750        5,250  partly rescued",
                  "notes.txt               -            -  not written",
                  "4 files: 2 rescued, 1 partly rescued, 1 not written.",
              }));
    ExpectOutFolderHolds({"clean.wav", "short.wav", "bad.wav"});
    ExpectFramesInTools(OutFolder() + "/bad.wav", 3750);
}

TEST_F(MixedBatch, JsonIsOneLinePerFileInSourceOrderWithEachRunsOptions) {
    // The single-run options reach every run: its JSON object is that of a single run.
    const std::vector<std::string> optionSets[] = {{"--buffer-size", "10000"},
                                                   {"--deep", "--retries", "0"}};
    for (const std::vector<std::string>& runOptions : optionSets) {
        std::vector<std::string> options = runOptions;
        // With up to four jobs the runs may end in any order, yet line i must belong to source i.
        options.insert(options.end(), {"--json", "--jobs", "4"});
        const ProcessResult batch = RunCli(BatchArgs(options));

        EXPECT_EQ(batch.exitCode, 1) << batch.Describe() << "\n" << batch.err;
        const std::vector<std::string> lines = Lines(batch.out);
        ASSERT_EQ(lines.size(), m_sources.size()) << batch.out;
        struct Expected {
            const char* outcome;
            int exitStatus;
            // Held as JSON values, so that the file not written can expect null where the others
            // expect a number or a boolean.
            nlohmann::json framesRescued, framesLost, endsEarly;
        };
        // A deep run's take cut short lacks the frames its header gives past its end.
        const bool bDeep = runOptions.front() == "--deep";
        // short.wav gives the same 5,000 frames in both modes, none lost; just its outcome and
        // exit status depend on the mode.
        const Expected expected[] = {{"rescued", 0, 9000, 0, false},
                                     {bDeep ? "partly rescued" : "rescued", bDeep ? 3 : 0, 5000, 0,
                                      true},
                                     {"partly rescued", 3, 3750, 5250, false},
                                     {"not written", 1, nullptr, nullptr, nullptr}};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The last argument turns exceptions off: text that is no JSON gives a value that is
            // not an object, and the next check shows the line.
            nlohmann::json line = nlohmann::json::parse(lines[i], nullptr, false);
            ASSERT_TRUE(line.is_object()) << lines[i];
            const std::string name =
                fs::path(m_sources[i]).filename().string() + " with " + runOptions.front();
            // Reading a key that is absent adds it with a null value, so a missing key fails the
            // check of its value instead of ending the test. Where null is expected, the
            // comparison with the single run's object below still finds the difference.
            EXPECT_EQ(line["source"], m_sources[i]);
            EXPECT_EQ(line["dest"], OutFolder() + "/" + fs::path(m_sources[i]).filename().string());
            EXPECT_EQ(line["outcome"], expected[i].outcome) << name;
            EXPECT_EQ(line["exitStatus"], expected[i].exitStatus) << name;
            EXPECT_EQ(line["framesRescued"], expected[i].framesRescued) << name;
            EXPECT_EQ(line["framesLost"], expected[i].framesLost) << name;
            EXPECT_EQ(line["endsEarly"], expected[i].endsEarly) << name;
            // The frames are the run's own: its object holds the same.
            for (const char* key : {"source", "dest", "outcome", "exitStatus"})
                line.erase(key);
            // --jobs is left out, because without --out-dir it is refused.
            std::vector<std::string> singleOptions = runOptions;
            singleOptions.push_back("--json");
            const SingleRun single = RunSingle(m_sources[i], singleOptions);
            // With the four keys erased, what remains must be equal as a whole, so a key that just
            // one side has fails too.
            EXPECT_EQ(line, nlohmann::json::parse(single.run.out, nullptr, false)) << name;
        }
    }
}

// The worst is not the highest number: 1, for a file not written, outranks 3, for one partly
// rescued, which outranks 0. The subsets put the deciding file in the middle, so neither the first
// nor the last file's status would pass for the answer.
TEST_F(MixedBatch, ExitsWithTheWorstOfItsFiles) {
    struct Subset {
        std::vector<std::size_t> sources;
        int exitCode;
    };
    for (const Subset& subset : {Subset{{0, 1}, 0}, Subset{{0, 2, 1}, 3}, Subset{{2, 3, 0}, 1}}) {
        std::vector<std::string> args = {"--quiet", "--out-dir", OutFolder()};
        for (const std::size_t i : subset.sources)
            args.push_back(m_sources[i]);
        const ProcessResult batch = RunCli(args);
        // args[3] is the first source of the subset, behind --quiet, --out-dir and the folder.
        EXPECT_EQ(batch.exitCode, subset.exitCode) << batch.Describe() << " for " << args[3];
    }
}

// Runs the same batch twice on a terminal, the second time with --quiet, which must silence the
// bar.
TEST_F(Batch, OverallBarOnlyOnATerminal) {
    std::vector<std::string> args = {QUORVANE_CLI, "--out-dir", OutFolder(),
                                     WriteSource("one.wav", BuildWav(kFormat, kAudio)),
                                     WriteSource("two.wav", BuildWav(kFormat, kAudio))};

    const ProcessResult onTerminal = RunProcess(args, {"LC_ALL=C"}, 60, true);
    // Goes in behind the program's own path, which is the first element.
    args.insert(args.begin() + 1, "--quiet");
    const ProcessResult quiet = RunProcess(args, {"LC_ALL=C"}, 60, true);

    EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.Describe() << "\n" << onTerminal.err;
    // Each file has 44 bytes of header and 36,000 of audio; two make 72,088 bytes, or 70.4 KiB.
    EXPECT_NE(onTerminal.err.find("Files 2 of 2, 70.4 of 70.4 KiB"), std::string::npos)
        << onTerminal.err;
    EXPECT_NE(onTerminal.err.find("100%"), std::string::npos) << onTerminal.err;
    EXPECT_EQ(onTerminal.out, quiet.out) << "the bar reached standard output";
    EXPECT_EQ(quiet.err, "");
}

TEST_F(Batch, EmptyFilesAndOddNamesInTheTable) {
    std::string unfinished = BuildWav(kFormat, kAudio); // a recorder that lost power: sizes 0
    // Bytes 4 to 7 hold the RIFF size and bytes 40 to 43 the data chunk's size. The 36,000 bytes
    // of audio behind them stay.
    unfinished.replace(4, 4, std::string(4, '\0'));
    unfinished.replace(40, 4, std::string(4, '\0'));
    const std::vector<std::string> sources = {
        WriteSource("clean.wav", BuildWav(kFormat, kAudio)),
        WriteSource("unfinished.wav", unfinished),
        WriteSource("two\nlines.wav", BuildWav(kFormat, kAudio)),
        WriteSource("\xe6\x97\xa5\xe6\x9c\xac.wav",
                    BuildWav(kFormat, kAudio)), // two wide characters
    };
    std::vector<std::string> args = {"--jobs", "1", "--out-dir", OutFolder()};
    args.insert(args.end(), sources.begin(), sources.end());

    const ProcessResult batch = RunCli(args);

    // An empty file does not count as a failure.
    EXPECT_EQ(batch.exitCode, 0) << batch.Describe() << "\n" << batch.err;
    // Names are padded by the columns they take on the screen, not by bytes: the last name has 10
    // bytes but fills 8 columns. The line break in a name is shown as a backslash and an n, so
    // that a row stays one line.
    EXPECT_EQ(EndTable(batch.out),
              (std::vector<std::string>{
                  "File            Frames rescued  Frames lost  Outcome",
                  "clean.wav                9,000            0  rescued",
                  "unfinished.wav               0            0  empty",
                  "two\\nlines.wav           9,000            0  rescued",
                  "\xe6\x97\xa5\xe6\x9c\xac.wav                 9,000            0  rescued",
                  "4 files: 3 rescued, 1 empty.",
              }));
    EXPECT_NE(batch.out.find("File 3 of 4: " + Folder() + "/src/two\\nlines.wav -> "),
              std::string::npos)
        << "the heading stays on one line";
    // Compared as a whole: the unfinished file is the one source with a message. Its 36,000 bytes
    // of audio are the 9,000 frames named.
    EXPECT_EQ(batch.err, "quorvane-cli: 9,000 frames follow the header, which says 0: "
                         "quorvane-cli --deep reads them\n");

    args.insert(args.begin(), "--json");
    const ProcessResult json = RunCli(args);
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 4u) << json.out;
    // The second line belongs to unfinished.wav, the second source.
    const nlohmann::json empty = nlohmann::json::parse(lines[1], nullptr, false);
    EXPECT_EQ(empty["outcome"], "empty");
    EXPECT_EQ(empty["exitStatus"], 0);
    EXPECT_EQ(empty["framesRescued"], 0);
    // Tells an empty file from one not written: a new file was made, though it has no frames.
    EXPECT_EQ(empty["written"], true);
}

TEST_F(Batch, FramesAreTheRunsOwnWhereALostSectorSplitsFrames) {
    // Six bytes a frame and the audio at byte 52: the bad sector at 8192 cuts into a frame at
    // either end, so 684 frames become silence, where its 4096 bytes make 682.7.
    const WavFormat format{1, 3, 44100, 16};
    // The empty JUNK chunk adds 8 bytes, which moves the audio from byte 44 to 52. The 54,000
    // bytes make 9,000 frames of 6 bytes. Byte 8192 lies in frame 1356 and byte 12287 in frame
    // 2039, so frames 1356 to 2039 are lost, 684 in all.
    WriteSource("take.wav", BuildWav(format, AudioBytes(54000), WavChunk("JUNK", "")));
    std::string reason;
    const std::string source = MountWithFaults("take.wav", {"--bad=8192-12288"}, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    // A file of the user's named like the new file and ".map" stays as it is.
    WriteFile(OutFolder() + "/take.wav.map", "notes");

    const ProcessResult batch =
        RunCli({"--deep", "--retries", "0", "--out-dir", OutFolder(), source});

    EXPECT_EQ(batch.exitCode, 3) << batch.Describe() << "\n" << batch.err;
    // The run's state has a hidden name of its own, so it does not touch the user's file. It is
    // still there after the run, since frames were lost.
    EXPECT_EQ(ReadFile(OutFolder() + "/take.wav.map"), "notes");
    EXPECT_TRUE(std::filesystem::exists(OutFolder() + "/.take.wav.quorvane-map"));
    EXPECT_NE(batch.out.find("result: Rescued 8,316 of 9,000 frames; 684 frames lost in 1 place."),
              std::string::npos)
        << batch.out;
    EXPECT_EQ(EndTable(batch.out), (std::vector<std::string>{
                                       "File      Frames rescued  Frames lost  Outcome",
                                       "take.wav           8,316          684  partly rescued",
                                       "1 file: 1 partly rescued.",
                                   }));
}

TEST_F(Batch, WaitsForDescriptorsInsteadOfFailingFiles) {
    std::vector<std::string> sources;
    for (int i = 0; i < 24; ++i)
        sources.push_back(
            WriteSource("take" + std::to_string(i) + ".wav", BuildWav(kFormat, kAudio)));
    // Room for the batch's own descriptors and a few runs' pipes, far from 64 runs at once.
    std::string command =
        "ulimit -n 16 && exec " QUORVANE_CLI " --quiet --jobs 64 --out-dir '" + OutFolder() + "'";
    // The quotes keep spaces in a path from splitting it for the shell; a path with a single quote
    // in it would not work.
    for (const std::string& source : sources)
        command += " '" + source + "'";

    const ProcessResult batch = RunProcess({"/bin/sh", "-c", command}, {"LC_ALL=C"}, 120);

    EXPECT_EQ(batch.exitCode, 0) << batch.Describe() << "\n" << batch.err;
    const std::vector<std::string> table = EndTable(batch.out);
    ASSERT_FALSE(table.empty()) << batch.out;
    // All 24 must end as rescued although 64 jobs were allowed: running short of descriptors may
    // delay a run but not fail its file.
    EXPECT_EQ(table.back(), "24 files: 24 rescued.") << batch.err;
    for (const std::string& source : sources)
        EXPECT_TRUE(SameBytes(ReadFile(OutFolder() + "/" + fs::path(source).filename().string()),
                              BuildWav(kFormat, kAudio)))
            << source;
}

// Kills the process that reads the file while the batch above it lives on, then runs the command
// again to see that the work is carried on.
TEST_F(Batch, ADeepRunKilledAloneKeepsTheUnfinishedFileItsStateNames) {
    WriteSource("slow.wav", BuildWav(kFormat, AudioBytes(2000000)));
    std::string reason;
    // Slow enough that the state is saved (every 5 s) well before the first pass ends.
    std::string slow = MountWithFaults("slow.wav", {"--delay-ms=60"}, &reason);
    if (slow.empty())
        GTEST_SKIP() << "no failing mount: " << reason;
    // The state lies beside the new file under a hidden name made from the new file's name, which
    // is how a later run of the same command can find it.
    const std::string state = OutFolder() + "/.slow.wav.quorvane-map";
    const pid_t pid =
        StartCli({"--deep", "--quiet", "--buffer-size", "10000", "--out-dir", OutFolder(), slow},
                 Folder() + "/batch.out", Folder() + "/batch.err");
    ASSERT_GT(pid, 0) << std::strerror(errno);
    // The run of the file, as the OOM killer or a crash would end it, once its state names
    // its unfinished file (whose name holds the run's process id).
    std::string name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks again until the state holds the name or a minute is over. The state may not exist yet,
    // or exist without that line, and both leave name empty.
    while (name.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string saved = fs::exists(state) ? ReadFile(state) : "";
        const std::size_t at = saved.find("# Quorvane unfinished: ");
        if (at != std::string::npos) {
            // The marker is 23 characters long. After it comes one more field, then a space, then
            // the name up to the end of the line.
            const std::size_t from = saved.find(' ', at + 23) + 1;
            name = saved.substr(from, saved.find('\n', at) - from);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(name.empty()) << "no state was saved while the run read";
    // Skips the 9 characters of "quorvane-"; stoi then reads the digits and stops at the first
    // other character.
    const pid_t run = std::stoi(name.substr(name.find("quorvane-") + 9));
    // What a kill as the run wrote its state leaves: the map's temporary file.
    const std::string mapTemp = "..slow.wav.quorvane-map.quorvane-" + std::to_string(run) + "-7";
    WriteFile(OutFolder() + "/" + mapTemp, "# Mapfile, cut short");
    // Goes to the run alone. The batch has to notice the death of its child and clean up by
    // itself.
    ASSERT_EQ(kill(run, SIGKILL), 0);
    int status = 0;
    // A signal can cut the wait short before the batch has ended, so it is begun again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The batch must exit by itself with status 1, not die with its run.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    // The state and the unfinished file it names stay, as the next run needs both; the map's
    // temporary file planted above must be gone.
    ExpectOutFolderHolds({".slow.wav.quorvane-map", name});

    // The same command goes on from that file, to the file of a run never stopped.
    slow = MountWithFaults("slow.wav", {}, &reason);
    ASSERT_FALSE(slow.empty()) << reason;
    const ProcessResult again =
        RunCli({"--deep", "--buffer-size", "10000", "--out-dir", OutFolder(), slow});
    // Every frame came back in the end, so the earlier kill leaves no trace in the status, and the
    // state and the unfinished file are gone from the folder below.
    EXPECT_EQ(again.exitCode, 0) << again.Describe() << again.err;
    EXPECT_NE(
        again.out.find("  Going on from the mapfile " + state + " and the unfinished new file "),
        std::string::npos)
        << again.out;
    ExpectOutFolderHolds({"slow.wav"});
    // The comment in the new file must give all 500,000 frames as rescued and none lost, with no
    // sign that two runs shared the work.
    EXPECT_TRUE(SameBytes(
        ReadFile(OutFolder() + "/slow.wav"),
        RescuedWav(BuildWav(kFormat, AudioBytes(2000000)), 2000000 / kFormat.BlockAlign(), 0)));
}

struct InterruptCase {
    const char* name;
    int signal;
    bool toTheGroup; // as Ctrl-C on a terminal reaches every process of the job
    bool deep = false;
    // In the command below, deep and json each decide one argument; where one is false, --quiet
    // stands in its place.
    bool json = false;
};

class InterruptedBatch : public Batch, public ::testing::WithParamInterface<InterruptCase> {};

// Stops a batch of four files while the third is being read, and checks the exit, the report and
// the files left. For a deep batch it then runs the same command again and expects a complete
// result.
TEST_P(InterruptedBatch, KeepsTheFinishedFilesAndLeavesNoUnfinishedOne) {
    const InterruptCase& c = GetParam();
    const std::string first = WriteSource("first.wav", BuildWav(kFormat, kAudio));
    const std::string second = WriteSource("second.wav", BuildWav(kFormat, kAudio));
    WriteSource("slow.wav", BuildWav(kFormat, AudioBytes(2000000)));
    // With one job at a time this file cannot start before the slow one ends, so it must be
    // reported as not started.
    const std::string last = WriteSource("last.wav", BuildWav(kFormat, kAudio));
    std::string reason;
    const std::string slow = MountWithFaults("slow.wav", {"--delay-ms=100"}, &reason);
    if (slow.empty())
        GTEST_SKIP() << "no failing mount: " << reason;
    const std::string outLog = Folder() + "/batch.out";
    const std::string errLog = Folder() + "/batch.err";

    // One at a time, so that the two before the slow one are done when it is under way.
    const pid_t pid = StartCli({c.deep ? "--deep" : "--quiet", c.json ? "--json" : "--quiet",
                                "--jobs", "1", "--out-dir", OutFolder(), first, second, slow, last},
                               outLog, errLog);
    ASSERT_GT(pid, 0) << std::strerror(errno);

    // The slow rescue is under way once its unfinished file is in the folder.
    bool bUnderWay = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bUnderWay && std::chrono::steady_clock::now() < deadline) {
        // The dot at the end of the prefix matches the hidden names made for slow.wav, and not
        // slow.wav itself.
        for (const fs::directory_entry& entry : fs::directory_iterator(OutFolder()))
            bUnderWay = bUnderWay || entry.path().filename().string().starts_with(".slow.wav.");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(bUnderWay) << "the slow rescue never began its new file";
    // A negative number signals the whole process group with that id, so the runs get the signal
    // along with the batch. Otherwise the batch alone gets it and has to stop its runs itself.
    kill(c.toTheGroup ? -pid : pid, c.signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    // The batch must end by the signal itself rather than with an exit status, so that whoever
    // started it can see it was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << ReadFile(errLog);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    // A deep rescue's new file says that it was rescued.
    const auto rescued = [&c](const std::string& audio) {
        const std::string wav = BuildWav(kFormat, audio);
        return c.deep ? RescuedWav(wav, audio.size() / kFormat.BlockAlign(), 0) : wav;
    };
    EXPECT_TRUE(SameBytes(ReadFile(OutFolder() + "/second.wav"), rescued(kAudio)));
    // A stopped deep rescue shows what it rescued so far and what is left to read.
    const std::uint64_t nSlowFrames = 2000000 / kFormat.BlockAlign();
    if (c.json) {
        const std::vector<std::string> lines = Lines(ReadFile(outLog));
        // Every source has its line even after an interrupt, in source order: index 2 is the slow
        // file and index 3 the one not started.
        ASSERT_EQ(lines.size(), 4u) << ReadFile(outLog);
        const nlohmann::json slowLine = nlohmann::json::parse(lines[2], nullptr, false);
        EXPECT_EQ(slowLine["outcome"], "stopped") << lines[2];
        EXPECT_EQ(slowLine["exitStatus"], 3);
        // Frames not reached yet are counted apart from lost ones. Rescued and not read must add
        // up to the file's 500,000 frames.
        EXPECT_EQ(slowLine["framesLost"], 0);
        ASSERT_TRUE(slowLine["framesNotRead"].is_number()) << lines[2];
        EXPECT_GT(slowLine["framesNotRead"].get<std::uint64_t>(), 0u);
        EXPECT_EQ(slowLine["framesRescued"].get<std::uint64_t>() +
                      slowLine["framesNotRead"].get<std::uint64_t>(),
                  nSlowFrames);
        EXPECT_EQ(nlohmann::json::parse(lines[3], nullptr, false)["outcome"], "not started");
    } else {
        const std::vector<std::string> table = EndTable(ReadFile(outLog));
        // A heading, four rows and the totals. The slow file's row is therefore table[3] and the
        // last file's table[4].
        ASSERT_EQ(table.size(), 6u) << ReadFile(outLog);
        EXPECT_EQ(table[4], "last.wav                 -            -  not started");
        if (c.deep) {
            std::smatch row;
            ASSERT_TRUE(std::regex_match(table[3], row,
                                         std::regex(R"(slow\.wav +([0-9,]+) +0  stopped, )"
                                                    R"(([0-9,]+) frames not read yet)")))
                << table[3];
            // The table groups digits, as in 12,345; the commas must go, or stoull would stop at
            // the first one and return 12.
            const auto number = [](std::string text) {
                std::erase(text, ',');
                return std::stoull(text);
            };
            EXPECT_GT(number(row[2]), 0u);
            EXPECT_EQ(number(row[1]) + number(row[2]), nSlowFrames);
            EXPECT_EQ(table[5], "4 files: 2 rescued, 1 stopped, 1 not started.");
        } else {
            // A run that is not deep drops what it had read, so its row has no frame counts.
            EXPECT_EQ(table[3], "slow.wav                 -            -  interrupted");
            EXPECT_EQ(table[5], "4 files: 2 rescued, 1 interrupted, 1 not started.");
        }
    }
    EXPECT_NE(
        ReadFile(errLog).find("Interrupted: 2 of 4 files had ended; no unfinished file is left in"),
        std::string::npos)
        << ReadFile(errLog);
    // Without --deep there is no state to go on from, so the finished files are all that may
    // remain and the test ends here.
    if (!c.deep) {
        ExpectOutFolderHolds({"first.wav", "second.wav"});
        return;
    }
    // A deep rescue stopped keeps what it read and its state, and those that had ended keep
    // theirs: the same command goes on, reading those again only as far as the checks of
    // their sources do, and their new files are left as they are.
    ExpectOutFolderHolds({"first.wav", "second.wav", "slow.wav", ".slow.wav.quorvane-map",
                          ".first.wav.quorvane-map", ".second.wav.quorvane-map"});
    // Taken before the second run. Replacing first.wav by a new file would give the name another
    // inode number.
    struct stat firstBefore = {};
    ASSERT_EQ(stat((OutFolder() + "/first.wav").c_str(), &firstBefore), 0);
    EXPECT_NE(ReadFile(errLog).find("the same command goes on from them"), std::string::npos)
        << ReadFile(errLog);
    std::vector<std::string> sameCommand = {"--deep", "--jobs", "1",  "--out-dir", OutFolder(),
                                            first,    second,   slow, last};
    if (c.json)
        sameCommand.insert(sameCommand.begin(), "--json");
    const ProcessResult again = RunCli(sameCommand);
    // Needs all four files whole, including the slow one carried on and the last one begun for the
    // first time.
    EXPECT_EQ(again.exitCode, 0) << again.Describe() << again.err;
    EXPECT_NE(
        again.out.find("  Going on from the mapfile " + OutFolder() + "/.slow.wav.quorvane-map: "),
        std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("Nothing is left to read: " + OutFolder() +
                             "/first.wav is as the last run left it."),
              std::string::npos)
        << again.out;
    struct stat firstAfter = {};
    ASSERT_EQ(stat((OutFolder() + "/first.wav").c_str(), &firstAfter), 0);
    EXPECT_EQ(firstAfter.st_ino, firstBefore.st_ino) << "first.wav was written again";
    if (c.json) {
        // Its line tells the rescue as the run that read it did.
        const nlohmann::json line = nlohmann::json::parse(Lines(again.out).at(0), nullptr, false);
        EXPECT_EQ(line["outcome"], "rescued") << again.out;
        EXPECT_EQ(line["framesRescued"], kAudio.size() / kFormat.BlockAlign());
        EXPECT_EQ(line["framesLost"], 0);
        EXPECT_EQ(line["written"], true);
    }
    EXPECT_TRUE(SameBytes(ReadFile(OutFolder() + "/first.wav"), rescued(kAudio)));
    // Ended without a stop: no state is left.
    ExpectOutFolderHolds({"first.wav", "second.wav", "slow.wav", "last.wav"});
    // The new file carried on must equal that of a run never stopped, down to the comment that
    // counts all frames as rescued.
    EXPECT_TRUE(SameBytes(ReadFile(OutFolder() + "/slow.wav"), rescued(AudioBytes(2000000))));
}

// The cases vary the signal, whether it reaches the group or the batch alone, and the kind of
// report. The last two fields are false where they are left out.
INSTANTIATE_TEST_SUITE_P(Cli, InterruptedBatch,
                         ::testing::Values(InterruptCase{"ctrl_c", SIGINT, true},
                                           InterruptCase{"sigterm_to_the_batch_alone", SIGTERM,
                                                         false},
                                           InterruptCase{"deep_ctrl_c", SIGINT, true, true},
                                           InterruptCase{"deep_sighup", SIGHUP, false, true},
                                           InterruptCase{"deep_json", SIGTERM, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });
