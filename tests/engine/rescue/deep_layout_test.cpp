// A deep run on recordings that were never finished or lost their header: it reads the
// audio the layout decided, logs the rule that decided, begins its new file with a header
// of its own and carries the source's metadata, cut to the rescued frames.
#include "CDeepRescue.h"
#include "CFaultyFileSystem.h"
#include "CMemoryFileSystem.h"
#include "CScopedFileSystem.h"
#include "FormatGroupedNumber.h"
#include "RecordingView.h"
#include "SeparatorScope.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace {

using Lines = std::vector<std::string>;
using Chunks = std::vector<std::pair<std::string, Bytes>>;

// Paths in the in-memory file system each run builds for itself. kGood is there only when a test
// passes a good file, so the lists of files expected below name it just in those runs.
const char* const kSource = "/in/src.wav";
const char* const kGood = "/in/good.wav";
const char* const kDest = "/out/new.wav";
const std::string kSeparator(40, '=');

// Numbers in the log lines and the results are grouped ("36,000"), so expected texts use this. The
// comment in the new file has plain digits, which is why RescueText goes through std::to_string
// instead.
std::string N(std::uint64_t value) {
    return FormatGroupedNumber(value).str();
}

// Builds a whole LIST body with one item: "INFO", the id, a little-endian size, the text and its
// closing zero. The size counts that zero but not the pad byte: "take 7" gives size 7 and a body
// of 4 + 4 + 4 + 7 = 19 bytes, padded to 20.
Bytes Info(const std::string& id, const std::string& text) {
    Bytes body{'I', 'N', 'F', 'O'};
    body.insert(body.end(), id.begin(), id.end());
    PutLE32(body, std::uint32_t(text.size() + 1));
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
    // The twelve bytes before the text are even in number, so the parity of the body is that of
    // the item. The padding keeps a following item on an even offset when InfoOf strings several
    // together.
    if (body.size() & 1)
        body.push_back(0);
    return body;
}

// The body of the LIST/INFO chunk of a source without one: the rescue's comment alone.
std::string RescueText(std::uint64_t frames, std::uint64_t lost) {
    // The first number is what was saved, not what was lost: RescueText(6000, 684) reads "5316 of
    // 6000 frames, 684 frames lost (silence)". The version comes from the build's macro, so the
    // expected text follows it.
    return "Rescued by Quorvane " QUORVANE_VERSION ": " + std::to_string(frames - lost) + " of " +
           std::to_string(frames) + " frames, " + std::to_string(lost) + " frames lost (silence)";
}

// Top-level chunks as they follow the audio.
Bytes Trailing(const WavBuilder& builder) {
    const Bytes file = builder.Build();
    // Drops the 12 bytes of "RIFF", the size and "WAVE", so what stays is bare chunks with their
    // own headers, ready for Raw() behind another take's audio or as sub-chunks inside a LIST.
    return Bytes(file.begin() + 12, file.end());
}

// nth counts from 0 among the chunks with this id. The short-circuit lets nth go down only on a
// matching id: with nth 1 the first match compares 1 with 0 and leaves 0, and the second is
// returned. The pointer goes into chunks, which has to outlive it, and is null when there are too
// few matches.
const Chunks::value_type* Find(const Chunks& chunks, const std::string& id, std::size_t nth = 0) {
    for (const auto& chunk : chunks)
        if (chunk.first == id && nth-- == 0)
            return &chunk;
    return nullptr;
}

// Copies of what a run left behind, so a test can look at them after the file systems are gone.
// dest is empty when no file stands at kDest, and chunks is then empty too.
struct RunResult {
    RepairOutcome outcome;
    RecordingView view;
    std::optional<Bytes> dest;
    Lines files;
    Chunks chunks; // of the new file
};

// Runs the deep rescue, or the default run when deep is false, on a source in memory. A good file
// is stored at kGood and named in the options as the one to go by. The judge is borrowed as a
// pointer and has to live through the call; it and the good file have no effect on the default
// run.
RunResult DeepRun(const Bytes& source, const std::optional<Bytes>& good = {},
                  const std::vector<CFaultyFileSystem::Rule>& faults = {}, bool deep = true,
                  const CSoundGoesOn* pJudge = nullptr) {
    RunResult run;
    CMemoryFileSystem memory;
    memory.SetFile(kSource, source);
    if (good)
        memory.SetFile(kGood, *good);
    CFaultyFileSystem faulty(&memory);
    for (const CFaultyFileSystem::Rule& rule : faults)
        faulty.AddRule(rule);
    // The tests that compare whole logs rely on this: it is the " Copy buffer size: 10,000 bytes"
    // they expect.
    run.view.bufferSizeText = "10000";
    CWavFile wav;
    BOOL bReadOk = TRUE;
    {
        // Installed for this block alone, around the run. The results below are taken straight
        // from the memory file system, so the fault rules can't disturb the reading of the new
        // file.
        CScopedFileSystem installed(faulty);
        DeepOptions options;
        options.strLikePath = good ? kGood : "";
        options.pSoundJudge = pJudge;
        if (deep) {
            CDeepRescue rescue(run.view, wav, bReadOk, options);
            run.outcome = rescue.Execute(kSource, kDest);
        } else {
            CRepairRun plain(run.view, wav, bReadOk);
            run.outcome = plain.Execute(kSource, kDest);
        }
    }
    run.dest = memory.GetFile(kDest);
    run.files = memory.FilePaths();
    if (run.dest)
        run.chunks = TopChunks(*run.dest, 12);
    return run;
}

