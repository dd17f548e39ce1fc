// The parts of the deep rescue on their own: the map of lost ranges and its frames, the
// silence of each format, the mapfile, the markers, the reader of pieces, and the pace that
// tells slow reads.
#include "CFaultyFileSystem.h"
#include "CMemoryFileSystem.h"
#include "CReadPace.h"
#include "CRescueMap.h"
#include "CScopedFileSystem.h"
#include "LostMarkers.h"
#include "RescueMapfile.h"
#include "RowName.h"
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
    // Frames count from 0 at the first audio byte, while startByte is an offset in the file, so
    // with audio at 44 and 6-byte frames, byte 51 lies in frame 1.
    ULONGLONG startByte, bytes, startFrame, frames;
    int cause;
};

// Flattens the map's ranges into plain values in their given order, so a whole list can be
// compared in one expectation.
std::vector<Expected> Described(const std::vector<Range>& ranges) {
    std::vector<Expected> out;
    for (const Range& r : ranges)
        out.push_back({r.nStartByte, r.nBytes, r.nStartFrame, r.nFrames, r.nCause});
    return out;
}

// Comparing vectors of Expected, and EXPECT_EQ on a single one, both go through this operator, so
// a field left out here would go unchecked in every test on ranges.
bool operator==(const Expected& a, const Expected& b) {
    return a.startByte == b.startByte && a.bytes == b.bytes && a.startFrame == b.startFrame &&
           a.frames == b.frames && a.cause == b.cause;
}

// GoogleTest finds this by argument-dependent lookup and prints a failed range in words instead of
// raw bytes. It has to stay in the same namespace as Expected.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{byte " << e.startByte << " +" << e.bytes << ", frame " << e.startFrame << " +"
        << e.frames << ", cause " << e.cause << "}";
}

} // namespace

TEST(RescueMap, FramesTouchingALostByteAreLostAndCountedOnce) {
    // 6-byte frames from offset 44; 100 whole frames and 4 bytes of a cut-off one.
    CRescueMap map;
    // 604 bytes in 6-byte frames make 100 frames with 4 bytes over; those 4 bytes belong to no
    // frame but still count as audio bytes.
    map.Start(44, 604, 6, 48000, 1000);
    EXPECT_EQ(map.FramesTotal(), 100u);
    // Audio offsets 7 to 10; frame 1 covers offsets 6 to 11.
    map.MarkLost(44 + 7, 4, 5);    // inside frame 1
    // Starts right where the last range ended and has the same cause, so both become one range of
    // 6 bytes at 51. Its last byte, offset 12, is the first of frame 2.
    map.MarkLost(44 + 11, 2, 5);   // touches it: joined, now into frame 2
    map.MarkLost(44 + 14, 1, 13);  // frame 2 too, another cause: its own range
    // Asks for offsets 598 to 607, but the audio ends at 604, so only 6 bytes are kept. Offsets
    // 598 and 599 lie in frame 99; the other four are the cut-off part and add no frame.
    map.MarkLost(44 + 598, 10, 5); // the last whole frame and the cut-off part, past the end
    map.MarkLost(0, 44, 5);        // the header: not audio
    EXPECT_EQ(Described(map.Lost()),
              (std::vector<Expected>{{51, 6, 1, 2, 5}, {58, 1, 2, 1, 13}, {642, 6, 99, 1, 5}}));
    // The ranges hold 2, 1 and 1 frames, yet only frames 1, 2 and 99 are lost. Summing the ranges'
    // own counts would give 4.
    EXPECT_EQ(map.FramesLost(), 3u) << "frame 2 is touched by two ranges";
    // 6 + 1 + 6 bytes: the header and the bytes past the end are not counted.
    EXPECT_EQ(map.BytesLost(), 13u);

    // Covers bytes 50 to 52. Byte 50 was never lost, so it can't be won back; the won range begins
    // at 51, and the lost one shrinks to the 4 bytes from 53.
    map.MarkWonBack(50, 3); // a byte that read and the first 2 lost bytes
    EXPECT_EQ(Described(map.WonBack()), (std::vector<Expected>{{51, 2, 1, 1, 0}}));
    EXPECT_EQ(Described(map.Lost()).front(), (Expected{53, 4, 1, 2, 5}));
    // A byte is either lost or won back, never both: losing 51 again takes it out of the won range
    // and leaves byte 52 alone there.
    map.MarkLost(51, 1, 10); // lost again after all
    EXPECT_TRUE(Described(map.WonBack()) == (std::vector<Expected>{{52, 1, 1, 1, 0}}));
}

