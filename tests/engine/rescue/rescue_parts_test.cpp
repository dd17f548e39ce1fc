// The parts of the deep rescue on their own: the map of lost ranges and its frames, the
// silence of each format, the mapfile, the markers, and the reader of pieces.
#include "CFaultyFileSystem.h"
#include "CMemoryFileSystem.h"
#include "CPieceReader.h"
#include "CRescueMap.h"
#include "CScopedFileSystem.h"
#include "LostMarkers.h"
#include "RescueMapfile.h"
#include "SilenceByte.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace {

using Range = CRescueMap::Range;
using Rule = CFaultyFileSystem::Rule;
using Op = CFaultyFileSystem::Op;

// A range as the test writes it: bytes and frames, the cause last.
struct Expected {
    ULONGLONG startByte, bytes, startFrame, frames;
    int cause;
};

std::vector<Expected> Described(const std::vector<Range>& ranges) {
    std::vector<Expected> out;
    for (const Range& r : ranges)
        out.push_back({r.nStartByte, r.nBytes, r.nStartFrame, r.nFrames, r.nCause});
    return out;
}

bool operator==(const Expected& a, const Expected& b) {
    return a.startByte == b.startByte && a.bytes == b.bytes && a.startFrame == b.startFrame &&
           a.frames == b.frames && a.cause == b.cause;
}

void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{byte " << e.startByte << " +" << e.bytes << ", frame " << e.startFrame << " +"
        << e.frames << ", cause " << e.cause << "}";
}

} // namespace

TEST(RescueMap, FramesTouchingALostByteAreLostAndCountedOnce) {
    // 6-byte frames from offset 44; 100 whole frames and 4 bytes of a cut-off one.
    CRescueMap map;
    map.Start(44, 604, 6, 48000, 1000);
    EXPECT_EQ(map.FramesTotal(), 100u);
    map.MarkLost(44 + 7, 4, 5);    // inside frame 1
    map.MarkLost(44 + 11, 2, 5);   // touches it: joined, now into frame 2
    map.MarkLost(44 + 14, 1, 13);  // frame 2 too, another cause: its own range
    map.MarkLost(44 + 598, 10, 5); // the last whole frame and the cut-off part, past the end
    map.MarkLost(0, 44, 5);        // the header: not audio
    EXPECT_EQ(Described(map.Lost()),
              (std::vector<Expected>{{51, 6, 1, 2, 5}, {58, 1, 2, 1, 13}, {642, 6, 99, 1, 5}}));
    EXPECT_EQ(map.FramesLost(), 3u) << "frame 2 is touched by two ranges";
    EXPECT_EQ(map.BytesLost(), 13u);

    map.MarkWonBack(50, 3); // a byte that read and the first 2 lost bytes
    EXPECT_EQ(Described(map.WonBack()), (std::vector<Expected>{{51, 2, 1, 1, 0}}));
    EXPECT_EQ(Described(map.Lost()).front(), (Expected{53, 4, 1, 2, 5}));
    map.MarkLost(51, 1, 10); // lost again after all
    EXPECT_TRUE(Described(map.WonBack()) == (std::vector<Expected>{{52, 1, 1, 1, 0}}));
}

TEST(RescueMap, WonBackInTheMiddleSplitsALostRange) {
    CRescueMap map;
    map.Start(0, 40960, 4, 44100, 40960);
    map.MarkLost(0, 40960, 5);
    map.MarkWonBack(8192, 4096);
    map.MarkWonBack(12288, 4096); // joins the one before
    EXPECT_EQ(Described(map.Lost()),
              (std::vector<Expected>{{0, 8192, 0, 2048, 5}, {16384, 24576, 4096, 6144, 5}}));
    EXPECT_EQ(Described(map.WonBack()), (std::vector<Expected>{{8192, 8192, 2048, 2048, 0}}));
    EXPECT_EQ(map.FramesLost(), 8192u);
}

