// What quorvane-cli says after its lists, one row per kind of take: a source that is
// missing or can't be read, a take cut short, an unfinished take, a lost header and a read
// that failed with audio behind it. Each row checks the messages on standard error and in
// the JSON object, the frame counts there, the exit status and the new file, and that the
// lists themselves are those of a run without the messages.
#include "CliTest.h"
#include "WavBuilder.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>

namespace {

const WavFormat kMono{1, 1, 8000, 16}; // 2 bytes a frame, 8000 frames a second
constexpr std::uint64_t kFrames = 8000;
const std::string kOneSecond = AudioBytes(2 * kFrames);
constexpr std::uint64_t kDataOffset = 44;

std::string Le32(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// The frames of a new file: its "data" size over the frame size; -1 without a "data" chunk.
long long FramesIn(const std::string& file) {
    for (std::size_t pos = 12; pos + 8 <= file.size();) {
        const std::uint32_t size =
            static_cast<unsigned char>(file[pos + 4]) |
            static_cast<unsigned char>(file[pos + 5]) << 8 |
            static_cast<unsigned char>(file[pos + 6]) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(file[pos + 7])) << 24;
        if (file.compare(pos, 4, "data") == 0)
            return size / kMono.BlockAlign();
        pos += 8 + size + (size & 1);
    }
    return -1;
}

} // namespace

class CliMessages;

struct MessageCase {
    const char* name;
    std::vector<std::string> options;
    // Makes the source in the fixture and returns the path to run on ("" to skip, *why set).
    std::function<std::string(CliMessages&, std::string* why)> source;
    int exitCode;
    std::vector<std::string> messages; // "SRC" stands for the source's path
    nlohmann::json framesRescued, framesLost, framesPromised, endsEarly;
    long long newFileFrames; // -1: no new file
};

class CliMessages : public CliTest, public ::testing::WithParamInterface<MessageCase> {
public:
    // Makes the source of a row: the test's own members are protected.
    std::string Write(const std::string& name, const std::string& bytes) {
        return WriteSource(name, bytes);
    }
    std::string Missing() const { return DestPath() + "-missing.wav"; }
    std::string Failing(const std::string& name, std::uint64_t failAt, std::string* why) {
        return MountFailing(name, failAt, EIO, why);
    }
};

