/*
 * Runs whole repairs and checks the texts shown, the outcome and the bytes on disk. CRepairRun
 * takes its buffer size from the view, scans the header, reads the audio buffer by buffer and
 * writes what could be read, cut to whole frames. The view, the CWavFile and the read flag belong
 * to the fixture, so they carry over between runs within one test. Faults are put in place after
 * the source has been written, so that they meet the repair and not the preparation.
 */
#include "CFaultyFileSystem.h"
#include "CRepairRun.h"
#include "CScopedFileSystem.h"
#include "RecordingView.h"
#include "SeparatorScope.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Rule = CFaultyFileSystem::Rule;
using Op = CFaultyFileSystem::Op;

const std::string kSep(40, '=');

// The lines every run that gets through the scan starts with.
Lines HeaderLines(const std::string& rate, int channels, int bits, int align, const std::string& length,
                  const std::string& buffer, const std::string& offset) {
    // These are entries 0 to 10 of the details, so tests that pick out single lines count on from
    // 11. Adding or removing a line here shifts all those indexes.
    return {"Opening file",
            "Checking Header",
            " Sample Rate: " + rate + " Hz",
            " No Tracks: " + std::to_string(channels),
            " Resolution: " + std::to_string(bits),
            " Bytes per sample: " + std::to_string(align),
            " Data Length: " + length + " bytes",
            " Copy buffer size: " + buffer + " bytes",
            kSep,
            "Attempting to read data...",
            " Data offset in file: " + offset};
}

Lines Concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Lines Summary(const std::string& bytesRead, const std::string& region, const char* last) {
    // The region length is counted in frames, not bytes: 25,000 bytes in frames of 4 give 6,250.
    return {"", "  Bytes read successfully: " + bytesRead, "", kSep,
            "Creating new file: " + region + " (region length)", kSep, last};
}

// Stands between the read lines and the summary only when nothing failed; after a failure the
// summary follows at once.
const Lines kAllRead = {kSep, "All audio data in file read succesfully"};

class RepairRunTest : public testing::Test {
protected:
    // Reads of the source fail with err from file offset on, for the rest of the test.
    void FailReadsFrom(std::int64_t offset, int err) {
        // The offset counts from the start of the file, so tests add the 44 header bytes to a
        // position in the audio.
        m_faulty.AddRule(Rule::ReadsFrom(offset, err, "src.wav"));
        m_faultyScope.emplace(m_faulty);
    }
    RepairOutcome Run(const std::string& bufferSize = "10000") {
        m_view.bufferSizeText = bufferSize;
        // The run object is new each time, but it works on the same view, CWavFile and flag, so a
        // second call starts from what the first one left there.
        CRepairRun run(m_view, m_wav, m_bReadOk);
        return run.Execute(m_src.c_str(), m_dest.c_str());
    }
    // Every run ends with both buttons enabled, whatever became of it.
    void ExpectButtonsBack() const {
        EXPECT_TRUE(m_view.repairEnabled);
        EXPECT_TRUE(m_view.quitEnabled);
        EXPECT_FALSE(m_view.barShown);
    }

    TempDir m_dir;
    // Built from m_dir, which therefore has to be declared first.
    std::string m_src = m_dir / "src.wav";
    std::string m_dest = m_dir / "out.wav";
    CWavFile m_wav;
    BOOL m_bReadOk = TRUE;
    RecordingView m_view;
    SeparatorScope m_separator{[] { return CString(","); }};
    CFaultyFileSystem m_faulty;
    // Empty until FailReadsFrom fills it. It is declared after m_faulty so that it is destroyed
    // first, while the file system it refers to still exists.
    std::optional<CScopedFileSystem> m_faultyScope;
};