TEST(RescueMap, WonBackInTheMiddleSplitsALostRange) {
    CRescueMap map;
    map.Start(0, 40960, 4, 44100, 40960);
    map.MarkLost(0, 40960, 5);
    // Cuts the middle out of a range of 10240 frames. What is left on both sides keeps the cause
    // 5.
    map.MarkWonBack(8192, 4096);
    map.MarkWonBack(12288, 4096); // joins the one before
    EXPECT_EQ(Described(map.Lost()),
              (std::vector<Expected>{{0, 8192, 0, 2048, 5}, {16384, 24576, 4096, 6144, 5}}));
    EXPECT_EQ(Described(map.WonBack()), (std::vector<Expected>{{8192, 8192, 2048, 2048, 0}}));
    // 2048 frames before the hole and 6144 behind it.
    EXPECT_EQ(map.FramesLost(), 8192u);
}

TEST(RescueMap, TimeTextIsHoursMinutesSecondsMilliseconds) {
    EXPECT_EQ(CRescueMap::TimeText(0, 44100), "00:00:00.000");
    // 4005888 / 48000 is 83.456 seconds.
    EXPECT_EQ(CRescueMap::TimeText(4005888, 48000), "00:01:23.456");
    EXPECT_EQ(CRescueMap::TimeText(44099, 44100), "00:00:00.999") << "cut, not rounded";
    // The ull suffix keeps the product from overflowing 32 bits. Hours run on past 99 instead of
    // wrapping into days, and 48 frames at 48000 make the last millisecond.
    EXPECT_EQ(CRescueMap::TimeText(48000ull * 3600 * 101 + 48, 48000), "101:00:00.001");
    EXPECT_EQ(CRescueMap::TimeText(1000, 0), "00:00:00.000") << "no rate, no time";
}

