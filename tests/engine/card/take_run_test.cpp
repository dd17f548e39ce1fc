// A take without a chain followed cluster by cluster: every cluster of one recording goes
// on from the one before, whatever its sound, and what a reused card holds after a take
// (a photo, text, a folder, another recording or another format) does not.
#include "CTakeRun.h"
#include "RenderedSound.h"
#include "RowName.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t kCluster = 32768;

std::vector<Bytes> Clusters(const Bytes& bytes) {
    std::vector<Bytes> clusters;
    for (size_t k = 0; k * kCluster < bytes.size(); ++k)
        clusters.push_back(Piece(bytes, kCluster, k));
    return clusters;
}

class TakeRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("take-run-" + std::to_string(getpid()));
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    /// seconds of sound as raw samples; empty, with the test skipped, where sox can't.
    Bytes Rendered(Sound sound, const char* encoding, int bits, int channels, double seconds) {
        const std::string path = (m_folder / "sound.raw").string();
        const std::string why =
            RenderRawSound(sound, encoding, bits, channels, seconds, m_folder.string(), path);
        if (!why.empty()) {
            ADD_FAILURE() << why;
            return {};
        }
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    /// A speech take of 16-bit stereo, followed along its clusters.
    CTakeRun SpeechTakeRun() {
        const std::vector<Bytes> clusters =
            Clusters(UnfinishedTake(1, 2, 16, Rendered(Sound::speech, "signed-integer", 16, 2, 3)));
        CTakeRun run(clusters.front());
        for (size_t i = 1; i < clusters.size() && clusters[i].size() == kCluster; ++i)
            run.Take(clusters[i]);
        return run;
    }

    fs::path m_folder;
};

// Wind, rain, noise and hum as well as speech, music and field sound, in the encodings a
// recorder writes: no cluster of a recording is taken for something else.
TEST_F(TakeRunTest, EveryClusterOfOneRecordingGoesOn) {
    const struct {
        Sound sound;
        const char* encoding;
        WORD wTag, nBits, nChannels;
    } rows[] = {
        {Sound::speech, "signed-integer", 1, 16, 2},
        {Sound::speech, "signed-integer", 1, 24, 1},
        {Sound::music, "signed-integer", 1, 16, 2},
        {Sound::music, "unsigned-integer", 1, 8, 1},
        {Sound::field, "floating-point", 3, 32, 2},
        {Sound::whiteNoise, "signed-integer", 1, 16, 2},
        {Sound::humUnderNoise, "signed-integer", 1, 24, 2},
        {Sound::wind, "signed-integer", 1, 16, 2},
        {Sound::wind, "signed-integer", 1, 24, 2},
        {Sound::rain, "signed-integer", 1, 16, 2},
        {Sound::speech, "signed-integer", 1, 24, 12}, // a multitrack recorder
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(SoundName(row.sound)) + ", " + std::to_string(row.nBits) +
                     " bits, " + std::to_string(row.nChannels) + " channels");
        const Bytes audio = Rendered(row.sound, row.encoding, row.nBits, row.nChannels, 6);
        ASSERT_FALSE(audio.empty());
        const std::vector<Bytes> clusters =
            Clusters(UnfinishedTake(row.wTag, row.nChannels, row.nBits, audio));
        CTakeRun run(clusters.front());
        // Nor is a sector of one, judged as the end of a take whose size nothing tells.
        ASSERT_EQ(run.EndInLast().strWhy, "") << "cluster 0";
        for (size_t i = 1; i < clusters.size(); ++i) {
            ASSERT_EQ(run.WhyNot(clusters[i]), "") << "cluster " << i;
            run.Take(clusters[i]);
            ASSERT_EQ(run.EndInLast().strWhy, "") << "cluster " << i;
        }
    }
}

