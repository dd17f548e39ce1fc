// End-to-end deep rescues through quorvane-cli of recordings that were never finished or
// lost their header: --like (over a lost, an unreadable and a usable header, and made to
// win), the metadata carried and cut, a finished file read as the default run reads it,
// and a 5 GiB source whose new file is RF64.
#include "CliTest.h"
#include "WavBuilder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace {

const WavFormat kFormat{1, 2, 48000, 16};
const std::string kAudio = AudioBytes(4 * 48000); // one second

using Chunks = std::vector<std::pair<std::string, std::string>>;

std::string Le32(std::uint64_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

std::uint64_t ReadLe(const std::string& bytes, std::size_t at, int n) {
    std::uint64_t value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The top-level chunks of a RIFF file, as (id, body).
Chunks TopChunks(const std::string& file) {
    Chunks chunks;
    for (std::size_t pos = 12; pos + 8 <= file.size();) {
        const std::uint64_t size = ReadLe(file, pos + 4, 4);
        if (size > file.size() - pos - 8)
            break;
        chunks.emplace_back(file.substr(pos, 4), file.substr(pos + 8, size));
        pos += 8 + size + (size & 1);
    }
    return chunks;
}

std::string Body(const Chunks& chunks, const std::string& id, std::size_t nth = 0) {
    for (const auto& [chunkId, body] : chunks)
        if (chunkId == id && nth-- == 0)
            return body;
    return "<no " + id + ">";
}

// A whole chunk with its pad byte, as it follows another.
std::string PaddedChunk(const char (&id)[5], const std::string& body) {
    return WavChunk(id, body) + (body.size() % 2 ? std::string(1, '\0') : "");
}

// A LIST chunk's body holding an INFO title.
std::string InfoList(std::string title) {
    title.push_back('\0');
    return "INFO" + PaddedChunk("INAM", title);
}

std::string CuePoint(std::uint32_t id, std::uint32_t frame) {
    return Le32(id) + Le32(frame) + "data" + Le32(0) + Le32(0) + Le32(frame);
}

std::string Label(std::uint32_t id, std::string text) {
    text.push_back('\0');
    return PaddedChunk("labl", Le32(id) + text);
}

// The new file's audio: the body of its "data" chunk.
std::string AudioOf(const std::string& file) {
    return Body(TopChunks(file), "data");
}

} // namespace

TEST_F(CliTest, LikeIsForADeepRescueAndNeedsAFile) {
    const std::string source = WriteSource("take.wav", BuildWav(kFormat, kAudio));
    const std::string good = WriteSource("good.wav", BuildWav(kFormat, AudioBytes(400)));
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--like", good, source, DestPath()}, "--like is for a deep rescue: add --deep"},
        {{"--deep", "--like", "", source, DestPath()},
         "--like needs the name of a good file from the same recorder"},
        {{"--deep", "--force-like", source, DestPath()},
         "--force-like makes the file of --like win: add --like GOOD.wav"},
    };
    for (const auto& [args, message] : rows) {
        SCOPED_TRACE(message);
        const ProcessResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, 2) << run.Describe();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err)[0], "quorvane-cli: " + message);
        ExpectOutFolderHolds({});
    }
}

TEST_F(CliTest, UnfinishedTakeGivesAllItsFrames) {
    // A recorder that lost power: both sizes still 0.
    std::string take = BuildWav(kFormat, kAudio);
    for (const std::size_t field : {std::size_t(4), std::size_t(40)})
        take.replace(field, 4, Le32(0));
    const std::string source = WriteSource("take.wav", take);
    const ProcessResult run = RunCli({"--deep", "--quiet", source, DestPath()});
    EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[2], "  The header's data size (0 bytes) does not match the file; reading to "
                        "the end of the audio: 192,000 bytes");
    EXPECT_EQ(lines[7], " Data Length: 192,000 bytes");
    EXPECT_TRUE(SameBytes(AudioOf(ReadFile(DestPath())), kAudio));
    ExpectFramesInTools(DestPath(), 48000);
}