TEST(RescueMap, TimeTextIsHoursMinutesSecondsMilliseconds) {
    EXPECT_EQ(CRescueMap::TimeText(0, 44100), "00:00:00.000");
    EXPECT_EQ(CRescueMap::TimeText(4005888, 48000), "00:01:23.456");
    EXPECT_EQ(CRescueMap::TimeText(44099, 44100), "00:00:00.999") << "cut, not rounded";
    EXPECT_EQ(CRescueMap::TimeText(48000ull * 3600 * 101 + 48, 48000), "101:00:00.001");
    EXPECT_EQ(CRescueMap::TimeText(1000, 0), "00:00:00.000") << "no rate, no time";
}

TEST(SilenceByte, EachFormatGetsTheByteThatPlaysAsSilence) {
    const BYTE extensible[16] = {0,    0,    0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    auto Sub = [&](WORD code) {
        static BYTE guid[16];
        std::memcpy(guid, extensible, 16);
        guid[0] = BYTE(code);
        guid[1] = BYTE(code >> 8);
        return guid;
    };
    EXPECT_EQ(SilenceByte(1, 8, nullptr), 0x80);
    EXPECT_EQ(SilenceByte(1, 4, nullptr), 0x80);
    EXPECT_EQ(SilenceByte(1, 16, nullptr), 0x00);
    EXPECT_EQ(SilenceByte(1, 0, nullptr), 0x00);
    EXPECT_EQ(SilenceByte(3, 32, nullptr), 0x00);
    EXPECT_EQ(SilenceByte(6, 8, nullptr), 0xD5);
    EXPECT_EQ(SilenceByte(7, 8, nullptr), 0xFF);
    EXPECT_EQ(SilenceByte(2, 4, nullptr), 0x00);
    EXPECT_EQ(SilenceByte(0xFFFE, 8, Sub(1)), 0x80);
    EXPECT_EQ(SilenceByte(0xFFFE, 24, Sub(1)), 0x00);
    EXPECT_EQ(SilenceByte(0xFFFE, 8, Sub(6)), 0xD5);
    EXPECT_EQ(SilenceByte(0xFFFE, 8, Sub(7)), 0xFF);
    EXPECT_EQ(SilenceByte(0xFFFE, 8, nullptr), 0x00) << "no GUID";
    BYTE odd[16];
    std::memcpy(odd, Sub(1), 16);
    odd[15] = 0x72;
    EXPECT_EQ(SilenceByte(0xFFFE, 8, odd), 0x00) << "an unknown GUID";
}

TEST(RescueMapfile, AreasCoverTheAudioRegionInFileOrder) {
    CRescueMap map;
    map.Start(0x2C, 0x5000, 4, 44100, 0x6000);
    EXPECT_NE(MapfileText(map).str().find("0x0000002C  0x00005000  +\n"), std::string::npos);
    map.MarkLost(0x1000, 0x1000, 5);
    map.MarkLost(0x2000, 0x0800, 13);
    map.MarkLost(0x4000, 0x102C, 5);
    const std::string text = MapfileText(map).str();
    const std::string tail = "# current_pos  current_status  current_pass\n"
                             "0x0000002C     +               1\n"
                             "#      pos        size  status\n"
                             "0x0000002C  0x00000FD4  +\n"
                             "0x00001000  0x00001000  -\n"
                             "0x00002000  0x00000800  -\n"
                             "0x00002800  0x00001800  +\n"
                             "0x00004000  0x0000102C  -\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.rfind("# Mapfile. Created by Quorvane ", 0), 0u);
}

TEST(LostMarkers, OneCuePointAndOneLabelPerRangeThatMadeSilence) {
    CRescueMap map;
    map.Start(44, 6004, 6, 48000, 6004);
    EXPECT_TRUE(LostMarkerChunks(map).empty());
    map.MarkLost(44 + 6, 6, 5);      // frame 1
    map.MarkLost(44 + 600, 4098, 5); // frames 100 to 782
    map.MarkLost(44 + 6000, 10, 5);  // only the cut-off part: no silence, no marker
    const std::vector<BYTE> chunks = LostMarkerChunks(map);
    const Bytes bytes(chunks.begin(), chunks.end());

    Bytes expected = {'c', 'u', 'e', ' '};
    PutLE32(expected, 4 + 2 * 24);
    PutLE32(expected, 2);
    for (auto [id, frame] : {std::pair{1u, 1u}, std::pair{2u, 100u}}) {
        PutLE32(expected, id);
        PutLE32(expected, frame);
        expected.insert(expected.end(), {'d', 'a', 't', 'a'});
        PutLE32(expected, 0);
        PutLE32(expected, 0);
        PutLE32(expected, frame);
    }
    const std::string first = "lost 1 frame", second = "lost 683 frames";
    expected.insert(expected.end(), {'L', 'I', 'S', 'T'});
    PutLE32(expected, 4 + (12 + 14) + (12 + 16));
    expected.insert(expected.end(), {'a', 'd', 't', 'l'});
    for (auto [id, label] : {std::pair{1u, first}, std::pair{2u, second}}) {
        expected.insert(expected.end(), {'l', 'a', 'b', 'l'});
        PutLE32(expected, std::uint32_t(4 + label.size() + 1));
        PutLE32(expected, id);
        expected.insert(expected.end(), label.begin(), label.end());
        expected.push_back(0);
        if ((label.size() + 1) % 2)
            expected.push_back(0);
    }
    EXPECT_EQ(bytes, expected);
}

namespace {

// Reads a file of the memory file system through CPieceReader and keeps what it hands on.
class PieceReaderTest : public testing::Test, public CPieceReader::Client {
protected:
    static constexpr ULONGLONG kSize = 5 * 4096 + 100;

    void SetUp() override {
        m_memory.SetFile("/src.wav", AudioPattern(kSize));
        m_taken.assign(kSize, 0);
        m_map.Start(0, kSize, 4, 44100, kSize);
    }

    void TakeGood(ULONGLONG nOffset, const BYTE* pBytes, UINT nCount) override {
        std::copy(pBytes, pBytes + nCount, m_taken.begin() + std::ptrdiff_t(nOffset));
        m_good += nCount;
    }
    void BeforeRead(ULONGLONG nOffset, unsigned nPass) override {
        m_reads.push_back({nOffset, nPass});
    }

    // Runs the reader over the file with the rules, as if a read at nFailedAt had failed.
    void Read(std::vector<Rule> rules, ULONGLONG nFailedAt, unsigned nRetries) {
        for (const Rule& rule : rules)
            m_faulty.AddRule(rule);
        CScopedFileSystem installed(m_faulty);
        CFile file;
        ASSERT_TRUE(file.Open("/src.wav", CFile::modeRead));
        CPieceReader reader(file, m_map, *this);
        m_failedAt = nFailedAt;
        reader.ReadRest(nFailedAt, kSize, CFileException::hardIO);
        reader.Retry(nRetries);
    }

    // The source's bytes where they read, zero where they did not and before the failure.
    Bytes ExpectedTaken(const std::vector<std::pair<ULONGLONG, ULONGLONG>>& lost) const {
        Bytes expected = *m_memory.GetFile("/src.wav");
        for (auto [from, to] : lost)
            std::fill(expected.begin() + std::ptrdiff_t(from),
                      expected.begin() + std::ptrdiff_t(to), 0);
        std::fill(expected.begin(), expected.begin() + std::ptrdiff_t(m_failedAt), 0);
        return expected;
    }

    CMemoryFileSystem m_memory;
    CFaultyFileSystem m_faulty{&m_memory};
    CRescueMap m_map;
    Bytes m_taken;
    ULONGLONG m_good = 0;
    ULONGLONG m_failedAt = 0;
    std::vector<std::pair<ULONGLONG, unsigned>> m_reads;
};

} // namespace

TEST_F(PieceReaderTest, EachPieceIsReadOnceBeforeAnyRetry) {
    // The buffer read failed at 1000; a bad range in the fourth piece.
    Read({Rule::BadRange(1000, 1004, EIO), Rule::BadRange(3 * 4096 + 10, 3 * 4096 + 20, ENXIO)},
         1000, 2);
    EXPECT_EQ(m_reads, (std::vector<std::pair<ULONGLONG, unsigned>>{{4096, 0},
                                                                    {8192, 0},
                                                                    {12288, 0},
                                                                    {16384, 0},
                                                                    {20480, 0},
                                                                    {1000, 1},
                                                                    {12298, 1},
                                                                    {1000, 2},
                                                                    {12298, 2}}))
        << "the piece that failed waits; good ones first";
    EXPECT_EQ(Described(m_map.Lost()),
              (std::vector<Expected>{{1000, 3096, 250, 774, 10}, {12298, 4086, 3074, 1022, 1}}));
    EXPECT_TRUE(m_map.WonBack().empty());
    EXPECT_EQ(m_taken, ExpectedTaken({{1000, 4096}, {12298, 16384}}));
    EXPECT_EQ(m_good, kSize - 1000 - 3096 - 4086);
}

TEST_F(PieceReaderTest, RetriesAreBoundedAndWinBackAMarginalPiece) {
    // The failed read at 8192 is the caller's, made up here: the retries make the tries.
    Read({Rule::ReadsOnTry(8192, 12288, 3, EIO)}, 8192, 4);
    EXPECT_EQ(m_reads, (std::vector<std::pair<ULONGLONG, unsigned>>{
                           {12288, 0}, {16384, 0}, {20480, 0}, {8192, 1}, {8192, 2}, {8192, 3}}))
        << "no fourth pass once nothing is left";
    EXPECT_TRUE(m_map.Lost().empty());
    EXPECT_EQ(Described(m_map.WonBack()), (std::vector<Expected>{{8192, 4096, 2048, 1024, 0}}));
    EXPECT_EQ(m_taken, ExpectedTaken({}));
}

TEST_F(PieceReaderTest, NoRetriesLeaveFailedPiecesLost) {
    Read({Rule::ReadsOnTry(8192, 12288, 2, EIO)}, 8192, 0);
    EXPECT_EQ(m_reads.size(), 3u);
    EXPECT_EQ(Described(m_map.Lost()), (std::vector<Expected>{{8192, 4096, 2048, 1024, 10}}));
}

TEST_F(PieceReaderTest, AShortPieceKeepsItsGoodBytesAndASeekFailureLosesThePiece) {
    // Piece 2 fails part-way; the seek before piece 4 fails.
    m_faulty.AddRule(Rule::NthCall(Op::Seek, 3, ENOSPC, "src.wav"));
    Read({Rule::BadRange(2 * 4096 + 100, 2 * 4096 + 101, EIO)}, 4096, 0);
    EXPECT_EQ(Described(m_map.Lost()), (std::vector<Expected>{{4096, 4096, 1024, 1024, 10},
                                                              {8292, 3996, 2073, 999, 10},
                                                              {16384, 4096, 4096, 1024, 13}}));
    EXPECT_EQ(m_taken, ExpectedTaken({{4096, 8192}, {8292, 12288}, {16384, 20480}}));
}

TEST_F(PieceReaderTest, ASourceThatShrankLosesItsEnd) {
    Bytes shorter = *m_memory.GetFile("/src.wav");
    shorter.resize(4 * 4096 + 10);
    m_memory.SetFile("/src.wav", shorter);
    Read({}, 4096, 0);
    EXPECT_EQ(Described(m_map.Lost()),
              (std::vector<Expected>{{4096, 4096, 1024, 1024, 10},
                                     {16394, kSize - 16394, 4098, kSize / 4 - 4098, 14}}));
}
