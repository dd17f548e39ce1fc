// quorvane-cli --deep on takes whose header is lost and no --like: the format found from the
// audio (encoding, channels, the byte where frames start) for a table of recorders' formats
// and sounds rendered by sox; noise and random bytes refused with the best guess and the
// hint; and a batch in which a take that lost its header borrows its siblings' format.
#include "CliTest.h"
#include "RenderedSound.h"
#include "WavBuilder.h"

#include <filesystem>
#include <regex>
#include <tuple>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLostHeader = 32 * 1024; // the take's first cluster, zeroed

// The format tag of sox's encoding.
std::uint16_t TagOf(const std::string& soxEncoding) {
    if (soxEncoding == "floating-point")
        return 3;
    if (soxEncoding == "a-law")
        return 6;
    return soxEncoding == "u-law" ? 7 : 1;
}

std::uint32_t LE32(const std::string& s, std::size_t at) {
    return std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8 | std::uint8_t(s[at + 2]) << 16 |
           std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

std::uint16_t LE16(const std::string& s, std::size_t at) {
    return std::uint16_t(std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8);
}

// The "fmt " body and the audio of a WAV file, found by walking its chunks.
struct WavParts {
    std::string fmt;
    std::string audio;
};

WavParts Parts(const std::string& wav) {
    WavParts parts;
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::string id = wav.substr(at, 4);
        const std::uint32_t size = LE32(wav, at + 4);
        if (id == "fmt ")
            parts.fmt = wav.substr(at + 8, size);
        if (id == "data")
            parts.audio = wav.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return parts;
}

// The byte of the source where the new file's audio was read from.
std::size_t DataOffset(const std::string& log) {
    std::smatch match;
    const std::regex line(" Data offset in file: ([0-9,]+)");
    if (!std::regex_search(log, match, line))
        return std::string::npos;
    std::string digits = match[1].str();
    std::erase(digits, ',');
    return std::stoul(digits);
}

struct FoundRow {
    const char* name;
    Sound sound;
    const char* soxEncoding;
    int bits;
    int channels;
    const char* encodingName; // as the log names it
};

} // namespace

class FinderTest : public CliTest {
protected:
    // A take of sound in its format as a recorder writes it (header and audio from byte 44,
    // after chunksBeforeData), "" with *why when sox can't make it.
    // sameInBoth: one sound in both of two channels, sample for sample.
    std::string RenderTake(Sound sound, const char* soxEncoding, int bits, int channels,
                           std::uint32_t rate, double seconds, std::string* why,
                           const std::string& chunksBeforeData = "", bool sameInBoth = false) {
        const std::string work = Folder() + "/work";
        fs::create_directories(work);
        const std::string raw = work + "/take.raw";
        *why =
            RenderRawSound(sound, soxEncoding, bits, sameInBoth ? 1 : channels, seconds, work, raw);
        if (!why->empty())
            return "";
        const std::string audio =
            sameInBoth ? SameInBoth(ReadFile(raw), std::size_t(bits / 8)) : ReadFile(raw);
        const WavFormat format{TagOf(soxEncoding), std::uint16_t(channels), rate,
                               std::uint16_t(bits)};
        return BuildWav(format, audio, chunksBeforeData);
    }
};