TEST_P(CliMessages, SayWhatHappenedAfterTheLists) {
    const MessageCase& c = GetParam();
    std::string why;
    const std::string source = c.source(*this, &why);
    if (source.empty())
        GTEST_SKIP() << why;
    std::vector<std::string> messages;
    for (std::string message : c.messages) {
        if (const std::size_t at = message.find("SRC"); at != std::string::npos)
            message.replace(at, 3, source);
        messages.push_back(message);
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--quiet", source, DestPath()});

    const ProcessResult text = RunCli(args);
    const bool bWritten = c.newFileFrames >= 0;
    const std::string newFile = bWritten ? ReadFile(DestPath()) : "";
    args.insert(args.begin(), "--json");
    const ProcessResult json = RunCli(args);

    EXPECT_EQ(text.exitCode, c.exitCode) << text.Describe() << "\n" << text.err;
    EXPECT_EQ(json.exitCode, c.exitCode) << json.Describe();
    std::string err;
    for (const std::string& message : messages)
        err += "quorvane-cli: " + message + "\n";
    EXPECT_EQ(text.err, err);
    const nlohmann::json object = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(object.is_object()) << json.out;
    EXPECT_EQ(object["messages"], nlohmann::json(messages));
    EXPECT_EQ(object["written"], bWritten);
    EXPECT_EQ(object["framesRescued"], c.framesRescued);
    EXPECT_EQ(object["framesLost"], c.framesLost);
    EXPECT_EQ(object["framesPromised"], c.framesPromised);
    EXPECT_EQ(object["endsEarly"], c.endsEarly);
    // The lists stay as they were: no message among them.
    std::size_t nResult = 0;
    for (std::size_t at = 0; (at = text.out.find("result: ", at)) != std::string::npos; ++at)
        ++nResult;
    EXPECT_EQ(nResult, object["results"].size()) << text.out;
    EXPECT_EQ(text.out.find("--deep"), std::string::npos) << text.out;
    if (bWritten) {
        EXPECT_EQ(FramesIn(newFile), c.newFileFrames);
        ExpectOutFolderHolds({"rescued.wav"});
    } else {
        ExpectOutFolderHolds({});
    }
}

namespace {

// A take of one second whose "data" size and RIFF size say 0: a recorder that lost power.
std::string Unfinished() {
    std::string take = BuildWav(kMono, kOneSecond);
    take.replace(4, 4, Le32(0));
    take.replace(40, 4, Le32(0));
    return take;
}

// The first cluster zeroed: no header left.
std::string LostHeader() {
    std::string take = BuildWav(kMono, kOneSecond);
    std::fill(take.begin(), take.begin() + 4096, '\0');
    return take;
}

// A take of one second whose header froze at 500 frames: its "data" size, and with
// bRiffToo its RIFF size as well, stopped there.
std::string Frozen(bool bRiffToo) {
    std::string take = BuildWav(kMono, kOneSecond);
    take.replace(40, 4, Le32(1000));
    if (bRiffToo)
        take.replace(4, 4, Le32(36 + 1000));
    return take;
}

// A take of one second whose "data" size is a placeholder, with a LIST after its audio;
// with form "RF64" or "BW64" a long-form take, whose sizes are in a "ds64" chunk.
std::string Placeholder(std::uint32_t size, const char* form = "RIFF") {
    std::string take = BuildWav(kMono, kOneSecond) +
                       WavChunk("LIST", "INFOINAM" + Le32(8) + std::string("take 7\0\0", 8));
    take.replace(0, 4, form);
    take.replace(4, 4, Le32(std::uint32_t(take.size() - 8)));
    take.replace(40, 4, Le32(size));
    return take;
}

// A source of these bytes, take.wav.
std::function<std::string(CliMessages&, std::string*)> TakeOf(std::string bytes) {
    return [bytes](CliMessages& test, std::string*) { return test.Write("take.wav", bytes); };
}

const nlohmann::json null = nullptr;

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cli, CliMessages,
    ::testing::Values(
        MessageCase{"a_whole_take_needs_no_word",
                    {},
                    TakeOf(BuildWav(kMono, kOneSecond)),
                    0,
                    {},
                    8000,
                    0,
                    8000,
                    false,
                    8000},
        MessageCase{"a_missing_source_is_named_before_the_run",
                    {},
                    [](CliMessages& t, std::string*) { return t.Missing(); },
                    1,
                    {"The source SRC can't be read: No such file or directory."},
                    null,
                    null,
                    null,
                    null,
                    -1},
        MessageCase{
            "a_source_under_a_file_is_named_with_the_cause",
            {"--deep"},
            [](CliMessages& t, std::string*) { return t.Write("take.wav", "x") + "/take.wav"; },
            1,
            {"The source SRC can't be read: Not a directory."},
            null,
            null,
            null,
            null,
            -1},
        MessageCase{"a_mapfile_that_cannot_be_written_ends_the_run_before_it",
                    {"--deep", "--map", "/nonexistent-quorvane-folder/take.map"},
                    TakeOf(BuildWav(kMono, kOneSecond)),
                    1,
                    {"The mapfile /nonexistent-quorvane-folder/take.map can't be written: the "
                     "folder /nonexistent-quorvane-folder does not exist."},
                    null,
                    null,
                    null,
                    null,
                    -1},
        MessageCase{"a_take_cut_short_says_how_much_is_missing",
                    {},
                    TakeOf(BuildWav(kMono, kOneSecond).substr(0, kDataOffset + 6400)),
                    0,
                    {"SRC ends 0.6 s before its header says: 0.4 s of 1.0 s rescued"},
                    3200,
                    0,
                    8000,
                    true,
                    3200},
        // The deep run's status says frames are missing; the default run's stays 0.
        MessageCase{"a_take_cut_short_says_so_in_a_deep_rescue_too",
                    {"--deep"},
                    TakeOf(BuildWav(kMono, kOneSecond).substr(0, kDataOffset + 6400)),
                    3,
                    {"SRC ends 0.6 s before its header says: 0.4 s of 1.0 s rescued"},
                    3200,
                    0,
                    8000,
                    true,
                    3200},
        MessageCase{"an_unfinished_take_gets_the_hint_to_read_it_deep",
                    {},
                    TakeOf(Unfinished()),
                    0,
                    {"8,000 frames follow the header, which says 0: quorvane-cli --deep reads "
                     "them"},
                    0,
                    0,
                    0,
                    false,
                    0},
        MessageCase{"a_header_frozen_a_moment_into_the_take_gets_the_hint_to_read_it_deep",
                    {},
                    TakeOf(Frozen(false)),
                    0,
                    {"7,500 frames follow the header, which says 500: quorvane-cli --deep reads "
                     "them"},
                    500,
                    0,
                    500,
                    false,
                    500},
        // Both sizes froze together a moment into the take: the audio behind them is audio.
        MessageCase{"a_frozen_header_whose_riff_size_ends_there_too_says_deep_reads_the_rest",
                    {},
                    TakeOf(Frozen(true)),
                    0,
                    {"7,500 frames follow the header, which says 500: quorvane-cli --deep reads "
                     "them"},
                    500,
                    0,
                    500,
                    false,
                    500},
        MessageCase{"a_placeholder_size_says_the_chunks_after_the_audio_may_be_in_it",
                    {},
                    TakeOf(Placeholder(0xFFFFFFFF)),
                    0,
                    {"The header of SRC gives a placeholder data size: its audio was read to the "
                     "end of the file and may hold the chunks that follow it; quorvane-cli --deep "
                     "ends the audio where they start"},
                    8014,
                    0,
                    8014,
                    false,
                    8014},
        MessageCase{"an_rf64_take_says_its_sizes_were_not_read",
                    {},
                    TakeOf(Placeholder(0xFFFFFFFF, "RF64")),
                    0,
                    {"SRC is an RF64 file, whose 64-bit sizes this run does not read: its audio "
                     "was read to the end of the file and may hold the chunks that follow it; "
                     "quorvane-cli --deep reads those sizes and leaves the chunks out"},
                    8014,
                    0,
                    8014,
                    false,
                    8014},
        MessageCase{"an_unfinished_take_read_deep_needs_no_hint",
                    {"--deep"},
                    TakeOf(Unfinished()),
                    0,
                    {},
                    8000,
                    0,
                    8000,
                    false,
                    8000},
        MessageCase{"a_lost_header_gets_the_hint_to_take_the_format_from_a_good_take",
                    {},
                    TakeOf(LostHeader()),
                    1,
                    {"File SRC has no \"fmt \" chunk, so the format of its audio is unknown.",
                     "SRC has no usable header: quorvane-cli --deep looks for its format in the "
                     "audio, and quorvane-cli --deep --like GOOD.wav takes it from a good take "
                     "of the same recorder"},
                    null,
                    null,
                    null,
                    null,
                    -1},
        MessageCase{"a_failed_read_with_audio_behind_it_gets_the_hint_to_read_past_it",
                    {},
                    [](CliMessages& test, std::string* why) {
                        test.Write("take.wav", BuildWav(kMono, kOneSecond));
                        const std::string path = test.Failing("take.wav", kDataOffset + 6400, why);
                        if (path.empty())
                            *why = "no failing mount: " + *why;
                        return path;
                    },
                    3,
                    {"File Error number 10 means: Input/output error.",
                     "A read failed 0.4 s into the audio, with 4,800 frames behind it: "
                     "quorvane-cli --deep reads past it and keeps every frame in its place"},
                    3200,
                    4800,
                    8000,
                    false,
                    3200}),
    [](const auto& info) { return std::string(info.param.name); });