TEST_F(CliTest, AFinishedFileWithAListAfterTheAudioReadsAsInTheDefaultRun) {
    const std::string source =
        WriteSource("take.wav", BuildWav(kFormat, kAudio) + WavChunk("LIST", InfoList("take 7")));
    const ProcessResult plain = RunCli({"--quiet", source, DestPath()});
    const std::string plainFile = ReadFile(DestPath());
    const ProcessResult deep = RunCli({"--deep", "--quiet", source, DestPath()});
    EXPECT_EQ(deep.exitCode, plain.exitCode);
    EXPECT_EQ(deep.out, plain.out);
    EXPECT_EQ(deep.err, plain.err);
    EXPECT_TRUE(SameBytes(AudioOf(ReadFile(DestPath())), AudioOf(plainFile)));
    EXPECT_TRUE(SameBytes(AudioOf(plainFile), kAudio));
    EXPECT_EQ(Body(TopChunks(ReadFile(DestPath())), "LIST"),
              InfoList("take 7") +
                  PaddedChunk("ICMT", std::string("Rescued by Quorvane " QUORVANE_TEST_VERSION
                                                  ": 48000 of 48000 frames, 0 frames lost "
                                                  "(silence)") +
                                          '\0'));
}

TEST_F(CliTest, ZeroedFirstClusterIsReadWithTheFormatOfAGoodTake) {
    const std::string junk = WavChunk("JUNK", std::string(92, '\0')); // audio at 144
    const std::string good = WriteSource("good.wav", BuildWav(kFormat, AudioBytes(4000), junk));
    std::string take = BuildWav(kFormat, kAudio, junk);
    std::fill(take.begin(), take.begin() + 4096, '\0');
    const std::string source = WriteSource("take.wav", take);

    const ProcessResult refused = RunCli({"--deep", "--quiet", source, DestPath()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("given with --like, can tell where its audio is."),
              std::string::npos)
        << refused.err;
    ExpectOutFolderHolds({});

    const ProcessResult run = RunCli({"--deep", "--quiet", "--like", good, source, DestPath()});
    EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "  The source has no usable header: format and audio offset from " + good);
    EXPECT_EQ(lines[3], "  No data size to go by; reading to the end of the audio: 192,000 bytes");
    EXPECT_TRUE(SameBytes(AudioOf(ReadFile(DestPath())), take.substr(144)));
    ExpectFramesInTools(DestPath(), 48000);
}

// The rows of LikeFillsOnlyAHeaderThatIsLost.
struct LikeRow {
    const char* name;
    WavFormat own;                    // the take's own header, with its audio at 44
    bool badHeader;                   // its first 4 KiB sector never reads
    std::vector<std::string> options; // after --deep --quiet
    int exitCode;
    std::string line; // the details line after "Checking Header"; GOOD names the good file
    bool goodFormat;  // the new file has the good file's format, its audio from there
    std::uint64_t silentFrames; // at the start of the new file
};