// Each take loses its first 32 KiB; the run finds its encoding, channels and phase, assumes
// 48 kHz, and puts every frame where the source holds it.
TEST_F(FinderTest, TheFormatIsFoundFromTheAudio) {
    const FoundRow rows[] = {
        {"speech, 16-bit mono", Sound::speech, "signed-integer", 16, 1, "16-bit PCM"},
        {"speech, 8-bit mono", Sound::speech, "unsigned-integer", 8, 1, "8-bit PCM"},
        {"speech, 24-bit stereo", Sound::speech, "signed-integer", 24, 2, "24-bit PCM"},
        {"speech, float stereo", Sound::speech, "floating-point", 32, 2, "32-bit float"},
        {"music, 16-bit stereo", Sound::music, "signed-integer", 16, 2, "16-bit PCM"},
        {"music, 24-bit 8 channels", Sound::music, "signed-integer", 24, 8, "24-bit PCM"},
        {"music, 32-bit mono", Sound::music, "signed-integer", 32, 1, "32-bit PCM"},
        {"music, 8-bit stereo", Sound::music, "unsigned-integer", 8, 2, "8-bit PCM"},
        {"field sound, 24-bit 4 channels", Sound::field, "signed-integer", 24, 4, "24-bit PCM"},
        {"field sound, float 6 channels", Sound::field, "floating-point", 32, 6, "32-bit float"},
        {"field sound, 16-bit 3 channels", Sound::field, "signed-integer", 16, 3, "16-bit PCM"},
        {"field sound, 32-bit stereo", Sound::field, "signed-integer", 32, 2, "32-bit PCM"},
        {"speech, A-law mono", Sound::speech, "a-law", 8, 1, "8-bit A-law"},
        {"music, mu-law stereo", Sound::music, "u-law", 8, 2, "8-bit mu-law"},
    };
    for (const FoundRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(DestPath());
        std::string why;
        std::string take =
            RenderTake(row.sound, row.soxEncoding, row.bits, row.channels, 44100, 3, &why);
        if (take.empty())
            GTEST_SKIP() << why;
        take.replace(0, kLostHeader, kLostHeader, '\0');
        const std::string source = WriteSource("take.wav", take);
        const ProcessResult run = RunCli({"--deep", "--quiet", source, DestPath()});
        // The rate may be wrong: the run says so, and how to set it.
        ASSERT_EQ(run.exitCode, 3) << run.Describe() << run.err << run.out;
        EXPECT_NE(run.out.find("\nresult: 48,000 Hz assumed: the rate is not in the audio. If it "
                               "plays too fast or too slow, set it with --rate.\n"),
                  std::string::npos)
            << run.out;

        const std::regex found("  The source has no usable header: format found from the audio: " +
                               std::string(row.encodingName) + ", " + std::to_string(row.channels) +
                               (row.channels == 1 ? " channel" : " channels") +
                               R"( \(score (0\.[5-9][0-9]|1\.00)\); 48,000 Hz assumed)");
        EXPECT_TRUE(std::regex_search(run.out, found)) << run.out;
        const WavParts parts = Parts(ReadFile(DestPath()));
        ASSERT_GE(parts.fmt.size(), 16u);
        const std::size_t align = std::size_t(row.channels) * (row.bits / 8);
        EXPECT_EQ(LE16(parts.fmt, 0), TagOf(row.soxEncoding));
        EXPECT_EQ(LE16(parts.fmt, 2), row.channels);
        EXPECT_EQ(LE32(parts.fmt, 4), 48000u);
        EXPECT_EQ(LE16(parts.fmt, 12), align);
        EXPECT_EQ(LE16(parts.fmt, 14), row.bits);
        // The frames start where the take's did (its audio at 44), and each is in place.
        const std::size_t offset = DataOffset(run.out);
        ASSERT_NE(offset, std::string::npos) << run.out;
        EXPECT_EQ(offset % align, 44 % align);
        const std::size_t frames = (take.size() - offset) / align;
        EXPECT_TRUE(SameBytes(parts.audio, take.substr(offset, frames * align)));
        ExpectFramesInTools(DestPath(), frames);
    }
}