class DeepLayoutTest : public testing::Test {
protected:
    // Sets the thousands separator to a comma for the length of a test. The expected texts have it
    // written in, as in "48,000 Hz", so a test outside this fixture could not count on them.
    SeparatorScope m_separator{[] { return CString(","); }};
};

// Behind a 16-byte "fmt " body the audio starts at byte 44 and ends at 36,044, the number that the
// expected log lines name.
const Bytes kAudio = AudioPattern(36000, 5); // 6,000 frames of 24-bit stereo

struct UnfinishedRow {
    const char* name;
    Bytes source;
    Lines rules; // the lines after "Checking Header"
    Bytes info;  // the LIST/INFO body carried, without the rescue's comment
};

std::vector<UnfinishedRow> UnfinishedRows() {
    const Bytes list = Trailing(WavBuilder().Chunk("LIST", Info("INAM", "take 7")));
    // size is what the header claims, not how much audio is written: all of kAudio goes in
    // whatever it says. A size of 0 is a recorder that stopped before it filled in its header.
    const auto take = [](std::optional<std::uint32_t> size, const Bytes& after = {}) {
        return WavBuilder().Fmt(2, 48000, 24).Data(kAudio, size).Raw(after).Build();
    };
    // The part that follows the claimed size in the log. The three claims 0, 3,600 and 90,000
    // differ, but the bytes found are 36,000 in every row, as the same audio is there.
    const std::string toEnd = " bytes) does not match the file; reading to the end of the "
                              "audio: 36,000 bytes";
    return {
        {"sizes 0 give every frame", take(0), {"  The header's data size (0" + toEnd}, {}},
        {"a stale size gives every frame",
         take(3600),
         {"  The header's data size (3,600" + toEnd},
         {}},
        {"a size larger than the file gives what is there",
         take(90000),
         {"  The header's data size (90,000" + toEnd},
         {}},
        {"a LIST after unfinished audio is carried, not read as audio",
         take(0, list),
         {"  The header's data size (0" + toEnd,
          "  The audio ends at byte 36,044, where chunks start that run to the end of the file "
          "(\"LIST\" first): they are not read as audio"},
         Info("INAM", "take 7")},
    };
}

} // namespace

TEST_F(DeepLayoutTest, UnfinishedRecordingsGiveAllTheirFramesAndNoneOfTheChunksAfterThem) {
    // Each row's log has to start with the two opening lines, then the lines of the rule that
    // decided, then the header's values. Those show 36,000 bytes, the length decided, and not the
    // size the header claims.
    for (const UnfinishedRow& row : UnfinishedRows()) {
        SCOPED_TRACE(row.name);
        const RunResult run = DeepRun(row.source);
        ASSERT_TRUE(run.outcome.bWritten);
        EXPECT_TRUE(run.outcome.bAllRead);
        EXPECT_TRUE(run.view.messages.empty());
        Lines expected{"Opening file", "Checking Header"};
        expected.insert(expected.end(), row.rules.begin(), row.rules.end());
        for (const char* line :
             {" Sample Rate: 48,000 Hz", " No Tracks: 2", " Resolution: 24", " Bytes per sample: 6",
              " Data Length: 36,000 bytes", " Copy buffer size: 10,000 bytes"})
            expected.push_back(line);
        // Stops the test before the iterator range below could run past the end of a log that is
        // too short.
        ASSERT_GE(run.view.details.size(), expected.size());
        EXPECT_EQ(Lines(run.view.details.begin(), run.view.details.begin() + expected.size()),
                  expected);
        // Counted from the end because the number of lines before it differs with the rules
        // logged. After it come a separator and the line that says the file was created.
        EXPECT_EQ(run.view.details.end()[-3], "Creating new file: 6,000 (region length)");
        EXPECT_EQ(run.view.results, Lines{"No errors detected in audio data."});

        // RIFF, the source's "fmt ", every frame, and the LIST/INFO with the rescue's comment.
        const Bytes& file = *run.dest;
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
        // A RIFF size leaves out the eight bytes of the id and of the size itself.
        EXPECT_EQ(GetLE32(file, 4), file.size() - 8);
        ASSERT_EQ(run.chunks.size(), 3u);
        EXPECT_EQ(run.chunks[0], TopChunks(row.source, 12)[0]) << "fmt";
        EXPECT_EQ(run.chunks[1], (Chunks::value_type{"data", kAudio}));
        // A source without a LIST has nothing to carry, so the expected body starts as the bare
        // "INFO" type. The comment made by Info() has that type too, hence the + 4 below: the item
        // is appended without a second "INFO".
        Bytes info = row.info.empty() ? Bytes{'I', 'N', 'F', 'O'} : row.info;
        const Bytes comment = Info("ICMT", RescueText(6000, 0));
        info.insert(info.end(), comment.begin() + 4, comment.end());
        EXPECT_EQ(run.chunks[2], (Chunks::value_type{"LIST", info}));
    }
}

