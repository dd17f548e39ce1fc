// The deep rescue on sources in memory whose reads fail on chosen byte ranges: the lists,
// the lost ranges, the mapfile, the markers and the new file frame by frame.
#include "CDeepRescue.h"
#include "CFaultyFileSystem.h"
#include "CMemoryFileSystem.h"
#include "CScopedFileSystem.h"
#include "DeepRun.h"
#include "FormatGroupedNumber.h"
#include "LostMarkers.h"
#include "RecordingView.h"
#include "RescueMapfile.h"
#include "RowName.h"
#include "SeparatorScope.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

namespace {

using Lines = std::vector<std::string>;
using Rule = CFaultyFileSystem::Rule;

// The paths exist only in the memory file system. The table test compares the whole file list of
// its DeepRun with these two names, so that helper has to work on the same paths.
const char* const kSource = "/in/src.wav";
const char* const kDest = "/out/new.wav";
// The sum is 12 bytes of RIFF header, 8 + 16 for "fmt " and 8 for the head of "data". Frames() and
// the header checks rely on it, so a table source with a longer "fmt " or with a chunk before the
// audio would put every expected frame in the wrong place.
constexpr std::uint32_t kAudioOffset = 44; // a 16-byte "fmt " body

// The range is half-open and clipped to the audio, which may make it shorter than the fault that
// caused it: with 45,000 bytes of audio the data ends at 44 + 45000 = 45044, so a fault over
// [40960, 45056) is expected as {40960, 45044}. Adjacent bad pieces with the same cause are one
// entry.
struct Lost {
    std::uint64_t from, to; // file offsets
    // The number the log prints, not the errno of the fault: in the table EIO comes out as 10,
    // EACCES as 5 and ENXIO as 1.
    int cause;
};

// One row gives the source's format, the faults and what must come of them. The test derives the
// times, frame numbers, totals and most log lines from the byte ranges, so a new row needs only
// the ranges and the marks of its buffers.
struct DeepCase {
    const char* name;
    std::uint16_t channels, bits;
    std::uint32_t rate;
    // Full buffers are 10,000 bytes, so 45,000 makes four of them and a remainder of 5,000;
    // bufferLines has to agree with that split. Buffer 2, for instance, covers file offsets 10044
    // to 20044, which is why a fault at 12288 marks the second buffer as failed.
    std::uint32_t audioBytes;
    std::vector<Rule> faults;
    unsigned retries;
    Lines bufferLines; // from the first buffer to "- passed"
    // Ranges that failed at first and were read later. They get a log line of their own but count
    // as read: they are in neither the lost bytes nor the silent frames.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wonBack; // file offsets [from, to)
    // Must be in file order, because the test compares it with the map's ranges index by index and
    // counts separate places by looking at the frame before each range.
    std::vector<Lost> lost;
};

// A time as the log writes it, worked out here on its own.
std::string Time(std::uint64_t frame, std::uint32_t rate) {
    // Integer division cuts the time instead of rounding it. For frame 1013 at 44,100 Hz, 1013000
    // / 44100 is 22.97, which gives 22 ms and prints as 00:00:00.022.
    const std::uint64_t ms = frame * 1000 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string N(std::uint64_t value) {
    return FormatGroupedNumber(value).str();
}

// The frames [first, end) that bytes [from, to) of the file touch.
std::pair<std::uint64_t, std::uint64_t> Frames(std::uint64_t from, std::uint64_t to,
                                               unsigned align) {
    // The start is rounded down and the end up, so a frame with a single lost byte counts as lost.
    // For [4096, 8192) and 6-byte frames, 4052 / 6 gives 675 and (8148 + 5) / 6 gives 1358, hence
    // 683 frames. Both offsets must be at or behind kAudioOffset, or the unsigned subtraction
    // wraps.
    return {(from - kAudioOffset) / align, (to - kAudioOffset + align - 1) / align};
}

// Builds the part of the log that tells of the first reading. Buffers are numbered from 1 in the
// order of the marks, and the remainder is listed apart, with its size passed in as text because
// the log groups the digits.
Lines Buffers(std::initializer_list<const char*> marks, const char* remainder,
              const std::string& remainderMark) {
    Lines lines;
    int k = 0;
    for (const char* mark : marks) {
        char line[64];
        std::snprintf(line, sizeof line, "  Buffer number: %3d %s", ++k, mark);
        lines.push_back(line);
    }
    lines.push_back("");
    lines.push_back(std::string("  Reading remainder of file: ") + remainder + " bytes");
    lines.push_back("     - " + remainderMark);
    return lines;
}

// The LIST/INFO chunk whose "ICMT" says that the file was rescued, as a deep run writes it
// for a source without "bext".
Bytes RescueComment(std::uint64_t frames, std::uint64_t lost) {
    const std::string text = "Rescued by Quorvane " QUORVANE_VERSION ": " +
                             std::to_string(frames - lost) + " of " + std::to_string(frames) +
                             " frames, " + std::to_string(lost) + " frames lost (silence)";
    // The size of "ICMT" counts the closing zero but not the pad byte, so it is written before the
    // padding. The size of the "LIST" chunk is taken afterwards and does include the pad. Swapping
    // these steps would give an odd-length comment a wrong size in one of the two fields.
    Bytes comment(text.begin(), text.end());
    comment.push_back(0);
    Bytes info{'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T'};
    PutLE32(info, std::uint32_t(comment.size()));
    info.insert(info.end(), comment.begin(), comment.end());
    if (comment.size() & 1)
        info.push_back(0);
    Bytes list{'L', 'I', 'S', 'T'};
    PutLE32(list, std::uint32_t(info.size()));
    list.insert(list.end(), info.begin(), info.end());
    return list;
}

void PrintTo(const DeepCase& row, std::ostream* os) {
    *os << row.name;
}

const char* const P = "...passed";
const char* const F = "...failed";
const char* const S = "...skipped"; // after a failure: read later, from the edges in

class DeepRescueTable : public testing::TestWithParam<DeepCase> {
protected:
    SeparatorScope m_separator{[] { return CString(","); }};
};

} // namespace

TEST_P(DeepRescueTable, LosesOnlyTheFramesTouchingBadBytesAndSaysWhere) {
    const DeepCase& row = GetParam();
    const unsigned align = row.channels * ((row.bits + 7) / 8);
    const Bytes audio = AudioPattern(row.audioBytes, 7);
    const Bytes source = WavBuilder().Fmt(row.channels, row.rate, row.bits).Data(audio).Build();
    DeepRun deep(source, row.faults, "10000", row.retries);
    const RepairOutcome& outcome = deep.outcome;
    const CDeepRescue& run = deep.run;
    const RecordingView& view = deep.view;
    CMemoryFileSystem& memory = deep.memory;
    ASSERT_TRUE(outcome.bWritten);
    EXPECT_EQ(outcome.bAllRead, row.lost.empty());
    EXPECT_EQ(memory.FilePaths(), (Lines{kSource, kDest})) << "no temporary file stays";

    // The lost ranges, and the frames they make silence.
    const std::uint64_t totalFrames = row.audioBytes / align;
    std::vector<bool> silent(totalFrames, false);
    std::uint64_t framesLost = 0, places = 0, bytesLost = 0;
    const std::vector<CRescueMap::Range> lostRanges = run.Map().Lost();
    ASSERT_EQ(lostRanges.size(), row.lost.size());
    Lines lostLines, causeLines;
    for (std::size_t i = 0; i < row.lost.size(); ++i) {
        const Lost& want = row.lost[i];
        const CRescueMap::Range& got = lostRanges[i];
        const auto [first, end] = Frames(want.from, want.to, align);
        EXPECT_EQ(got.nStartByte, want.from) << "range " << i;
        EXPECT_EQ(got.nBytes, want.to - want.from) << "range " << i;
        EXPECT_EQ(got.nStartFrame, first) << "range " << i;
        EXPECT_EQ(got.nFrames, end - first) << "range " << i;
        EXPECT_EQ(got.nCause, want.cause) << "range " << i;
        places += first == 0 || !silent[first - 1];
        for (std::uint64_t f = first; f < end; ++f) {
            framesLost += !silent[f];
            silent[f] = true;
        }
        bytesLost += want.to - want.from;
        lostLines.push_back("  Lost: " + Time(first, row.rate) + " to " + Time(end, row.rate) +
                            ", bytes " + N(want.from) + " to " + N(want.to - 1) + " (" +
                            N(end - first) + " frames of silence)");
        causeLines.push_back(CFileException::NumberAndCause(want.cause).str());
    }

    // The details list: the header, the buffers, the ranges, the summary.
    Lines wonLines;
    for (auto [from, to] : row.wonBack) {
        const auto [first, end] = Frames(from, to, align);
        wonLines.push_back("  Won back by a retry: " + Time(first, row.rate) + " to " +
                           Time(end, row.rate) + ", bytes " + N(from) + " to " + N(to - 1));
    }
    Lines expected = {" Number of full buffers to read: " + std::to_string(row.audioBytes / 10000)};
    expected.insert(expected.end(), row.bufferLines.begin(), row.bufferLines.end());
    expected.insert(expected.end(), wonLines.begin(), wonLines.end());
    expected.insert(expected.end(), lostLines.begin(), lostLines.end());
    if (row.lost.empty()) {
        expected.push_back(std::string(40, '='));
        expected.push_back("All audio data in file read succesfully");
    }
    for (const std::string& line :
         {std::string(), "  Bytes read successfully: " + N(row.audioBytes - bytesLost),
          std::string(), std::string(40, '='),
          "Creating new file: " + N(totalFrames) + " (region length)", std::string(40, '='),
          std::string("New file created succesfully.")})
        expected.push_back(line);
    ASSERT_GE(view.details.size(), 11u);
    EXPECT_EQ(Lines(view.details.begin() + 11, view.details.end()), expected);

    Lines results = causeLines;
    results.push_back(framesLost == 0
                          ? "Rescued " + N(totalFrames) + " of " + N(totalFrames) +
                                " frames; nothing lost."
                          : "Rescued " + N(totalFrames - framesLost) + " of " + N(totalFrames) +
                                " frames; " + N(framesLost) + " frames lost in " + N(places) +
                                (places == 1 ? " place." : " places."));
    EXPECT_EQ(view.results, results);
    EXPECT_TRUE(view.messages.empty());

    // The new file, frame by frame: the source's frame or a whole frame of silence.
    const Bytes file = *memory.GetFile(kDest);
    const std::uint64_t audioSize = totalFrames * align;
    ASSERT_GE(file.size(), 44 + audioSize);
    EXPECT_EQ(GetLE32(file, 4), file.size() - 8);
    EXPECT_EQ(GetLE32(file, 40), audioSize);
    EXPECT_TRUE(std::equal(file.begin() + 8, file.begin() + 40, source.begin() + 8)) << "header";
    const std::uint8_t silence = row.bits == 8 ? 0x80 : 0x00;
    for (std::uint64_t f = 0; f < totalFrames; ++f) {
        const auto at = std::ptrdiff_t(44 + f * align);
        const bool same =
            std::equal(file.begin() + at, file.begin() + at + align, source.begin() + at);
        const bool quiet = std::all_of(file.begin() + at, file.begin() + at + align,
                                       [&](std::uint8_t b) { return b == silence; });
        ASSERT_TRUE(silent[f] ? quiet : same) << "frame " << f;
    }

    // Behind the audio the rescue's comment, then the markers; they and the map come from
    // the same ranges.
    const std::vector<BYTE> markers = LostMarkerChunks(run.Map());
    Bytes after(audioSize % 2, 0);
    const Bytes comment = RescueComment(totalFrames, framesLost);
    after.insert(after.end(), comment.begin(), comment.end());
    after.insert(after.end(), markers.begin(), markers.end());
    EXPECT_EQ(Bytes(file.begin() + std::ptrdiff_t(44 + audioSize), file.end()), after);
    if (!markers.empty()) {
        EXPECT_EQ(GetLE32(Bytes(markers.begin(), markers.end()), 8), row.lost.size())
            << "cue points";
    }
    const std::string mapfile = MapfileText(run.Map()).str();
    for (const Lost& want : row.lost) {
        char line[64];
        std::snprintf(line, sizeof line, "\n0x%08llX  0x%08llX  -\n",
                      static_cast<unsigned long long>(want.from),
                      static_cast<unsigned long long>(want.to - want.from));
        EXPECT_NE(mapfile.find(line), std::string::npos) << line;
    }
}

// 10,000-byte buffers over data from file offset 44; the pieces are the file's 4096-byte
// blocks, so a bad one starts at a multiple of 4096. After a failure the first pass skips
// 64 KiB, past the end of these sources: the rest is read from its edges in afterwards.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, DeepRescueTable, testing::Values(
    DeepCase{"a bad piece in the first buffer", 2, 16, 44100, 45000,
             {Rule::BadRange(4096, 8192, EIO)}, 3,
             Buffers({F, S, S, S}, "5,000", "skipped"), {}, {{4096, 8192, 10}}},
    DeepCase{"a bad piece in the last full buffer", 2, 16, 44100, 45000,
             {Rule::BadRange(36864, 40960, EIO)}, 3,
             Buffers({P, P, P, F}, "5,000", "skipped"), {}, {{36864, 40960, 10}}},
    DeepCase{"a bad piece in the remainder", 2, 16, 44100, 45000,
             {Rule::BadRange(40960, 45056, ENXIO)}, 3,
             Buffers({P, P, P, P}, "5,000", "failed"), {}, {{40960, 45044, 1}}},
    DeepCase{"two adjacent bad pieces", 2, 16, 44100, 45000,
             {Rule::BadRange(12288, 16384, EIO), Rule::BadRange(16384, 20480, EIO)}, 3,
             Buffers({P, F, S, S}, "5,000", "skipped"), {}, {{12288, 20480, 10}}},
    DeepCase{"two bad pieces apart are two places", 2, 16, 44100, 45000,
             {Rule::BadRange(12288, 16384, EIO), Rule::BadRange(24576, 28672, EACCES)}, 1,
             Buffers({P, F, S, S}, "5,000", "skipped"), {}, {{12288, 16384, 10}, {24576, 28672, 5}}},
    DeepCase{"a bad range across a buffer boundary", 2, 16, 44100, 45000,
             {Rule::BadRange(16384, 24576, EIO)}, 3,
             Buffers({P, F, S, S}, "5,000", "skipped"), {}, {{16384, 24576, 10}}},
    DeepCase{"the whole data unreadable", 2, 16, 44100, 45000,
             {Rule::BadRange(44, 45044, EIO)}, 3,
             Buffers({F, S, S, S}, "5,000", "skipped"), {}, {{44, 45044, 10}}},
    DeepCase{"a marginal piece that a retry wins", 2, 16, 44100, 45000,
             {Rule::ReadsOnTry(20480, 24576, 4, EIO)}, 3,
             Buffers({P, P, F, S}, "5,000", "skipped"), {{20480, 24576}}, {}},
    DeepCase{"a marginal piece without retries stays lost", 2, 16, 44100, 45000,
             {Rule::ReadsOnTry(20480, 24576, 3, EIO)}, 0,
             Buffers({P, P, F, S}, "5,000", "skipped"), {}, {{20480, 24576, 10}}},
    DeepCase{"8-bit unsigned PCM is silenced with 0x80", 1, 8, 8000, 45001,
             {Rule::BadRange(8192, 12288, EIO)}, 3,
             Buffers({F, S, S, S}, "5,001", "skipped"), {}, {{8192, 12288, 10}}},
    DeepCase{"24-bit stereo frames don't divide 4096", 2, 24, 48000, 45000,
             {Rule::BadRange(4096, 8192, EIO)}, 3,
             Buffers({F, S, S, S}, "5,000", "skipped"), {}, {{4096, 8192, 10}}}),
    [](const testing::TestParamInfo<DeepCase>& info) {
        // Googletest takes only letters, digits and underscores in a parameter's name, so the
        // row's sentence goes through RowName first.
        return RowName(info.param.name);
    });
