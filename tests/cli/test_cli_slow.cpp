// Deep rescues through quorvane-cli from a quorvane-failfs medium that reads an area slowly,
// as a dying card that retries inside does: the good audio behind the area is read before
// it, its bytes are no losses, and the file is that of a medium without the slowness.
#include "CliTest.h"
#include "PtyProcess.h"
#include "WavBuilder.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace {

// 24-bit stereo at 48 kHz, two seconds.
const WavFormat kFormat{1, 2, 48000, 24};
constexpr std::uint64_t kDataOffset = 44;
const std::string kAudio = AudioBytes(6 * 48000 * 2);
const std::uint64_t kAudioEnd = kDataOffset + kAudio.size();
// An area of 90,000 bytes at about 40 % of the take, each read there taking 400 ms, behind
// enough good reads for the medium's pace to be known.
constexpr std::uint64_t kSlowFrom = 250000;
constexpr std::uint64_t kSlowTo = 340000;
const std::string kSlow =
    "--slow=" + std::to_string(kSlowFrom) + "-" + std::to_string(kSlowTo) + ":400";

// A read as the medium logged it: where it started and how many bytes it brought.
struct Read {
    std::uint64_t offset = 0;
    long long result = 0;
};

std::vector<Read> ReadsIn(const std::string& log) {
    std::vector<Read> reads;
    for (const std::string& line : Lines(log)) {
        long long offset = 0;
        unsigned long long size = 0;
        Read read;
        if (std::sscanf(line.c_str(), "%lld %llu %lld", &offset, &size, &read.result) == 3) {
            read.offset = static_cast<std::uint64_t>(offset);
            reads.push_back(read);
        }
    }
    return reads;
}

bool InSlowArea(const Read& read) {
    return read.offset >= kSlowFrom && read.offset < kSlowTo;
}

// The new file of a medium without the slowness, and the lines that name slow areas.
std::string WholeFile() {
    return RescuedWav(BuildWav(kFormat, kAudio), kAudio.size() / 6, 0);
}

std::vector<std::string> SlowLines(const std::vector<std::string>& lines) {
    std::vector<std::string> slow;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(slow), [](const std::string& line) {
        return line.find("Slow, read last: ") != std::string::npos;
    });
    return slow;
}

} // namespace

TEST_F(CliTest, DeepRunReadsTheGoodAudioBehindASlowAreaFirstAndLosesNone) {
    WriteSource("take.wav", BuildWav(kFormat, kAudio));
    const std::string log = Folder() + "/reads.log";
    std::string reason;
    const std::string source = MountWithFaults("take.wav", {kSlow, "--log=" + log}, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    const ProcessResult run =
        RunCli({"--deep", "--buffer-size", "10000", "--json", source, DestPath()});

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_TRUE(report["lost"].empty()) << run.out;
    const std::vector<std::string> results = report["results"];
    EXPECT_EQ(results.back(), "No errors detected in audio data.") << run.out;
    const std::vector<std::string> slow = SlowLines(report["details"]);
    ASSERT_EQ(slow.size(), 1u) << run.out;
    EXPECT_NE(slow[0].find(", bytes 250,044 to "), std::string::npos) << slow[0];
    ASSERT_EQ(report["slow"].size(), 1u) << run.out;
    EXPECT_EQ(report["slow"][0]["start_byte"], 250044u);
    EXPECT_GE(report["slow"][0]["start_byte"].get<std::uint64_t>() +
                  report["slow"][0]["bytes"].get<std::uint64_t>(),
              kSlowTo);
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), WholeFile()));
    // A medium slow somewhere is failing: the same command does not read it again.
    EXPECT_TRUE(std::filesystem::exists(Folder() + "/out/.rescued.wav.quorvane-map"));
    const std::vector<std::string> details = report["details"];
    EXPECT_NE(details.back().find("the same command does not read the source again."),
              std::string::npos)
        << details.back();

    // The first pass meets the area, is slowed by it once or twice as its skip grows, and
    // reads the audio behind it; the area is read only after that.
    const std::vector<Read> reads = ReadsIn(ReadFile(log));
    const auto lastGood = std::find_if(reads.begin(), reads.end(), [](const Read& read) {
        return read.result > 0 && read.offset + read.result == kAudioEnd;
    });
    ASSERT_NE(lastGood, reads.end()) << "the audio's end was never read";
    EXPECT_LE(std::count_if(reads.begin(), lastGood, InSlowArea), 2);
    EXPECT_GE(std::count_if(lastGood, reads.end(), InSlowArea), 1);
    EXPECT_TRUE(
        std::none_of(reads.begin(), reads.end(), [](const Read& read) { return read.result < 0; }));
}

