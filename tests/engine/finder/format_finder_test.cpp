// The finder on bytes built here: text is refused however smooth its repeated lines read,
// sound whose bytes are half printable is still found, and bytes that two encodings read
// alike are no format to go by.
#include "CFormatFinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

CAudioSample SampleOf(const std::vector<BYTE>& bytes) {
    CAudioSample sample;
    for (size_t at = 0; at < bytes.size(); at += CAudioSample::kBlockBytes) {
        const size_t n = std::min<size_t>(CAudioSample::kBlockBytes, bytes.size() - at);
        sample.Add(at, std::vector<BYTE>(bytes.begin() + long(at), bytes.begin() + long(at + n)));
    }
    return sample;
}

// Two tones, one a channel, of nBytes bytes per sample (little-endian, signed, or 8-bit
// unsigned), loud enough that many of their bytes are printable.
std::vector<BYTE> Tones(unsigned nBytes, size_t nFrames) {
    std::vector<BYTE> out;
    for (size_t i = 0; i < nFrames; ++i) {
        for (const double freq : {440.0, 660.0}) {
            const double v = 0.9 * std::sin(2 * M_PI * freq * double(i) / 48000);
            if (nBytes == 1) {
                out.push_back(BYTE(std::lround(128 + 127 * v)));
                continue;
            }
            const long sample = std::lround(v * double((1L << (8 * nBytes - 1)) - 1));
            for (unsigned b = 0; b < nBytes; ++b)
                out.push_back(BYTE(static_cast<unsigned long>(sample) >> (8 * b)));
        }
    }
    return out;
}

TEST(FormatFinder, TextIsRefusedAndSoundIsFound) {
    std::string log;
    while (log.size() < 200000)
        log += "2026-12-24 12:00:00 ok\n"; // 23 bytes a line, over and over
    const CAudioSample text = SampleOf(std::vector<BYTE>(log.begin(), log.end()));
    EXPECT_LT(CFormatFinder(text).Best().score, CFormatFinder::kMinScore);

    for (const unsigned nBytes : {1u, 2u, 3u}) {
        SCOPED_TRACE(nBytes);
        const CFormatFinder::Guess guess = CFormatFinder(SampleOf(Tones(nBytes, 48000))).Best();
        ASSERT_TRUE(guess.IsFound());
        EXPECT_EQ(guess.candidate.pEncoding->nBytes, nBytes);
        EXPECT_EQ(guess.candidate.nChannels, 2u);
        EXPECT_GE(guess.score, CFormatFinder::kMinScore);
    }
}

// Runs of 0xFE and 0xFF, about as long as the halves of a 500 Hz square wave at 48 kHz: in
// 8-bit PCM, A-law and mu-law alike the two bytes are neighbouring levels, so each reading
// is as smooth as the others. The finder can't tell which it is, and says so.
TEST(FormatFinder, BytesThatEncodingsReadAlikeAreNoFormat) {
    std::vector<BYTE> bytes;
    std::uint32_t x = 1;
    for (BYTE level = 0xFF; bytes.size() < 200000; level ^= 1) {
        x = x * 1103515245u + 12345u;
        bytes.insert(bytes.end(), 40 + (x >> 29), level);
    }
    const CFormatFinder::Guess guess = CFormatFinder(SampleOf(bytes)).Best();
    ASSERT_TRUE(guess.IsFound());
    EXPECT_GT(guess.rating.score, 0.9); // smooth, in the reading found
    EXPECT_LT(guess.score, CFormatFinder::kMinScore) << guess.candidate.pEncoding->name;
}

} // namespace