TEST_F(RepairRunTest, CleanFileIsCopiedWhole) {
    const Bytes src = WavBuilder().Fmt(2, 44100, 16).Data(AudioPattern(25000)).Build();
    WriteBytes(m_src, src);
    const RepairOutcome outcome = Run();
    EXPECT_TRUE(outcome.bWritten);
    EXPECT_TRUE(outcome.bAllRead);
    // 25,000 bytes make two buffers of 10,000 and a remainder of 5,000.
    EXPECT_EQ(m_view.details,
              Concat({HeaderLines("44,100", 2, 16, 4, "25,000", "10,000", "44"),
                      {" Number of full buffers to read: 2", "  Buffer number:   1 ...passed",
                       "  Buffer number:   2 ...passed", "", "  Reading remainder of file: 5,000 bytes",
                       "     - passed"},
                      kAllRead,
                      Summary("25,000", "6,250", "New file created succesfully.")}));
    EXPECT_EQ(m_view.results, (Lines{"No errors detected in audio data."}));
    // With a plain 44-byte header and nothing to cut off, the copy is the same byte for byte.
    EXPECT_EQ(ReadBytes(m_dest), src);
    // The order counts: both buttons are off before the bar appears, and the bar is gone before
    // they come back on.
    EXPECT_EQ(m_view.events,
              (Lines{"repair 0", "quit 0", "bar 1", "range 0 1", "bar 0", "repair 1", "quit 1"}));
    EXPECT_TRUE(m_view.messages.empty());
}

TEST_F(RepairRunTest, FailureAtBufferThreeOfTenKeepsTheFirstTwo) {
    const Bytes audio = AudioPattern(100003);
    const Bytes src = WavBuilder().Fmt(1, 8000, 24).Data(audio).Build();
    WriteBytes(m_src, src);
    // The fault begins exactly where the third buffer does. The read stops there: neither the
    // seven full buffers after it nor the last 3 bytes are tried.
    FailReadsFrom(44 + 20000, EIO);

    const RepairOutcome outcome = Run();
    // The two answers are independent: a source with a bad spot still gives a new file, only not
    // with all the audio.
    EXPECT_TRUE(outcome.bWritten);
    EXPECT_FALSE(outcome.bAllRead);
    EXPECT_EQ(m_view.details,
              Concat({HeaderLines("8,000", 1, 24, 3, "100,003", "10,000", "44"),
                      {" Number of full buffers to read: 10", "  Buffer number:   1 ...passed",
                       "  Buffer number:   2 ...passed", "  Buffer number:   3 ...failed"},
                      Summary("20,000", "6,666", "New file created succesfully.")}));
    EXPECT_EQ(m_view.results, (Lines{"File Error number: 10"}));
    EXPECT_FALSE(m_bReadOk);
    // 20,000 bytes read, cut to 6,666 whole 3-byte frames.
    EXPECT_EQ(ReadBytes(m_dest), ExpectedFile(src, Bytes(src.begin() + 20, src.begin() + 36),
                                              Bytes(audio.begin(), audio.begin() + 19998)));
    ExpectButtonsBack();
}

TEST_F(RepairRunTest, FailureInsideABufferCountsTheBytesBeforeIt) {
    WriteBytes(m_src, WavBuilder().Fmt(1, 8000, 16).Data(AudioPattern(30000)).Build());
    FailReadsFrom(44 + 15001, EIO);
    Run();
    // Buffer 2 holds the bad spot, so it is the one that fails; its 5,001 good bytes count.
    EXPECT_EQ(Lines(m_view.details.begin() + 11, m_view.details.begin() + 14),
              (Lines{" Number of full buffers to read: 3", "  Buffer number:   1 ...passed",
                     "  Buffer number:   2 ...failed"}));
    // The failed buffer is followed by an empty line, so the count is entry 15. 15,001 / 2 gives
    // 7,500 frames and drops the odd byte.
    EXPECT_EQ(m_view.details[15], "  Bytes read successfully: 15,001");
    EXPECT_EQ(m_view.details[18], "Creating new file: 7,500 (region length)");
}

TEST_F(RepairRunTest, FailureInTheRemainderKeepsTheFullBuffers) {
    WriteBytes(m_src, WavBuilder().Fmt(2, 44100, 16).Data(AudioPattern(25000)).Build());
    // The fault sits at the very start of the remainder, so none of its 5,000 bytes count and
    // 20,000 / 4 = 5,000 frames are kept.
    FailReadsFrom(44 + 20000, EACCES);
    const RepairOutcome outcome = Run();
    EXPECT_TRUE(outcome.bWritten);
    EXPECT_FALSE(outcome.bAllRead);
    EXPECT_EQ(m_view.details,
              Concat({HeaderLines("44,100", 2, 16, 4, "25,000", "10,000", "44"),
                      {" Number of full buffers to read: 2", "  Buffer number:   1 ...passed",
                       "  Buffer number:   2 ...passed", "", "  Reading remainder of file: 5,000 bytes",
                       "     - failed"},
                      Summary("20,000", "5,000", "New file created succesfully.")}));
    EXPECT_EQ(m_view.results, (Lines{"File Error number: 5"}));
    EXPECT_EQ(ReadBytes(m_dest).size(), 44u + 20000);
}