// Noise has no format to find, and a hum under noise no channel count: the take is refused
// as without the finder, with its best guess and score, and nothing is written.
TEST_F(FinderTest, NoiseAndRandomBytesAreRefused) {
    std::string why;
    const std::string noise =
        RenderTake(Sound::whiteNoise, "signed-integer", 16, 2, 48000, 3, &why);
    const std::string hum =
        RenderTake(Sound::humUnderNoise, "signed-integer", 24, 1, 48000, 3, &why);
    if (noise.empty() || hum.empty())
        GTEST_SKIP() << why;
    std::string random(600000, '\0');
    std::uint32_t x = 12345;
    for (char& c : random) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 23);
    }
    for (const auto& [name, bytes] :
         {std::pair{"white noise", noise}, {"hum under noise", hum}, {"random bytes", random}}) {
        SCOPED_TRACE(name);
        std::string take = bytes;
        take.replace(0, kLostHeader, kLostHeader, '\0');
        const std::string source = WriteSource("noise.wav", take);
        const ProcessResult run = RunCli({"--deep", "--quiet", source, DestPath()});
        EXPECT_EQ(run.exitCode, 1) << run.Describe();
        const std::regex refusal(
            "quorvane-cli: File .* does not start with a RIFF header, so the format of its audio "
            "is unknown\\. Nor does its audio tell it: the best guess, [0-9]+-bit (PCM|float), "
            "[0-9] channels?, scores 0\\.[0-4][0-9] \\(at least 0\\.50 is needed\\)\\. A good "
            "file from the same recorder, given with --like, can tell where its audio is\\.\n");
        EXPECT_TRUE(std::regex_match(run.err, refusal)) << run.err;
        ExpectOutFolderHolds({});
    }
}

// Four takes of one recorder (24-bit stereo at 44.1 kHz, a 2 KiB chunk before the audio);
// the third lost its header. It takes the format, rate and audio offset of a sibling.
TEST_F(FinderTest, ABatchRescuesALostHeaderWithItsSiblingsFormat) {
    const std::string junk = WavChunk("JUNK", std::string(2000, '\0'));
    const Sound sounds[] = {Sound::speech, Sound::music, Sound::field, Sound::music};
    std::vector<std::string> sources;
    std::string lost;
    for (int i = 0; i < 4; ++i) {
        std::string why;
        std::string take = RenderTake(sounds[i], "signed-integer", 24, 2, 44100, 2, &why, junk);
        if (take.empty())
            GTEST_SKIP() << why;
        if (i == 2) {
            take.replace(0, kLostHeader, kLostHeader, '\0');
            lost = take;
        }
        sources.push_back(WriteSource("TAKE000" + std::to_string(i + 1) + ".WAV", take));
    }
    std::vector<std::string> args = {"--deep", "--quiet", "--out-dir", Folder() + "/out"};
    args.insert(args.end(), sources.begin(), sources.end());
    const ProcessResult run = RunCli(args);
    EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;

    const std::regex borrowed("  The source has no usable header: format from its sibling " +
                              Folder() +
                              R"(/src/TAKE000[124]\.WAV, which the audio agrees with \(score )"
                              R"((0\.[5-9][0-9]|1\.00)\): 24-bit PCM, 2 channels, 44,100 Hz)");
    EXPECT_TRUE(std::regex_search(run.out, borrowed)) << run.out;
    const WavParts parts = Parts(ReadFile(Folder() + "/out/TAKE0003.WAV"));
    ASSERT_GE(parts.fmt.size(), 16u);
    EXPECT_EQ(LE32(parts.fmt, 4), 44100u);
    EXPECT_EQ(LE16(parts.fmt, 14), 24);
    // Its audio from where its siblings' starts: nothing of the lost header is audio.
    const std::size_t offset = 44 + junk.size();
    EXPECT_TRUE(SameBytes(parts.audio, lost.substr(offset)));
}

