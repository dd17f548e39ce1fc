// End-to-end deep rescues through quorvane-cli on a quorvane-failfs mount whose reads fail
// on chosen sectors in the kernel, and the deep options' usage errors.
#include "CliTest.h"
#include "PtyProcess.h"
#include "WavBuilder.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 24-bit stereo at 48 kHz: frames of 6 bytes that 4096 does not divide.
const WavFormat kDeepFormat{1, 2, 48000, 24};
constexpr std::uint64_t kDataOffset = 44;
const std::string kDeepAudio = AudioBytes(6 * 48000); // one second

// Checks that every frame of the new file is the source's or silence, and that the silent
// ones are exactly [first, end) of each range.
void ExpectFramesKeptOrSilent(const std::string& file,
                              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& silent) {
    ASSERT_GE(file.size(), kDataOffset + kDeepAudio.size());
    for (std::uint64_t f = 0; f < kDeepAudio.size() / 6; ++f) {
        const std::string got = file.substr(kDataOffset + f * 6, 6);
        const bool quiet = std::any_of(silent.begin(), silent.end(), [&](const auto& range) {
            return f >= range.first && f < range.second;
        });
        ASSERT_EQ(got, quiet ? std::string(6, '\0') : kDeepAudio.substr(f * 6, 6)) << "frame " << f;
    }
}

} // namespace

TEST_F(CliTest, DeepRunReadsPastBadSectorsAndMapsThem) {
    WriteSource("take.wav", BuildWav(kDeepFormat, kDeepAudio));
    std::string reason;
    // Sectors at about 20 %, 50 % and 80 % of the take.
    const std::string source =
        MountWithFaults("take.wav", {"--bad=57344-61440,143360-147456,229376-233472"}, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;
    const std::string map = Folder() + "/out/take.map";

    const ProcessResult run = RunCli({"--deep", "--map", map, "--json", source, DestPath()});

    EXPECT_EQ(run.exitCode, 3) << run.Describe() << "\n" << run.err;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> bad = {
        {57344, 61440}, {143360, 147456}, {229376, 233472}};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> silent;
    ASSERT_EQ(report["lost"].size(), bad.size());
    for (std::size_t i = 0; i < bad.size(); ++i) {
        const nlohmann::json& lost = report["lost"][i];
        const std::uint64_t first = (bad[i].first - kDataOffset) / 6;
        const std::uint64_t end = (bad[i].second - kDataOffset + 5) / 6;
        EXPECT_EQ(lost["start_byte"], bad[i].first);
        EXPECT_EQ(lost["bytes"], 4096);
        EXPECT_EQ(lost["start_frame"], first);
        EXPECT_EQ(lost["frames"], end - first);
        EXPECT_EQ(lost["cause"], 10);
        silent.push_back({first, end});
    }
    const std::vector<std::string> results = report["results"];
    EXPECT_EQ(results.back(), "Rescued 45,951 of 48,000 frames; 2,049 frames lost in 3 places.")
        << "683 frames a sector";
    const std::vector<std::string> details = report["details"];
    EXPECT_NE(std::find(details.begin(), details.end(),
                        "  Lost: 00:00:00.198 to 00:00:00.213, bytes 57,344 to 61,439 (683 frames "
                        "of silence)"),
              details.end());
    ExpectFramesKeptOrSilent(ReadFile(DestPath()), silent);
    ExpectFramesInTools(DestPath(), 48000);

    const std::string mapfile = ReadFile(map);
    EXPECT_NE(mapfile.find("\n0x0000E000  0x00001000  -\n"), std::string::npos) << mapfile;
    if (ProgramExists("ddrescuelog")) {
        // The standard tool reads it: the bad-sector bytes are listed, 512 to a block.
        const ProcessResult blocks = RunProcess({"ddrescuelog", "-l-", map}, {}, 30);
        EXPECT_EQ(blocks.exitCode, 0) << blocks.err;
        EXPECT_EQ(Lines(blocks.out).size(), 3u * 8) << blocks.out;
    }
    ExpectOutFolderHolds({"rescued.wav", "take.map"});
}

TEST_F(CliTest, DeepRunWinsBackASectorThatReadsOnItsFifthTry) {
    WriteSource("take.wav", BuildWav(kDeepFormat, kDeepAudio));
    const std::vector<std::string> marginal = {"--marginal=114688-118784:5"};
    std::string reason;
    std::string source = MountWithFaults("take.wav", marginal, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    // A file of the user's named like the new file and ".map" is no state of a rescue.
    const std::string notes = "take 7: the boom fell over at 2:10\n";
    WriteFile(DestPath() + ".map", notes);
    const std::string state = Folder() + "/out/.rescued.wav.quorvane-map";

    // Each of the range's sectors fails its first read (the one the trimming's blocks start
    // at, read whole, its first three), and the retries are the next tries: one is too few,
    // four win every sector back.
    const ProcessResult fewer = RunCli({"--deep", "--retries", "1", source, DestPath()});
    EXPECT_EQ(fewer.exitCode, 3) << fewer.Describe() << "\n" << fewer.err;
    const std::vector<std::string> fewerLines = Lines(fewer.out);
    EXPECT_NE(std::find(fewerLines.begin(), fewerLines.end(),
                        "result: Rescued 47,317 of 48,000 frames; 683 frames lost in 1 place."),
              fewerLines.end())
        << fewer.out;

    EXPECT_NE(fewer.out.find("kept beside the new file, in .rescued.wav.quorvane-map: with "
                             "--retries 2 or more, the same command tries the lost ranges again."),
              std::string::npos)
        << fewer.out;
    EXPECT_TRUE(std::filesystem::exists(state));
    EXPECT_EQ(ReadFile(DestPath() + ".map"), notes);

    // The medium as it was, and no state of the first run to go on from.
    source = MountWithFaults("take.wav", marginal, &reason);
    std::filesystem::remove(state);
    ASSERT_FALSE(source.empty()) << reason;
    const ProcessResult run = RunCli({"--deep", "--retries", "4", "--quiet", source, DestPath()});

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "  Won back by a retry: 00:00:00.398 to 00:00:00.412, bytes 114,688 to "
                        "118,783"),
              lines.end())
        << run.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "result: Rescued 48,000 of 48,000 frames; nothing lost."),
              lines.end());
    EXPECT_TRUE(
        SameBytes(ReadFile(DestPath()), RescuedWav(BuildWav(kDeepFormat, kDeepAudio), 48000, 0)));
    // Every frame was read, but the medium failed reads: the state stays, so that the same
    // command does not read it again.
    EXPECT_TRUE(std::filesystem::exists(state));
    EXPECT_EQ(ReadFile(DestPath() + ".map"), notes);
}