// Here the header's sizes are right, so the layout has nothing to add: the deep run has to log the
// same lines as the default one. Of the new files just "data" and "fmt " are compared, since the
// deep one also carries the rescue's comment.
TEST_F(DeepLayoutTest, AFinishedFileWithChunksAfterTheAudioLogsAndReadsAsTheDefaultRun) {
    const Bytes list = Info("INAM", "take 7");
    const std::pair<const char*, Bytes> rows[] = {
        {"a LIST after the audio",
         WavBuilder().Fmt(2, 48000, 24).Data(kAudio).Chunk("LIST", list).Build()},
        {"the \"fmt \" chunk after the audio",
         WavBuilder().Data(kAudio).Chunk("JUNK", Bytes(7, 0)).Fmt(2, 48000, 24).Build()},
    };
    for (const auto& [name, source] : rows) {
        SCOPED_TRACE(name);
        const RunResult plain = DeepRun(source, {}, {}, false);
        const RunResult deep = DeepRun(source);
        EXPECT_EQ(deep.view.details, plain.view.details);
        EXPECT_EQ(deep.view.results, plain.view.results);
        EXPECT_TRUE(deep.view.messages.empty());
        ASSERT_TRUE(deep.dest && plain.dest);
        EXPECT_EQ(*Find(deep.chunks, "data"), (Chunks::value_type{"data", kAudio}));
        EXPECT_EQ(*Find(deep.chunks, "data"), *Find(plain.chunks, "data"));
        EXPECT_EQ(*Find(deep.chunks, "fmt "), *Find(plain.chunks, "fmt "));
    }
}

// Only the format and the place of the audio may come from the good file. Its own audio has a
// different length and pattern from the source's, so a mix-up of the two files would show in the
// data compared at the end.
TEST_F(DeepLayoutTest, ALostHeaderIsReadWithTheFormatAndOffsetOfAGoodFile) {
    const Bytes good = WavBuilder()
                           .Fmt(2, 48000, 24)
                           .Chunk("JUNK", Bytes(28, 0))
                           .Data(AudioPattern(600, 9))
                           .Build();
    // The same recorder's take with its first 4 KiB cluster zeroed: the header is gone.
    Bytes source =
        WavBuilder().Fmt(2, 48000, 24).Chunk("JUNK", Bytes(28, 0)).Data(kAudio, 0).Build();
    // The zeros reach past the header into the audio: bytes 80 to 4,095, the first 4,016 of the
    // audio, are lost in the source itself. They read without an error, so the run copies them
    // like other bytes.
    std::fill(source.begin(), source.begin() + 4096, 0);
    const RunResult run = DeepRun(source, good);
    ASSERT_TRUE(run.outcome.bWritten);
    // 12 bytes of RIFF header, 24 of "fmt ", 36 of "JUNK" (8 + 28) and the 8 of the "data" header
    // make 80. The good file and the source are built with the same chunks, or this offset would
    // not fit the source.
    const std::uint64_t offset = 80;
    const std::uint64_t audio = source.size() - offset;
    ASSERT_GE(run.view.details.size(), 5u);
    EXPECT_EQ(
        Lines(run.view.details.begin() + 2, run.view.details.begin() + 5),
        (Lines{std::string("  The source has no usable header: format and audio offset "
                           "from ") +
                   kGood,
               "  No data size to go by; reading to the end of the audio: " + N(audio) + " bytes",
               " Sample Rate: 48,000 Hz"}));
    EXPECT_EQ(run.view.details[12], " Data offset in file: 80");
    ASSERT_GE(run.chunks.size(), 2u);
    EXPECT_EQ(run.chunks[0], TopChunks(good, 12)[0]) << "the good file's fmt";
    EXPECT_EQ(run.chunks[1].first, "data");
    // Compared with the source and not with kAudio, because the source's audio starts with the
    // zeros written above.
    EXPECT_EQ(run.chunks[1].second, Bytes(source.begin() + offset, source.end()));
}