// A sibling lends its format only where the take's own best guess is that encoding and that
// channel count: a stereo take of one sound in both channels is no mono take, and A-law is
// no 8-bit PCM, however well those readings explain the bytes.
TEST_F(FinderTest, ASiblingLendsItsFormatOnlyWhereTheAudioAgrees) {
    struct Row {
        const char* name;
        const char* soxEncoding; // of both takes
        int bits;
        int channels;
        bool sameInBoth;
        const char* siblingEncoding;
        int siblingBits;
        int siblingChannels;
        const char* line;   // the start of the lost header's line
        std::size_t offset; // where the new file's audio starts in the take
    };
    // Found from the audio, the zeros of the lost header are PCM's silence, and kept, but
    // no A-law sound (which would play them as a loud sample): its audio starts after them.
    const Row rows[] = {
        {"one sound in both channels, a mono sibling", "signed-integer", 16, 2, true,
         "signed-integer", 16, 1, "format found from the audio: 16-bit PCM, 2 channels (score ", 0},
        {"A-law, an 8-bit PCM sibling", "a-law", 8, 1, false, "unsigned-integer", 8, 1,
         "format found from the audio: 8-bit A-law, 1 channel (score ", 44},
        {"A-law, an A-law sibling", "a-law", 8, 1, false, "a-law", 8, 1, "format from its sibling ",
         44},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(Folder() + "/out");
        fs::create_directories(Folder() + "/out");
        std::string why;
        const std::string sibling = RenderTake(Sound::music, row.siblingEncoding, row.siblingBits,
                                               row.siblingChannels, 44100, 2, &why);
        std::string lost = RenderTake(Sound::speech, row.soxEncoding, row.bits, row.channels, 44100,
                                      2, &why, "", row.sameInBoth);
        if (sibling.empty() || lost.empty())
            GTEST_SKIP() << why;
        lost.replace(0, 44, 44, '\0');
        const ProcessResult run =
            RunCli({"--deep", "--quiet", "--out-dir", Folder() + "/out",
                    WriteSource("TAKE0001.WAV", sibling), WriteSource("TAKE0002.WAV", lost)});
        // Only a sibling tells the rate; the run ends 3 where it is assumed.
        const bool bFromSibling = std::string(row.line).starts_with("format from its sibling");
        EXPECT_EQ(run.exitCode, bFromSibling ? 0 : 3) << run.Describe() << run.err << run.out;
        EXPECT_NE(run.out.find("  The source has no usable header: " + std::string(row.line)),
                  std::string::npos)
            << run.out;
        const WavParts parts = Parts(ReadFile(Folder() + "/out/TAKE0002.WAV"));
        ASSERT_GE(parts.fmt.size(), 16u);
        EXPECT_EQ(LE16(parts.fmt, 0), TagOf(row.soxEncoding));
        EXPECT_EQ(LE16(parts.fmt, 2), row.channels);
        EXPECT_EQ(DataOffset(run.out.substr(run.out.find("File 2 of 2"))), row.offset) << run.out;
        EXPECT_TRUE(SameBytes(parts.audio, lost.substr(row.offset)));
    }
}