TEST_F(RepairRunTest, FailureInsideTheRemainderIsNotTakenForItsEnd) {
    WriteBytes(m_src, WavBuilder().Fmt(2, 44100, 16).Data(AudioPattern(25000)).Build());
    // 2,000 bytes of the remainder can be read before the fault. A short read at the real end of a
    // file passes, so the run must tell an error from an end by more than the byte count.
    FailReadsFrom(44 + 22000, EIO);
    const RepairOutcome outcome = Run();
    EXPECT_TRUE(outcome.bWritten);
    EXPECT_FALSE(outcome.bAllRead);
    EXPECT_EQ(m_view.details[16], "     - failed");
    EXPECT_EQ(m_view.details[18], "  Bytes read successfully: 22,000");
    EXPECT_EQ(m_view.results, (Lines{"File Error number: 10"}));
    EXPECT_EQ(ReadBytes(m_dest).size(), 44u + 22000);
}

TEST_F(RepairRunTest, DataSizeZeroGivesTheHeaderAlone) {
    const Bytes src = WavBuilder().Fmt().Data({}).Build();
    WriteBytes(m_src, src);
    // No audio at all still counts as a written file: 44 bytes of header with a data size of 0.
    EXPECT_TRUE(Run().bWritten);
    EXPECT_EQ(m_view.details,
              Concat({HeaderLines("44,100", 2, 16, 4, "0", "10,000", "44"),
                      {" Number of full buffers to read: 0", "", "  Reading remainder of file: 0 bytes",
                       "     - passed"},
                      kAllRead, Summary("0", "0", "New file created succesfully.")}));
    EXPECT_EQ(ReadBytes(m_dest), src);
}

TEST_F(RepairRunTest, FileCutShortMidFrameIsReadToItsEndAndCutToFrames) {
    const Bytes audio = AudioPattern(25003);
    // The header claims 40,000 bytes, so four full buffers are asked for. The third gets 5,003
    // bytes and the fourth none, yet both are shown as passed, because reaching the end of the
    // file is not a read error.
    Bytes src = WavBuilder().Fmt(2, 44100, 16).Data(audio, 40000).Build();
    WriteBytes(m_src, src);
    EXPECT_TRUE(Run().bAllRead);
    EXPECT_EQ(m_view.details[12], "  Buffer number:   1 ...passed");
    EXPECT_EQ(m_view.details[15], "  Buffer number:   4 ...passed");
    EXPECT_EQ(m_view.details[18], "     - passed");
    EXPECT_EQ(m_view.details[22], "  Bytes read successfully: 25,003");
    // 25,003 / 4 is 6,250 whole frames, or 25,000 bytes; the last 3 bytes are dropped.
    EXPECT_EQ(m_view.details[25], "Creating new file: 6,250 (region length)");
    const Bytes out = ReadBytes(m_dest);
    ASSERT_EQ(out.size(), 44u + 25000);
    // Both sizes describe the audio that was kept, not the 40,000 bytes claimed: the RIFF size is
    // 25,044 - 8 = 25,036.
    EXPECT_EQ(GetLE32(out, 4), out.size() - 8);
    EXPECT_EQ(GetLE32(out, 40), 25000u);
    EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 25000, out.begin() + 44));
}

TEST_F(RepairRunTest, ExactMultipleReadsAnEmptyRemainder) {
    // Two full buffers use up all 20,000 bytes, but the remainder step still runs and shows its
    // lines.
    WriteBytes(m_src, WavBuilder().Fmt().Data(AudioPattern(20000)).Build());
    Run();
    EXPECT_EQ(m_view.details[15], "  Reading remainder of file: 0 bytes");
    EXPECT_EQ(m_view.details[16], "     - passed");
}