TEST_F(CliTest, DeepOptionsThatMakeNoSenseAreUsageErrors) {
    const std::string source = WriteSource("take.wav", BuildWav(kDeepFormat, kDeepAudio));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--deep", "--retries", "-1"}, "--retries needs a whole number from 0, not '-1'"},
        {{"--deep", "--retries", "three"}, "--retries needs a whole number from 0, not 'three'"},
        {{"--deep", "--retries", " 3"}, "--retries needs a whole number from 0, not ' 3'"},
        {{"--retries", "3"}, "--retries is for a deep rescue: add --deep"},
        {{"--map", "x.map"}, "--map is for a deep rescue: add --deep"},
        {{"--deep", "--rate", "48k"},
         "--rate needs a sample rate in Hz from 1,000 to 768,000, not '48k'"},
        {{"--deep", "--rate", "999"},
         "--rate needs a sample rate in Hz from 1,000 to 768,000, not '999'"},
        {{"--rate", "44100"}, "--rate is for a deep rescue: add --deep"},
        {{"--deep", "--slow", "fast"},
         "--slow needs a rate in bytes a second, such as 500k or 2M, or off, not 'fast'"},
        {{"--deep", "--slow", "0"},
         "--slow needs a rate in bytes a second, such as 500k or 2M, or off, not '0'"},
        {{"--slow", "2M"}, "--slow is for a deep rescue: add --deep"},
        {{"--deep", "--rate", "44100", "--like", source},
         "--rate is for a format found from the audio: with --like the rate is that of GOOD.wav"},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {source, DestPath()});
        const ProcessResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, 2) << options[1];
        EXPECT_EQ(Lines(run.err).front(), "quorvane-cli: " + message);
        EXPECT_EQ(run.out, "");
    }
    ExpectOutFolderHolds({});
    EXPECT_FALSE(std::filesystem::exists("x.map"));
}

namespace {
// Runs argv on a terminal and sends sig once done(the terminal's text) holds; what the
// stopped run ended with, or nothing when done never held.
std::optional<ProcessResult> StopWhen(const std::vector<std::string>& argv, int sig,
                                      const std::function<bool(const std::string&)>& done) {
    PtyProcess cli(argv, {100, false, {"LC_ALL=C"}});
    if (!cli.ReadUntil(done, 30000))
        return std::nullopt;
    cli.Signal(sig);
    return cli.Finish(60);
}

// As StopWhen, once the first pass is half way through, behind the bad area.
std::optional<ProcessResult> StopHalfWay(const std::vector<std::string>& argv, int sig) {
    return StopWhen(argv, sig, [](const std::string& text) {
        const std::size_t at = text.rfind("Copying ");
        return at != std::string::npos && std::atoi(text.c_str() + at + 8) >= 50;
    });
}

// The bytes a mapfile does not hold as read.
std::uint64_t BytesLeftIn(const std::string& mapfile) {
    std::uint64_t left = 0;
    bool bStatus = false;
    for (const std::string& line : Lines(mapfile)) {
        unsigned long long pos = 0, size = 0;
        char status = 0;
        if (line.empty() || line[0] == '#')
            continue;
        if (!bStatus) {
            bStatus = true;
            continue;
        }
        if (std::sscanf(line.c_str(), "%llx %llx %c", &pos, &size, &status) == 3 && status != '+')
            left += size;
    }
    return left;
}
} // namespace