// clang-format on

namespace {

// A view that keeps every read status it is shown.
class StatusView : public RecordingView {
public:
    // Keeps a copy, so that a test can go through the whole sequence once the run is over.
    void ShowReadStatus(const ReadStatus& status) override { statuses.push_back(status); }
    std::vector<ReadStatus> statuses;
};

// Runs the default run or a deep one on source in memory, with faults.
struct RunResult {
    RepairOutcome outcome;
    StatusView view;
    // Empty when no file stands at kDest after the run.
    std::optional<Bytes> dest;
    Lines files;
    unsigned nFailedReads = 0; // of the source
};

// The faults lie between the run and the memory file system, and the results are fetched from the
// memory directly, so no rule can disturb the checks. Both kinds of run get the same source,
// buffer size and view, which makes their results comparable line by line.
RunResult RunOn(const Bytes& source, bool deep, std::vector<Rule> faults = {}) {
    RunResult result;
    CMemoryFileSystem memory;
    memory.SetFile(kSource, source);
    CFaultyFileSystem faulty(&memory);
    for (const Rule& rule : faults)
        faulty.AddRule(rule);
    result.view.bufferSizeText = "10000";
    CWavFile wav;
    BOOL bReadOk = TRUE;
    {
        // The inner block ends the run before this scope gives the file system back, since objects
        // are destroyed in reverse order. Whatever the run does on destruction still reaches the
        // memory files.
        CScopedFileSystem installed(faulty);
        if (deep) {
            CDeepRescue run(result.view, wav, bReadOk, DeepOptions());
            result.outcome = run.Execute(kSource, kDest);
        } else {
            CRepairRun run(result.view, wav, bReadOk);
            result.outcome = run.Execute(kSource, kDest);
        }
    }
    result.dest = memory.GetFile(kDest);
    result.files = memory.FilePaths();
    for (const CFaultyFileSystem::ReadCall& call : faulty.ReadCalls())
        result.nFailedReads += call.path == kSource && call.result < 0;
    return result;
}

class DeepRescueTest : public testing::Test {
protected:
    SeparatorScope m_separator{[] { return CString(","); }};
};

} // namespace