TEST_F(RepairRunTest, SourceGoneAfterAnEarlierRunRepeatsItsFormat) {
    WriteBytes(m_src, WavBuilder().Fmt(1, 22050, 8).Data(AudioPattern(100)).Build());
    Run();
    fs::remove(m_src);
    EXPECT_FALSE(Run().bWritten);
    // The header lines come from the fields m_wav kept from the first scan, and the run only stops
    // when it has to reopen the source. The details and results hold nothing from the first run,
    // so each run starts them afresh.
    EXPECT_EQ(m_view.details, Concat({HeaderLines("22,050", 1, 8, 1, "100", "10,000", "44"),
                                      {"Problem reopening file"}}));
    EXPECT_TRUE(m_view.results.empty());
    EXPECT_TRUE(m_view.messages.empty()) << "a file that has gone gets no message";
    ExpectButtonsBack();
}

TEST_F(RepairRunTest, BufferSizeTextIsReadAndClamped) {
    // The result is kept between 10,000 and 614,400. Leading spaces are skipped and reading stops
    // at the first character that is no digit, so "  12345xyz" gives 12345, and text without a
    // number goes to the lower limit. A negative number ends at the upper limit, as it does when
    // it turns into a large unsigned value.
    const struct {
        const char* text;
        DWORD size;
    } table[] = {{"614400", 614400}, {"999999", 614400}, {"10000", 10000}, {"9999", 10000},
                 {"0", 10000},       {"", 10000},        {"abc", 10000},   {"-5", 614400},
                 {"  12345xyz", 12345}, {"5", 10000},    {"1234567", 614400}};
    for (const auto& row : table)
        EXPECT_EQ(CRepairRun::BufferSizeFromText(row.text), row.size) << '"' << row.text << '"';

    WriteBytes(m_src, WavBuilder().Fmt().Data(AudioPattern(40)).Build());
    Run("614400");
    EXPECT_EQ(m_view.details[7], " Copy buffer size: 614,400 bytes");
}

TEST_F(RepairRunTest, FileErrorInTheScanIsReported) {
    WriteBytes(m_src, WavBuilder().Fmt().Data(AudioPattern(40)).Build());
    CFaultyFileSystem faulty;
    // The second read falls within the header scan, so no header lines appear below. Execute
    // catches the exception and shows its cause, 10 for EIO, as a result line.
    faulty.AddRule(Rule::NthCall(Op::Read, 2, EIO, "src.wav"));
    CScopedFileSystem scope(faulty);
    EXPECT_FALSE(Run().bWritten);
    EXPECT_EQ(m_view.details, (Lines{"Opening file", kSep, "Problem encountered creating new file."}));
    EXPECT_EQ(m_view.results, (Lines{"File Error number: 10"}));
    EXPECT_FALSE(m_wav.m_bOpen);
    EXPECT_FALSE(fs::exists(m_dest));
    ExpectButtonsBack();
}

TEST_F(RepairRunTest, FileErrorInTheWriterIsReportedAndNothingIsLeft) {
    const Bytes old = {'k', 'e', 'e', 'p'};
    WriteBytes(m_dest, old);
    WriteBytes(m_src, WavBuilder().Fmt().Data(AudioPattern(40000)).Build());
    CFaultyFileSystem faulty;
    // The rule names a file with a leading dot, not out.wav itself, so the failing write goes to a
    // working file and not to the destination.
    faulty.AddRule(Rule::NthCall(Op::Write, 6, EFBIG, ".out.wav"));
    CScopedFileSystem scope(faulty);
    const RepairOutcome outcome = Run();
    EXPECT_FALSE(outcome.bWritten);
    EXPECT_EQ(Lines(m_view.details.end() - 3, m_view.details.end()),
              (Lines{"Creating new file: 10,000 (region length)", kSep, "Problem encountered creating new file."}));
    // The read went well before the write failed, so both results are shown.
    EXPECT_EQ(m_view.results, (Lines{"No errors detected in audio data.", "File Error number: 13"}));
    // An existing destination keeps its contents until a new file is complete.
    EXPECT_EQ(ReadBytes(m_dest), old);
    // The two entries are src.wav and out.wav, so no half-written file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.Path()), fs::directory_iterator()), 2);
    EXPECT_FALSE(m_wav.m_bOpen);
    ExpectButtonsBack();
}