TEST_F(CliTest, DeepRunStoppedBeforeTheSlowAreasKeepsThemForTheRunThatGoesOn) {
    WriteSource("take.wav", BuildWav(kFormat, kAudio));
    std::string reason;
    const std::string source = MountWithFaults("take.wav", {kSlow}, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;
    const std::string map = Folder() + "/out/take.map";
    const std::vector<std::string> args = {"--deep", "--buffer-size", "10000",   "--map",
                                           map,      source,          DestPath()};

    std::vector<std::string> argv = {QUORVANE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    PtyProcess cli(argv, {100, false, {"LC_ALL=C"}});
    const bool bThere = cli.ReadUntil(
        [](const std::string& text) {
            return text.find("Copying slow areas") != std::string::npos;
        },
        30000);
    ASSERT_TRUE(bThere) << "the run never got to the slow areas";
    cli.Signal(SIGINT);
    const ProcessResult stopped = cli.Finish(60);
    EXPECT_EQ(stopped.termSignal, SIGINT) << stopped.Describe();
    // The mapfile's letters say "not tried" to any tool; its facts name the slow area.
    const std::string mapfile = ReadFile(map);
    EXPECT_NE(mapfile.find("# Quorvane slow: 0x3D0BC "), std::string::npos) << mapfile;
    EXPECT_NE(mapfile.find("  ?\n"), std::string::npos) << mapfile;
    EXPECT_FALSE(SlowLines(Lines(stopped.out)).empty()) << stopped.out;

    const ProcessResult resumed = RunCli(args);
    EXPECT_EQ(resumed.exitCode, 0) << resumed.Describe() << "\n" << resumed.err;
    EXPECT_NE(resumed.out.find("  Going on from the mapfile " + map + ": "), std::string::npos)
        << resumed.out;
    EXPECT_FALSE(SlowLines(Lines(resumed.out)).empty()) << resumed.out;
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), WholeFile()));
}

TEST_F(CliTest, DeepRunFromAMediumSlowEverywhereFindsNoSlowArea) {
    WriteSource("take.wav", BuildWav(kFormat, kAudio));
    const std::string log = Folder() + "/reads.log";
    std::string reason;
    // Every read takes longer than any read that is never slow.
    const std::string source =
        MountWithFaults("take.wav", {"--delay-ms=300", "--log=" + log}, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    const ProcessResult run =
        RunCli({"--deep", "--quiet", "--buffer-size", "60000", source, DestPath()});

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    EXPECT_TRUE(SlowLines(Lines(run.out)).empty()) << run.out;
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), WholeFile()));
    // One pass in order, none of it skipped.
    const std::vector<Read> reads = ReadsIn(ReadFile(log));
    std::vector<Read> audioReads;
    std::copy_if(reads.begin(), reads.end(), std::back_inserter(audioReads),
                 [](const Read& read) { return read.offset >= kDataOffset; });
    EXPECT_TRUE(std::is_sorted(audioReads.begin(), audioReads.end(),
                               [](const Read& a, const Read& b) { return a.offset < b.offset; }));
}