TEST_F(DeepRescueTest, WithoutAFailureItIsTheDefaultRun) {
    // The odd length leaves a cut-off frame in the stereo sources: 6,250 frames and 3 bytes at 16
    // bits, 4,167 frames and 1 byte at 24. The comment in the deep file counts whole frames only.
    const Bytes audio = AudioPattern(25003, 3);
    struct Source {
        const char* name;
        Bytes bytes;
        std::uint64_t frames;
    };
    const Source sources[] = {
        {"clean", WavBuilder().Fmt(2, 44100, 16).Data(audio).Build(), 25003 / 4},
        {"ends mid-frame", WavBuilder().Fmt(2, 48000, 24).Data(audio).Build(), 25003 / 6},
        {"with chunks around the data",
         WavBuilder()
             .Chunk("bext", Bytes(400, 1))
             .Fmt(1, 8000, 8, 2)
             .Data(audio, {}, true)
             .Chunk("LIST", Bytes(20, 'x'))
             .Build(),
         25003},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const RunResult plain = RunOn(source.bytes, false);
        const RunResult deep = RunOn(source.bytes, true);
        EXPECT_EQ(deep.view.details, plain.view.details);
        EXPECT_EQ(deep.view.results, plain.view.results);
        EXPECT_EQ(deep.view.messages, plain.view.messages);
        EXPECT_EQ(deep.view.events, plain.view.events);
        EXPECT_EQ(deep.outcome.bAllRead, plain.outcome.bAllRead);
        ASSERT_TRUE(deep.dest && plain.dest);
        // The same format and audio, and no cue chunk; the deep file says it was rescued.
        const auto deepChunks = TopChunks(*deep.dest, 12);
        const auto plainChunks = TopChunks(*plain.dest, 12);
        const auto find = [](const auto& chunks, const char* id) {
            return std::find_if(chunks.begin(), chunks.end(),
                                [&](const auto& chunk) { return chunk.first == id; });
        };
        for (const char* id : {"fmt ", "data"}) {
            ASSERT_NE(find(deepChunks, id), deepChunks.end()) << id;
            EXPECT_EQ(find(deepChunks, id)->second, find(plainChunks, id)->second) << id;
        }
        EXPECT_EQ(find(deepChunks, "cue "), deepChunks.end());
        const Bytes comment = RescueComment(source.frames, 0);
        EXPECT_EQ(deepChunks.back().first, "LIST");
        // The first 8 bytes of the expected chunk are its id and size, which the list of chunks
        // holds apart from the body.
        EXPECT_EQ(deepChunks.back().second, Bytes(comment.begin() + 8, comment.end()));
        EXPECT_EQ(GetLE32(*deep.dest, 4), deep.dest->size() - 8);
    }
}