// A take of another format, or one whose name has another pattern, lends nothing: the lost
// header's format is found from the audio.
TEST_F(FinderTest, ASiblingOfAnotherFormatOrNameIsNotTaken) {
    std::string why;
    const std::string mono = RenderTake(Sound::speech, "signed-integer", 16, 1, 44100, 2, &why);
    std::string lost = RenderTake(Sound::music, "signed-integer", 24, 2, 44100, 2, &why);
    const std::string other = RenderTake(Sound::field, "signed-integer", 24, 2, 44100, 2, &why);
    if (mono.empty() || lost.empty() || other.empty())
        GTEST_SKIP() << why;
    lost.replace(0, kLostHeader, kLostHeader, '\0');
    const ProcessResult run = RunCli(
        {"--deep", "--quiet", "--out-dir", Folder() + "/out", WriteSource("TAKE0001.WAV", mono),
         WriteSource("TAKE0002.WAV", lost), WriteSource("NOTE0001.WAV", other)});
    // Every frame is read, but its rate is a guess: neither "rescued" nor "partly rescued".
    EXPECT_EQ(run.exitCode, 3) << run.Describe() << run.err << run.out;
    EXPECT_TRUE(
        std::regex_search(run.out, std::regex(R"(\nTAKE0002\.WAV +[0-9,]+ +0 +rate assumed\n)")))
        << run.out;
    EXPECT_NE(run.out.find("3 files: 2 rescued, 1 rate assumed."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  The source has no usable header: format found from the audio: "
                           "24-bit PCM, 2 channels (score "),
              std::string::npos)
        << run.out;
    // The sibling passed over is named; a take of another name is no sibling.
    EXPECT_NE(run.out.find("; the audio does not bear out the format of its sibling " + Folder() +
                           "/src/TAKE0001.WAV (16-bit PCM, 1 channel); "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("format from its sibling"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("NOTE0001.WAV ("), std::string::npos) << run.out;
}

// A header sector that never reads: the format is found from the audio around it, and what
// the bad sector takes of the audio is lost as silence like any loss.
TEST_F(FinderTest, AHeaderSectorThatDoesNotReadIsFoundAround) {
    std::string why;
    const std::string take = RenderTake(Sound::music, "signed-integer", 16, 2, 44100, 3, &why);
    if (take.empty())
        GTEST_SKIP() << why;
    WriteSource("take.wav", take);
    const std::string source = MountWithFaults("take.wav", {"--bad=0-4096"}, &why);
    if (source.empty())
        GTEST_SKIP() << "no failing mount: " << why;
    const ProcessResult run = RunCli({"--deep", "--quiet", source, DestPath()});
    EXPECT_EQ(run.exitCode, 3) << run.Describe() << run.err;
    EXPECT_NE(run.out.find("  The source's header could not be read (File Error number: 10): "
                           "format found from the audio: 16-bit PCM, 2 channels (score "),
              std::string::npos)
        << run.out;
    const WavParts parts = Parts(ReadFile(DestPath()));
    const std::size_t offset = DataOffset(run.out);
    ASSERT_EQ(offset, 0u) << run.out; // 44 % 4: the frames start where the file does
    ASSERT_EQ(parts.audio.size(), take.size());
    EXPECT_EQ(parts.audio.substr(0, 4096), std::string(4096, '\0'));
    EXPECT_TRUE(SameBytes(parts.audio.substr(4096), take.substr(4096)));
}

// A-law and mu-law whose header sector never reads: the frames lost there are their
// silence, not zeros (which A-law plays as a loud tone and mu-law as its loudest sample).
TEST_F(FinderTest, LostFramesOfCompandedSoundAreItsSilence) {
    for (const auto& [soxEncoding, channels, silence] :
         {std::tuple{"a-law", 1, '\xD5'}, std::tuple{"u-law", 2, '\xFF'}}) {
        SCOPED_TRACE(soxEncoding);
        std::string why;
        const std::string take = RenderTake(Sound::music, soxEncoding, 8, channels, 44100, 3, &why);
        if (take.empty())
            GTEST_SKIP() << why;
        const std::string name = std::string(soxEncoding) + ".wav";
        WriteSource(name, take);
        const std::string source = MountWithFaults(name, {"--bad=0-4096"}, &why);
        if (source.empty())
            GTEST_SKIP() << "no failing mount: " << why;
        const std::string dest = Folder() + "/out/" + name;
        const ProcessResult run = RunCli({"--deep", "--quiet", source, dest});
        EXPECT_EQ(run.exitCode, 3) << run.Describe() << run.err;
        EXPECT_NE(run.out.find("format found from the audio: 8-bit " +
                               std::string(soxEncoding[0] == 'a' ? "A-law" : "mu-law")),
                  std::string::npos)
            << run.out;
        const WavParts parts = Parts(ReadFile(dest));
        ASSERT_EQ(parts.audio.size(), take.size()) << run.out;
        EXPECT_EQ(parts.audio.substr(0, 4096), std::string(4096, silence));
        EXPECT_TRUE(SameBytes(parts.audio.substr(4096), take.substr(4096)));
    }
}

// Half a second of sound between minutes of silence: the blocks the guess reads lie close
// enough together to meet it (64 blocks would stand 366 KiB apart here, the sound is 94).
TEST_F(FinderTest, AShortSoundInLongSilenceIsMet) {
    const std::string work = Folder() + "/work";
    fs::create_directories(work);
    const std::string raw = work + "/blip.raw";
    if (const std::string why =
            RenderRawSound(Sound::music, "signed-integer", 16, 2, 0.5, work, raw);
        !why.empty())
        GTEST_SKIP() << why;
    const std::string silence(60 * 48000 * 4, '\0');
    std::string take = BuildWav({1, 2, 48000, 16}, silence + ReadFile(raw) + silence);
    take.replace(0, kLostHeader, kLostHeader, '\0');
    const ProcessResult run =
        RunCli({"--deep", "--quiet", WriteSource("blip.wav", take), DestPath()});
    EXPECT_EQ(run.exitCode, 3) << run.Describe() << run.err; // 48 kHz assumed
    EXPECT_NE(run.out.find("format found from the audio: 16-bit PCM, 2 channels (score "),
              std::string::npos)
        << run.out;
}

// A header that lost only its "fmt " chunk's id still says where its audio starts: nothing
// of what is left of it is read as audio.
TEST_F(FinderTest, WhatIsLeftOfAHeaderIsNoAudio) {
    std::string why;
    std::string take = RenderTake(Sound::speech, "signed-integer", 16, 2, 44100, 2, &why);
    if (take.empty())
        GTEST_SKIP() << why;
    take.replace(12, 4, 4, '\0');
    const ProcessResult run =
        RunCli({"--deep", "--quiet", WriteSource("take.wav", take), DestPath()});
    EXPECT_EQ(run.exitCode, 3) << run.Describe() << run.err; // 48 kHz assumed
    EXPECT_NE(run.out.find("format found from the audio: 16-bit PCM, 2 channels (score "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(DataOffset(run.out), 44u) << run.out;
    EXPECT_TRUE(SameBytes(Parts(ReadFile(DestPath())).audio, take.substr(44)));
}

// Where the rate of a lost header comes from, and what the run says of it: --rate, a sibling
// beside the take in its folder (a single run, no batch), or neither.
TEST_F(FinderTest, TheRateIsGivenTakenFromASiblingOrSaidToBeAssumed) {
    struct Row {
        const char* name;
        bool bSibling; // a good TAKE0001.WAV at 44.1 kHz lies beside the take
        std::vector<std::string> rate;
        std::uint32_t wantRate;
        const char* wantDetail; // how the details line ends
        int wantExit;
    };
    const Row rows[] = {
        {"nothing tells it", false, {}, 48000, "; 48,000 Hz assumed", 3},
        {"--rate", false, {"--rate", "44100"}, 44100, "; 44,100 Hz as given", 0},
        {"a sibling in the folder", true, {}, 44100, ": 16-bit PCM, 2 channels, 44,100 Hz", 0},
        {"--rate over a sibling",
         true,
         {"--rate", "22050"},
         22050,
         ": 16-bit PCM, 2 channels, 44,100 Hz; 22,050 Hz as given",
         0},
    };
    std::string why;
    std::string lost = RenderTake(Sound::music, "signed-integer", 16, 2, 44100, 2, &why);
    const std::string good = RenderTake(Sound::speech, "signed-integer", 16, 2, 44100, 2, &why);
    if (lost.empty() || good.empty())
        GTEST_SKIP() << why;
    lost.replace(0, kLostHeader, kLostHeader, '\0');
    char cRow = 'A'; // each row's takes of a name pattern of their own
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(DestPath());
        const std::string prefix = std::string(1, cRow++) + "_TAKE000";
        const std::string source = WriteSource(prefix + "2.WAV", lost);
        if (row.bSibling)
            WriteSource(prefix + "1.WAV", good);
        std::vector<std::string> args = {"--deep", "--quiet"};
        args.insert(args.end(), row.rate.begin(), row.rate.end());
        args.insert(args.end(), {source, DestPath()});
        const ProcessResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, row.wantExit) << run.Describe() << run.err << run.out;
        std::string detail;
        for (const std::string& line : Lines(run.out))
            if (line.starts_with("  The source has no usable header: "))
                detail = line;
        EXPECT_TRUE(detail.ends_with(row.wantDetail)) << detail;
        EXPECT_EQ(detail.find("sibling") != std::string::npos, row.bSibling) << detail;
        EXPECT_EQ(run.out.find("Hz assumed: the rate is not in the audio") != std::string::npos,
                  row.wantExit == 3)
            << run.out;
        const WavParts parts = Parts(ReadFile(DestPath()));
        ASSERT_GE(parts.fmt.size(), 16u);
        EXPECT_EQ(LE32(parts.fmt, 4), row.wantRate);
        EXPECT_EQ(LE32(parts.fmt, 8), row.wantRate * 4); // bytes a second
    }
}

// A finished rescue of a take whose header is lost, or of one a recorder never finished,
// run again on the same failing medium: the state kept what the searches found (the
// format from the audio, the end of the take), so neither search is made again and nothing
// of the audio is read; DEST stays the very file it was. More retries press only the lost
// range; another rate given makes the format another one, and DEST is written again with it.
TEST_F(FinderTest, AFinishedRescueRunAgainSearchesNothingAgain) {
    struct Row {
        const char* name;
        bool bLostHeader; // else the sizes say 0, as a recorder that lost power left them
    };
    const Row rows[] = {{"a lost header", true}, {"an unfinished take", false}};
    std::string why;
    const std::string take = RenderTake(Sound::music, "signed-integer", 16, 2, 44100, 2, &why);
    if (take.empty())
        GTEST_SKIP() << why;
    const std::string readLog = Folder() + "/reads.log";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(DestPath());
        fs::remove(fs::path(DestPath()).parent_path() / ".rescued.wav.quorvane-map");
        std::string source = take;
        if (row.bLostHeader)
            source.replace(0, kLostHeader, kLostHeader, '\0');
        else
            source.replace(4, 4, 4, '\0').replace(40, 4, 4, '\0');
        WriteSource("take.wav", source);
        const std::string mounted =
            MountWithFaults("take.wav", {"--bad=200000-204096", "--log=" + readLog}, &why);
        if (mounted.empty())
            GTEST_SKIP() << "no failing mount: " << why;
        const ProcessResult first = RunCli({"--deep", "--quiet", mounted, DestPath()});
        ASSERT_EQ(first.exitCode, 3) << first.Describe() << first.err << first.out;
        struct stat before = {};
        ASSERT_EQ(stat(DestPath().c_str(), &before), 0);

        WriteFile(readLog, "");
        const ProcessResult again = RunCli({"--deep", "--quiet", mounted, DestPath()});
        EXPECT_EQ(again.exitCode, 3) << again.Describe() << again.err;
        EXPECT_EQ(Lines(again.out).back(),
                  "Nothing is left to read: " + DestPath() +
                      " is as the last run left it. The lost ranges were tried 3 times already; "
                      "give --retries 4 or more to try them again.");
        for (const auto& [from, to] : ReadsAskedFor(readLog))
            EXPECT_LE(to, 44u) << "a read at " << from;
        // The lines that say what was found and how are those of the run that found it.
        for (const std::string& line : Lines(first.out))
            if (line.starts_with("  The source has no usable header: ") ||
                line.starts_with("  No data size to go by") ||
                line.starts_with("  The header's data size"))
                EXPECT_NE(again.out.find(line + "\n"), std::string::npos) << line;
        struct stat after = {};
        ASSERT_EQ(stat(DestPath().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "DEST was written again";

        WriteFile(readLog, "");
        const ProcessResult more =
            RunCli({"--deep", "--quiet", "--retries", "5", mounted, DestPath()});
        EXPECT_EQ(more.exitCode, 3) << more.Describe() << more.err;
        for (const auto& [from, to] : ReadsAskedFor(readLog))
            if (to > 44)
                EXPECT_TRUE(from >= 200000 - 4096 && to <= 204096 + 4096)
                    << "a read outside the lost range at " << from;
        if (!row.bLostHeader)
            continue;
        const ProcessResult rate =
            RunCli({"--deep", "--quiet", "--retries", "5", "--rate", "44100", mounted, DestPath()});
        EXPECT_EQ(rate.exitCode, 3) << rate.Describe() << rate.err;
        const WavParts parts = Parts(ReadFile(DestPath()));
        ASSERT_GE(parts.fmt.size(), 16u);
        EXPECT_EQ(LE32(parts.fmt, 4), 44100u) << "DEST left with the rate assumed before";
    }
}