// The good file gives the format and audio offset only to a take whose header is lost or
// doesn't read; a usable header of the take's own wins, unless --force-like says otherwise.
TEST_F(CliTest, LikeFillsOnlyAHeaderThatIsLost) {
    // The good take's audio starts at 144: a 92-byte JUNK before it.
    const std::string junk = WavChunk("JUNK", std::string(92, '\0'));
    const std::string good = WriteSource("good.wav", BuildWav(kFormat, AudioBytes(4000), junk));
    const std::string goodFmt = Body(TopChunks(ReadFile(good)), "fmt ");
    const WavFormat mono{1, 1, 44100, 16};
    const std::string differs = "(the source: 44,100 Hz, 1 track, 16 bits, audio at byte 44; GOOD: "
                                "48,000 Hz, 2 tracks, 16 bits, audio at byte 144)";
    const LikeRow rows[] = {
        {"a header sector that never reads, with --like",
         kFormat,
         true,
         {"--like", "GOOD"},
         3,
         "  The source's header could not be read (File Error number: 10): format and audio "
         "offset from GOOD",
         true,
         (4096 - 144) / 4},
        {"a header sector that never reads, without --like", kFormat, true, {}, 1, "", false, 0},
        {"a usable header of another format keeps it",
         mono,
         false,
         {"--like", "GOOD"},
         0,
         "  The source's own header is used, not that of GOOD, which differs " + differs +
             "; --force-like would take GOOD's",
         false,
         0},
        {"--force-like takes the good file's over it",
         mono,
         false,
         {"--like", "GOOD", "--force-like"},
         0,
         "  --force-like: format and audio offset from GOOD, over the source's own usable "
         "header " +
             differs,
         true,
         0},
    };
    for (const LikeRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(DestPath());
        std::filesystem::remove(Folder() + "/out/.rescued.wav.quorvane-map"); // a lossy row's state
        const std::string take =
            row.badHeader ? BuildWav(row.own, kAudio, junk) : BuildWav(row.own, kAudio);
        std::string source = WriteSource("take.wav", take);
        std::string reason;
        if (row.badHeader)
            source = MountWithFaults("take.wav", {"--bad=0-4096"}, &reason);
        if (source.empty())
            GTEST_SKIP() << "no failing mount: " << reason;
        std::vector<std::string> args{"--deep", "--quiet"};
        for (const std::string& option : row.options)
            args.push_back(option == "GOOD" ? good : option);
        args.insert(args.end(), {source, DestPath()});
        const ProcessResult run = RunCli(args);
        const auto named = [&](std::string text) {
            for (std::size_t at; (at = text.find("GOOD")) != std::string::npos;)
                text.replace(at, 4, good);
            return text;
        };

        EXPECT_EQ(run.exitCode, row.exitCode) << run.Describe() << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        if (row.exitCode == 1) {
            // The test's audio is no sound: the finder's best guess is refused too.
            const std::string problem = "quorvane-cli: The header of file " + source +
                                        " could not be read (File Error number: 10), so the "
                                        "format of its audio is unknown. Nor does its audio "
                                        "tell it: the best guess, ";
            const std::string hint = " (at least 0.50 is needed). A good file from the same "
                                     "recorder, given with --like, can tell where its audio is.\n";
            EXPECT_TRUE(run.err.starts_with(problem) && run.err.ends_with(hint)) << run.err;
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "result: File Error number: 10 (Input/output error)"),
                      lines.end())
                << run.out;
            ExpectOutFolderHolds({});
            continue;
        }
        ASSERT_GE(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines[2], named(row.line));
        if (row.silentFrames) {
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "  Lost: 00:00:00.000 to 00:00:00.020, bytes 144 to 4,095 (988 "
                                "frames of silence)"),
                      lines.end())
                << run.out;
        }
        // Frame by frame: silence where the sector never read, else the take's bytes at
        // their place from the offset that counted.
        const Chunks chunks = TopChunks(ReadFile(DestPath()));
        EXPECT_EQ(Body(chunks, "fmt "), row.goodFormat ? goodFmt : Body(TopChunks(take), "fmt "));
        const std::string audio = take.substr(row.goodFormat ? 144 : 44);
        const std::string got = Body(chunks, "data");
        ASSERT_EQ(got.size(), audio.size() / 4 * 4);
        for (std::size_t f = 0; f < got.size() / 4; ++f)
            ASSERT_EQ(got.substr(f * 4, 4),
                      f < row.silentFrames ? std::string(4, '\0') : audio.substr(f * 4, 4))
                << "frame " << f;
    }
}