// After a speech take: the clusters a reused card holds there end it, each for what it is.
TEST_F(TakeRunTest, WhatAReusedCardHoldsAfterATakeEndsIt) {
    Bytes jpegStart(kCluster), jpegMiddle, text, folder(kCluster, 0);
    std::uint32_t state = 7;
    for (BYTE& b : jpegStart)
        b = BYTE((state = state * 1103515245u + 12345u) >> 16);
    std::copy_n("\xFF\xD8\xFF\xE1\x12\x34"
                "Exif\0\0",
                12, jpegStart.begin());
    while (jpegMiddle.size() < kCluster) {
        jpegMiddle.push_back(BYTE((state = state * 1103515245u + 12345u) >> 16));
        if (jpegMiddle.back() == 0xFF)
            jpegMiddle.push_back(0x00);
    }
    while (text.size() < kCluster) {
        const std::string line = "2024-05-01 10:00:12 gain 42 dB, limiter on\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const std::string names[] = {"DCIM       ", "NOTES   TXT", "TAKE0001WAV", "TAKE0002WAV"};
    for (size_t i = 0; i < 4; ++i) {
        std::copy(names[i].begin(), names[i].end(), folder.begin() + long(32 * i));
        folder[32 * i + 11] = i == 0 ? 0x10 : 0x20;
        folder[32 * i + 26] = BYTE(3 + i);
        folder[32 * i + 28] = 0x40;
    }
    // An exFAT root folder: the bitmap's and the up-case table's entries, then a file's set.
    Bytes exFatFolder(kCluster, 0);
    for (const auto& [at, type] :
         {std::pair{0, 0x81}, {32, 0x82}, {64, 0x85}, {96, 0xC0}, {128, 0xC1}})
        exFatFolder[at] = BYTE(type);
    exFatFolder[65] = 2;
    // Another recording of the same format, a steady tone from its peak, and older music in
    // another format.
    Bytes tone;
    for (size_t i = 0; tone.size() < kCluster; ++i) {
        const auto sample = static_cast<std::int16_t>(12000 * std::cos(0.05 * double(i / 2)));
        tone.push_back(BYTE(sample));
        tone.push_back(BYTE(sample >> 8));
    }
    const Bytes mono24 = Rendered(Sound::music, "signed-integer", 24, 1, 1);
    ASSERT_GE(mono24.size(), 2 * kCluster);
    // A deleted compressed file's bytes, and an older white-noise recording: noise, which
    // no seam tells, but not this take's.
    const Bytes random = AudioPattern(kCluster, 5);
    const Bytes whiteNoise = Rendered(Sound::whiteNoise, "signed-integer", 16, 2, 1);
    ASSERT_GE(whiteNoise.size(), kCluster);
    const struct {
        const char* name;
        Bytes next;
        const char* why;
        bool bByLevel = false; // told by its level alone
    } rows[] = {
        {"a photo", jpegStart, "what follows is a JPEG picture, not its sound"},
        {"a photo's middle", jpegMiddle,
         "what follows is the middle of a JPEG picture, not its sound"},
        {"a log", text, "what follows is text, not its sound"},
        {"a folder", folder, "what follows is a folder of the card's file system, not its sound"},
        {"an exFAT folder", exFatFolder,
         "what follows is a folder of the card's file system, not its sound"},
        {"a tone", tone, "its sound breaks off there"},
        {"music of another format", Bytes(mono24.begin() + kCluster, mono24.begin() + 2 * kCluster),
         "what follows is sound of another format (24-bit PCM, 1 channel), not this take's "
         "16-bit PCM, 2 channels"},
        {"random bytes", random,
         "what follows is random bytes (a compressed file, or other data), not its sound", true},
        {"a white-noise recording", Bytes(whiteNoise.begin(), whiteNoise.begin() + kCluster),
         "what follows is noise louder than any of its sound (another recording, or other "
         "data), not its sound",
         true},
    };
    const CTakeRun run = SpeechTakeRun();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run.WhyNot(row.next).substr(0, std::string(row.why).size()), row.why);
    }
    // The same behind the end of a take in its last cluster, from a sector on: the take
    // ends there, at the sector. A file starts at a cluster, not inside one: a photo's start
    // there is not looked for.
    const std::vector<Bytes> speech =
        Clusters(UnfinishedTake(1, 2, 16, Rendered(Sound::speech, "signed-integer", 16, 2, 3)));
    for (const auto& row : rows) {
        // Inside the last cluster levels are not judged: a piece there may hold the take's
        // end and what follows it.
        if (row.next == jpegStart || row.bByLevel)
            continue;
        SCOPED_TRACE(std::string(row.name) + " in the last cluster");
        CTakeRun last(speech[0]);
        last.Take(speech[1]);
        Bytes cluster = speech[2];
        std::copy(row.next.begin(), row.next.begin() + long(kCluster - 20 * 512),
                  cluster.begin() + 20 * 512);
        last.Take(cluster);
        const CTakeRun::End end = last.EndInLast();
        EXPECT_EQ(end.nLength, 2 * kCluster + 20 * 512);
        EXPECT_EQ(end.strWhy.substr(0, std::string(row.why).size()), row.why);
    }
}