TEST_F(CliTest, DeepRunStoppedInALaterPhaseSaysWhatIsLostOrNotReadAndNeverWhole) {
    if (const std::string missing = FailingMount::MissingFacility(); !missing.empty())
        GTEST_SKIP() << "no failing mount: " << missing;
    const std::string take = BuildWav(kDeepFormat, AudioBytes(6 * 48000 * 4));
    const std::string bad = "--bad=400000-466000";
    const std::string dest = DestPath();
    const std::string stillLost = "Stopped before the end: every byte was read once, 66,432 "
                                  "bytes are still lost; going on tries them again.";
    const std::string stillLostErr =
        "quorvane-cli: Stopped before the end: 66,432 bytes are still lost, silence in " + dest +
        ". Run the same command again to try them again.";
    const std::string notReadErr =
        "quorvane-cli: Stopped before the end: what was not read yet is silence in " + dest;
    struct Row {
        const char* name;
        std::vector<std::string> faults;
        bool bCopy; // --also a copy with the same faults
        const char* phase;
        std::string result;
        std::string err;
    };
    const Row rows[] = {
        // Each failed read waits, long enough for the stop to come in the phase.
        {"trimming",
         {bad, "--fail-delay-ms=300"},
         false,
         "Trimming",
         "Stopped before the end: ",
         notReadErr},
        {"scraping",
         {bad, "--fail-delay-ms=100"},
         false,
         "Scraping",
         " bytes lost so far; going on tries them again.",
         notReadErr},
        {"retrying", {bad, "--fail-delay-ms=20"}, false, "Retry pass 1", stillLost, stillLostErr},
        {"slow areas",
         {"--slow=250000-340000:400"},
         false,
         "Copying slow areas",
         "Stopped before the end: ",
         notReadErr},
        {"retrying, with a copy",
         {bad, "--fail-delay-ms=20"},
         true,
         "Retry pass 1",
         stillLost,
         stillLostErr},
    };
    WriteSource("take.wav", take);
    const std::string copy = WriteSource("copy.wav", take);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(Folder() + "/out");
        std::filesystem::create_directories(Folder() + "/out");
        std::string reason;
        const std::string source = MountWithFaults("take.wav", row.faults, &reason);
        ASSERT_FALSE(source.empty()) << reason;
        FailingMount copyMount(copy, row.faults);
        std::vector<std::string> argv = {QUORVANE_CLI, "--deep", "--buffer-size",
                                         "10000",      source,   dest};
        if (row.bCopy) {
            ASSERT_TRUE(copyMount.IsMounted()) << copyMount.Reason();
            argv.insert(argv.end(), {"--also", copyMount.PathOf("copy.wav")});
        }
        const std::optional<ProcessResult> stopped =
            StopWhen(argv, SIGINT, [&](const std::string& text) {
                return text.find(row.phase) != std::string::npos;
            });
        ASSERT_TRUE(stopped) << "the run never got to " << row.phase;
        EXPECT_EQ(stopped->termSignal, SIGINT) << stopped->Describe();
        const std::vector<std::string> lines = Lines(stopped->out);
        const auto result = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("result: Stopped", 0) == 0;
        });
        ASSERT_NE(result, lines.end()) << stopped->out;
        EXPECT_NE(result->find(row.result), std::string::npos) << *result;
        EXPECT_EQ(result->find(" 0 bytes not read yet"), std::string::npos) << *result;
        EXPECT_NE(stopped->err.find(row.err), std::string::npos) << stopped->err;
        EXPECT_EQ(stopped->err.find("whole"), std::string::npos) << stopped->err;
    }
}