TEST(SilenceByte, EachFormatGetsTheByteThatPlaysAsSilence) {
    // The first two bytes are left at zero for Sub to fill with a format code, low byte first; the
    // other fourteen are the same for each code.
    const BYTE extensible[16] = {0,    0,    0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    auto Sub = [&](WORD code) {
        // One static buffer serves all calls, so a returned pointer shows the newest code only.
        // Use it before the next call to Sub, or copy it as the test does for odd.
        static BYTE guid[16];
        std::memcpy(guid, extensible, 16);
        guid[0] = BYTE(code);
        guid[1] = BYTE(code >> 8);
        return guid;
    };
    // PCM of up to 8 bits is unsigned, so silence is the midpoint 0x80; wider samples are signed
    // and rest at zero. A width of 0 bits falls to zero as well.
    EXPECT_EQ(SilenceByte(1, 8, nullptr), 0x80);
    EXPECT_EQ(SilenceByte(1, 4, nullptr), 0x80);
    EXPECT_EQ(SilenceByte(1, 16, nullptr), 0x00);
    EXPECT_EQ(SilenceByte(1, 0, nullptr), 0x00);
    EXPECT_EQ(SilenceByte(3, 32, nullptr), 0x00);
    // A-law and mu-law have their own codes for a zero sample, and neither is a zero byte.
    EXPECT_EQ(SilenceByte(6, 8, nullptr), 0xD5);
    EXPECT_EQ(SilenceByte(7, 8, nullptr), 0xFF);
    EXPECT_EQ(SilenceByte(2, 4, nullptr), 0x00);
    // The extensible format takes its real code from the GUID, so the answers match those for the
    // plain codes 1, 6 and 7 above.
    EXPECT_EQ(SilenceByte(0xFFFE, 8, Sub(1)), 0x80);
    EXPECT_EQ(SilenceByte(0xFFFE, 24, Sub(1)), 0x00);
    EXPECT_EQ(SilenceByte(0xFFFE, 8, Sub(6)), 0xD5);
    EXPECT_EQ(SilenceByte(0xFFFE, 8, Sub(7)), 0xFF);
    EXPECT_EQ(SilenceByte(0xFFFE, 8, nullptr), 0x00) << "no GUID";
    BYTE odd[16];
    std::memcpy(odd, Sub(1), 16);
    // Only the last byte differs while the code still says PCM. The whole GUID has to match, not
    // just its first two bytes.
    odd[15] = 0x72;
    EXPECT_EQ(SilenceByte(0xFFFE, 8, odd), 0x00) << "an unknown GUID";
}

TEST(RescueMapfile, AreasCoverTheAudioRegionInFileOrder) {
    CRescueMap map;
    map.Start(0x2C, 0x5000, 4, 44100, 0x6000);
    // After Start alone the whole region counts as read, as one area. Losses are marked on top of
    // that.
    EXPECT_NE(MapfileText(map).str().find("0x0000002C  0x00005000  +\n"), std::string::npos);
    map.MarkLost(0x1000, 0x1000, 5);
    // Touches the range before but has another cause, so it gets its own line although both carry
    // the same status.
    map.MarkLost(0x2000, 0x0800, 13);
    // Ends at 0x502C, which is exactly the end of the audio, 0x2C + 0x5000, so no read area
    // follows it.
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
    // Without this check, a text shorter than the tail would make the subtraction below wrap
    // around and substr throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(text.rfind("# Mapfile. Created by Quorvane ", 0), 0u);
}

TEST(RescueMapfile, SlowAreasAreNotTriedToOtherToolsAndSlowToThisOne) {
    CRescueMap map;
    map.Start(0x2C, 0x8000, 4, 44100, 0x8000);
    // Start leaves everything read, so the region is first set to not tried; the calls after it
    // carve their ranges out of it.
    map.MarkPending(0x2C, 0x8000, CRescueMap::nonTried);
    map.MarkRead(0x2C, 0x1000);
    // A read that was slow, the skip after it, and what no read tried yet behind that.
    map.MarkSlow(0x102C, 0x3000);
    // Splits the untried rest in two: 0x402C to 0x5000 before it and 0x5800 to 0x802C behind it.
    map.MarkPending(0x5000, 0x0800, CRescueMap::nonTrimmed);
    MapfileFacts facts;
    const std::string text = MapfileText(map, &facts).str();
    // Slow ranges travel in a comment line, which other tools skip, while the area lines show the
    // same bytes as '?'.
    EXPECT_NE(text.find("# Quorvane slow: 0x102C 0x3000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("0x0000102C  0x00003FD4  ?\n0x00005000  0x00000800  *\n"
                        "0x00005800  0x0000282C  ?\n"),
              std::string::npos)
        << "slow and not tried are one area to a tool that knows no slow areas\n"
        << text;
    MapfileFacts back;
    std::vector<MapfileArea> areas;
    ASSERT_TRUE(ReadMapfileText(text, back, areas));
    ASSERT_EQ(back.slow.size(), 1u);
    EXPECT_EQ(back.slow[0], (std::pair<ULONGLONG, ULONGLONG>(0x102C, 0x3000)));
    // Taken back as a run going on does: the slow bytes not read yet are slow again.
    CRescueMap again;
    again.Start(0x2C, 0x8000, 4, 44100, 0x8000);
    // Read areas need no call, as Start has already set them so. The cast works because the values
    // of Status are the status characters of the mapfile.
    for (const MapfileArea& area : areas)
        if (area.cStatus != '+')
            again.MarkPending(area.nPos, area.nSize, static_cast<CRescueMap::Status>(area.cStatus));
    // Slow ranges go in after the areas, because the '?' areas cover the same bytes and would hide
    // the slow ones if marked last.
    for (const auto& [nPos, nSize] : back.slow)
        again.MarkSlow(nPos, nSize);
    EXPECT_EQ(MapfileText(again, &facts), MapfileText(map, &facts));
    const std::vector<CRescueMap::Area> pending = again.Pending();
    // In order: slow from 0x102C, not tried from 0x402C, not trimmed from 0x5000, not tried from
    // 0x5800.
    ASSERT_EQ(pending.size(), 4u);
    EXPECT_EQ(pending[0].status, CRescueMap::slow);
    EXPECT_EQ(pending[0].nStartByte + pending[0].nBytes, 0x402Cu);
    EXPECT_EQ(pending[1].status, CRescueMap::nonTried);
    EXPECT_EQ(pending[3].status, CRescueMap::nonTried);
}

// Reads of a copying pass, as (bytes, seconds), and which of them the pace calls slow.
struct PaceCase {
    // Also turned into the test's name by RowName, so it should differ from row to row.
    const char* name;
    // Bytes per second, or one of the constants kAuto and kOff.
    double minRate;
    std::vector<std::pair<ULONGLONG, double>> reads;
    // One verdict for each entry of reads, in the same order.
    std::vector<bool> slow;
};

void PrintTo(const PaceCase& row, std::ostream* os) {
    *os << row.name;
}

class PaceTable : public testing::TestWithParam<PaceCase> {};

TEST_P(PaceTable, TellsSlowReadsByTheMediumsOwnPace) {
    const PaceCase& row = GetParam();
    // The pace learns from the reads it is given, so each row starts with a fresh one and feeds
    // its reads in order.
    CReadPace pace(row.minRate);
    std::vector<bool> slow;
    for (const auto& [nBytes, dSeconds] : row.reads)
        slow.push_back(pace.Took(nBytes, dSeconds));
    EXPECT_EQ(slow, row.slow);
}

constexpr ULONGLONG kBuffer = 614400;

// With kAuto a verdict needs earlier timed reads: the first row's second-long read is slow only
// after four quick ones. With a rate of 1e6, 614400 bytes in 0.5 s run at about 1.23 million a
// second and pass, while 1.0 s is too slow. 4096 bytes in 0.01 s fall below the rate too, yet are
// not called slow, but 65536 bytes in 0.1 s are.
INSTANTIATE_TEST_SUITE_P(
    Table, PaceTable,
    testing::Values(
        PaceCase{"a second a read among reads of 10 ms",
                 CReadPace::kAuto,
                 {{kBuffer, 0.01},
                  {kBuffer, 0.01},
                  {kBuffer, 0.012},
                  {kBuffer, 0.01},
                  {kBuffer, 1.0},
                  {kBuffer, 0.01},
                  {kBuffer, 1.2}},
                 {false, false, false, false, true, false, true}},
        PaceCase{"a card slow everywhere has no slow reads",
                 CReadPace::kAuto,
                 {{kBuffer, 2.0},
                  {kBuffer, 2.1},
                  {kBuffer, 1.9},
                  {kBuffer, 2.0},
                  {kBuffer, 2.2},
                  {kBuffer, 2.0}},
                 {false, false, false, false, false, false}},
        PaceCase{
            "a slow start can't be told before the pace is known",
            CReadPace::kAuto,
            {{kBuffer, 1.0}, {kBuffer, 0.01}, {kBuffer, 0.01}, {kBuffer, 0.01}, {kBuffer, 0.01}},
            {false, false, false, false, false}},
        PaceCase{"the page cache's pace makes no real read slow",
                 CReadPace::kAuto,
                 {{kBuffer, 0.0001},
                  {kBuffer, 0.0001},
                  {kBuffer, 0.0001},
                  {kBuffer, 0.0001},
                  {kBuffer, 0.05},
                  {kBuffer, 0.2},
                  {kBuffer, 0.0001}},
                 {false, false, false, false, false, false, false}},
        PaceCase{
            "a small read costs a read's time, not its bytes'",
            CReadPace::kAuto,
            {{65536, 0.3}, {65536, 0.3}, {65536, 0.3}, {65536, 0.3}, {4096, 0.3}, {65536, 3.5}},
            {false, false, false, false, false, true}},
        PaceCase{"a card that turns slow sets its pace anew", CReadPace::kAuto,
                 [] {
                     std::vector<std::pair<ULONGLONG, double>> reads(8, {kBuffer, 0.01});
                     // resize fills only the new places, so this keeps the 8 quick reads and
                     // appends 16 slow ones.
                     reads.resize(24, {kBuffer, 1.0});
                     return reads;
                 }(),
                 [] {
                     // Slow until the slow reads are half of those the pace is drawn from.
                     std::vector<bool> slow(8, false);
                     // Reads 8 to 15 are slow. When read 16 is judged, 8 quick and 8 slow reads
                     // lie before it, and from there on a second a read is the normal pace.
                     slow.resize(16, true);
                     slow.resize(24, false);
                     return slow;
                 }()},
        PaceCase{"a read not timed counts for nothing",
                 CReadPace::kAuto,
                 {{kBuffer, 0.01},
                  {kBuffer, 0},
                  {kBuffer, 0},
                  {kBuffer, 0},
                  {kBuffer, 1.0},
                  {kBuffer, 0.01},
                  {kBuffer, 0.01},
                  {kBuffer, 0.01},
                  {kBuffer, 1.0}},
                 {false, false, false, false, false, false, false, false, true}},
        PaceCase{"a rate given judges from the first read",
                 1e6,
                 {{kBuffer, 0.5}, {kBuffer, 1.0}, {4096, 0.01}, {65536, 0.1}},
                 {false, true, false, true}},
        PaceCase{"off: no read is slow",
                 CReadPace::kOff,
                 {{kBuffer, 0.01}, {kBuffer, 60}},
                 {false, false}}),
    [](const auto& info) { return RowName(info.param.name); });

TEST(ReadPace, TheSlowOptionTakesARateOrOff) {
    // The suffixes are decimal, so 500k is 500000 and not 512000. A plain number is bytes a
    // second, and "off" comes back as -1.
    const std::pair<const char*, double> good[] = {{"500k", 500e3}, {"2M", 2e6},  {"1.5M", 1.5e6},
                                                   {"1G", 1e9},     {"800", 800}, {"off", -1}};
    for (const auto& [text, rate] : good) {
        double parsed = 0;
        EXPECT_TRUE(CReadPace::ParseRate(text, parsed)) << text;
        EXPECT_DOUBLE_EQ(parsed, rate) << text;
    }
    for (const char* bad : {"", "fast", "-1M", "0", "0.5", "2 M", "2MB", "inf", "1e400", " 2M"}) {
        // A value no text here stands for: it must still be there afterwards, so a refused text
        // leaves the caller's rate untouched.
        double parsed = 7;
        EXPECT_FALSE(CReadPace::ParseRate(bad, parsed)) << bad;
        EXPECT_EQ(parsed, 7) << bad;
    }
}

// What a state keeps of the other copies of a take comes back as it was, a path with spaces
// too, and a tool that knows no copies reads the same areas.
TEST(RescueMapfile, CopiesComeBackFromTheStateAsTheyWereKept) {
    CRescueMap map;
    map.Start(0x2C, 0x8000, 4, 44100, 0x8000);
    map.MarkLost(0x102C, 0x1000, 5);
    MapfileFacts facts;
    MapfileCopy copy;
    copy.strPath = "/media/rec/CARD 2/TAKE 7.WAV";
    copy.nSize = 0x8400;
    copy.dwHeaderCrc = 0x1B58179C;
    // Negative on purpose, as the sign has to survive the text.
    copy.nDelta = -512;
    copy.nEnd = 0x8200;
    copy.nRetriesDone = 2;
    copy.pieces = {{0x22C, 0x1000, 0xABDF3E81}, {0x4000, 0x1000, 0x0102A0B0}};
    // The three areas follow each other without a gap, from 0x102C up to 0x172C, where the given
    // range starts. All lie within the lost range, which ends at 0x202C.
    copy.areas = {{0x102C, 0x200, '-'}, {0x122C, 0x400, '*'}, {0x162C, 0x100, 's'}};
    copy.given = {{0x172C, 0x202C}};
    copy.differs = {{0x0C2C, 0x400, 0}};
    // The first copy has a path and otherwise default values, so a nearly empty one must come back
    // too and must not shift or mix with the second.
    facts.copies = {MapfileCopy(), copy};
    facts.copies[0].strPath = "b.wav";
    const std::string text = MapfileText(map, &facts).str();
    MapfileFacts back;
    std::vector<MapfileArea> areas;
    ASSERT_TRUE(ReadMapfileText(text, back, areas)) << text;
    ASSERT_EQ(back.copies.size(), 2u) << text;
    const MapfileCopy& kept = back.copies[1];
    EXPECT_EQ(kept.strPath, copy.strPath);
    EXPECT_EQ(kept.nSize, copy.nSize);
    EXPECT_EQ(kept.dwHeaderCrc, copy.dwHeaderCrc);
    EXPECT_EQ(kept.nDelta, copy.nDelta);
    EXPECT_EQ(kept.nEnd, copy.nEnd);
    EXPECT_EQ(kept.nRetriesDone, copy.nRetriesDone);
    ASSERT_EQ(kept.pieces.size(), 2u);
    // This checksum starts with a zero digit, and each digit has to come back in its place.
    EXPECT_EQ(kept.pieces[1].dwCrc, 0x0102A0B0u);
    ASSERT_EQ(kept.areas.size(), 3u);
    EXPECT_EQ(kept.areas[2].cStatus, 's');
    EXPECT_EQ(kept.given, copy.given);
    ASSERT_EQ(kept.differs.size(), 1u);
    EXPECT_EQ(kept.differs[0].nPos, 0x0C2Cu);
    // Writing the parsed facts again must give the same text, which also covers what the single
    // checks above pass over, such as the first copy.
    EXPECT_EQ(MapfileText(map, &back), MapfileText(map, &facts));
    std::vector<MapfileArea> without;
    MapfileFacts none;
    // The same map written without copies must give as many areas, so the lines about copies are
    // never taken for areas.
    ASSERT_TRUE(ReadMapfileText(MapfileText(map, &none).str(), none, without));
    ASSERT_EQ(areas.size(), without.size());
}

TEST(LostMarkers, OneCuePointAndOneLabelPerRangeThatMadeSilence) {
    CRescueMap map;
    // 6004 bytes are 1000 whole frames and 4 bytes over.
    map.Start(44, 6004, 6, 48000, 6004);
    // Nothing lost means no chunks at all, not empty ones.
    EXPECT_TRUE(LostMarkerChunks(map).empty());
    map.MarkLost(44 + 6, 6, 5);      // frame 1
    // Audio offsets 600 to 4697, and 4697 / 6 is 782 and a part, so the last frame is only partly
    // hit but counts: 683 frames.
    map.MarkLost(44 + 600, 4098, 5); // frames 100 to 782
    map.MarkLost(44 + 6000, 10, 5);  // only the cut-off part: no silence, no marker
    const std::vector<BYTE> chunks = LostMarkerChunks(map);
    const Bytes bytes(chunks.begin(), chunks.end());

    Bytes expected = {'c', 'u', 'e', ' '};
    // The count field of 4 bytes, then 24 for each cue point.
    PutLE32(expected, 4 + 2 * 24);
    PutLE32(expected, 2);
    for (auto [id, frame] : {std::pair{1u, 1u}, std::pair{2u, 100u}}) {
        PutLE32(expected, id);
        // The frame stands twice in a cue point, here as its position and at the end as the sample
        // offset; the two fields between are zero.
        PutLE32(expected, frame);
        expected.insert(expected.end(), {'d', 'a', 't', 'a'});
        PutLE32(expected, 0);
        PutLE32(expected, 0);
        PutLE32(expected, frame);
    }
    const std::string first = "lost 1 frame", second = "lost 683 frames";
    expected.insert(expected.end(), {'L', 'I', 'S', 'T'});
    // 4 bytes for the list type, then for each label 8 of header and 4 of id, and its text. "lost
    // 1 frame" has 12 letters, a closing zero and a pad byte, so 14; "lost 683 frames" has 15 and
    // the zero, so 16 without a pad.
    PutLE32(expected, 4 + (12 + 14) + (12 + 16));
    expected.insert(expected.end(), {'a', 'd', 't', 'l'});
    for (auto [id, label] : {std::pair{1u, first}, std::pair{2u, second}}) {
        expected.insert(expected.end(), {'l', 'a', 'b', 'l'});
        // The label's own size counts the id, the text and its closing zero but not the pad byte:
        // 17 for the first. The size of the list does include the pad.
        PutLE32(expected, std::uint32_t(4 + label.size() + 1));
        PutLE32(expected, id);
        expected.insert(expected.end(), label.begin(), label.end());
        expected.push_back(0);
        // RIFF chunks start at even offsets, so an odd size is followed by one zero byte.
        if ((label.size() + 1) % 2)
            expected.push_back(0);
    }
    EXPECT_EQ(bytes, expected);
}

TEST(RescueMapfile, FileCrcIsTheZipOneOverAnyPieceOfTheFile) {
    // The check value of CRC-32, and pieces that start and end off the eight-byte steps.
    Bytes bytes = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 3 MiB behind the nine digits, so the sums also run over far more than a short piece.
    const Bytes pattern = AudioPattern(3 << 20, 7);
    bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    CMemoryFileSystem memory;
    memory.SetFile("/f", bytes);
    // Puts the memory file system in place for this scope. It is declared after memory and so goes
    // away before it.
    CScopedFileSystem installed(memory);
    EXPECT_EQ(FileCrc32("/f", 0, 9), 0xCBF43926u);
    // One byte at a time, as the sum is defined.
    const auto bytewise = [&](std::size_t from, std::size_t count) {
        // The plain form of the sum: start with all bits set, take the lowest bit first, and
        // invert at the end. It is slow but simple enough to judge the real one by.
        DWORD crc = ~0u;
        for (std::size_t i = from; i < from + count; ++i) {
            crc ^= bytes[i];
            for (int k = 0; k < 8; ++k)
                crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        return ~crc;
    };
    // The whole file, a short piece off the eight-byte steps, one a little longer than 1 MiB, one
    // of 7 bytes that is shorter than a step, and one that ends with the file.
    for (const auto& [from, count] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, bytes.size()}, {3, 13}, {5, (1 << 20) + 3}, {1, 7}, {bytes.size() - 5, 5}})
        EXPECT_EQ(FileCrc32("/f", from, count), bytewise(from, count)) << from << " " << count;
    // Without a range, the sum covers the whole file.
    EXPECT_EQ(FileCrc32("/f"), bytewise(0, bytes.size()));
}