TEST_F(RepairRunTest, SourcesThatMustNotBeTouchedAreRefused) {
    const Bytes src = WavBuilder().Fmt().Data(AudioPattern(400)).Build();
    WriteBytes(m_src, src);
    const std::string link = m_dir / "link.wav";
    // The link has a different path but leads to the same file, so comparing the two texts would
    // not be enough to protect the source.
    ASSERT_EQ(::symlink(m_src.c_str(), link.c_str()), 0);
    const std::string fifo = m_dir / "fifo.wav";
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so the run
    // must refuse it without such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = m_dir / "big.wav";
    WriteBytes(big, src);
    // 0x100000000 is the first length that 32 bits can't hold.
    ASSERT_EQ(::truncate(big.c_str(), 0x100000000LL), 0); // sparse: costs no disk

    const struct {
        const char* name;
        std::string source, dest, message;
    } cases[] = {
        {"same text", m_src, m_src, "The new file " + m_src + " would replace the source file. Choose another destination."},
        {"same file by a link", m_src, link, "The new file " + link + " would replace the source file. Choose another destination."},
        {"fifo", fifo, m_dest, "File " + fifo + " is not a regular file, so it can't be repaired."},
        {"4 GiB", big, m_dest, "File " + big + " is 4 GiB or larger, more than the 32-bit sizes of a WAV file can describe, so it can't be repaired."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh view for each case, so that the message checked below can't come from the case
        // before.
        m_view = RecordingView();
        CRepairRun run(m_view, m_wav, m_bReadOk);
        EXPECT_FALSE(run.Execute(c.source.c_str(), c.dest.c_str()).bWritten);
        EXPECT_EQ(m_view.messages, (Lines{c.message}));
        // There is no "Checking Header" line: the refusal comes before the scan is announced.
        EXPECT_EQ(m_view.details, (Lines{"Opening file", kSep, "Problem encountered creating new file."}));
        ExpectButtonsBack();
        EXPECT_EQ(ReadBytes(m_src), src);
        EXPECT_FALSE(fs::exists(m_dest));
    }
}

TEST_F(RepairRunTest, BlockAlignZeroEndsWithoutDividing) {
    WriteBytes(m_src, WavBuilder().Fmt(2, 44100, 16, 0, 0).Data(AudioPattern(400)).Build());
    EXPECT_FALSE(Run().bWritten);
    // The 400 bytes are read, but with frames of 0 bytes there is no quotient to show, so the
    // region length is given as 0.
    EXPECT_EQ(m_view.details[m_view.details.size() - 3], "Creating new file: 0 (region length)");
    EXPECT_EQ(m_view.details.back(), "Problem encountered creating new file.");
    EXPECT_EQ(m_view.messages,
              (Lines{"File " + m_src + " gives 0 bytes per sample frame, so its audio can't be cut into frames."}));
    EXPECT_FALSE(fs::exists(m_dest));
}

} // namespace

// Counts how often each byte of the source is read, whichever handle reads it.
class CReadTally : public CFaultyFileSystem {
public:
    int Open(const char* path, int oflags, unsigned mode) override {
        const int handle = CFaultyFileSystem::Open(path, oflags, mode);
        // Only handles opened on the source are remembered, so reads of other files go through
        // uncounted.
        if (handle >= 0 && std::string(path).find("src.wav") != std::string::npos)
            m_source.insert(handle);
        return handle;
    }
    std::int64_t Read(int handle, void* buf, std::size_t n) override {
        // The position is taken before the read, because the read moves it. Seeking by 0 from the
        // current place changes nothing; -1 marks a handle that isn't the source's.
        const std::int64_t at = m_source.count(handle) ? Seek(handle, 0, SEEK_CUR) : -1;
        const std::int64_t got = CFaultyFileSystem::Read(handle, buf, n);
        // The bytes actually delivered are counted, not the n asked for, and a failed read with a
        // negative result counts none.
        for (std::int64_t i = 0; at >= 0 && i < got; ++i) {
            if (std::size_t(at + i) >= reads.size())
                reads.resize(std::size_t(at + i) + 1);
            ++reads[std::size_t(at + i)];
        }
        return got;
    }
    std::vector<int> reads; // by file offset
private:
    std::set<int> m_source;
};

