// End-to-end deep rescues of a medium that goes away while it is read: a quorvane-failfs
// mount that drops off (every read and open failing as a device gone) and comes back,
// hangs a read, or serves another card for a while. Each run must finish on its own with
// the file a run on a medium that never dropped writes, and count none of the failures
// the going made as losses.
#include "CliTest.h"
#include "WavBuilder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

const WavFormat kFormat{1, 2, 44100, 16};
const std::string kAudio = AudioBytes(3 << 20); // five first-pass buffers and a remainder
const char* const kWaiting = "The card stopped answering (it may have dropped off the reader). "
                             "Waiting for it to come back: reconnect it; Ctrl-C stops and keeps "
                             "the rescue.";

std::size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

} // namespace

struct DropRow {
    const char* name;
    std::vector<std::string> faults;   // the medium's own: as on one that never dropped
    std::vector<std::string> dropping; // how it goes away ("IMPOSTOR": the other card's path)
    std::vector<std::string> options;  // for the run
    std::size_t nTimesGone;            // waiting lines the run gives
    std::size_t nTimesBack;            // lines that say it is back
    const char* stopLine;              // the run stops with this line; nullptr: it goes on
};

const char* const kNotBack =
    "The card did not come back in time: the rescue stops here and keeps what it read.";
const char* const kTooSlow =
    "The card answers, but its reads take longer than the read timeout (0.01 s): the rescue "
    "stops here and keeps what it read. Go on with a longer --read-timeout.";

class DropoffTest : public CliTest, public ::testing::WithParamInterface<DropRow> {};

TEST_P(DropoffTest, TheRunWaitsForTheMediumAndWritesWhatANeverDroppedOneGives) {
    const DropRow& row = GetParam();
    const std::string wav = BuildWav(kFormat, kAudio);
    WriteSource("take.wav", wav);
    // Another take of the same recorder and length: only its audio tells it apart.
    std::string other = kAudio;
    std::reverse(other.begin(), other.end());
    const std::string impostor = WriteSource("other.wav", BuildWav(kFormat, other));

    std::string reason;
    std::string source = MountWithFaults("take.wav", row.faults, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;
    const std::string reference = Folder() + "/out/reference.wav";
    const ProcessResult never = RunCli({"--deep", "--json", source, reference});
    ASSERT_NE(never.exitCode, -1) << never.Describe();
    const nlohmann::json neverReport = nlohmann::json::parse(never.out);

    std::vector<std::string> dropping = row.faults;
    for (std::string option : row.dropping) {
        if (const std::size_t at = option.find("IMPOSTOR"); at != std::string::npos)
            option.replace(at, 8, impostor);
        dropping.push_back(option);
    }
    source = MountWithFaults("take.wav", dropping, &reason);
    ASSERT_FALSE(source.empty()) << reason;
    std::vector<std::string> args = {"--deep", "--json"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {source, DestPath()});
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult run = RunCli(args);
    const auto took = std::chrono::steady_clock::now() - start;

    const nlohmann::json report = nlohmann::json::parse(run.out);
    const std::vector<std::string> details = report["details"];
    EXPECT_EQ(CountOf(details, kWaiting), row.nTimesGone) << run.out;
    EXPECT_EQ(CountOf(details, "The card is back: the rescue goes on."), row.nTimesBack) << run.out;
    // No failure of the going is a loss: what is lost is the medium's own.
    EXPECT_EQ(report["lost"], neverReport["lost"]) << run.out;
    const std::string state = Folder() + "/out/.rescued.wav.quorvane-map";
    if (!row.stopLine) {
        EXPECT_EQ(run.exitCode, never.exitCode) << run.Describe() << "\n" << run.err;
    } else {
        // A bounded wait ends as a stop does: the state stays, nothing lost in it, and the
        // same command goes on once the card answers.
        EXPECT_EQ(run.exitCode, 3) << run.Describe() << "\n" << run.err;
        EXPECT_EQ(CountOf(details, row.stopLine), 1u) << run.out;
        const std::string map = ReadFile(state);
        ASSERT_FALSE(map.empty());
        EXPECT_EQ(map.find("  -\n"), std::string::npos) << map;
        source = MountWithFaults("take.wav", row.faults, &reason);
        ASSERT_FALSE(source.empty()) << reason;
        const ProcessResult again = RunCli({"--deep", "--json", source, DestPath()});
        EXPECT_EQ(again.exitCode, never.exitCode) << again.Describe() << "\n" << again.err;
        EXPECT_EQ(nlohmann::json::parse(again.out)["lost"], neverReport["lost"]) << again.out;
    }
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), ReadFile(reference)));
    if (std::string(row.name) == "another card put in instead") {
        EXPECT_GE(took, std::chrono::milliseconds(1800)) << "taken before it went";
    }
}

// Reads 1 to 6 are the header's and the search for the end of the audio; the first pass
// reads from the 7th on.
INSTANTIATE_TEST_SUITE_P(
    Dropoff, DropoffTest,
    ::testing::Values(
        DropRow{
            "dropped in the first pass, back after 2 s", {}, {"--drop=9:2000"}, {}, 1, 1, nullptr},
        DropRow{"dropped during scraping",
                {"--bad=1048576-1069056"},
                {"--drop=f8:300"},
                {},
                1,
                1,
                nullptr},
        // The going fails reads as a bad area does (EIO): a run of failures in the copying
        // passes, and the bytes that read last failing too, tell.
        DropRow{"dropped in the first pass, failing as a bad area",
                {},
                {"--drop=9:300", "--drop-errno=EIO"},
                {},
                1,
                1,
                nullptr},
        DropRow{"dropped twice", {}, {"--drop=9:300,15:300"}, {}, 2, 2, nullptr},
        DropRow{"never back", {}, {"--drop=9:-"}, {"--wait", "0.02"}, 1, 0, kNotBack},
        DropRow{
            "another card put in instead", {}, {"--drop=9:300:IMPOSTOR:1500"}, {}, 1, 1, nullptr},
        DropRow{"a read that does not return",
                {},
                {"--hold=9:3000"},
                {"--read-timeout", "0.5"},
                1,
                1,
                nullptr},
        // Every read slower than the limit, the card fine: back each time it is looked for,
        // then the run stops with nothing lost.
        DropRow{"every read slower than the read timeout",
                {"--delay-ms=50"},
                {},
                {"--read-timeout", "0.01", "--wait", "0.05"},
                3,
                3,
                kTooSlow}),
    [](const ::testing::TestParamInfo<DropRow>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });
