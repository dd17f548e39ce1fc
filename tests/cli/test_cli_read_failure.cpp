// End-to-end runs of quorvane-cli on a source whose reads fail in the kernel: the file sits
// behind a quorvane-failfs mount that fails every read from a chosen offset on, as a disk
// with a bad sector there would.
#include "CliTest.h"
#include "ExpectedLog.h"
#include "WavBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

constexpr std::uint64_t kDataOffset = 44;
constexpr std::uint64_t kNoFault = std::numeric_limits<std::uint64_t>::max();

struct ReadFailureCase {
    const char* name;
    std::uint64_t failAt; // offset in the audio data; kNoFault for none
    int failErrno;
    int exitCode;
    std::vector<std::string> reads; // the lines between the head and the tail
    const char* bytesRead;
    std::uint64_t frames;
    const char* framesText;
    const char* hint = ""; // standard error: what a deep rescue would read of the rest
};

class ReadFailure : public CliTest, public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadFailure, RescuesTheBytesBeforeTheFault) {
    const ReadFailureCase& c = GetParam();
    WriteSource("damaged.wav", BuildWav(kFormat, kAudio));
    const std::uint64_t failAt = c.failAt == kNoFault ? kNoFault : kDataOffset + c.failAt;
    std::string reason;
    const std::string source = MountFailing("damaged.wav", failAt, c.failErrno, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    const ProcessResult run = RunCli({"--buffer-size", "10000", source, DestPath()});

    EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe() << "\n" << run.err;
    EXPECT_EQ(Lines(run.out), Joined({HeadLines("36,000", "10,000", "44", "3"), c.reads,
                                      TailLines(c.bytesRead, c.framesText)}));
    // The lists give the failure by its number; the message after them names its cause.
    const int nCause = c.failErrno == EIO ? 10 : c.failErrno == EBUSY ? 11 : 1;
    const std::string cause = c.failAt == kNoFault
                                  ? ""
                                  : "quorvane-cli: File Error number " + std::to_string(nCause) +
                                        " means: " + std::strerror(c.failErrno) + ".\n";
    EXPECT_EQ(run.err, cause + (*c.hint ? std::string("quorvane-cli: ") + c.hint + "\n" : ""));
    const std::size_t regionBytes = c.frames * kFormat.BlockAlign();
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), BuildWav(kFormat, kAudio.substr(0, regionBytes))))
        << "the new file's bytes";
    ExpectOutFolderHolds({"rescued.wav"});
    ExpectFramesInTools(DestPath(), c.frames);
}

static std::vector<std::string> FailedBuffer(const char* buffer, const char* cause) {
    return {std::string("result: File Error number: ") + cause,
            std::string("  Buffer number:   ") + buffer + " ...failed"};
}

static std::vector<std::string> FailedRemainder(const char* cause) {
    return Joined({RemainderLines("6,000", false),
                   {std::string("result: File Error number: ") + cause, "     - failed"}});
}

// The hint that follows the lists of a read that failed with audio behind it.
#define DEEP "quorvane-cli --deep reads past it and keeps every frame in its place"

INSTANTIATE_TEST_SUITE_P(
    Cli, ReadFailure,
    ::testing::Values(
        ReadFailureCase{"no_fault", kNoFault, EIO, 0,
                        Joined({PassedBuffers(1, 3), RemainderLines("6,000", true)}), "36,000",
                        9000, "9,000"},
        ReadFailureCase{"at_the_first_audio_byte", 0, EIO, 3, FailedBuffer("1", "10"), "0", 0, "0",
                        "A read failed 0.0 s into the audio, with 9,000 frames behind it: " DEEP},
        ReadFailureCase{"at_a_buffer_boundary", 20000, EIO, 3,
                        Joined({PassedBuffers(1, 2), FailedBuffer("3", "10")}), "20,000", 5000,
                        "5,000",
                        "A read failed 0.1 s into the audio, with 4,000 frames behind it: " DEEP},
        // Buffer 2 holds the fault and fails; the 5002 bytes before it count, the half
        // frame at their end does not.
        ReadFailureCase{"inside_a_buffer", 15002, EIO, 3,
                        Joined({PassedBuffers(1, 1), FailedBuffer("2", "10")}), "15,002", 3750,
                        "3,750",
                        "A read failed 0.1 s into the audio, with 5,250 frames behind it: " DEEP},
        ReadFailureCase{"at_the_start_of_the_remainder", 30000, EIO, 3,
                        Joined({PassedBuffers(1, 3), FailedRemainder("10")}), "30,000", 7500,
                        "7,500",
                        "A read failed 0.2 s into the audio, with 1,500 frames behind it: " DEEP},
        // The remainder's read comes back short at the fault; asking for the rest meets it,
        // so it is not taken for the end of the file.
        ReadFailureCase{"inside_the_remainder", 33002, EIO, 3,
                        Joined({PassedBuffers(1, 3), FailedRemainder("10")}), "33,002", 8250,
                        "8,250",
                        "A read failed 0.2 s into the audio, with 750 frames behind it: " DEEP},
        ReadFailureCase{"busy_device_is_cause_11", 20000, EBUSY, 3,
                        Joined({PassedBuffers(1, 2), FailedBuffer("3", "11")}), "20,000", 5000,
                        "5,000",
                        "A read failed 0.1 s into the audio, with 4,000 frames behind it: " DEEP},
        ReadFailureCase{"unlisted_errno_is_cause_1", 20000, ENXIO, 3,
                        Joined({PassedBuffers(1, 2), FailedBuffer("3", "1")}), "20,000", 5000,
                        "5,000",
                        "A read failed 0.1 s into the audio, with 4,000 frames behind it: " DEEP}),
    [](const auto& info) { return std::string(info.param.name); });
#undef DEEP

// Runs that meet a file error the run can't rescue from: nothing is written, and a file
// that was at the destination stays as it was.
class ProblemRun : public CliTest {
protected:
    /// Puts an earlier rescue at the destination, runs with --json on source, and checks
    /// exit 1, "written": false, the results, the details ending with the problem line and
    /// the earlier rescue untouched. Returns the details list.
    nlohmann::json RunExpectingProblem(const std::string& source, const nlohmann::json& results) {
        const std::string oldDest = "an earlier rescue";
        WriteFile(DestPath(), oldDest);

        const ProcessResult run = RunCli({"--json", "--buffer-size", "10000", source, DestPath()});

        EXPECT_EQ(run.exitCode, 1) << run.Describe() << "\n" << run.err;
        EXPECT_EQ(ReadFile(DestPath()), oldDest) << "the old destination was touched";
        ExpectOutFolderHolds({"rescued.wav"});
        const nlohmann::json object = nlohmann::json::parse(run.out, nullptr, false);
        if (!object.is_object()) {
            ADD_FAILURE() << "standard output is not one JSON object:\n" << run.out;
            return nlohmann::json::array();
        }
        const nlohmann::json details = object.value("details", nlohmann::json::array());
        if (details.empty()) {
            ADD_FAILURE() << "no details:\n" << run.out;
        } else {
            EXPECT_EQ(details.back(), "Problem encountered creating new file.");
        }
        EXPECT_EQ(object.value("results", nlohmann::json()), results) << run.out;
        EXPECT_EQ(object.value("written", nlohmann::json()), nlohmann::json(false));
        return details;
    }
};

struct HeaderFailureCase {
    const char* name;
    std::uint64_t failAt; // offset in the file
};

class HeaderReadFailure : public ProblemRun,
                          public ::testing::WithParamInterface<HeaderFailureCase> {};

TEST_P(HeaderReadFailure, EndsTheRunAndKeepsTheOldDestination) {
    WriteSource("damaged.wav", BuildWav(kFormat, kAudio));
    std::string reason;
    const std::string source = MountFailing("damaged.wav", GetParam().failAt, EIO, &reason);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    const nlohmann::json details = RunExpectingProblem(source, {"File Error number: 10"});

    if (!details.empty()) {
        EXPECT_EQ(details.front(), "Opening file");
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, HeaderReadFailure,
                         ::testing::Values(HeaderFailureCase{"riff_header", 0},
                                           HeaderFailureCase{"fmt_chunk_id", 12},
                                           HeaderFailureCase{"fmt_body", 24},
                                           HeaderFailureCase{"data_chunk_header", 36}),
                         [](const auto& info) { return std::string(info.param.name); });

// The scan and the read loop open the source first; later opens only look at its header.
// A medium whose audio stops reading after the read loop no longer costs the rescue: the
// audio went into the new file as it was read.
constexpr std::uint64_t kAfterTheReadLoop = 3;

TEST_F(CliTest, AFaultAfterTheReadLoopDoesNotReachTheNewFile) {
    WriteSource("damaged.wav", BuildWav(kFormat, kAudio));
    std::string reason;
    const std::string source =
        MountFailing("damaged.wav", kDataOffset, EIO, &reason, kAfterTheReadLoop);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    const ProcessResult run = RunCli({"--buffer-size", "10000", source, DestPath()});

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    EXPECT_EQ(Lines(run.out),
              Joined({HeadLines("36,000", "10,000", "44", "3"), PassedBuffers(1, 3),
                      RemainderLines("6,000", true), TailLines("36,000", "9,000")}));
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), BuildWav(kFormat, kAudio)))
        << "the new file's bytes";
    ExpectOutFolderHolds({"rescued.wav"});
    ExpectFramesInTools(DestPath(), 9000);
}