TEST_F(RepairRunTest, TheAudioIsReadOnce) {
    // readable is the distance from the start of the audio to the fault: 20,000 + 17 lies in the
    // third buffer, 20,000 + 3 in the remainder of a file of 25,000.
    const struct {
        const char* name;
        std::size_t audioBytes;
        std::int64_t failFrom; // -1: no fault
        std::size_t readable;  // audio bytes there are to read
    } cases[] = {
        {"clean, frames across buffer ends", 25003, -1, 25003},
        {"failure in the third buffer", 100003, 44 + 20000 + 17, 20017},
        {"failure in the remainder", 25000, 44 + 20000 + 3, 20003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes audio = AudioPattern(c.audioBytes);
        // Stereo at 24 bits gives frames of 6 bytes. 10,000 is 1,666 * 6 + 4, so a frame lies
        // across the end of the first buffer, and its two parts must be joined without reading
        // either again.
        const Bytes src = WavBuilder().Fmt(2, 48000, 24).Data(audio).Build();
        WriteBytes(m_src, src);
        CReadTally tally;
        if (c.failFrom >= 0)
            tally.AddRule(Rule::ReadsFrom(c.failFrom, EIO, "src.wav"));
        CScopedFileSystem scope(tally);
        const RepairOutcome outcome = Run();
        ASSERT_TRUE(outcome.bWritten);
        // After a fault the tail of the file was never read and the vector may be shorter than the
        // source; the new entries are 0.
        tally.reads.resize(src.size());
        // Counting starts at 44, so the header may be read more than once. A count of 2 in the
        // audio would mean that the writer went back to the source for data the read pass already
        // had.
        for (std::size_t at = 44; at < 44 + c.readable; ++at)
            ASSERT_EQ(tally.reads[at], 1) << "audio byte at " << at;
        // Whole frames only: 25,003 gives 4,167, 20,017 gives 3,336 and 20,003 gives 3,333.
        const std::size_t frames = c.readable / 6;
        EXPECT_EQ(ReadBytes(m_dest),
                  ExpectedFile(src, Bytes(src.begin() + 20, src.begin() + 36),
                               Bytes(audio.begin(), audio.begin() + long(frames * 6))));
    }
}

TEST_F(RepairRunTest, AnRf64SourceGivesAPlainRiffFile) {
    const Bytes audio = AudioPattern(4000);
    for (const char* id : {"RF64", "BW64"}) {
        SCOPED_TRACE(id);
        const Bytes ds64(28, 0);
        // Both 32-bit sizes are set to 0xFFFFFFFF and the ds64 chunk holds only zeros, so neither
        // gives the real length. The new file must still end up with exactly the 4,000 bytes of
        // audio present.
        const Bytes src = WavBuilder(id)
                              .RiffSize(0xFFFFFFFF)
                              .Chunk("ds64", ds64)
                              .Fmt()
                              .Data(audio, 0xFFFFFFFF)
                              .Build();
        WriteBytes(m_src, src);
        // In the second round out.wav is still there from the first and has to be replaced.
        ASSERT_TRUE(Run().bWritten);
        // The ds64 chunk takes 8 + 28 bytes after the first 12, so fmt starts at 48 and its
        // contents at 56.
        Bytes expected = ExpectedFile(src, Bytes(src.begin() + 56, src.begin() + 72), audio);
        std::memcpy(expected.data(), "RIFF", 4);
        EXPECT_EQ(ReadBytes(m_dest), expected);
    }
}

// The new file is made before the read, but a failure to make it is told where the writer
// always told it: after the read, once the region is known.
TEST_F(RepairRunTest, ANewFileThatCantBeMadeIsReportedAfterTheRead) {
    // Notes which details line was the latest when a message arrived, since the separate lists of
    // the recording view don't show how messages and details interleave.
    struct CTimedView : RecordingView {
        void ShowMessage(const CString& text) override {
            RecordingView::ShowMessage(text);
            shownAfter = details.empty() ? "" : details.back();
        }
        std::string shownAfter;
    } view;
    WriteBytes(m_src, WavBuilder().Fmt().Data(AudioPattern(4000)).Build());
    view.bufferSizeText = "10000";
    CRepairRun run(view, m_wav, m_bReadOk);
    // The directory "missing" is never made, so no file can be created in it.
    const RepairOutcome outcome = run.Execute(m_src.c_str(), (m_dir / "missing/out.wav").c_str());
    EXPECT_FALSE(outcome.bWritten);
    EXPECT_EQ(view.messages, (Lines{"Problem creating the New File"}));
    // 4,000 bytes in frames of 4 are 1,000 frames, a figure known only once the read is over.
    EXPECT_EQ(view.shownAfter, "Creating new file: 1,000 (region length)");
    EXPECT_EQ(view.details.back(), "Problem encountered creating new file.");
    // The result of the read stands even though no new file came of it.
    EXPECT_EQ(view.results, (Lines{"No errors detected in audio data."}));
}
