// The progress line of quorvane-cli without a terminal: its text at several widths, the
// rate it shows, how often it is redrawn, and how it keeps out of the way of messages.
#include "CConsoleView.h"
#include "CProgressDisplay.h"
#include "CRateMeter.h"
#include "CliTest.h"
#include "FormatStatusLine.h"
#include "ScreenLines.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Tests the status line at three levels. Table cases build StatusLineFields and compare the exact
// text FormatStatusLine returns, while byte counts and the rate meter are checked directly. The
// Display tests feed ReadStatus reports to a CProgressDisplay whose clock stands still until the
// test moves it, and the ConsoleViewLine tests go through CConsoleView with line and log on
// separate streams. Both draw on a MemoryStream, which keeps everything written, so redraws can be
// counted in it even after the line has been erased, and ScreenLines tells what is left on the
// screen.
constexpr ULONGLONG kGiB = 1ull << 30;

// A negative rate or time left means not known, and the line then leaves that field out. The phase
// stays at its default, which the line words as "Reading".
StatusLineFields Reading(ULONGLONG nDone, ULONGLONG nTotal, double dRate = -1, double dLeft = -1) {
    StatusLineFields fields;
    fields.status.nBytesDone = nDone;
    fields.status.nBytesTotal = nTotal;
    fields.dBytesPerSecond = dRate;
    fields.dSecondsLeft = dLeft;
    return fields;
}

// Takes the fields by value, so kMidRead can be passed in and stays as it is. With nPass 0 the
// phase is not touched and the line says "Copying"; from 1 on it is a retry pass, and nPasses 0
// leaves out the "of 3" part.
StatusLineFields Deep(StatusLineFields fields, ULONGLONG nLost, unsigned nPass = 0,
                      unsigned nPasses = 0) {
    fields.bDeep = TRUE;
    fields.status.nBytesLost = nLost;
    if (nPass > 0) {
        fields.status.phase = ReadStatus::retrying;
        fields.status.nPass = nPass;
        fields.status.nRetryPasses = nPasses;
    }
    return fields;
}

// The middle of a deep run's later phase, with untried bytes not yet tried; the display
// knows no rate there.
StatusLineFields InPhase(ReadStatus::Phase phase, ULONGLONG nUntried) {
    // 1536 * 1024 bytes lost show as "1.50 MiB lost".
    StatusLineFields fields = Deep(Reading(1700000000, 4000000000), 1536 * 1024);
    fields.status.phase = phase;
    fields.status.nBytesUntried = nUntried;
    return fields;
}

// The percentage goes in as bytes done out of 100, so Writing(73) yields 73% without a field of
// its own.
StatusLineFields Writing(int nPercent) {
    StatusLineFields fields = Reading(static_cast<ULONGLONG>(nPercent), 100);
    fields.status.phase = ReadStatus::writing;
    return fields;
}

// 42.5% of a 4 GB take at 12.5 MiB/s, three minutes left.
const StatusLineFields kMidRead = Reading(1700000000, 4000000000, 12.6 * (1 << 20), 182.3);

// The open_memstream a test's view or display draws on, and what it holds.
class MemoryStream {
public:
    MemoryStream() : m_stream(open_memstream(&m_data, &m_size)) {}
    ~MemoryStream() {
        // Closing comes first because fclose still flushes into the buffer; the buffer that
        // open_memstream allocated belongs to the caller and has to be freed after that.
        std::fclose(m_stream);
        std::free(m_data);
    }
    std::FILE* Get() { return m_stream; }
    std::string Text() {
        // open_memstream brings m_data and m_size up to date only on a flush or close, so without
        // this the string would be built from stale values. The stream stays open and later text
        // is appended, so Text can be called again in mid-test.
        std::fflush(m_stream);
        return std::string(m_data, m_size);
    }

private:
    // Declared before m_stream, since members are initialized in declaration order: the other way
    // round, these initializers would run after open_memstream had been handed both addresses.
    char* m_data = nullptr;
    size_t m_size = 0;
    std::FILE* m_stream;
};

// How many times text redraws a line that starts with word.
int DrawsOf(const std::string& text, const std::string& word) {
    int n = 0;
    // Counts only words right after a carriage return, which is how a redraw begins, so the same
    // word inside a message does not count.
    for (size_t at = text.find("\r" + word); at != std::string::npos;
         at = text.find("\r" + word, at + 1))
        ++n;
    return n;
}

} // namespace