TEST_F(DeepRescueTest, RetriesTellTheViewTheirPassAndTheBytesLost) {
    const Bytes source = WavBuilder().Fmt(2, 44100, 16).Data(AudioPattern(25000)).Build();
    const RunResult run = RunOn(source, true, {Rule::BadRange(8192, 12288, EIO)});
    std::vector<std::string> seen;
    for (const ReadStatus& status : run.view.statuses) {
        EXPECT_EQ(status.nBytesTotal, 25000u);
        EXPECT_LE(status.nBytesDone, status.nBytesTotal);
        // Indexed by the phase's value, so the names must stay in the order of the enum; a phase
        // added or moved there has to be added or moved here.
        const char* const phases[] = {"reading",  "trimming", "scraping",
                                      "retrying", "writing",  "finished"};
        seen.push_back(phases[status.phase] + std::string(" ") + std::to_string(status.nPass) +
                       "/" + std::to_string(status.nRetryPasses) + " " +
                       std::to_string(status.nBytesLost));
    }
    // Buffer 1 fails at 8192 and the first pass skips the rest; its second pass reads that
    // back in one block, which fails at once where the bad piece goes on; the trimming reads
    // the last piece and the block back to the bad piece; then three retry passes over it.
    EXPECT_EQ(seen, (Lines{"reading 1/3 0", "reading 2/3 1852", "trimming 0/3 4096",
                           "trimming 0/3 4096", "retrying 1/3 4096", "retrying 2/3 4096",
                           "retrying 3/3 4096", "finished 0/3 4096"}));
}