// A batch over a card of mixed takes: the one that lost its header takes the good file's
// format, the one with a usable header of another format keeps its own.
TEST_F(CliTest, ABatchWithLikeKeepsEveryUsableHeader) {
    const std::string junk = WavChunk("JUNK", std::string(92, '\0'));
    const std::string good = WriteSource("good.wav", BuildWav(kFormat, AudioBytes(4000), junk));
    std::string zeroed = BuildWav(kFormat, kAudio, junk);
    std::fill(zeroed.begin(), zeroed.begin() + 4096, '\0');
    const std::string mono = BuildWav({1, 1, 44100, 16}, kAudio);
    const ProcessResult run =
        RunCli({"--deep", "--quiet", "--like", good, "--out-dir", Folder() + "/out",
                WriteSource("zeroed.wav", zeroed), WriteSource("mono.wav", mono)});
    EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err;
    const Chunks fromZeroed = TopChunks(ReadFile(Folder() + "/out/zeroed.wav"));
    EXPECT_EQ(Body(fromZeroed, "fmt "), Body(TopChunks(ReadFile(good)), "fmt "));
    EXPECT_TRUE(SameBytes(Body(fromZeroed, "data"), zeroed.substr(144)));
    const Chunks fromMono = TopChunks(ReadFile(Folder() + "/out/mono.wav"));
    EXPECT_EQ(Body(fromMono, "fmt "), Body(TopChunks(mono), "fmt "));
    EXPECT_TRUE(SameBytes(Body(fromMono, "data"), kAudio));
    EXPECT_NE(run.out.find("  The source's own header is used, not that of " + good),
              std::string::npos)
        << run.out;
}

TEST_F(CliTest, MetadataInsideTheRescueIsKeptAndTheRestCut) {
    std::string bext(602, '\0');
    bext.replace(0, 6, "take 7");
    bext.replace(338, 4, Le32(172800000)); // the time reference: 1 hour at 48 kHz
    const std::string history = "A=PCM,F=48000,W=16,M=stereo,T=field recorder\r\n";
    const std::string ixml = "<BWFXML><PROJECT>walk</PROJECT></BWFXML>";
    const std::string cue = Le32(3) + CuePoint(1, 10) + CuePoint(2, 47999) + CuePoint(3, 96000);
    const std::string adtl =
        "adtl" + Label(1, "clap") + Label(2, "last frame") + Label(3, "past the end");
    // An unfinished take with its metadata: sizes 0, the lists behind the audio.
    std::string take =
        BuildWav(kFormat, kAudio, WavChunk("bext", bext + history) + PaddedChunk("iXML", ixml));
    take.replace(4, 4, Le32(0));
    take.replace(take.size() - kAudio.size() - 4, 4, Le32(0));
    const std::string source =
        WriteSource("take.wav", take + WavChunk("LIST", InfoList("walk")) + WavChunk("cue ", cue) +
                                    WavChunk("LIST", adtl));

    const ProcessResult run = RunCli({"--deep", "--quiet", source, DestPath()});
    EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err;
    const std::string file = ReadFile(DestPath());
    const Chunks chunks = TopChunks(file);
    std::vector<std::string> ids;
    for (const auto& chunk : chunks)
        ids.push_back(chunk.first);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"fmt ", "bext", "iXML", "data", "LIST", "cue ", "LIST"}));
    std::string line = "T=Rescued by Quorvane " QUORVANE_TEST_VERSION
                       ": 48000 of 48000 frames, 0 frames lost (silence)\r\n";
    line.resize(128, '\0');
    EXPECT_EQ(Body(chunks, "bext"), bext + history + line) << "the coding history says so";
    EXPECT_EQ(Body(chunks, "iXML"), ixml);
    EXPECT_TRUE(SameBytes(Body(chunks, "data"), kAudio));
    EXPECT_EQ(Body(chunks, "LIST"), InfoList("walk")) << "no ICMT beside a bext line";
    EXPECT_EQ(Body(chunks, "cue "), Le32(2) + CuePoint(1, 10) + CuePoint(2, 47999));
    EXPECT_EQ(Body(chunks, "LIST", 1), "adtl" + Label(1, "clap") + Label(2, "last frame"));
    EXPECT_EQ(ReadLe(file, 4, 4), file.size() - 8);
    ExpectFramesInTools(DestPath(), 48000);
}