// Both rows leave the run without a place for the audio: one has no good file to ask, the other a
// good file that has a format but no "data" chunk. The run has to stop with a message that names
// the file at fault.
TEST_F(DeepLayoutTest, WhatCantServeIsRefusedBeforeAnythingIsWritten) {
    Bytes headless = WavBuilder().Fmt(2, 48000, 24).Data(kAudio).Build();
    std::fill(headless.begin(), headless.begin() + 4096, 0);
    const Bytes noData = WavBuilder().Fmt(2, 48000, 24).Build();
    struct Row {
        const char* name;
        Bytes source;
        std::optional<Bytes> good;
        std::string message;
    };
    const Row rows[] = {
        {"no header and no --like",
         headless,
         {},
         std::string("File ") + kSource +
             " does not start with a RIFF header, so the format of its audio is unknown. A good "
             "file from the same recorder, given with --like, can tell where its audio is."},
        {"a --like file without data", headless, noData,
         std::string("File ") + kGood +
             ", given with --like, has no \"data\" chunk, so it can't tell where the audio "
             "starts."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult run = DeepRun(row.source, row.good);
        EXPECT_FALSE(run.outcome.bWritten);
        EXPECT_EQ(run.view.messages, Lines{row.message});
        // No header values stand between "Checking Header" and the separator: the run gave up
        // before it had a format to log.
        EXPECT_EQ(run.view.details, (Lines{"Opening file", "Checking Header", kSeparator,
                                           "Problem encountered creating new file."}));
        // The list is compared in order, good.wav before src.wav. That neither kDest nor a
        // temporary file is in it shows that the refusal left nothing behind.
        EXPECT_EQ(run.files, (row.good ? Lines{kGood, kSource} : Lines{kSource}));
    }
}

TEST_F(DeepLayoutTest, TheSourcesCuePointsAndTheLostRangesMarkersAreOneList) {
    // One 24-byte cue point: the id, the position, the chunk id "data", two zeros for the chunk
    // and block starts, and the frame again as the sample offset. Position and offset are the same
    // because the file has a single "data" chunk.
    const auto point = [](std::uint32_t id, std::uint32_t frame) {
        Bytes p;
        for (const std::uint32_t v : {id, frame})
            PutLE32(p, v);
        p.insert(p.end(), {'d', 'a', 't', 'a'});
        for (const std::uint32_t v : {0u, 0u, frame})
            PutLE32(p, v);
        return p;
    };
    // A complete "labl" sub-chunk: the cue point's id ties the text to its point, then come the
    // text and a zero. For "clap" the body is 4 + 4 + 1 = 9 bytes, so the last argument asks for a
    // pad byte.
    const auto label = [](std::uint32_t id, const std::string& text) {
        Bytes body;
        PutLE32(body, id);
        body.insert(body.end(), text.begin(), text.end());
        body.push_back(0);
        return Trailing(WavBuilder().Chunk("labl", body, {}, body.size() % 2 == 1));
    };
    // The body of "cue " starts with the number of points, which has to agree with the points
    // appended after it.
    Bytes cue;
    PutLE32(cue, 2);
    for (const Bytes& p : {point(7, 100), point(8, 9000)}) // the second lies past the audio
        cue.insert(cue.end(), p.begin(), p.end());
    Bytes adtl{'a', 'd', 't', 'l'};
    for (const Bytes& l : {label(7, "clap"), label(8, "gone")})
        adtl.insert(adtl.end(), l.begin(), l.end());
    const Bytes source = WavBuilder()
                             .Fmt(2, 48000, 24)
                             .Data(kAudio, 0)
                             .Chunk("cue ", cue)
                             .Chunk("LIST", adtl)
                             .Build();
    // Bytes 12,288 to 16,383 never read: frames 2,040 to 2,723 become silence.
    // The bad sector lies in the end of the file that is looked through for trailing chunks
    // too: it hides nothing but itself there.
    const RunResult run =
        DeepRun(source, {}, {CFaultyFileSystem::Rule::BadRange(12288, 16384, EIO)});
    ASSERT_TRUE(run.outcome.bWritten);
    EXPECT_FALSE(run.outcome.bAllRead);
    Bytes wantCue;
    PutLE32(wantCue, 2);
    // Point 7 stays. Point 8 at frame 9,000 lies past the 6,000 frames and goes, and its label
    // "gone" with it. The lost range brings a point of its own at frame 2,040, with id 9, which
    // clashes with neither id of the source.
    for (const Bytes& p : {point(7, 100), point(9, 2040)})
        wantCue.insert(wantCue.end(), p.begin(), p.end());
    EXPECT_EQ(*Find(run.chunks, "cue "), (Chunks::value_type{"cue ", wantCue}));
    Bytes wantLabels{'a', 'd', 't', 'l'};
    for (const Bytes& l : {label(7, "clap"), label(9, "lost 684 frames")})
        wantLabels.insert(wantLabels.end(), l.begin(), l.end());
    // The second LIST is meant: the first is the LIST/INFO with the rescue's comment, checked
    // below. The label's count comes from whole frames touched: (12,288 - 44) / 6 rounded down is
    // 2,040, (16,384 - 44) / 6 rounded up is 2,724, and the difference is 684.
    EXPECT_EQ(*Find(run.chunks, "LIST", 1), (Chunks::value_type{"LIST", wantLabels}));
    const Bytes comment = Info("ICMT", RescueText(6000, 684));
    EXPECT_EQ(Find(run.chunks, "LIST")->second, comment);
}

// A header sector that doesn't read is the damage the good file is for: the audio is read
// from the good file's offset, and what the bad sector takes of it is lost like any loss.
TEST_F(DeepLayoutTest, AHeaderThatDoesntReadIsRescuedWithTheGoodFilesOffset) {
    // Used for the source and for the good file alike, so that the good file's offset holds for
    // the source. The "bext" chunk takes 8 + 602 = 610 bytes; with 28 bytes of junk the audio
    // starts at 690, with 5,000 at 5,662.
    const auto take = [](std::size_t nJunk) {
        return WavBuilder()
            .Fmt(2, 48000, 24)
            .Chunk("JUNK", Bytes(nJunk, 0))
            .Chunk("bext", Bytes(602, 0))
            .Data(kAudio, 0)
            .Build();
    };
    struct Row {
        const char* name;
        std::size_t nJunk;           // puts the audio at 44 + 8 + nJunk + 610
        std::int64_t badFrom, badTo; // the source's bytes that never read
        bool like;
        Lines lost; // the "Lost:" lines
        std::uint64_t framesLost;
    };
    // In the first row bytes 690 to 4,095 of the audio are bad: 3,406 bytes touch 568 frames of 6.
    // In the second the bad sector takes the end of "JUNK" and the header of "bext", so the way to
    // "data" is cut, but the audio at 5,662 lies behind it and loses nothing.
    const Row rows[] = {
        {"the first sector, into the audio",
         28,
         0,
         4096,
         true,
         {"  Lost: 00:00:00.000 to 00:00:00.011, bytes 690 to 4,095 (568 frames of silence)"},
         568},
        {"a sector of the header's chunks, before the audio", 5000, 4608, 5120, true, {}, 0},
        {"the first sector, without a good file", 28, 0, 4096, false, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes source = take(row.nJunk);
        const std::uint64_t offset = 44 + 8 + row.nJunk + 610;
        // The rule is tied to kSource. The good file has the same bytes at the same offsets and
        // has to stay readable, or it could not tell the format.
        const RunResult run =
            DeepRun(source, row.like ? std::optional<Bytes>(take(row.nJunk)) : std::nullopt,
                    {CFaultyFileSystem::Rule::BadRange(row.badFrom, row.badTo, EIO, kSource)});
        // Without a good file the read error ends the run: the message explains what is missing,
        // the results list has the cause, and nothing is written.
        if (!row.like) {
            EXPECT_FALSE(run.outcome.bWritten);
            EXPECT_EQ(run.view.messages,
                      Lines{std::string("The header of file ") + kSource +
                            " could not be read (File Error number: 10), so the format of its "
                            "audio is unknown. A good file from the same recorder, given with "
                            "--like, can tell where its audio is."});
            EXPECT_EQ(run.view.results, Lines{"File Error number: 10 (Input/output error)"});
            EXPECT_EQ(run.files, Lines{kSource});
            continue;
        }
        ASSERT_TRUE(run.outcome.bWritten);
        // A header that doesn't read is no loss by itself: the run counts as complete when the
        // audio read whole, as in the second row.
        EXPECT_EQ(run.outcome.bAllRead, row.framesLost == 0);
        ASSERT_GE(run.view.details.size(), 4u);
        EXPECT_EQ(run.view.details[2],
                  std::string("  The source's header could not be read (File Error number: 10): "
                              "format and audio offset from ") +
                      kGood);
        EXPECT_EQ(run.view.details[3],
                  "  No data size to go by; reading to the end of the audio: 36,000 bytes");
        Lines lost;
        for (const std::string& line : run.view.details)
            if (line.starts_with("  Lost: "))
                lost.push_back(line);
        EXPECT_EQ(lost, row.lost);
        if (row.framesLost)
            EXPECT_EQ(run.view.results,
                      (Lines{"File Error number: 10 (Input/output error)",
                             "Rescued " + N(6000 - row.framesLost) + " of 6,000 frames; " +
                                 N(row.framesLost) + " frames lost in 1 place."}));
        else
            EXPECT_EQ(run.view.results, Lines{"No errors detected in audio data."});
        // Frame by frame: the lost ones are silence, every other one the source's at its place.
        const Chunks::value_type* data = Find(run.chunks, "data");
        ASSERT_TRUE(data);
        ASSERT_EQ(data->second.size(), kAudio.size());
        for (std::uint64_t f = 0; f < 6000; ++f) {
            const Bytes frame(data->second.begin() + f * 6, data->second.begin() + f * 6 + 6);
            // Frames are lost whole. In the first row frame 567 starts at byte 690 + 567 * 6 =
            // 4,092, so its last two bytes did read, yet all six have to be silence.
            ASSERT_EQ(frame, f < row.framesLost
                                 ? Bytes(6, 0)
                                 : Bytes(kAudio.begin() + f * 6, kAudio.begin() + f * 6 + 6))
                << "frame " << f;
        }
        // Checks the table against itself: the lost frames have to reach the end of the bad bytes.
        // In the first row 690 + 568 * 6 = 4,098, past 4,096; in the second 5,662 is already past
        // 5,120.
        EXPECT_GE(offset + row.framesLost * 6, std::uint64_t(row.badTo)) << "what was bad is lost";
    }
}

namespace {

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A LIST/INFO body of (id, text) items in order.
Bytes InfoOf(const std::vector<std::pair<std::string, std::string>>& items) {
    Bytes body{'I', 'N', 'F', 'O'};
    for (const auto& [id, text] : items) {
        // Info() gives each item an "INFO" of its own; skipping those four bytes leaves one at the
        // start of the body. The items are already padded, so they can stand one behind the other.
        const Bytes item = Info(id, text);
        body.insert(body.end(), item.begin() + 4, item.end());
    }
    return body;
}

// A row without info expects a refusal with message; a row with info expects a written file, and
// message is not looked at.
struct AroundRow {
    const char* name;
    Bytes source;
    std::vector<CFaultyFileSystem::Rule> faults;
    std::optional<Bytes> info; // the new file's LIST/INFO body; none where the run refuses
    std::string message = {};
};

std::vector<AroundRow> AroundRows() {
    // An empty size leaves the header's data size right, which makes a finished take; 0 makes an
    // unfinished one. The same bytes behind the audio are tried with both, as the header helps to
    // find the end in one case and not in the other.
    const auto take = [](std::optional<std::uint32_t> size, const Bytes& after) {
        return WavBuilder().Fmt(2, 48000, 24).Data(kAudio, size).Raw(after).Build();
    };
    const Bytes list = Trailing(WavBuilder().Chunk("LIST", Info("INAM", "take 7")));
    // An ID3v1 tag is 128 bytes that start with "TAG" and have no chunk header, so a walk along
    // the chunks meets it as something that is not a chunk.
    Bytes tag{'T', 'A', 'G'};
    tag.resize(128, ' ');
    const Bytes id3 = Trailing(WavBuilder().Chunk("id3 ", AudioPattern(400, 6)));
    // 200 of the chunk's 408 bytes: its header still claims a body of 400, which runs past the end
    // of the file.
    const Bytes cut(id3.begin(), id3.begin() + 200);
    const Bytes bigId3 = Trailing(WavBuilder().Chunk("id3 ", AudioPattern(1500000, 7)));
    // A "data" item whose size runs past its LIST: a reader refuses a file that carries it.
    Bytes brokenInfo = Info("INAM", "take 7");
    brokenInfo.insert(brokenInfo.end(), {'d', 'a', 't', 'a'});
    PutLE32(brokenInfo, 5000);
    brokenInfo.insert(brokenInfo.end(), 12, 'd');
    const Bytes commented = InfoOf({{"ICMT", "Boom L, lav R"}, {"INAM", "take 7"}});
    const std::string note = RescueText(6000, 0);
    // The two usual outcomes: own is the take's title followed by the rescue's note; alone is the
    // note by itself, for takes that have no LIST or whose LIST could not be read whole.
    const Bytes own = InfoOf({{"INAM", "take 7"}, {"ICMT", note}});
    const Bytes alone = InfoOf({{"ICMT", note}});
    // The first byte behind the audio, 36,044. A bad range from 12 bytes further on spares the
    // LIST's header and its "INFO" and hits the first item: its id, its size and the first two
    // letters of its text.
    const std::uint64_t listAt = 44 + kAudio.size();
    // A take whose RIFF size closes the file where its audio ends, with bytes left behind.
    const auto closed = [](const Bytes& after) {
        // The RIFF size 36 + 36,000 counts from byte 8, so it closes the file at 36,044, just
        // where the data size ends the audio. The bytes appended behind it are outside both.
        return WavBuilder()
            .Fmt(2, 48000, 24)
            .Data(kAudio)
            .RiffSize(std::uint32_t(36 + kAudio.size()))
            .Raw(after)
            .Build();
    };
    return {
        {"64 KiB of zeros behind a take whose RIFF size closes at its audio",
         closed(Bytes(65536, 0)),
         {},
         alone},
        {"64 KiB of erased flash behind a take whose RIFF size closes at its audio",
         closed(Bytes(65536, 0xFF)),
         {},
         alone},
        {"a LIST and an ID3v1 tag behind a finished take", take({}, list + tag), {}, own},
        {"two bytes of slack behind a finished take", take({}, Bytes{0, 0}), {}, alone},
        {"a LIST and a closing chunk cut short", take({}, list + cut), {}, own},
        {"a LIST cut short behind an unfinished take", take(0, cut), {}, alone},
        {"an unfinished take with a 1.5 MB id3 chunk behind it", take(0, bigId3), {}, alone},
        {"a bad sector over the LIST of a finished take",
         take({}, list),
         {CFaultyFileSystem::Rule::BadRange(listAt, listAt + list.size(), EIO)},
         alone},
        {"a bad spot inside the LIST of an unfinished take closed by an ID3v1 tag",
         take(0, list + tag),
         {CFaultyFileSystem::Rule::BadRange(listAt + 12, listAt + 22, EIO)},
         alone},
        {"a bad spot inside the LIST of an unfinished take, the chain going on behind it",
         take(0, list + Trailing(WavBuilder().Chunk("JUNK", Bytes(30, 0)))),
         {CFaultyFileSystem::Rule::BadRange(listAt + 12, listAt + 22, EIO)},
         alone},
        {"a LIST item running past the LIST is left out",
         take({}, Trailing(WavBuilder().Chunk("LIST", brokenInfo))),
         {},
         own},
        {"the rescue's note follows the take's own comment",
         take(0, Trailing(WavBuilder().Chunk("LIST", commented))),
         {},
         InfoOf({{"ICMT", "Boom L, lav R; " + note}, {"INAM", "take 7"}})},
        {"RF64 with a ds64 size of 2^64 - 8 ends with a refusal",
         Rf64WithAWrappingSize(kAudio),
         {},
         {},
         std::string("File ") + kSource +
             " has no \"data\" chunk. A good file from the same recorder, given with --like, can "
             "tell where its audio is."},
    };
}

} // namespace

// A judge of whether bytes go on with a take's sound that says what it is told to, and
// keeps what it was asked.
struct TellingJudge : CSoundGoesOn {
    // The answer to give, set by the test; it stays FALSE for a judge that finds a break.
    BOOL bGoesOn = FALSE;
    // Mutable because GoesOn is const in the interface, and the judge still has to note down what
    // it was asked.
    mutable Bytes before, after;
    mutable std::uint64_t nBeforeAt = 0, nAudioOffset = 0;
    mutable int nCalls = 0;
    BOOL GoesOn(const std::vector<BYTE>&, ULONGLONG nAudio, const std::vector<BYTE>& b,
                ULONGLONG nAt, const std::vector<BYTE>& a, CString& why) const override {
        // The first piece, at the seam: the later ones each follow the one before.
        if (nCalls++ == 0)
            before = b, after = a, nBeforeAt = nAt, nAudioOffset = nAudio;
        // The reason is filled in for a refusal alone. The run puts it at the end of its log line,
        // after "not read as audio: ".
        if (!bGoesOn)
            why = "what follows is random bytes";
        return bGoesOn;
    }
};

// A data size and a RIFF size that agree within a MiB of the end end the take, unless what
// follows them goes on with its sound: audio recorded after the header was last written,
// before power failed. Far from the end they may be a placeholder pair written once at the
// start, and the audio behind them is read.
TEST_F(DeepLayoutTest, AgreeingSizesEndTheTakeUnlessItsSoundGoesOnBehindThem) {
    // Two judges because the call counter is not reset between runs. goesOn serves a single row,
    // so what it noted down at its first call belongs to that row when it is checked after the
    // loop.
    TellingJudge goesOn, breaks;
    goesOn.bGoesOn = TRUE;
    // 240,000 bytes behind the audio are less than a MiB, 1,200,000 are more. In the last row the
    // judge would say no, yet the bytes are read: that far from the end the sizes don't end the
    // take, and the log gives 36,000 + 1,200,000 bytes.
    const struct {
        const char* name;
        std::size_t nBehind;
        const TellingJudge* pJudge;
        bool bRead;
        std::string line; // the first details line
    } rows[] = {
        {"the take's sound goes on", 6 * 40000, &goesOn, true,
         "  The header's RIFF and data sizes agree at byte 36,044, but the 240,000 bytes after "
         "it go on with the take's sound: they are read as audio"},
        {"something else follows", 6 * 40000, &breaks, false,
         "  The header's RIFF and data sizes agree and end the take at byte 36,044; the 240,000 "
         "bytes after it are not read as audio: what follows is random bytes"},
        {"nothing judges it", 6 * 40000, nullptr, false,
         "  The header's RIFF and data sizes agree and end the take at byte 36,044; the 240,000 "
         "bytes after it are not read as audio: nothing tells them for its sound"},
        {"far from the end", 6 * 200000, &breaks, true,
         "  The header's data size (36,000 bytes) does not match the file; reading to the end of "
         "the audio: 1,236,000 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes behind = AudioPattern(row.nBehind, 3);
        const Bytes source = WavBuilder()
                                 .Fmt(2, 48000, 24)
                                 .Data(kAudio)
                                 .RiffSize(std::uint32_t(36 + kAudio.size()))
                                 .Raw(behind)
                                 .Build();
        const RunResult run = DeepRun(source, {}, {}, true, row.pJudge);
        ASSERT_TRUE(run.outcome.bWritten);
        EXPECT_TRUE(run.outcome.bAllRead);
        ASSERT_GE(run.chunks.size(), 2u);
        Bytes audio = kAudio;
        if (row.bRead)
            audio.insert(audio.end(), behind.begin(), behind.end());
        // Compared with == so that a failure prints the size found and not up to 1.2 million
        // bytes.
        EXPECT_TRUE(run.chunks[1].second == audio) << run.chunks[1].second.size();
        ASSERT_FALSE(run.view.details.empty());
        EXPECT_NE(std::find(run.view.details.begin(), run.view.details.end(), row.line),
                  run.view.details.end())
            << testing::PrintToString(run.view.details);
    }
    // The judge hears the end of the take's audio and what follows it, from the seam on.
    EXPECT_EQ(goesOn.nAudioOffset, 44u);
    // The piece before the seam has to end exactly at byte 36,044, whatever its length; the
    // comparison below then holds it against the tail of kAudio.
    EXPECT_EQ(goesOn.nBeforeAt + goesOn.before.size(), 44 + kAudio.size());
    EXPECT_TRUE(std::equal(goesOn.before.begin(), goesOn.before.end(),
                           kAudio.end() - long(goesOn.before.size())));
    EXPECT_TRUE(
        std::equal(goesOn.after.begin(), goesOn.after.end(), AudioPattern(6 * 40000, 3).begin()));
    // std::equal is true for an empty range, so without this line the comparison above would also
    // pass for a judge that was handed nothing.
    EXPECT_FALSE(goesOn.after.empty());
}

// Nothing after the audio is read as audio, and a read that fails there does not move its
// end: the new file holds the source's frames, byte for byte, and its metadata after them.
TEST_F(DeepLayoutTest, WhatFollowsTheAudioStaysOutOfIt) {
    for (const AroundRow& row : AroundRows()) {
        SCOPED_TRACE(row.name);
        const RunResult run = DeepRun(row.source, {}, row.faults);
        if (!row.info) {
            EXPECT_FALSE(run.outcome.bWritten);
            EXPECT_EQ(run.view.messages, Lines{row.message});
            EXPECT_EQ(run.files, Lines{kSource});
            continue;
        }
        ASSERT_TRUE(run.outcome.bWritten);
        // True for the rows with a bad sector as well: those lie in the metadata behind the audio,
        // and a loss there costs the LIST but no frame.
        EXPECT_TRUE(run.outcome.bAllRead);
        EXPECT_EQ(run.view.results, Lines{"No errors detected in audio data."});
        // Exactly "fmt ", "data" and LIST: the id3 and JUNK chunks, the tag, the zeros and the
        // slack bytes behind the audio are not carried over.
        ASSERT_EQ(run.chunks.size(), 3u);
        EXPECT_EQ(run.chunks[1], (Chunks::value_type{"data", kAudio}));
        EXPECT_EQ(run.chunks[2], (Chunks::value_type{"LIST", *row.info}));
        EXPECT_EQ(GetLE32(*run.dest, 4), run.dest->size() - 8);
    }
}

// An INFO item or a label with the id of a chunk that readers look for at the top of the
// file is taken by them for that chunk (an item "data" for the audio): it is left out, and
// the log names it; the other items go on as they were.
TEST_F(DeepLayoutTest, ItemsWithTheIdOfATopLevelChunkAreLeftOut) {
    const std::vector<std::string> tops = {"data", "fmt ", "fact", "LIST", "RIFF", "ds64"};
    std::vector<std::pair<std::string, std::string>> items = {{"INAM", "take 7"}};
    for (const std::string& id : tops)
        items.push_back({id, "x"});
    // Put behind the refused ids to show that leaving out an item does not end the reading of the
    // LIST: it has to turn up in the new file right after "INAM".
    items.push_back({"IKEY", "wind"});
    const Bytes source =
        WavBuilder().Fmt(2, 48000, 24).Data(kAudio).Chunk("LIST", InfoOf(items)).Build();
    const RunResult run = DeepRun(source);
    ASSERT_TRUE(run.outcome.bWritten);
    ASSERT_EQ(run.chunks.size(), 3u);
    EXPECT_EQ(run.chunks[2].second,
              InfoOf({{"INAM", "take 7"}, {"IKEY", "wind"}, {"ICMT", RescueText(6000, 0)}}));
    // The notes are picked out of the log by a part of their text and compared as a list, so there
    // has to be one for each id in tops, in the order of the items, and none for "INAM" or "IKEY".
    Lines notes;
    for (const std::string& line : run.view.details)
        if (line.find("is left out: audio readers take an item") != std::string::npos)
            notes.push_back(line);
    Lines expected;
    for (const std::string& id : tops)
        expected.push_back("  The take's LIST/INFO item \"" + id +
                           "\" is left out: audio readers take an item with the id of a chunk of "
                           "the file for that chunk");
    EXPECT_EQ(notes, expected);
}