TEST_F(DeepRescueTest, DiskFullLeavesNothingAtTheDestination) {
    const Bytes source = WavBuilder().Fmt(2, 44100, 16).Data(AudioPattern(45000)).Build();
    // The header, a write during the read, and the last: the "data" size. Once the new file
    // can't be written the source is not read on: its bad piece is not pressed for nothing.
    const struct {
        unsigned nth;
        Lines results;
        unsigned nFailedReads;
    } cases[] = {
        {1, {"File Error number: 13 (No space left on device)"}, 0},
        {3,
         {"File Error number: 10 (Input/output error)",
          "File Error number: 13 (No space left on device)"},
         2}, // before the write
        {8,
         {"File Error number: 10 (Input/output error)",
          "File Error number: 13 (No space left on device)"},
         5}, // the trimming and 3 retries
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("write " + std::to_string(c.nth));
        const RunResult run =
            RunOn(source, true,
                  {Rule::BadRange(8192, 12288, EIO),
                   Rule::NthCall(CFaultyFileSystem::Op::Write, c.nth, ENOSPC, "new.wav")});
        EXPECT_FALSE(run.outcome.bWritten);
        EXPECT_FALSE(run.dest.has_value());
        EXPECT_EQ(run.files, (Lines{kSource})) << "no temporary file stays";
        EXPECT_EQ(run.view.results, c.results);
        EXPECT_EQ(run.view.details.back(), "Problem encountered creating new file.");
        EXPECT_EQ(run.nFailedReads, c.nFailedReads);
    }
}