TEST_F(CliTest, DeepRunStoppedByASignalGoesOnFromItsMapToTheFileOfARunNeverStopped) {
    const std::string audio = AudioBytes(6 * 48000 * 4); // four seconds
    WriteSource("take.wav", BuildWav(kDeepFormat, audio));
    const std::string bad = "--bad=400000-466000";
    std::string reason;
    // Each read waits, so that the signal comes while the first pass is under way.
    std::string source = MountWithFaults("take.wav", {bad, "--delay-ms=15"}, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;
    const std::string map = Folder() + "/out/take.map";
    const std::vector<std::string> args = {"--deep", "--buffer-size", "10000",   "--map",
                                           map,      source,          DestPath()};

    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "Ctrl-C" : "SIGTERM");
        std::filesystem::remove(map);
        std::vector<std::string> argv = {QUORVANE_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::optional<ProcessResult> halfWay = StopHalfWay(argv, sig);
        ASSERT_TRUE(halfWay) << "the run never got half way";
        const ProcessResult& stopped = *halfWay;
        EXPECT_EQ(stopped.termSignal, sig) << stopped.Describe();
        ExpectOutFolderHolds({"rescued.wav", "take.map"});
        const std::vector<std::string> lines = Lines(stopped.out);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("  Not read yet: ", 0) == 0;
        })) << stopped.out;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("result: Stopped before the end: ", 0) == 0;
        })) << stopped.out;
        EXPECT_NE(ReadFile(map).find("     ?  "), std::string::npos) << ReadFile(map);
        EXPECT_NE(stopped.err.find("quorvane-cli: Stopped before the end: what was not read yet "
                                   "is silence in " +
                                   DestPath() + ". Run the same command again to go on"),
                  std::string::npos)
            << stopped.err;
    }
    // With --json a stopped run names what it did not read yet.
    {
        std::filesystem::remove(map);
        std::vector<std::string> argv = {QUORVANE_CLI, "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::optional<ProcessResult> halfWay = StopHalfWay(argv, SIGHUP);
        ASSERT_TRUE(halfWay) << "the run never got half way";
        const ProcessResult& stopped = *halfWay;
        EXPECT_EQ(stopped.termSignal, SIGHUP) << stopped.Describe();
        const nlohmann::json report = nlohmann::json::parse(stopped.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << stopped.out;
        ASSERT_FALSE(report["notRead"].empty()) << stopped.out;
        const nlohmann::json& last = report["notRead"].back();
        EXPECT_EQ(last["start_byte"].get<std::uint64_t>() + last["bytes"].get<std::uint64_t>(),
                  kDataOffset + audio.size());
    }

    // The same command goes on, on the medium without its delay.
    source = MountWithFaults("take.wav", {bad}, &reason);
    ASSERT_FALSE(source.empty()) << reason;
    std::vector<std::string> again = args;
    again[again.size() - 2] = source;
    const ProcessResult resumed = RunCli(again);
    EXPECT_EQ(resumed.exitCode, 3) << resumed.Describe() << "\n" << resumed.err;
    EXPECT_NE(resumed.out.find("  Going on from the mapfile " + map + ": "), std::string::npos)
        << resumed.out;
    const std::string goneOn = ReadFile(DestPath());
    const ProcessResult whole =
        RunCli({"--deep", "--buffer-size", "10000", source, Folder() + "/out/whole.wav"});
    EXPECT_EQ(whole.exitCode, 3) << whole.Describe();
    EXPECT_TRUE(SameBytes(goneOn, ReadFile(Folder() + "/out/whole.wav")))
        << "not the file of a run never stopped";

    // A DEST that changed since, and a map of another source, are refused: nothing is
    // read or written.
    std::string changed = goneOn;
    changed[200] ^= 1;
    WriteFile(DestPath(), changed);
    const std::string mapBefore = ReadFile(map);
    const ProcessResult changedRun = RunCli(again);
    EXPECT_EQ(changedRun.exitCode, 1) << changedRun.Describe();
    EXPECT_NE(changedRun.err.find("is not the one the mapfile " + map + " describes"),
              std::string::npos)
        << changedRun.err;
    EXPECT_EQ(ReadFile(DestPath()), changed);
    EXPECT_EQ(ReadFile(map), mapBefore);
    WriteFile(DestPath(), goneOn);
    const std::string other = WriteSource("other.wav", BuildWav(kDeepFormat, AudioBytes(600)));
    const ProcessResult otherRun = RunCli({"--deep", "--map", map, other, DestPath()});
    EXPECT_EQ(otherRun.exitCode, 1) << otherRun.Describe();
    EXPECT_NE(otherRun.err.find("The mapfile " + map + " is of another source"), std::string::npos)
        << otherRun.err;
    EXPECT_EQ(ReadFile(DestPath()), goneOn);

    // Another take of the recorder, of the same header and size, is told by its audio.
    std::string otherAudio = audio;
    for (char& c : otherAudio)
        c = static_cast<char>(c ^ 0x55);
    const std::string take2 = WriteSource("take2.wav", BuildWav(kDeepFormat, otherAudio));
    const ProcessResult take2Run = RunCli({"--deep", "--map", map, take2, DestPath()});
    EXPECT_EQ(take2Run.exitCode, 1) << take2Run.Describe();
    EXPECT_NE(take2Run.err.find("The mapfile " + map + " is of another source: the audio of " +
                                take2 + " at bytes 44 to "),
              std::string::npos)
        << take2Run.err;
    EXPECT_EQ(ReadFile(DestPath()), goneOn);
    EXPECT_EQ(ReadFile(map), mapBefore);
}

TEST_F(CliTest, DeepRunKilledGoesOnFromTheStateItSavedWhileItRead) {
    const std::string audio = AudioBytes(6 * 48000 * 4); // four seconds
    WriteSource("take.wav", BuildWav(kDeepFormat, audio));
    const std::string bad = "--bad=400000-466000";
    std::string reason;
    // Slow enough that the state is saved (every 5 s) well before the first pass ends.
    std::string source = MountWithFaults("take.wav", {bad, "--delay-ms=60"}, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;
    const std::string map = Folder() + "/out/take.map";
    const std::vector<std::string> args = {"--deep", "--buffer-size", "10000",   "--map",
                                           map,      source,          DestPath()};
    std::vector<std::string> argv = {QUORVANE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    // Killed as a power cut would end it, once the map names the unfinished file.
    const std::optional<ProcessResult> killed = StopWhen(argv, SIGKILL, [&](const std::string&) {
        return ReadFile(map).find("# Quorvane unfinished: ") != std::string::npos;
    });
    ASSERT_TRUE(killed) << "no state was saved while the run read";
    EXPECT_EQ(killed->termSignal, SIGKILL) << killed->Describe();
    const std::string saved = ReadFile(map);
    const std::size_t at = saved.find("# Quorvane unfinished: ");
    const std::string name = saved.substr(saved.find(' ', at + 23) + 1,
                                          saved.find('\n', at) - saved.find(' ', at + 23) - 1);
    const std::string partial = Folder() + "/out/" + name;
    ExpectOutFolderHolds({"take.map", name});
    const std::uint64_t left = BytesLeftIn(saved);
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, audio.size());
    if (ProgramExists("ddrescuelog")) {
        const ProcessResult status = RunProcess({"ddrescuelog", "-t", map}, {}, 30);
        EXPECT_EQ(status.exitCode, 0) << status.err;
    }

    // An unfinished file that is not the one the map names, or one that is gone, holds
    // nothing the run may take: refused, nothing written.
    const std::string held = ReadFile(partial);
    WriteFile(partial, held.substr(0, held.size() / 2));
    ProcessResult refused = RunCli(args);
    EXPECT_EQ(refused.exitCode, 1) << refused.Describe();
    EXPECT_NE(refused.err.find("The unfinished new file " + partial +
                               " is not the one the mapfile " + map + " describes"),
              std::string::npos)
        << refused.err;
    WriteFile(partial, held);
    std::filesystem::rename(partial, partial + ".moved");
    refused = RunCli(args);
    EXPECT_EQ(refused.exitCode, 1) << refused.Describe();
    EXPECT_NE(refused.err.find("the unfinished new file it names, " + partial + ", is gone"),
              std::string::npos)
        << refused.err;
    std::filesystem::rename(partial + ".moved", partial);
    ExpectOutFolderHolds({"take.map", name});
    EXPECT_EQ(ReadFile(map), saved);

    // The same command goes on from that file, reading what the map left and the pieces it
    // knows the source by again; the result is the file of a run never stopped.
    const std::string log = Folder() + "/reads.log";
    source = MountWithFaults("take.wav", {bad, "--log=" + log}, &reason);
    ASSERT_FALSE(source.empty()) << reason;
    std::vector<std::string> again = args;
    again[again.size() - 2] = source;
    const ProcessResult resumed = RunCli(again);
    EXPECT_EQ(resumed.exitCode, 3) << resumed.Describe() << "\n" << resumed.err;
    EXPECT_NE(resumed.out.find("  Going on from the mapfile " + map +
                               " and the unfinished new file " + partial + " it names: "),
              std::string::npos)
        << resumed.out;
    EXPECT_LE(BytesReadIn(ReadFile(log)), left + 4 * 65536 + 65536);
    ExpectOutFolderHolds({"rescued.wav", "take.map"});
    const ProcessResult whole =
        RunCli({"--deep", "--buffer-size", "10000", source, Folder() + "/out/whole.wav"});
    EXPECT_EQ(whole.exitCode, 3) << whole.Describe();
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), ReadFile(Folder() + "/out/whole.wav")))
        << "not the file of a run never stopped";
}