// One row of the table. The name also becomes the suffix of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct LineCase {
    const char* name;
    StatusLineFields fields;
    int nColumns;
    BOOL bUtf8;
    const char* expected;
};

class StatusLineText : public ::testing::TestWithParam<LineCase> {};

TEST_P(StatusLineText, ShowsWhatFitsTheWidth) {
    const LineCase& c = GetParam();
    const std::string line = FormatStatusLine(c.fields, c.nColumns, c.bUtf8);
    EXPECT_EQ(line, c.expected);
    // Measured in columns, not bytes, since a block character of the UTF-8 bar takes three bytes
    // but one column. The last column must stay free: " 42%" is 4 columns wide, so at a width of 4
    // the expected line is empty.
    EXPECT_LT(ColumnsOf(line), c.nColumns) << "the line reaches the last column";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, StatusLineText,
    ::testing::Values(
        LineCase{"wide_ascii_has_every_field_and_a_bar", kMidRead, 120, FALSE,
                 "Reading  42%  [############------------------]  1.58 GiB of 3.72 GiB  "
                 "12.5 MiB/s  3:03 left"},
        LineCase{"utf8_bar_ends_in_an_eighth", kMidRead, 80, TRUE,
                 "Reading  42%  [███████▋          ]  1.58 GiB of 3.72 GiB  12.5 MiB/s  3:03 left"},
        LineCase{"ascii_bar_has_no_eighths", kMidRead, 80, FALSE,
                 "Reading  42%  [#######-----------]  1.58 GiB of 3.72 GiB  12.5 MiB/s  3:03 left"},
        LineCase{"bar_goes_first", kMidRead, 70, TRUE,
                 "Reading  42%  1.58 GiB of 3.72 GiB  12.5 MiB/s  3:03 left"},
        LineCase{"then_the_word_reading", kMidRead, 50, TRUE,
                 " 42%  1.58 GiB of 3.72 GiB  12.5 MiB/s  3:03 left"},
        LineCase{"then_the_rate", kMidRead, 40, TRUE, " 42%  1.58 GiB of 3.72 GiB  3:03 left"},
        LineCase{"then_the_bytes", kMidRead, 30, TRUE, " 42%  3:03 left"},
        LineCase{"then_the_time_left", kMidRead, 10, TRUE, " 42%"},
        LineCase{"too_narrow_for_the_percentage", kMidRead, 4, TRUE, ""},
        LineCase{"rate_and_time_not_known_yet", Reading(0, 4000000000), 80, FALSE,
                 "Reading   0%  [------------------------------]  0 B of 3.72 GiB"},
        LineCase{"hours_left", Reading(kGiB, 4 * kGiB, 512 * 1024, 3723), 80, FALSE,
                 "Reading  25%  [####------------]  1.00 GiB of 4.00 GiB  512 KiB/s  1:02:03 left"},
        LineCase{"empty_region_is_read_whole", Reading(0, 0), 40, FALSE,
                 "Reading 100%  [###########]  0 B of 0 B"},
        LineCase{"deep_first_pass_shows_the_loss", Deep(kMidRead, 1536 * 1024), 100, FALSE,
                 "Copying  42%  [#########--------------]  1.58 GiB of 3.72 GiB  1.50 MiB lost  "
                 "12.5 MiB/s  3:03 left"},
        LineCase{"second_copying_pass_says_so",
                 [] {
                     // The phase is still reading, so only the pass number turns "Copying" into
                     // "Copying, pass 2".
                     StatusLineFields fields = InPhase(ReadStatus::reading, 3 << 20);
                     fields.status.nPass = 2;
                     return fields;
                 }(),
                 80, FALSE,
                 "Copying, pass 2  42%  1.58 GiB of 3.72 GiB  1.50 MiB lost  3.00 MiB not tried"},
        LineCase{"slow_areas_pass_says_so_and_counts_what_waits_as_slow",
                 [] {
                     // Nothing is untried here, so the amount shown at the end can come only from
                     // nBytesSlow.
                     StatusLineFields fields = InPhase(ReadStatus::reading, 0);
                     fields.status.nPass = ReadStatus::kSlowAreasPass;
                     fields.status.nBytesSlow = 4 << 20;
                     return fields;
                 }(),
                 80, FALSE,
                 "Copying slow areas  42%  1.58 GiB of 3.72 GiB  1.50 MiB lost  4.00 MiB slow"},
        LineCase{"trimming_shows_what_is_not_tried", InPhase(ReadStatus::trimming, 3 << 20), 80,
                 FALSE, "Trimming  42%  1.58 GiB of 3.72 GiB  1.50 MiB lost  3.00 MiB not tried"},
        LineCase{"scraping_keeps_the_loss_over_the_bytes", InPhase(ReadStatus::scraping, 0), 40,
                 FALSE, "Scraping  42%  1.50 MiB lost"},
        LineCase{"retry_pass_of_passes", Deep(kMidRead, 1536 * 1024, 2, 3), 80, FALSE,
                 "Retry pass 2 of 3  42%  1.58 GiB of 3.72 GiB  1.50 MiB lost  3:03 left"},
        LineCase{"retry_keeps_phase_over_bytes", Deep(kMidRead, 1536 * 1024, 2, 3), 50, FALSE,
                 "Retry pass 2 of 3  42%  1.50 MiB lost  3:03 left"},
        LineCase{"retry_keeps_the_loss_over_the_phase", Deep(kMidRead, 1536 * 1024, 2, 3), 40,
                 FALSE, " 42%  1.50 MiB lost  3:03 left"},
        LineCase{"a_later_phase_shows_its_own_share_not_the_whole",
                 [] {
                     // The whole region is gone over; the pass presses 30 KiB of it.
                     StatusLineFields fields =
                         Deep(Reading(4000000000, 4000000000, -1, 2.2), 1536 * 1024, 2, 3);
                     // 12 of 30 KiB make the expected 40%; the whole region's own figures would
                     // give 100%.
                     fields.status.nPhaseDone = 12 * 1024;
                     fields.status.nPhaseTotal = 30 * 1024;
                     return fields;
                 }(),
                 90, FALSE,
                 "Retry pass 2 of 3  40%  [######---------]  12.0 KiB of 30.0 KiB  1.50 MiB lost  "
                 "0:03 left"},
        LineCase{"retry_without_a_pass_count", Deep(Reading(10, 100), 5, 1), 50, FALSE,
                 "Retry pass 1  10%  10 B of 100 B  5 B lost"},
        LineCase{"writing_shows_no_bytes", Writing(73), 50, FALSE,
                 "Writing  73%  [#####################---------]"},
        LineCase{"writing_narrow", Writing(73), 20, TRUE, "Writing  73%"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each value just below a step shows whether the text is cut: 10239 bytes are 9.999 KiB and must
// read "9.99 KiB", as rounding would give 10.0. Likewise 1048575 stays "1023 KiB" and does not
// become 1.00 MiB.
TEST(ByteCount, HasThreeFiguresAndNeverRoundsUp) {
    const struct {
        ULONGLONG nBytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {10239, "9.99 KiB"},
        {10240, "10.0 KiB"},
        {1048575, "1023 KiB"},
        {1048576, "1.00 MiB"},
        {4 * kGiB - 1, "3.99 GiB"},
        {5000 * kGiB, "4.88 TiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatByteCount(c.nBytes), c.text) << c.nBytes;
}

// A negative result means no rate is known yet, as with the two samples only 0.2 s apart.
TEST(RateMeter, FollowsTheLastSecondsAndStartsOverWhenTheCountGoesBack) {
    CRateMeter meter;
    meter.Add(0, 0);
    meter.Add(0.2, 1000);
    EXPECT_LT(meter.BytesPerSecond(), 0) << "a rate over 0.2 s";
    meter.Add(1, 10000);
    EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), 10000);
    // The medium slows down: after a window the early speed no longer counts.
    for (int i = 2; i <= 12; ++i)
        meter.Add(i, 10000 + (i - 1) * 100);
    // From second 1 to 12 the count grows by 100 a second, up to 11100. Had the sample at 0 been
    // kept, the average would be 11100 / 12 = 925, so a result near 100 proves that the early
    // samples were dropped.
    EXPECT_NEAR(meter.BytesPerSecond(), 100, 1);
    // The count falls from 11100 to 50, as when a new pass starts counting afresh; one sample
    // alone gives no rate.
    meter.Add(13, 50);
    EXPECT_LT(meter.BytesPerSecond(), 0) << "a count that went back kept old samples";
}

// A display on a memory stream with a clock the test moves.
class Display : public ::testing::Test {
protected:
    // The clock and the stream are declared before the display that uses them, so they are ready
    // when it is built and outlive it when the fixture is torn down.
    double m_dNow = 100;
    MemoryStream m_err;
    CProgressDisplay m_display{m_err.Get(), TRUE, FALSE, [this] { return m_dNow; }};
};

// Forty reports 0.05 s apart may cause only 8 to 11 draws, about one every 0.2 s. 5000 bytes per
// 0.05 s are 100000 bytes a second, which is 97.6 KiB/s when cut to three figures.
TEST_F(Display, RedrawsAFewTimesASecondNotPerReport) {
    ReadStatus status;
    status.nBytesTotal = 40 * 5000;
    // Twenty reports a second for two seconds, like buffers from a slow card.
    for (int i = 0; i < 40; ++i) {
        status.nBytesDone = i * 5000;
        m_display.ShowRead(status);
        m_dNow += 0.05;
    }
    const std::string text = m_err.Text();
    const int nDraws = DrawsOf(text, "Reading");
    EXPECT_GE(nDraws, 8) << text;
    EXPECT_LE(nDraws, 11) << text;
    EXPECT_NE(text.find("97.6 KiB/s"), std::string::npos) << "no rate:\n" << text;
    EXPECT_NE(text.find("0:01 left"), std::string::npos) << "no time left:\n" << text;
}

// The clock moves only once, between two equal reports of retry pass 1. The changes of phase and
// pass therefore draw with no time gone by, while the repeated report draws nothing although a
// second has passed.
TEST_F(Display, ANewPhaseDrawsAtOnceAndFinishedRemovesTheLine) {
    ReadStatus status;
    status.nBytesTotal = 1000;
    m_display.ShowRead(status);
    status.phase = ReadStatus::retrying;
    status.nPass = 1;
    status.nBytesDone = 1000;
    status.nBytesLost = 10;
    m_display.ShowRead(status);
    m_dNow += 1;
    m_display.ShowRead(status);
    status.nPass = 2;
    m_display.ShowRead(status);
    status.phase = ReadStatus::finished;
    m_display.ShowRead(status);

    const std::string text = m_err.Text();
    EXPECT_EQ(DrawsOf(text, "Reading"), 1) << text;
    EXPECT_EQ(DrawsOf(text, "Retry pass 1"), 1) << text; // the same line is not drawn again
    // The count jumps from 0 to 1000 when the retry starts, which would look like speed if it were
    // measured.
    EXPECT_EQ(text.find("/s"), std::string::npos) << "a retry pass showed a rate:\n" << text;
    EXPECT_EQ(DrawsOf(text, "Retry pass 2"), 1) << text;
    EXPECT_FALSE(m_display.IsShown());
    EXPECT_TRUE(ScreenLines(text).empty()) << "the line stayed:\n" << text;
}

// After the first pass the whole stands at 100 %: a retry pass shows its own share and
// how long it will still take at its own pace, not the first pass's.
TEST_F(Display, ALaterPhaseShowsItsOwnShareAndTimeLeft) {
    ReadStatus status;
    status.nBytesTotal = status.nBytesDone = 1 << 20;
    status.nBytesLost = 4096;
    // Gives the display a fast first pass, about 512 KiB/s. If that pace carried over, the 4096
    // bytes of the retry pass would seem done in an instant.
    for (int i = 0; i < 20; ++i) {
        status.nPhaseTotal = status.nBytesTotal;
        status.nPhaseDone = i * (1 << 20) / 20;
        m_display.ShowRead(status);
        m_dNow += 0.1;
    }
    status.phase = ReadStatus::retrying;
    status.nPass = 1;
    status.nRetryPasses = 3;
    status.nPhaseTotal = 4096;
    // 512 bytes a second: the pass takes 8 s, half of them gone.
    for (int i = 0; i <= 16; ++i) {
        status.nPhaseDone = static_cast<ULONGLONG>(i) * 128;
        m_display.ShowRead(status);
        m_dNow += 0.25;
    }
    const std::string text = m_err.Text();
    const size_t nLast = text.rfind("\rRetry pass 1 of 3");
    ASSERT_NE(nLast, std::string::npos) << text;
    // Cuts out the last drawn line, from after its carriage return to the next one. If none
    // follows, the huge length makes substr stop at the end of the text.
    const std::string line = text.substr(nLast + 1, text.find('\r', nLast + 1) - nLast - 1);
    EXPECT_NE(line.find("Retry pass 1 of 3  50%"), std::string::npos) << line;
    EXPECT_NE(line.find("2.00 KiB of 4.00 KiB"), std::string::npos) << line;
    EXPECT_NE(line.find("0:04 left"), std::string::npos) << line;
    EXPECT_EQ(line.find("/s"), std::string::npos) << "a retry pass showed a rate: " << line;
}

// While a read is on the line, ShowWriting draws nothing; once the read reports finished, the next
// call gets the line.
TEST_F(Display, AWriterAlongsideTheReadDoesNotTakeItsLine) {
    ReadStatus status;
    status.nBytesTotal = 1000;
    m_display.ShowRead(status);
    m_display.ShowWriting(10);
    status.phase = ReadStatus::finished;
    m_display.ShowRead(status);
    m_display.ShowWriting(20);

    const std::string text = m_err.Text();
    EXPECT_EQ(DrawsOf(text, "Writing  10%"), 0) << text;
    EXPECT_EQ(DrawsOf(text, "Writing  20%"), 1) << text;
}

TEST(DisabledDisplay, WritesNothing) {
    MemoryStream err;
    {
        CProgressDisplay display(err.Get(), FALSE, TRUE);
        ReadStatus status;
        display.ShowRead(status);
        display.ShowWriting(50);
        display.Erase();
        display.Restore();
    }
    EXPECT_EQ(err.Text(), "");
}

// A view that draws the line on a memory stream, and its log on another.
class ConsoleViewLine : public ::testing::Test {
protected:
    static CConsoleView::Options WithLine() {
        CConsoleView::Options options;
        options.bProgressBar = TRUE;
        return options;
    }

    // Both streams come before the view, which takes their handles when it is built and is
    // destroyed ahead of them.
    MemoryStream out;
    MemoryStream err;
    CConsoleView view{WithLine(), out.Get(), err.Get()};
};

TEST_F(ConsoleViewLine, AMessageDuringTheRunGetsALineOfItsOwnAndTheLineComesBack) {
    ReadStatus status;
    status.nBytesTotal = 1000;
    view.ShowReadStatus(status);
    view.ShowMessage("Something to say");
    // Text only ever grows, since erasing is written to the stream too. A longer text at the end
    // thus shows that the finished report wrote something to take the line away.
    const size_t nAfterMessage = err.Text().size();
    status.phase = ReadStatus::finished;
    view.ShowReadStatus(status);

    const std::string text = err.Text();
    EXPECT_EQ(ScreenLines(text), std::vector<std::string>{"quorvane-cli: Something to say"})
        << text;
    // Searches from the message onwards, so the "Reading" drawn before it cannot satisfy the
    // check.
    EXPECT_NE(text.find("Reading", text.find("Something to say")), std::string::npos)
        << "the line did not come back after the message:\n"
        << text;
    EXPECT_GT(text.size(), nAfterMessage) << "finished left the line";
}

// Position 0 of 0 to 4 draws "Writing   0%" on err, while the log line goes to out. After
// ShowProgress(FALSE) nothing may remain on the screen, and out must hold the log line alone, with
// no part of the progress line in it.
TEST_F(ConsoleViewLine, TheWriterSharesTheLineAndNoBarOfItsOwnStays) {
    view.ShowProgress(TRUE);
    view.Progress().SetRange(0, 4);
    view.Progress().SetPos(0);
    view.AppendLine(CRepairView::details, "a log line");
    view.ShowProgress(FALSE);

    const std::string text = err.Text();
    EXPECT_NE(text.find("\rWriting   0%"), std::string::npos) << text;
    EXPECT_TRUE(ScreenLines(text).empty()) << "the line stayed:\n" << text;
    EXPECT_EQ(out.Text(), "a log line\n") << "a log line not on the terminal met the line";
}