TEST_F(CliTest, FiveGiBSourceGivesAnRf64FileWithItsFrames) {
    constexpr std::uint64_t kLength = 5ull << 30;
    const std::string list = WavChunk("LIST", InfoList("long take"));
    const std::uint64_t audio = kLength - 44 - list.size();
    // Sizes that wrapped past 32 bits, then a hole up to the LIST at the end.
    std::string head = BuildWav(kFormat, "");
    head.replace(4, 4, Le32(kLength - 8));
    head.replace(40, 4, Le32(audio));
    // Not watched: the check that the source is unchanged would read all 5 GiB.
    const std::string path = Folder() + "/src/long.wav";
    WriteFile(path, head);
    ASSERT_EQ(::truncate(path.c_str(), off_t(kLength - list.size())), 0);
    std::ofstream(path, std::ios::binary | std::ios::app) << list;
    ASSERT_EQ(std::filesystem::file_size(path), kLength);

    const ProcessResult refused = RunCli({"--quiet", path, DestPath()});
    EXPECT_EQ(refused.exitCode, 1) << "the default run refuses it";

    const ProcessResult run = RunCli({"--deep", "--quiet", path, DestPath()});
    EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err;
    std::ifstream in(DestPath(), std::ios::binary);
    std::string start(80, '\0');
    in.read(start.data(), std::streamsize(start.size()));
    const std::uint64_t length = std::filesystem::file_size(DestPath());
    EXPECT_EQ(start.substr(0, 4), "RF64");
    EXPECT_EQ(ReadLe(start, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(start.substr(12, 4), "ds64");
    EXPECT_EQ(ReadLe(start, 20, 8), length - 8) << "RIFF size";
    const std::uint64_t frames = audio / 4; // the frame the LIST cuts is no frame
    EXPECT_EQ(ReadLe(start, 28, 8), frames * 4) << "data size";
    EXPECT_EQ(ReadLe(start, 36, 8), frames) << "frames";
    EXPECT_EQ(start.substr(72, 4), "data");
    EXPECT_EQ(ReadLe(start, 76, 4), 0xFFFFFFFFu);

    for (const char* tool : {"sndfile-info", "ffprobe"})
        if (!ProgramExists(tool))
            GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh installs it)";
    const ProcessResult info = RunProcess({"sndfile-info", DestPath()});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(info.out, match, std::regex("\nFrames +: ([0-9]+)\n")))
        << info.out;
    EXPECT_EQ(match[1].str(), std::to_string(frames));
    const ProcessResult probe = RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                            "stream=duration_ts", "-of", "csv=p=0", DestPath()});
    EXPECT_EQ(probe.out, std::to_string(frames) + "\n") << probe.err;
}

struct AroundTheAudioRow {
    const char* name;
    std::string after;        // what follows the audio of a finished take
    std::string badRange;     // a quorvane-failfs --bad range, or none
    std::string info;         // the new file's LIST/INFO body before the rescue's note
    std::string comment = ""; // the take's own comment, which the note follows
};

