// The format of a take whose header is lost, from a sibling or from its audio, on sound
// rendered by sox: A-law and mu-law are found as what they are, never as 8-bit PCM, and a
// sibling lends its format only where the take's own best guess is that encoding and that
// channel count (a stereo take whose two channels are the same is still stereo).
#include "CLostFormatFinder.h"
#include "LittleEndian.h"
#include "RenderedSound.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Encoding {
    const char* soxEncoding;
    int bits;
    std::uint16_t tag;
};
const Encoding kPcm8{"unsigned-integer", 8, 1};
const Encoding kPcm16{"signed-integer", 16, 1};
const Encoding kALaw{"a-law", 8, 6};
const Encoding kMuLaw{"u-law", 8, 7};

enum class Channels {
    apart, // as microphones apart hear a sound
    same,  // one sound in every channel, sample for sample
    near,  // one sound, each channel with its own faint hiss (one microphone, two inputs)
};

struct Shape {
    Encoding encoding;
    std::uint16_t channels;
    Channels kind = Channels::apart;
};

struct Row {
    const char* name;
    Sound sound;
    Shape take;
    std::optional<Shape> sibling;
    // What is found:
    std::uint16_t tag;
    std::uint16_t channels;
    bool fromSibling;
};

class LostFormatFinderTest : public ::testing::Test {
protected:
    // Two seconds of sound in shape as raw samples; empty where sox can't render it.
    Bytes Audio(Sound sound, const Shape& shape) {
        const std::string path = m_dir / "sound.raw";
        const int nRendered = shape.kind == Channels::apart ? shape.channels : 1;
        m_why = RenderRawSound(sound, shape.encoding.soxEncoding, shape.encoding.bits, nRendered, 2,
                               m_dir.Path().string(), path);
        if (!m_why.empty())
            return {};
        const Bytes rendered = ReadBytes(path);
        if (shape.kind == Channels::apart)
            return rendered;
        const std::size_t nBytes = std::size_t(shape.encoding.bits / 8);
        Bytes audio;
        std::uint32_t hiss = 1;
        for (std::size_t at = 0; at + nBytes <= rendered.size(); at += nBytes) {
            for (int ch = 0; ch < shape.channels; ++ch) {
                audio.insert(audio.end(), rendered.begin() + long(at),
                             rendered.begin() + long(at + nBytes));
                if (shape.kind == Channels::near && ch > 0) {
                    hiss = hiss * 1103515245u + 12345u;
                    audio[audio.size() - nBytes] ^= BYTE(hiss >> 30); // the lowest bits
                }
            }
        }
        return audio;
    }
    static Bytes Take(const Shape& shape, const Bytes& audio) {
        return WavBuilder()
            .Fmt(shape.channels, 44100, std::uint16_t(shape.encoding.bits), 0, {},
                 shape.encoding.tag)
            .Data(audio)
            .Build();
    }

    TempDir m_dir;
    std::string m_why;
};

TEST_F(LostFormatFinderTest, TheFormatIsTheAudiosOwnBestGuess) {
    const Row rows[] = {
        {"A-law, mono", Sound::speech, {kALaw, 1}, {}, 6, 1, false},
        {"mu-law, stereo", Sound::music, {kMuLaw, 2}, {}, 7, 2, false},
        {"A-law, with an 8-bit PCM sibling",
         Sound::field,
         {kALaw, 1},
         Shape{kPcm8, 1},
         6,
         1,
         false},
        {"8-bit PCM, with an A-law sibling",
         Sound::speech,
         {kPcm8, 1},
         Shape{kALaw, 1},
         1,
         1,
         false},
        {"A-law, with an A-law sibling", Sound::music, {kALaw, 1}, Shape{kALaw, 1}, 6, 1, true},
        {"mu-law with the same sound in both channels, with a mono mu-law sibling",
         Sound::speech,
         {kMuLaw, 2, Channels::same},
         Shape{kMuLaw, 1},
         7,
         2,
         false},
        {"16-bit with the same sound in both channels, with a mono sibling",
         Sound::music,
         {kPcm16, 2, Channels::same},
         Shape{kPcm16, 1},
         1,
         2,
         false},
        {"16-bit with one sound and two hisses, with a mono sibling",
         Sound::speech,
         {kPcm16, 2, Channels::near},
         Shape{kPcm16, 1},
         1,
         2,
         false},
        {"16-bit with the same sound in both channels, with a stereo sibling",
         Sound::field,
         {kPcm16, 2, Channels::same},
         Shape{kPcm16, 2},
         1,
         2,
         true},
        {"16-bit mono, with a stereo sibling",
         Sound::speech,
         {kPcm16, 1},
         Shape{kPcm16, 2},
         1,
         1,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<CString> siblings;
        if (row.sibling) {
            const Bytes audio = Audio(Sound::music, *row.sibling);
            if (audio.empty())
                GTEST_SKIP() << m_why;
            WriteBytes(m_dir / "TAKE0001.WAV", Take(*row.sibling, audio));
            siblings.push_back((m_dir / "TAKE0001.WAV").c_str());
        }
        const Bytes audio = Audio(row.sound, row.take);
        if (audio.empty())
            GTEST_SKIP() << m_why;
        Bytes take = Take(row.take, audio);
        std::fill(take.begin(), take.begin() + 44, 0); // the header lost
        const std::string path = m_dir / "TAKE0002.WAV";
        WriteBytes(path, take);

        CLostFormatFinder finder(siblings);
        CFile file;
        file.Open(path.c_str(), CFile::modeRead);
        CFormatForLostHeader::Found found;
        CString why;
        ASSERT_TRUE(finder.Find(file, path.c_str(), (m_dir / "new.wav").c_str(), 0, take.size(),
                                found, why))
            << why.str();
        const std::string detail = found.strDetail.str();
        ASSERT_GE(found.fmtChunk.size(), 24u);
        EXPECT_EQ(ReadLE16(&found.fmtChunk[8]), row.tag) << detail;
        EXPECT_EQ(ReadLE16(&found.fmtChunk[10]), row.channels) << detail;
        EXPECT_EQ(ReadLE32(&found.fmtChunk[12]), row.fromSibling ? 44100u : 48000u) << detail;
        EXPECT_EQ(detail.starts_with("format from its sibling "), row.fromSibling) << detail;
        // A sibling passed over is named.
        EXPECT_EQ(detail.find("; the audio does not bear out the format of its sibling ") !=
                      std::string::npos,
                  row.sibling && !row.fromSibling)
            << detail;
        // Every frame where the take's is.
        const std::size_t nAlign = std::size_t(row.channels) * (row.take.encoding.bits / 8);
        EXPECT_EQ(found.nAudioOffset % nAlign, 44 % nAlign) << detail;
        std::filesystem::remove(m_dir / "TAKE0001.WAV");
    }
}

} // namespace