// The end of a take whose size nothing tells, in its last cluster: before the sectors never
// written after its sound, and inside the sector it ends in, before the 0xFF bytes there;
// its zeros are kept as silence, but not in unsigned 8-bit sound, where 0 is loud.
TEST_F(TakeRunTest, ATakeEndsInItsLastClusterBeforeWhatWasNeverWritten) {
    const struct {
        const char* name;
        WORD nBits;
        BYTE fill;
        size_t kept; // bytes of the last cluster that stay the take's
    } rows[] = {
        {"0xFF after 16-bit sound", 16, 0xFF, 7044},
        {"zeros after 16-bit sound", 16, 0x00, 7168},
        {"zeros after unsigned 8-bit sound", 8, 0x00, 7044},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes audio = Rendered(
            Sound::speech, row.nBits == 8 ? "unsigned-integer" : "signed-integer", row.nBits, 2, 3);
        ASSERT_GE(audio.size(), 2 * kCluster + 7000);
        Bytes take = UnfinishedTake(
            1, 2, row.nBits, Bytes(audio.begin(), audio.begin() + long(2 * kCluster + 7000)));
        // Its last frame is neither 0x00 nor 0xFF.
        std::fill(take.end() - 4, take.end(), BYTE(0x41));
        take.resize(3 * kCluster, row.fill);
        const std::vector<Bytes> clusters = Clusters(take);
        CTakeRun run(clusters[0]);
        run.Take(clusters[1]);
        run.Take(clusters[2]);
        const CTakeRun::End end = run.EndInLast();
        EXPECT_EQ(end.nLength, 2 * kCluster + row.kept);
        EXPECT_NE(end.strWhy, "");
    }
}

// A take of noise goes on into its own noise; random bytes, noise at another level and
// sound that is no noise end it. A take whose last cluster ends in digital silence goes on
// only from silence: an older recording behind it is sound from its first frame, however low.
TEST_F(TakeRunTest, NoiseAndSilenceAreJudgedAgainstTheTakesOwnSound) {
    const Bytes noise = Rendered(Sound::whiteNoise, "signed-integer", 16, 2, 2);
    const Bytes rain = Rendered(Sound::rain, "signed-integer", 16, 2, 2);
    const Bytes speech = Rendered(Sound::speech, "signed-integer", 16, 2, 3);
    ASSERT_GE(noise.size(), 4 * kCluster);
    ASSERT_GE(speech.size(), 4 * kCluster);
    // Quieter: the same noise 20 dB down.
    Bytes quieter(noise.begin() + 3 * kCluster, noise.begin() + 4 * kCluster);
    for (size_t i = 0; i + 1 < quieter.size(); i += 2) {
        const auto sample = std::int16_t(quieter[i] | quieter[i + 1] << 8);
        const auto down = std::int16_t(sample / 10);
        quieter[i] = BYTE(down);
        quieter[i + 1] = BYTE(down >> 8);
    }
    // The speech's second cluster with its last 2,048 frames digital silence, and older
    // music of the same format behind it, from a frame that is not quiet.
    Bytes silentEnd = Piece(speech, kCluster, 1);
    std::fill(silentEnd.end() - 8192, silentEnd.end(), BYTE(0));
    const Bytes music = Rendered(Sound::music, "signed-integer", 16, 2, 2);
    ASSERT_GE(music.size(), 2 * kCluster);
    Bytes older(music.begin() + kCluster, music.begin() + 2 * kCluster);
    older[0] = 0x00;
    older[1] = 0x20;
    // The same, its first frame as low as a start from silence (64 and 32 steps), as an
    // older recording of quiet sound is one time in fifty.
    Bytes olderLow = older;
    olderLow[0] = 0x40;
    olderLow[1] = 0x00;
    olderLow[2] = 0x20;
    olderLow[3] = 0x00;
    // The speech itself going on from its silence, as it does after a pause.
    Bytes fromSilence = Piece(speech, kCluster, 2);
    std::fill(fromSilence.begin(), fromSilence.begin() + 64, BYTE(0));
    const struct {
        const char* name;
        Bytes take, last, next;
        const char* why; // "": it goes on
    } rows[] = {
        {"white noise into its own noise", noise, Piece(noise, kCluster, 2),
         Piece(noise, kCluster, 3), ""},
        {"rain into its own rain", rain, Piece(rain, kCluster, 2), Piece(rain, kCluster, 3), ""},
        {"white noise into random bytes", noise, Piece(noise, kCluster, 2),
         AudioPattern(kCluster, 9), "what follows is random bytes"},
        {"random bytes into white noise", AudioPattern(4 * kCluster, 3), AudioPattern(kCluster, 4),
         Piece(noise, kCluster, 3), "what follows is noise at another level"},
        {"white noise into quieter noise", noise, Piece(noise, kCluster, 2), quieter,
         "what follows is noise at another level"},
        {"white noise into speech", noise, Piece(noise, kCluster, 2), Piece(speech, kCluster, 3),
         "its noise stops there"},
        {"silence into an older recording", speech, silentEnd, older,
         "its sound ends in digital silence there"},
        {"silence into an older recording whose first frame is low", speech, silentEnd, olderLow,
         "its sound ends in digital silence there"},
        {"silence into the take's own speech", speech, silentEnd, fromSilence, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CTakeRun run(Piece(UnfinishedTake(1, 2, 16, row.take), kCluster, 0));
        run.Take(row.last);
        const std::string why = run.WhyNot(row.next);
        EXPECT_EQ(why.substr(0, std::string(row.why).size()), row.why) << why;
        if (*row.why == 0)
            EXPECT_EQ(why, "");
    }
}

} // namespace