// What follows the audio stays out of it, a failed read there leaves the audio whole, and
// what is carried opens in the audio tools, whose comment shows the take's own and the note.
TEST_F(CliTest, WhatFollowsTheAudioStaysOutOfIt) {
    const std::string take = BuildWav(kFormat, kAudio);
    const std::string note = "Rescued by Quorvane " QUORVANE_TEST_VERSION
                             ": 48000 of 48000 frames, 0 frames lost (silence)";
    const std::string listAt = std::to_string(take.size());
    std::string tag = "TAG";
    tag.resize(128, ' ');
    // An item whose size runs past its LIST, which sndfile-info refuses in a new file.
    const std::string broken = InfoList("walk") + "data" + Le32(5000) + std::string(12, 'd');
    const AroundTheAudioRow rows[] = {
        {"a LIST and an ID3v1 tag", WavChunk("LIST", InfoList("walk")) + tag, "", InfoList("walk")},
        {"a LIST item running past the LIST", WavChunk("LIST", broken), "", InfoList("walk")},
        {"the take's own comment",
         WavChunk("LIST", "INFO" + PaddedChunk("ICMT", std::string("Boom L, lav R") + '\0')), "",
         "INFO", "Boom L, lav R"},
        {"a bad sector over the LIST", WavChunk("LIST", InfoList("walk")),
         listAt + "-" + std::to_string(take.size() + 20), "INFO"},
    };
    for (const AroundTheAudioRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string source = WriteSource("take.wav", take + row.after);
        if (!row.badRange.empty()) {
            std::string reason;
            source = MountWithFaults("take.wav", {"--bad=" + row.badRange}, &reason);
            if (source.empty())
                GTEST_SKIP() << "no failing mount: " << reason;
        }
        const ProcessResult run = RunCli({"--deep", "--quiet", source, DestPath()});
        EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err;
        const std::string comment = row.comment.empty() ? note : row.comment + "; " + note;
        const std::string info = row.info + PaddedChunk("ICMT", comment + '\0');
        std::string expected = take + WavChunk("LIST", info) + std::string(info.size() % 2, '\0');
        expected.replace(4, 4, Le32(expected.size() - 8));
        EXPECT_TRUE(SameBytes(ReadFile(DestPath()), expected));
        ExpectFramesInTools(DestPath(), 48000);
        if (ProgramExists("ffprobe")) {
            const ProcessResult probe =
                RunProcess({"ffprobe", "-v", "error", "-show_entries", "format_tags=comment", "-of",
                            "default=nw=1:nk=1", DestPath()});
            EXPECT_EQ(probe.out, comment + "\n") << probe.err;
        }
    }
}

// Behind two sizes that agree, a finished take ends: bytes of something else appended there
// are left out and the log says so. Where the take's sound goes on behind them, as when
// power failed after the header was last written, they are its audio.
TEST_F(CliTest, BytesBehindAgreeingSizesAreReadOnlyWhereTheTakesSoundGoesOn) {
    const std::string tone = ToneBytes(48000);
    const std::string held = tone.substr(0, 4 * 40000); // what the sizes say
    const struct {
        const char* name;
        std::string source;
        std::uint64_t frames;
        std::string line;
    } rows[] = {
        {"junk appended", BuildWav(kFormat, held) + AudioBytes(51200), 40000,
         "  The header's RIFF and data sizes agree and end the take at byte 160,044; the 51,200 "
         "bytes after it are not read as audio: what follows is random bytes (a compressed "
         "file, or other data), not its sound"},
        // Its headers and tables of small numbers pass for sound for a while.
        {"the start of a program appended",
         BuildWav(kFormat, held) + ReadFile("/proc/self/exe").substr(0, 200000), 40000,
         "  The header's RIFF and data sizes agree and end the take at byte 160,044; the "
         "200,000 bytes after it are not read as audio: "},
        {"the take going on after its header froze",
         BuildWav(kFormat, held) + tone.substr(held.size()), 48000,
         "  The header's RIFF and data sizes agree at byte 160,044, but the 32,000 bytes after "
         "it go on with the take's sound: they are read as audio"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(DestPath());
        const ProcessResult run =
            RunCli({"--deep", WriteSource("take.wav", row.source), DestPath()});
        EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.starts_with(row.line); }),
                  lines.end())
            << run.out;
        EXPECT_EQ(AudioOf(ReadFile(DestPath())), tone.substr(0, 4 * row.frames));
        ExpectFramesInTools(DestPath(), row.frames);
    }
}