// A lost frame is the silence of its format where that is known; in a format without one
// (ADPCM), a lost block is zeros, the log names the format and says so, and the take is
// partly rescued. A bad byte in one block loses that block whole.
TEST_F(DeepRescueTest, LostFramesAreTheSilenceOfTheirFormatOrZeroBlocksItNames) {
    const struct {
        const char* name;
        std::uint16_t tag, channels, bits, align;
        std::uint8_t filler;
        std::string line; // "" where the silence is known
        // Where a block holds more frames than one (samples of each channel), the loss's
        // times and frames as its line gives them: 13 blocks of 505, 7 of 500.
        std::string frames;
    } rows[] = {
        {"8-bit PCM", 1, 1, 8, 1, 0x80, "", ""},
        {"16-bit PCM", 1, 2, 16, 4, 0x00, "", ""},
        {"A-law", 6, 1, 8, 1, 0xD5, "", ""},
        {"mu-law", 7, 2, 8, 2, 0xFF, "", ""},
        {"float", 3, 1, 32, 4, 0x00, "", ""},
        {"IMA ADPCM", 0x11, 1, 4, 256, 0x00,
         "  The audio is IMA ADPCM (format tag 0x0011), whose silence is not known: lost blocks "
         "are zero bytes, which this format may play as a click",
         "00:00:00.189 to 00:00:01.010, bytes 1,048 to 4,095 (6,565 frames "},
        {"ADPCM", 2, 2, 4, 512, 0x00,
         "  The audio is ADPCM (format tag 0x0002), whose silence is not known: lost blocks are "
         "zero bytes, which this format may play as a click",
         "00:00:00.062 to 00:00:00.500, bytes 1,078 to 4,095 (3,500 frames "},
    };
    const Bytes audio = AudioPattern(4096, 9);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WavBuilder take;
        if (row.bits == 4)
            take.AdpcmFmt(row.tag, row.channels, 8000, row.align);
        else
            take.Fmt(row.channels, 8000, row.bits, 0, row.align, row.tag);
        const Bytes source = take.Data(audio).Build();
        const std::size_t audioAt = 28 + GetLE32(source, 16); // behind "fmt " and "data"
        const std::uint64_t bad = audioAt + 1000; // inside the block at 768 for IMA ADPCM
        const RunResult run = RunOn(source, true, {Rule::BadRange(bad, bad + 1, EIO)});
        ASSERT_TRUE(run.outcome.bWritten);
        EXPECT_FALSE(run.outcome.bAllRead);
        const auto chunks = TopChunks(*run.dest, 12);
        ASSERT_GE(chunks.size(), 2u);
        const Bytes& data = chunks[1].second;
        ASSERT_EQ(data.size(), audio.size());
        // The bytes lost, as the log names them: the blocks they touch are the filler whole;
        // the rest is the source's.
        Lines lost;
        for (const std::string& line : run.view.details)
            if (line.rfind("  Lost: ", 0) == 0)
                lost.push_back(line);
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_NE(lost[0].find(row.frames), std::string::npos) << lost[0];
        std::string digits;
        for (std::size_t i = lost[0].find(", bytes ") + 1; i < lost[0].find(" ("); ++i)
            if (lost[0][i] != ',') // the thousands separator
                digits += std::isdigit(static_cast<unsigned char>(lost[0][i])) ? lost[0][i] : ' ';
        std::istringstream numbers(digits);
        std::size_t first = 0, last = 0;
        numbers >> first >> last;
        ASSERT_TRUE(first <= audioAt + 1000 && last >= audioAt + 1000) << lost[0];
        // The frames (blocks) those bytes touch.
        const std::size_t from = (first - audioAt) / row.align * row.align;
        const std::size_t to = (last - audioAt) / row.align * row.align + row.align;
        for (std::size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data[i], i >= from && i < to ? row.filler : audio[i]) << i;
        Lines named;
        for (const std::string& line : run.view.details)
            if (line.find("whose silence is not known") != std::string::npos)
                named.push_back(line);
        EXPECT_EQ(named, row.line.empty() ? Lines{} : Lines{row.line});
    }
}
