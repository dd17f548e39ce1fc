#include "CFaultyFileSystem.h"
#include "CScopedFileSystem.h"
#include "CWavFile.h"
#include "FindChunk.h"
#include "RecordingView.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

namespace {

// Scans bytes as a file and keeps the messages the scan showed.
class ScanTest : public testing::Test {
protected:
    // The previous hooks are put back in TearDown, before m_hooks is destroyed, so no pointer to a
    // dead view stays installed.
    void SetUp() override { m_previousHooks = CAppHooks::Install(&m_hooks); }
    void TearDown() override { CAppHooks::Install(m_previousHooks); }

    std::string Put(const Bytes& bytes, const std::string& name = "src.wav") {
        const std::string path = m_dir / name;
        WriteBytes(path, bytes);
        return path;
    }
    DWORD Find(const Bytes& bytes, const char* id) {
        CFile file;
        EXPECT_TRUE(file.Open(Put(bytes, "find.wav").c_str(), CFile::modeRead));
        // The first chunk starts at 12, after the RIFF id, the size and the WAVE id. No chunk can
        // start at 0, which is why 0 can mean "not found".
        return FindChunk(file, 12, id);
    }

    TempDir m_dir;
    RecordingView m_hooks;
    CAppHooks* m_previousHooks = nullptr;
};

TEST_F(ScanTest, PlainHeaderGivesFormatAndDataPlace) {
    CWavFile wav;
    // Two channels of 24 bits make frames of 2 * 3 = 6 bytes. The audio starts at 12 + 8 + 16 + 8
    // = 44.
    wav.SetPath(Put(WavBuilder().Fmt(2, 48000, 24).Data(AudioPattern(600)).Build()).c_str());
    EXPECT_EQ(wav.m_wFormatTag, 1);
    EXPECT_EQ(wav.m_wChannels, 2);
    EXPECT_EQ(wav.m_dwSampleRate, 48000u);
    EXPECT_EQ(wav.m_dwAvgBytesPerSec, 48000u * 6);
    EXPECT_EQ(wav.m_wBlockAlign, 6);
    EXPECT_EQ(wav.m_wBitsPerSample, 24);
    EXPECT_EQ(wav.m_nDataLength, 600u);
    EXPECT_EQ(wav.m_nDataOffset, 44u);
    EXPECT_FALSE(wav.m_bHasCue);
    EXPECT_FALSE(wav.m_bOpen) << "the scan closes the source";
    EXPECT_TRUE(m_hooks.messages.empty());
}

TEST_F(ScanTest, ChunksAroundTheAudioAreFoundAndNotEntered) {
    Bytes bext(400, 0);
    // Bytes 338 to 341 become 11 22 33 44 in hex, which read as little-endian give 0x44332211.
    for (int i = 0; i < 4; ++i)
        bext[338 + i] = BYTE(0x11 * (i + 1));
    const Bytes file = WavBuilder()
                           .Chunk("LIST", WavBuilder("INFO", "data").Build()) // a nested "data" id
                           .Chunk("bext", bext)
                           .Fmt(1, 22050, 8)
                           .Chunk("regn", Bytes(10, 1))
                           .Data(AudioPattern(33), {}, true)
                           .Chunk("cue ", Bytes(4, 0))
                           .Build();
    CWavFile wav;
    wav.SetPath(Put(file).c_str());
    EXPECT_EQ(wav.m_dwBextTimeRef, 0x44332211u);
    // The RIFF header's 12 bytes, LIST with 8 + 12, bext with 8 + 400 and fmt with 24 put regn at
    // 464. The audio then starts at 464 + 18 + 8 = 490, and 33 bytes plus the pad put cue at 524.
    // The regn and cue offsets point at the chunk's id, the data offset at its contents.
    const DWORD nRegn = 12 + 8 + 12 + 8 + 400 + 24;
    EXPECT_EQ(wav.m_nRegnOffset, nRegn);
    EXPECT_EQ(wav.m_nDataOffset, nRegn + 18 + 8u);
    EXPECT_EQ(wav.m_nDataLength, 33u);
    EXPECT_TRUE(wav.m_bHasCue) << "the odd data chunk's pad byte is stepped over";
    EXPECT_EQ(wav.m_nCueOffset, nRegn + 18 + 8 + 34u);
}

TEST_F(ScanTest, WalkRules) {
    const Bytes plain = WavBuilder().Fmt().Data(AudioPattern(8)).Build();
    EXPECT_EQ(Find(plain, "fmt "), 12u);
    EXPECT_EQ(Find(plain, "data"), 36u);
    EXPECT_EQ(Find(plain, "cue "), 0u);
    EXPECT_EQ(Find(plain, "dat"), 0u) << "an id of other than four characters matches nothing";

    // An odd chunk other than "data" is followed by its pad byte; a writer that left the
    // pad out is still walked, by the step without it.
    const Bytes padded = WavBuilder().Chunk("junk", Bytes(3, 0), {}, true).Fmt().Data({}).Build();
    EXPECT_EQ(Find(padded, "fmt "), 24u);
    const Bytes unpadded = WavBuilder().Chunk("junk", Bytes(3, 0)).Fmt().Data({}).Build();
    EXPECT_EQ(Find(unpadded, "fmt "), 23u);
    EXPECT_EQ(Find(unpadded, "cue "), 0u);

    // A wanted id in the file's last four bytes is found; one starting closer to the end is not.
    Bytes tail = WavBuilder().Fmt().Build();
    tail.insert(tail.end(), {'c', 'u', 'e', ' '});
    // The file is 40 bytes long and the id sits at 36; with one byte fewer, 36 + 4 no longer fits.
    EXPECT_EQ(Find(tail, "cue "), tail.size() - 4);
    tail.pop_back();
    EXPECT_EQ(Find(tail, "cue "), 0u);

    // A size that would wrap a 32-bit offset ends the walk at the end of the file.
    const Bytes wrap = WavBuilder().Chunk("junk", {}, 0xFFFFFFF0u).Fmt().Build();
    EXPECT_EQ(Find(wrap, "fmt "), 0u);

    // Not a RIFF file: searched from offset 12 all the same.
    const Bytes other = WavBuilder("XXXX", "YYYY").Fmt().Build();
    EXPECT_EQ(Find(other, "fmt "), 12u);
}

// The walk over bytes in memory, one chunk at a time: what FindChunk must find.
DWORD WalkInMemory(const Bytes& bytes, const char* id) {
    // 64 bits wide, so that a huge size moves past the end and doesn't wrap.
    std::uint64_t pos = 12;
    while (pos + 4 <= bytes.size()) {
        if (std::memcmp(bytes.data() + pos, id, 4) == 0)
            return DWORD(pos);
        if (pos + 8 > bytes.size())
            return 0;
        std::uint64_t size = GetLE32(bytes, std::size_t(pos + 4));
        if (std::memcmp(bytes.data() + pos, "data", 4) == 0 && (size & 1))
            ++size;
        pos += 8 + size;
    }
    return 0;
}

// Audio of zeros behind a "data" size of 0 reads as a run of empty chunks: the walk steps
// over the run a block at a time and ends where the one-chunk walk ends.
TEST_F(ScanTest, ARunOfZeroChunksIsWalkedAsAWhole) {
    // Counts that are multiples of 8 end right before the cue chunk, so it is found. 300003 leaves
    // three zeros over, which join the "c" of "cue " as an id; the bytes after it are then read as
    // a huge size that ends the walk. 300005 leaves five and ends the same way.
    for (const std::size_t zeros : {8u, 1000u, 65536u, 65544u, 300000u, 300003u, 300005u}) {
        for (const bool cueAfter : {true, false}) {
            SCOPED_TRACE(std::to_string(zeros) +
                         (cueAfter ? " zeros, then a cue chunk" : " zeros to the end"));
            WavBuilder builder;
            builder.Fmt().Data({}).Raw(Bytes(zeros, 0));
            if (cueAfter)
                builder.Chunk("cue ", Bytes(4, 0));
            const Bytes file = builder.Build();
            CFaultyFileSystem counting;
            CScopedFileSystem scope(counting);
            EXPECT_EQ(Find(file, "cue "), WalkInMemory(file, "cue "));
            // 300,000 zeros are 37,500 empty chunks, so a walk with one read per chunk would go
            // far past this limit.
            EXPECT_LT(counting.Calls(CFaultyFileSystem::Op::Read), 40u);
        }
    }
}

TEST_F(ScanTest, ShortBextHasNoTimeReference) {
    CWavFile wav;
    // The time reference takes bytes 338 to 341, so a chunk of 341 bytes is one short. The 0xAB
    // filling would show up in a partly read value.
    wav.SetPath(Put(WavBuilder().Fmt().Chunk("bext", Bytes(341, 0xAB)).Data({}).Build()).c_str());
    EXPECT_EQ(wav.m_dwBextTimeRef, 0u);
}

// A file without "fmt " or "data" after one with them: its fields are zeros, as a new
// object's, not the earlier file's; a source that can't be opened changes nothing.
TEST_F(ScanTest, MissingChunksGiveZerosNotThoseOfTheLastScan) {
    CWavFile wav;
    const std::string good =
        Put(WavBuilder().Fmt(2, 44100).Chunk("cue ", {}).Data(AudioPattern(40)).Build(), "a.wav");
    wav.SetPath(good.c_str());
    ASSERT_TRUE(wav.m_bHasCue);
    ASSERT_EQ(wav.m_dwSampleRate, 44100u);
    wav.SetPath(Put(WavBuilder().Chunk("junk", Bytes(4, 0)).Build(), "b.wav").c_str());
    EXPECT_EQ(wav.m_wFormatTag, 0);
    EXPECT_EQ(wav.m_wChannels, 0);
    EXPECT_EQ(wav.m_dwSampleRate, 0u);
    EXPECT_EQ(wav.m_dwAvgBytesPerSec, 0u);
    EXPECT_EQ(wav.m_wBlockAlign, 0);
    EXPECT_EQ(wav.m_wBitsPerSample, 0);
    EXPECT_EQ(wav.m_nDataLength, 0u);
    EXPECT_EQ(wav.m_nDataOffset, 0u);
    EXPECT_FALSE(wav.m_bHasCue);

    // A "fmt " without "data": the format is the file's own, the data place zero.
    wav.SetPath(good.c_str());
    wav.SetPath(Put(WavBuilder().Fmt(1, 8000, 8).Build(), "c.wav").c_str());
    EXPECT_EQ(wav.m_dwSampleRate, 8000u);
    EXPECT_EQ(wav.m_nDataLength, 0u);
    EXPECT_EQ(wav.m_nDataOffset, 0u);

    wav.SetPath(good.c_str());
    wav.SetPath((m_dir / "gone.wav").c_str());
    EXPECT_EQ(wav.m_dwSampleRate, 44100u) << "nothing was read";
    EXPECT_EQ(wav.m_nDataOffset, 44u + 8);
}

TEST_F(ScanTest, OpenRules) {
    CWavFile wav;
    EXPECT_FALSE(wav.Open(CFile::modeRead));
    wav.SetPath(m_dir / "gone.wav");
    EXPECT_FALSE(wav.Open(CFile::modeRead)) << "no file at the path: no message";
    const std::string path = Put(WavBuilder().Fmt().Data({}).Build());
    wav.SetPath(path.c_str());
    ASSERT_TRUE(wav.Open(CFile::modeRead));
    EXPECT_FALSE(wav.Open(CFile::modeRead));
    EXPECT_TRUE(wav.Close());
    EXPECT_FALSE(wav.Close());
    EXPECT_EQ(m_hooks.messages, (std::vector<std::string>{"No file name.", "File already open."}));
}

TEST_F(ScanTest, AnOpenThatFailsShowsThePathAndCause) {
    const std::string path = Put(WavBuilder().Fmt().Data({}).Build());
    CFaultyFileSystem faulty;
    faulty.AddRule(
        CFaultyFileSystem::Rule::EveryCall(CFaultyFileSystem::Op::Open, EBUSY, "src.wav"));
    CScopedFileSystem scope(faulty);
    CWavFile wav;
    wav.SetPath(path.c_str());
    EXPECT_EQ(m_hooks.messages,
              (std::vector<std::string>{"File " + path + " could not be opened - code: 11"}));
    EXPECT_EQ(wav.m_nDataOffset, 0u);
}

TEST_F(ScanTest, AFileErrorLeavesTheScanWithTheSourceClosed) {
    const std::string path = Put(WavBuilder().Fmt().Data(AudioPattern(8)).Build());
    CFaultyFileSystem faulty;
    faulty.AddRule(
        CFaultyFileSystem::Rule::NthCall(CFaultyFileSystem::Op::Read, 3, EIO, "src.wav"));
    CScopedFileSystem scope(faulty);
    CWavFile wav;
    EXPECT_THROW(wav.SetPath(path.c_str()), CFileException);
    EXPECT_FALSE(wav.m_bOpen);
}

} // namespace