namespace {

// The names a folder holds, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A run killed at any moment (SIGKILL, as a power cut would end it) leaves something to go
// on from, or at least nothing in the way: the same command run again gives DEST byte for
// byte as a run never killed gives it, and no hidden file stays beside it. Killed in its
// first second, the state it saved at once names its unfinished file.
TEST_F(CliTest, ARunKilledAtAnyMomentIsGoneOnFrom) {
    using Reads = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    struct Row {
        const char* name;
        bool bUnfinished;   // the sizes say 0: the end of the take is searched for first
        long nWriteDelayMs; // DEST's folder writes this slowly
        std::vector<std::string> sourceOptions;
        // When to kill, from the reads the source's log holds and the run's terminal text.
        std::function<bool(const Reads&, const std::string&)> when;
        bool bNamesUnfinished;     // the kill leaves a state that names the unfinished file
        bool bKeepsSearch = false; // ... that keeps what the search for the end read
        std::vector<std::string> runOptions = {};
    };
    // The state the run keeps beside DEST, for a row to wait for.
    std::string statePath;
    const auto stateHolds = [&](const char* line) {
        return ReadFile(statePath).find(line) != std::string::npos;
    };
    const std::string audio = AudioBytes(6 * 48000 * 2);
    const std::uint64_t nSize = kDataOffset + audio.size();
    const auto count = [](const Reads& reads, std::uint64_t from, std::uint64_t to) {
        return std::count_if(reads.begin(), reads.end(),
                             [&](const auto& r) { return r.first >= from && r.first < to; });
    };
    const Row rows[] = {
        {"in its first second",
         false,
         0,
         {"--delay-ms=100"},
         [&](const Reads& reads, const std::string&) {
             return count(reads, kDataOffset, nSize / 2) >= 3;
         },
         true},
        {"in the search for the end of an unfinished take",
         true,
         0,
         {"--delay-ms=100"},
         [&](const Reads& reads, const std::string&) {
             return count(reads, nSize / 2, nSize) >= 4 && count(reads, 4096, nSize / 2) == 0;
         },
         false,
         true},
        {"in its first pass, behind the search for the end",
         true,
         0,
         {"--delay-ms=100"},
         [&](const Reads&, const std::string&) { return stateHolds("# Quorvane unfinished: "); },
         true,
         true,
         {"--buffer-size", "10000"}},
        {"while it writes DEST",
         false,
         60,
         {},
         [](const Reads&, const std::string& text) {
             return text.find("Writing") != std::string::npos;
         },
         true},
    };
    const std::string readLog = Folder() + "/reads.log";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string take = BuildWav(kDeepFormat, audio);
        if (row.bUnfinished)
            take.replace(4, 4, 4, '\0').replace(40, 4, 4, '\0');
        WriteSource("take.wav", take);
        std::vector<std::string> faults = {"--bad=200000-204096", "--log=" + readLog};
        faults.insert(faults.end(), row.sourceOptions.begin(), row.sourceOptions.end());
        WriteFile(readLog, "");
        std::string reason;
        const std::string source = MountWithFaults("take.wav", faults, &reason);
        if (source.empty())
            GTEST_SKIP() << "no failing mount: " << reason;
        const std::string backing = Folder() + "/dest-" + std::to_string(&row - rows);
        std::filesystem::create_directories(backing);
        std::unique_ptr<FailingMount> slow;
        std::string folder = backing;
        if (row.nWriteDelayMs > 0) {
            FailingMount::FoldCase fold;
            fold.nWriteDelayMs = row.nWriteDelayMs;
            slow = std::make_unique<FailingMount>(backing, fold);
            if (!slow->IsMounted())
                GTEST_SKIP() << "no slow folder: " << slow->Reason();
            folder = slow->MountPoint();
        }
        const std::string dest = folder + "/rescued.wav";
        statePath = backing + "/.rescued.wav.quorvane-map";
        std::vector<std::string> args = {"--deep"};
        args.insert(args.end(), row.runOptions.begin(), row.runOptions.end());
        args.insert(args.end(), {source, dest});
        std::vector<std::string> argv = {QUORVANE_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::optional<ProcessResult> killed =
            StopWhen(argv, SIGKILL, [&](const std::string& text) {
                return row.when(ReadsAskedFor(readLog), text);
            });
        ASSERT_TRUE(killed) << "the moment never came";
        EXPECT_EQ(killed->termSignal, SIGKILL) << killed->Describe();
        const std::string state = ReadFile(backing + "/.rescued.wav.quorvane-map");
        EXPECT_EQ(state.find("# Quorvane unfinished: ") != std::string::npos, row.bNamesUnfinished)
            << state;

        const std::size_t nSearch = state.find("# Quorvane end search: ");
        EXPECT_EQ(nSearch != std::string::npos, row.bKeepsSearch) << state;
        unsigned long long inode = 0, from = 0, offset = 0, end = 0, covered = nSize;
        if (nSearch != std::string::npos)
            std::sscanf(state.c_str() + nSearch + 23, "%llu %llx %llx %llx %llx", &inode, &from,
                        &offset, &end, &covered);

        // The same medium, no longer slow, under another mount: the run knows the source by
        // its size, header and audio, or the end the search read.
        faults.resize(2);
        const std::string fast = MountWithFaults("take.wav", faults, &reason);
        ASSERT_FALSE(fast.empty()) << reason;
        WriteFile(readLog, "");
        std::vector<std::string> againArgs = {"--deep", "--quiet"};
        againArgs.insert(againArgs.end(), row.runOptions.begin(), row.runOptions.end());
        const auto withFiles = [&](const std::string& from, const std::string& to) {
            std::vector<std::string> all = againArgs;
            all.insert(all.end(), {from, to});
            return all;
        };
        const ProcessResult again = RunCli(withFiles(fast, dest));
        EXPECT_EQ(again.exitCode, 3) << again.Describe() << again.err;
        if (row.bKeepsSearch && !row.bNamesUnfinished) {
            EXPECT_NE(again.out.find("ended while it searched for the end of the audio: the "
                                     "search goes on from the "),
                      std::string::npos)
                << again.out;
        }
        if (row.bKeepsSearch) {
            // Of the end the search read (the second half of the take, behind the bad spot
            // that is pressed as ever), only its last 4 KiB are read again, which tell the
            // source is the same, and the place of a tag.
            std::uint64_t nAgain = 0;
            for (const auto& [at, to] : ReadsAskedFor(readLog))
                if (at >= std::max<std::uint64_t>(covered, nSize / 2) && at < nSize - 4096)
                    nAgain += to - at;
            EXPECT_EQ(nAgain, 0u) << "read again of what the search read, from " << covered;
        }
        EXPECT_EQ(NamesIn(backing),
                  (std::vector<std::string>{".rescued.wav.quorvane-map", "rescued.wav"}));
        const std::string whole = Folder() + "/whole.wav";
        std::filesystem::remove(whole);
        std::filesystem::remove(Folder() + "/.whole.wav.quorvane-map");
        const ProcessResult never = RunCli(withFiles(fast, whole));
        EXPECT_EQ(never.exitCode, 3) << never.Describe();
        EXPECT_TRUE(SameBytes(ReadFile(backing + "/rescued.wav"), ReadFile(whole)))
            << "not the file of a run never killed";
    }
}

// The unfinished files a run finds beside DEST: those of runs that ended (no process of
// that id, none holding the file) and that no state names are removed and said; a live
// run's, one still held, and any file that is not ours by its name and its first bytes stay.
TEST_F(CliTest, UnfinishedFilesOfRunsThatEndedAreRemovedAndSaid) {
    WriteSource("take.wav", BuildWav(kDeepFormat, kDeepAudio));
    // A process id that no process has now: a child that has ended and was reaped.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string dead = std::to_string(ended);
    const std::string live = std::to_string(getpid());
    struct Row {
        std::string name;
        std::string bytes;
        bool bHeld; // this test holds it, as a live run holds the file it writes
        bool bRemoved;
    };
    const std::string riff("RIFF\x24\0\0\0WAVEfmt ", 16);
    const Row rows[] = {
        {".rescued.wav.quorvane-" + dead + "-0", riff + std::string(5000, 'a'), false, true},
        {".rescued.wav.quorvane-" + dead + "-1", "", false, true},
        {"..rescued.wav.quorvane-map.quorvane-" + dead + "-0", "# Mapfile. Created by Quorvane",
         false, true},
        {".rescued.wav.quorvane-" + dead + "-2", riff, true, false},
        {".rescued.wav.quorvane-" + live + "-0", riff, false, false},
        {".rescued.wav.quorvane-" + dead + "-3", "my notes on the take", false, false},
        {".rescued.wav.quorvane-" + dead + "-x", riff, false, false},
        {".other.wav.quorvane-" + dead + "-0", riff, false, false},
    };
    std::vector<int> held;
    for (const Row& row : rows) {
        WriteFile(Folder() + "/out/" + row.name, row.bytes);
        if (!row.bHeld)
            continue;
        const int fd = open((Folder() + "/out/" + row.name).c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
        held.push_back(fd);
    }
    const ProcessResult run =
        RunCli({"--deep", WriteSource("take.wav", BuildWav(kDeepFormat, kDeepAudio)), DestPath()});
    EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Folder() + "/out/" + row.name;
        EXPECT_EQ(!std::filesystem::exists(path), row.bRemoved);
        EXPECT_EQ(run.out.find("  Removed " + path + ", ") != std::string::npos, row.bRemoved)
            << run.out;
    }
    EXPECT_NE(run.out.find("  Removed " + Folder() + "/out/.rescued.wav.quorvane-" + dead +
                           "-0, the unfinished new file of a run that ended (process " + dead +
                           ") before a state named it: nothing can go on from it (5,016 bytes)\n"),
              std::string::npos)
        << run.out;
    for (const int fd : held)
        close(fd);
}

// The unfinished file a killed run left is one a user may well rescue, into the very name
// that run was writing, or give as a copy: a file the run reads is never removed as a
// leftover, by its name or through a hard link.
TEST_F(CliTest, ALeftoverTheRunReadsIsNeverRemoved) {
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string prefix = Folder() + "/out/.rescued.wav.quorvane-" + std::to_string(ended);
    const std::string take = BuildWav(kDeepFormat, kDeepAudio);
    struct Row {
        const char* name;
        std::vector<std::string> leftovers; // made beside DEST, each a whole take
        std::vector<std::string> args;      // before DEST
    };
    const std::string source = WriteSource("take.wav", take);
    const Row rows[] = {
        {"the source", {prefix + "-0"}, {"--deep", prefix + "-0"}},
        {"a copy given with --also", {prefix + "-1"}, {"--deep", source, "--also", prefix + "-1"}},
        {"a hard link of the source", {prefix + "-2"}, {"--deep", Folder() + "/linked.wav"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(Folder() + "/out");
        std::filesystem::create_directories(Folder() + "/out");
        std::filesystem::remove(Folder() + "/linked.wav");
        for (const std::string& leftover : row.leftovers)
            WriteFile(leftover, take);
        std::filesystem::create_hard_link(row.leftovers.front(), Folder() + "/linked.wav");
        std::vector<std::string> args = row.args;
        args.push_back(DestPath());
        const ProcessResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        for (const std::string& leftover : row.leftovers)
            EXPECT_TRUE(SameBytes(ReadFile(leftover), take)) << leftover << " is gone or changed";
        EXPECT_EQ(run.out.find("  Removed "), std::string::npos) << run.out;
        const std::string dest = ReadFile(DestPath());
        EXPECT_EQ(dest.substr(kDataOffset, take.size() - kDataOffset), take.substr(kDataOffset))
            << "not the take's audio";
    }
}

// A finished rescue run again on the same medium: nothing of the source's audio is read
// (neither its good areas nor its bad spots), DEST stays the very file it was, and the
// run says so, and why the lost ranges are not tried again. Only more retries press them,
// and only them. A medium whose failed read a retry won back is not read again either.
TEST_F(CliTest, AFinishedRescueRunAgainReadsNothingAndLeavesDestAsItIs) {
    struct Row {
        const char* name;
        const char* fault;
        int wantExit;
        const char* wantWhy; // after "Nothing is left to read: DEST is as the last run left it."
    };
    const Row rows[] = {
        {"a bad spot", "--bad=114688-118784", 3,
         " The lost ranges were tried 3 times already; give --retries 4 or more to try them "
         "again."},
        {"a bad spot a retry won back", "--marginal=114688-118784:2", 0, ""},
    };
    WriteSource("take.wav", BuildWav(kDeepFormat, kDeepAudio));
    const std::string readLog = Folder() + "/reads.log";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(Folder() + "/out");
        std::filesystem::create_directories(Folder() + "/out");
        std::string reason;
        const std::string source =
            MountWithFaults("take.wav", {row.fault, "--log=" + readLog}, &reason);
        if (source.empty())
            GTEST_SKIP() << "no failing mount: " << reason;
        const ProcessResult first = RunCli({"--deep", "--quiet", source, DestPath()});
        ASSERT_EQ(first.exitCode, row.wantExit) << first.Describe() << first.err << first.out;
        struct stat before = {};
        ASSERT_EQ(stat(DestPath().c_str(), &before), 0);
        // The results, and the lines of what was lost and won back.
        const auto summary = [](const std::string& out) {
            std::vector<std::string> lines;
            for (const std::string& line : Lines(out))
                if (line.starts_with("result: ") || line.starts_with("  Lost: ") ||
                    line.starts_with("  Won back by a retry: "))
                    lines.push_back(line);
            return lines;
        };

        // The same command, and with fewer retries than before.
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, std::vector<std::string>{"--retries", "1"}}) {
            WriteFile(readLog, "");
            std::vector<std::string> args = {"--deep", "--quiet"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {source, DestPath()});
            const ProcessResult again = RunCli(args);
            EXPECT_EQ(again.exitCode, row.wantExit) << again.Describe() << again.err;
            EXPECT_EQ(Lines(again.out).back(), "Nothing is left to read: " + DestPath() +
                                                   " is as the last run left it." + row.wantWhy);
            // Its lists give the rescue as the run that read it did.
            EXPECT_EQ(summary(again.out), summary(first.out)) << again.out;
            for (const auto& [from, to] : ReadsAskedFor(readLog))
                EXPECT_LE(to, kDataOffset) << "a read of the audio at " << from;
            struct stat after = {};
            ASSERT_EQ(stat(DestPath().c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "DEST was written again";
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
        if (row.wantExit == 0)
            continue;
        // More retries read the lost range again, and nothing else of the audio.
        WriteFile(readLog, "");
        const ProcessResult more =
            RunCli({"--deep", "--quiet", "--retries", "5", source, DestPath()});
        EXPECT_EQ(more.exitCode, 3) << more.Describe() << more.err;
        const auto reads = ReadsAskedFor(readLog);
        std::size_t nAudioReads = 0;
        for (const auto& [from, to] : reads) {
            if (to <= kDataOffset)
                continue;
            ++nAudioReads;
            EXPECT_GE(from, 114688u - 512) << "a read outside the lost range";
            EXPECT_LE(to, 118784u + 512) << "a read outside the lost range";
        }
        EXPECT_GT(nAudioReads, 0u);
        EXPECT_NE(more.out.find(": with --retries 6 or more, the same command tries the lost "
                                "ranges again.\n"),
                  std::string::npos)
            << more.out;
    }
}
