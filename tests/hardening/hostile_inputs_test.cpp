// Hostile headers, one table: each row a small file built here, run through the whole
// repair run in memory, with both lists, the messages and the new file expected.
// Run with --write-corpus DIR, the program writes each row's file as a fuzzer seed.
#include "CFaultyFileSystem.h"
#include "CFuzzInput.h"
#include "CMemoryFileSystem.h"
#include "CRepairRun.h"
#include "CRunMessages.h"
#include "CScopedFileSystem.h"
#include "RecordingView.h"
#include "SeparatorScope.h"
#include "WavFixture.h"

#include <gtest/gtest.h>
#ifdef QUORVANE_CLI
#include "Subprocess.h"
#include <nlohmann/json.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace {

using Lines = std::vector<std::string>;

// A run sees these two paths exactly as written here. Filled() puts the source path into the
// expected messages, and the in-memory file list is compared with both paths, so a run must be
// given these same strings.
const char* const kSource = "/in/src.wav";
const char* const kDest = "/out/new.wav";
// The buffer size a default run logs and reads with. Every expected buffer count and remainder
// below is derived from it, so it has to match the program's own default.
constexpr std::uint64_t kBuffer = 614400;
const std::string kSep(40, '=');

// Puts a comma before a digit when the count of digits from there to the end is a multiple of
// three. For 614400 that happens at index 3, where 6 - 3 = 3, giving 614,400. The test on i keeps
// a comma from leading a number such as 400.
std::string Grouped(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// What the scan should have found.
struct Scan {
    // Rows fill this struct by position: rate, channels, bits, align, data length, data offset. An
    // empty {} leaves everything 0, which is what a scan that found neither chunk is expected to
    // log.
    std::uint32_t rate = 0;
    unsigned channels = 0, bits = 0, align = 0;
    // The length is what the header claims, even when the file holds less, and the offset is that
    // of the first audio byte, after the eight bytes of the "data" chunk header.
    std::uint64_t dataLength = 0, dataOffset = 0;
};

struct HostileCase {
    std::string name;
    Bytes file;
    Scan scan;
    // Audio bytes really delivered, kept apart from scan.dataLength because a header can claim
    // more than the file holds: a claim of 1000 over 40 bytes of audio logs a length of 1,000 but
    // 40 bytes read.
    std::uint64_t bytesRead = 0;
    /// The message the run shows ("%s" stands for the source's path); empty: none.
    std::string message;
    /// Where the "fmt " chunk that the new file copies starts; 0: no new file.
    std::size_t fmtAt = 0;
    // Runs last, on the CWavFile the repair used, for state that neither the lists nor the new
    // file show. Empty for rows that have nothing more to check.
    std::function<void(const CWavFile&)> extraCheck;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Le32(std::uint32_t v) {
    Bytes out;
    PutLE32(out, v);
    return out;
}

// Takes exactly four characters and leaves out the terminating null, so the argument must be at
// least four characters long.
Bytes Id(const char* id) {
    return Bytes(id, id + 4);
}

const Bytes kAudio = AudioPattern(40);
// Audio whose first bytes read as "fmt " fields when a short "fmt " runs into the data:
// average 0x10, block align 4, bits 16.
const Bytes kFieldAudio = Cat({Le32(0x10), {4, 0, 16, 0}, AudioPattern(32)});
// The scan of a plain file: 12 bytes of RIFF header, 24 of "fmt " chunk and 8 of "data" header put
// the audio at 44, and 40 bytes of it make 10 frames of 4 bytes.
const Scan kStereo{44100, 2, 16, 4, 40, 44};

// Replaces the first "%s" alone, and returns text without one unchanged. The command-line test
// passes its own source path in place of the in-memory one.
std::string Filled(std::string text, const std::string& source = kSource) {
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, source);
    return text;
}

// The lines of both lists that a run on this row writes, word for word.
Lines ExpectedDetails(const HostileCase& row) {
    const Scan& s = row.scan;
    // The order counts as much as the words, since the tests compare the whole list with ==. Even
    // a refused row logs the complete read, and just the last line tells the two outcomes apart.
    Lines lines = {"Opening file",
                   "Checking Header",
                   " Sample Rate: " + Grouped(s.rate) + " Hz",
                   " No Tracks: " + std::to_string(s.channels),
                   " Resolution: " + std::to_string(s.bits),
                   " Bytes per sample: " + std::to_string(s.align),
                   " Data Length: " + Grouped(s.dataLength) + " bytes",
                   " Copy buffer size: " + Grouped(kBuffer) + " bytes",
                   kSep,
                   "Attempting to read data...",
                   " Data offset in file: " + Grouped(s.dataOffset)};
    // Buffers are counted from the length in the header, not from what is there. A claim of
    // 0xFFFFFFFF gives 6,990 full buffers, each with its own "passed" line, and a remainder of
    // 311,295 bytes, though the file holds 40 bytes of audio.
    const std::uint64_t full = s.dataLength / kBuffer;
    lines.push_back(" Number of full buffers to read: " + std::to_string(full));
    for (std::uint64_t k = 1; k <= full; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "  Buffer number: %3u ...passed", unsigned(k));
        lines.push_back(line);
    }
    // Whole frames in the bytes read, so 40 bytes at 4 per frame give 10. Rows with a block align
    // of 0 expect a region of 0, and the test on it keeps this function from dividing by zero.
    const std::uint64_t region = s.align ? row.bytesRead / s.align : 0;
    Lines tail = {"",
                  "  Reading remainder of file: " + Grouped(s.dataLength % kBuffer) + " bytes",
                  "     - passed",
                  kSep,
                  "All audio data in file read succesfully",
                  "",
                  "  Bytes read successfully: " + Grouped(row.bytesRead),
                  "",
                  kSep,
                  "Creating new file: " + Grouped(region) + " (region length)",
                  kSep,
                  row.fmtAt ? "New file created succesfully."
                            : "Problem encountered creating new file."};
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

// The new file: the source's RIFF header, its "fmt " chunk whole (padded), and the audio read,
// cut to whole frames, with sizes that match.
Bytes ExpectedNewFile(const HostileCase& row) {
    // Call this just for rows with a nonzero fmtAt. A refused row has no "fmt " chunk to copy
    // from, and its block align can be 0, which the division below can't take.
    const Bytes& src = row.file;
    // The body length from the source's own "fmt " header, so an extended body of 18, 40 or
    // 700,000 bytes is expected back whole rather than rebuilt as 16.
    const std::uint32_t n = GetLE32(src, row.fmtAt + 4);
    // Dividing and multiplying again drops a partial last frame. With a block align of 64 and 40
    // bytes read this is 0, so the new file is a header with an empty "data" chunk.
    const std::uint64_t r = row.bytesRead / row.scan.align * row.scan.align;
    Bytes out(src.begin(), src.begin() + 12);
    out.insert(out.end(), src.begin() + long(row.fmtAt), src.begin() + long(row.fmtAt + 8 + n));
    if (n & 1)
        out.push_back(0); // the pad byte that keeps "data" in step
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLE32(out, std::uint32_t(r));
    // Starts at the offset the scan found, so chunks between "fmt " and "data" in the source are
    // not expected in the new file.
    out.insert(out.end(), src.begin() + long(row.scan.dataOffset),
               src.begin() + long(row.scan.dataOffset + r));
    // Has to come last, because the RIFF size counts everything after its own field. The plain row
    // gives 12 + 24 + 8 + 40 = 84 bytes and so a size of 76. Bytes 4 to 7 until then hold the
    // source's own, possibly wrong, size.
    const Bytes size = Le32(std::uint32_t(out.size() - 8));
    std::copy(size.begin(), size.end(), out.begin() + 4);
    return out;
}

// Failures name the row, not its bytes.
void PrintTo(const HostileCase& row, std::ostream* os) {
    *os << row.name;
}

HostileCase Row(std::string name, Bytes file, Scan scan, std::uint64_t bytesRead,
                std::string message, std::size_t fmtAt = 0,
                std::function<void(const CWavFile&)> extraCheck = {}) {
    // The order is that of the members of HostileCase. Leaving out fmtAt makes a row a refusal:
    // the tests then expect no new file and, on the command line, exit status 1.
    return {std::move(name), std::move(file),      scan, bytesRead, std::move(message),
            fmtAt,           std::move(extraCheck)};
}

std::vector<HostileCase> HostileCases() {
    std::vector<HostileCase> rows;
    const Bytes plain = WavBuilder().Fmt().Build();
    // The RIFF header takes 12 bytes and the chunk header 8, so the 16-byte body lies at 20 to 35.
    // Rows cut it short or lengthen it to get a "fmt " of an awkward size with otherwise ordinary
    // fields.
    const Bytes fmt16(plain.begin() + 20, plain.begin() + 36); // the body of Fmt()
    const std::string tooFew =
        "The \"fmt \" chunk of file %s holds %u bytes, too few to describe its audio.";
    // Fills in the byte count but keeps the path open: "%s" is itself passed as the argument for
    // "%s", so it comes out unchanged and Filled() can put the path in later. For 14 the text says
    // "file %s holds 14 bytes".
    auto fewer = [&](unsigned n) {
        char text[160];
        std::snprintf(text, sizeof text, tooFew.c_str(), "%s", n);
        return std::string(text);
    };
    const std::string pastEnd = "The \"fmt \" chunk of file %s runs past the end of the file.";
    const std::string noData = "File %s has no \"data\" chunk.";
    const std::string noFmt =
        "File %s has no \"fmt \" chunk, so the format of its audio is unknown.";
    const std::string alignZero =
        "File %s gives 0 bytes per sample frame, so its audio can't be cut into frames.";

    // A short "fmt " is still read for 16 bytes: the fields then come from the "data"
    // chunk behind it ("da" as the format tag, "ta" as channels, its size as the rate).
    rows.push_back(Row("fmt size 0 is refused",
                       WavBuilder().Chunk("fmt ", {}).Data(kFieldAudio).Build(),
                       {40, 0x6174, 16, 4, 40, 28}, 40, fewer(0)));
    // The body ends after the block align, so the bits come from the next two bytes, the "da" of
    // "data", which read as 0x6164. The audio starts at 20 + 14 + 8 = 42.
    rows.push_back(Row(
        "fmt size 14 is refused",
        WavBuilder().Chunk("fmt ", Bytes(fmt16.begin(), fmt16.begin() + 14)).Data(kAudio).Build(),
        {44100, 2, 0x6164, 4, 40, 42}, 40, fewer(14)));
    // The low byte of the bits field is still the body's own 0x10, and the high byte is the "d"
    // (0x64) behind it, giving 0x6410. No pad byte follows the odd body, so "data" has to be found
    // at the odd offset 35.
    rows.push_back(Row(
        "fmt size 15 is refused",
        WavBuilder().Chunk("fmt ", Bytes(fmt16.begin(), fmt16.begin() + 15)).Data(kAudio).Build(),
        {44100, 2, 0x6410, 4, 40, 43}, 40, fewer(15)));
    rows.push_back(
        Row("fmt size 16 is copied", WavBuilder().Fmt().Data(kAudio).Build(), kStereo, 40, "", 12));
    rows.push_back(Row("fmt size 18 is copied whole",
                       WavBuilder().Fmt(2, 44100, 16, 2).Data(kAudio).Build(),
                       {44100, 2, 16, 4, 40, 46}, 40, "", 12));
    rows.push_back(Row("fmt size 40 is copied whole",
                       WavBuilder().Fmt(2, 44100, 16, 24).Data(kAudio).Build(),
                       {44100, 2, 16, 4, 40, 68}, 40, "", 12));
    // 700,000 bytes of body exceed the 614,400 of the buffer, so a copy that assumed one read is
    // enough would lose the rest. The audio starts at 20 + 700,000 + 8.
    rows.push_back(Row("a fmt body larger than the copy buffer is copied in pieces",
                       WavBuilder().Fmt(2, 44100, 16, 700000 - 16).Data(kAudio).Build(),
                       {44100, 2, 16, 4, 40, 700028}, 40, "", 12));
    // The walk steps over the "fmt " body by its size, past the end: no "data" is found.
    rows.push_back(Row("fmt size larger than the file is refused",
                       WavBuilder().Chunk("fmt ", fmt16, 1000).Data(kAudio).Build(),
                       {44100, 2, 16, 4, 0, 0}, 0, pastEnd));
    // Ten bytes reach through the rate and half of the average bytes per second. Block align and
    // bits lie past the end of the file and are expected as 0, while the fields before them keep
    // their values.
    rows.push_back(
        Row("fmt body running past the end of the file is refused",
            WavBuilder().Chunk("fmt ", Bytes(fmt16.begin(), fmt16.begin() + 10), 16).Build(),
            {44100, 2, 0, 0, 0, 0}, 0, pastEnd));

    // Frames are cut by the block align, not by channels times bits, so a channel count of 0 stops
    // nothing here.
    rows.push_back(Row("channels 0 with a block align is copied",
                       WavBuilder().Fmt(0, 44100, 16, 0, 4).Data(kAudio).Build(),
                       {44100, 0, 16, 4, 40, 44}, 40, "", 12));
    // All 40 bytes are still read and logged. It is the new file that can't be made, since cutting
    // the audio to frames needs a divisor.
    rows.push_back(Row("block align 0 is refused without dividing",
                       WavBuilder().Fmt(2, 44100, 16, 0, 0).Data(kAudio).Build(),
                       {44100, 2, 16, 0, 40, 44}, 40, alignZero));
    // 40 / 64 is 0 whole frames. This is no refusal: a new file is still expected, with no audio
    // in it, while the log reports all 40 bytes as read.
    rows.push_back(Row("block align larger than the data gives an empty region",
                       WavBuilder().Fmt(2, 44100, 16, 0, 64).Data(kAudio).Build(),
                       {44100, 2, 16, 64, 40, 44}, 40, "", 12));
    rows.push_back(Row("bits per sample 0 is copied",
                       WavBuilder().Fmt(2, 44100, 0, 0, 4).Data(kAudio).Build(),
                       {44100, 2, 0, 4, 40, 44}, 40, "", 12));
    rows.push_back(Row("sample rate 0xFFFFFFFF is grouped in full",
                       WavBuilder().Fmt(2, 0xFFFFFFFF, 16, 0, 4).Data(kAudio).Build(),
                       {0xFFFFFFFF, 2, 16, 4, 40, 44}, 40, "", 12));

    // The second chunk moves the audio to 12 + 24 + 24 + 8 = 68 but changes no field. The two
    // formats differ in rate, channels and bits, so a scan that took the later one would show at
    // once.
    rows.push_back(Row("of two fmt chunks the first counts",
                       WavBuilder().Fmt().Fmt(1, 8000, 8).Data(kAudio).Build(),
                       {44100, 2, 16, 4, 40, 68}, 40, "", 12));
    rows.push_back(Row("of two data chunks the first counts",
                       WavBuilder().Fmt().Data(kAudio).Data(AudioPattern(20, 9)).Build(), kStereo,
                       40, "", 12));

    // The 40 bytes behind the header are present but not claimed, and must be neither read nor
    // copied.
    rows.push_back(Row("data size 0 gives a header alone",
                       WavBuilder().Fmt().Data(kAudio, 0).Build(), {44100, 2, 16, 4, 0, 44}, 0, "",
                       12));
    // The audio offset plus this size goes past 32 bits, so an end computed in 32 bits would wrap
    // to 43, before the audio at 44. The log keeps the claimed size, and the new file gets the 40
    // bytes that exist.
    rows.push_back(Row("data size 0xFFFFFFFF ending past 4 GiB reads what is there",
                       WavBuilder().Fmt().Data(kAudio, 0xFFFFFFFF).Build(),
                       {44100, 2, 16, 4, 0xFFFFFFFF, 44}, 40, "", 12));
    rows.push_back(Row("data size 0x7ffff000 placeholder reads what is there",
                       WavBuilder().Fmt().Data(kAudio, 0x7ffff000).Build(),
                       {44100, 2, 16, 4, 0x7ffff000, 44}, 40, "", 12));
    rows.push_back(Row("data size larger than the file reads what is there",
                       WavBuilder().Fmt().Data(kAudio, 1000).Build(), {44100, 2, 16, 4, 1000, 44},
                       40, "", 12));
    // The "cue " chunk is there to prove that the walk goes on correctly after the audio. Without
    // stepping over the pad byte at 85 it would look for the next chunk one byte early. The 41
    // bytes are whole frames, as a frame is one byte.
    rows.push_back(Row("odd data size with its pad byte: the pad is left out",
                       WavBuilder()
                           .Fmt(1, 8000, 8)
                           .Data(AudioPattern(41), {}, true)
                           .Chunk("cue ", Le32(0))
                           .Build(),
                       {8000, 1, 8, 1, 41, 44}, 41, "", 12, [](const CWavFile& wav) {
                           EXPECT_TRUE(wav.m_bHasCue) << "the pad byte is stepped over";
                       }));
    rows.push_back(Row("odd data size without a pad byte",
                       WavBuilder().Fmt(1, 8000, 8).Data(AudioPattern(41)).Build(),
                       {8000, 1, 8, 1, 41, 44}, 41, "", 12));

    rows.push_back(Row("a chunk running past the end hides the data behind it",
                       WavBuilder().Fmt().Chunk("JUNK", {}, 0x10000).Data(kAudio).Build(),
                       {44100, 2, 16, 4, 0, 0}, 0, noData));
    // The body starts at 44, and 44 + 0xFFFFFFF0 wraps in 32 bits to 28, back inside the "fmt "
    // chunk. A walk that followed it would go over the same bytes again, perhaps without end, so
    // the expected result is a stop with no "data" found.
    rows.push_back(
        Row("a chunk size that wraps the 32-bit offset ends the walk",
            WavBuilder().Fmt().Chunk("JUNK", AudioPattern(8), 0xFFFFFFF0).Data(kAudio).Build(),
            {44100, 2, 16, 4, 0, 0}, 0, noData));
    {
        // Each empty chunk is 8 bytes of header, so the audio starts at 36 + 80,000 + 8 = 80,044.
        // The row puts load on the limit for reads that the test checks.
        WavBuilder many;
        many.Fmt();
        for (int i = 0; i < 10000; ++i)
            many.Chunk("tiny", {});
        rows.push_back(Row("10,000 tiny chunks before the data", many.Data(kAudio).Build(),
                           {44100, 2, 16, 4, 40, 80044}, 40, "", 12));
    }
    // With no chunks this is the bare 12-byte RIFF header. The loop cuts it at each length from 0
    // to 12, so an empty file, a header cut anywhere and a whole header without chunks all end in
    // the same message.
    const Bytes header = WavBuilder().Build();
    for (std::size_t n = 0; n <= 12; ++n)
        rows.push_back(Row("a file of " + std::to_string(n) + " bytes is refused",
                           Bytes(header.begin(), header.begin() + long(n)), {}, 0, noFmt));
    // The new file keeps the "RIFX" too, because ExpectedNewFile() takes the first 12 source bytes
    // and changes just the size in them.
    rows.push_back(Row("a file that does not start with RIFF is scanned all the same",
                       WavBuilder("RIFX").Fmt().Data(kAudio).Build(), kStereo, 40, "", 12));

    // The inner "data" is a well-formed chunk of 4 bytes, so a walk that went into the LIST would
    // accept it. The right audio starts at 36 + 8 + 16 + 8 = 68.
    rows.push_back(Row("a data chunk inside a LIST is never entered",
                       WavBuilder()
                           .Fmt()
                           .Chunk("LIST", Cat({Id("INFO"), Id("data"), Le32(4), {1, 2, 3, 4}}))
                           .Data(kAudio)
                           .Build(),
                       {44100, 2, 16, 4, 40, 68}, 40, "", 12));
    // The audio is found and read, but the format stays all zero. The row is refused for the
    // missing "fmt ", not for the block align of 0 that comes with it.
    rows.push_back(Row("a fmt chunk inside a LIST is never entered",
                       WavBuilder()
                           .Chunk("LIST", Cat({Id("INFO"), Id("fmt "), Le32(16), fmt16}))
                           .Data(kAudio)
                           .Build(),
                       {0, 0, 0, 0, 40, 56}, 40, noFmt));
    // The time reference sits 338 bytes into a "bext" body, and this body ends at 20. The 400
    // bytes of audio make the file long enough for a read at 44 + 338 to succeed, so a walk that
    // ignored the chunk's size would take audio for the reference.
    rows.push_back(
        Row("a bext too short for its time reference gives 0",
            WavBuilder().Fmt().Chunk("bext", AudioPattern(20)).Data(AudioPattern(400, 3)).Build(),
            {44100, 2, 16, 4, 400, 72}, 400, "", 12,
            [](const CWavFile& wav) { EXPECT_EQ(wav.m_dwBextTimeRef, 0u); }));

    // Odd chunks before the audio, with their pad byte and without it.
    rows.push_back(
        Row("an odd bext with its pad byte before the data is walked",
            WavBuilder().Fmt().Chunk("bext", AudioPattern(603), {}, true).Data(kAudio).Build(),
            {44100, 2, 16, 4, 40, 656}, 40, "", 12));
    // One byte less than the row above, at 655. The pair shows that the walk can't decide by the
    // odd size alone: it has to look at what follows.
    rows.push_back(Row("an odd bext without a pad byte before the data is walked",
                       WavBuilder().Fmt().Chunk("bext", AudioPattern(603)).Data(kAudio).Build(),
                       {44100, 2, 16, 4, 40, 655}, 40, "", 12));
    // The new file is expected to hold the 17-byte body, a zero byte and then "data". The size
    // field of the chunk stays 17, as a pad byte is not counted in it.
    rows.push_back(Row("an odd fmt body gets its pad byte in the new file",
                       WavBuilder().Chunk("fmt ", Cat({fmt16, {0}}), {}, true).Data(kAudio).Build(),
                       {44100, 2, 16, 4, 40, 46}, 40, "", 12));
    return rows;
}

class HostileInput : public testing::TestWithParam<HostileCase> {
protected:
    // Fixes the thousands separator for the life of the test, so that the logs match the commas of
    // Grouped() whatever the machine's locale is.
    SeparatorScope m_separator{[] { return CString(","); }};
};

// A default run of the row's file in memory, with its reads counted.
struct InMemoryRun {
    explicit InMemoryRun(const HostileCase& row) {
        memory.SetFile(kSource, row.file);
        memory.AddDirectory("/out");
        // Lives to the end of the constructor, so the repair has to run here. The checks that
        // follow in the tests ask the members directly.
        CScopedFileSystem installed(counting);
        BOOL bReadOk = TRUE;
        outcome = CRepairRun(view, wav, bReadOk).Execute(kSource, kDest);
    }
    // Keep this order: counting is built on the address of memory, and members are constructed
    // from top to bottom and destroyed in reverse.
    CMemoryFileSystem memory;
    CFaultyFileSystem counting{&memory};
    RecordingView view;
    CWavFile wav;
    RepairOutcome outcome;
};

TEST_P(HostileInput, EndsWithTheExpectedLogsAndAnHonestFile) {
    const HostileCase& row = GetParam();
    InMemoryRun run(row);
    CMemoryFileSystem& memory = run.memory;
    const RecordingView& view = run.view;
    const RepairOutcome& outcome = run.outcome;
    CFaultyFileSystem& counting = run.counting;
    // Each walk over the chunks reads two fields per chunk of at least 8 bytes, and the
    // read loop one buffer at a time: the cost grows with the file, never beyond.
    EXPECT_LE(counting.Calls(CFaultyFileSystem::Op::Read),
              64 + 2 * row.file.size() + 2 * row.scan.dataLength / kBuffer);

    EXPECT_EQ(view.details, ExpectedDetails(row));
    EXPECT_EQ(view.results, Lines{"No errors detected in audio data."});
    EXPECT_EQ(view.messages, row.message.empty() ? Lines{} : Lines{Filled(row.message)});
    EXPECT_TRUE(view.repairEnabled && view.quitEnabled);
    EXPECT_FALSE(view.barShown);
    EXPECT_EQ(memory.GetFile(kSource), row.file) << "the source changed";
    EXPECT_EQ(memory.OpenHandleCount(), 0u);
    EXPECT_EQ(bool(outcome.bWritten), row.fmtAt != 0);
    EXPECT_TRUE(outcome.bAllRead) << "no read failed, so a new file is a full rescue";
    if (row.fmtAt) {
        // An ASSERT, because the next line dereferences the result, and a missing file has to end
        // the test first.
        ASSERT_TRUE(memory.GetFile(kDest));
        EXPECT_EQ(*memory.GetFile(kDest), ExpectedNewFile(row));
        // Compares the complete list of files, so a temporary left beside the new file fails the
        // row as well.
        EXPECT_EQ(memory.FilePaths(), (Lines{kSource, kDest}));
    } else {
        EXPECT_EQ(memory.FilePaths(), Lines{kSource}) << "no new file, no temporary left";
    }
    if (row.extraCheck)
        row.extraCheck(run.wav);
}

#ifdef QUORVANE_CLI
// The same rows through quorvane-cli on real files: the same lists, the exit status of a
// full rescue (0) or of none (1), and the message on standard error, followed by what the
// run's frames call for (a hint where a deep rescue would read more).
TEST_P(HostileInput, CliExitsAsTheRunEnded) {
    const HostileCase& row = GetParam();
    TempDir dir;
    const std::string src = dir / "src.wav";
    const std::string dest = dir / "new.wav";
    WriteBytes(src, row.file);
    // The separator set in the fixture doesn't reach another process, so the child gets a fixed
    // locale through its environment.
    const ProcessResult run = RunProcess({QUORVANE_CLI, "--json", src, dest}, {"LC_ALL=C"}, 60);
    EXPECT_EQ(run.exitCode, row.fmtAt ? 0 : 1) << run.Describe() << run.err;
    // The last argument turns exceptions off: broken output gives a discarded value, which is no
    // object, and the assertion below then shows the raw output.
    const nlohmann::json log = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(log.is_object()) << run.out;
    EXPECT_EQ(log["details"].get<Lines>(), ExpectedDetails(row));
    EXPECT_EQ(log["results"].get<Lines>(), Lines{"No errors detected in audio data."});
    Lines messages = row.message.empty() ? Lines{} : Lines{Filled(row.message, src)};
    const CRunMessages after("quorvane-cli --deep", "quorvane-cli --deep --like GOOD.wav");
    // The hints depend on the run's tally, which is taken here from a second run of the same row
    // in memory. The row's own message comes first, then these, in the order the program has to
    // print them.
    for (const CString& message :
         after.After(InMemoryRun(row).outcome.tally, src.c_str(), FALSE, row.fmtAt != 0))
        messages.push_back(message.str());
    EXPECT_EQ(log["messages"].get<Lines>(), messages);
    EXPECT_EQ(ReadBytes(src), row.file) << "the source changed";
    if (row.fmtAt) {
        EXPECT_EQ(ReadBytes(dest), ExpectedNewFile(row));
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        left.push_back(entry.path().filename().string());
    // A directory iterator gives names in no set order, so they are sorted before the comparison,
    // in which "new.wav" comes ahead of "src.wav".
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, row.fmtAt ? (Lines{"new.wav", "src.wav"}) : Lines{"src.wav"});
}
#endif

// GoogleTest accepts letters, digits and underscores in these names and needs them to be unique,
// so two rows must not differ in punctuation alone. "10,000 tiny chunks" becomes
// "10_000_tiny_chunks".
INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A take of frames frames of 16-bit stereo tone, which the format finder tells by its sound.
Bytes Tone(int frames) {
    Bytes audio;
    for (int frame = 0; frame < frames; ++frame)
        for (const double scale : {8000.0, 6000.0})
            PutLE16(audio, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                               scale * std::sin(frame * scale / 140000))));
    return WavBuilder().Fmt(2, 44100, 16).Data(audio).Build();
}

// file with its header zeroed, as a lost first cluster leaves it.
// file with its data and RIFF sizes saying nData bytes of audio, then behind appended.
Bytes Frozen(Bytes file, std::uint32_t nData, const Bytes& behind) {
    for (int i = 0; i < 4; ++i) {
        file[40 + i] = std::uint8_t(nData >> (8 * i));
        file[4 + i] = std::uint8_t((36 + nData) >> (8 * i));
    }
    file.insert(file.end(), behind.begin(), behind.end());
    return file;
}

// A take of 24-bit stereo in an extensible "fmt " whose subformat GUID is all zeros.
Bytes ZeroSubformat(const Bytes& audio) {
    const Bytes plain = WavBuilder().Fmt(2, 48000, 24, 0, {}, 0xFFFE).Build();
    Bytes fmt(plain.begin() + 20, plain.end());
    for (const std::uint16_t field : {22, 24, 3, 0})
        PutLE16(fmt, field);
    fmt.resize(fmt.size() + 16, 0);
    return WavBuilder().Chunk("fmt ", fmt).Data(audio).Build();
}

Bytes ZeroedHeader(Bytes file) {
    std::fill(file.begin(), file.begin() + 44, 0);
    return file;
}

// Deep runs over what lies around the audio: the source's own cue points, chunks after the
// audio closed by a tag, slack or a chunk cut short, a bad sector over them, a broken LIST
// item, INFO items with the ids of top-level chunks, a take's own comment, a "bext" and no INFO
// (the note goes into its coding history, and no LIST follows the audio), and a "ds64" size of 2^64
// - 8.
std::vector<std::pair<std::string, Bytes>> AroundTheAudioSeeds() {
    using F = CFuzzInput;
    const Bytes audio = AudioPattern(3000);
    const auto take = [&](std::optional<std::uint32_t> size, const Bytes& after) {
        Bytes file = WavBuilder().Fmt(2, 48000, 24).Data(audio, size).Build();
        file.insert(file.end(), after.begin(), after.end());
        return file;
    };
    const auto chunk = [](const char* id, const Bytes& body) {
        const Bytes file = WavBuilder().Chunk(id, body, {}, body.size() % 2 == 1).Build();
        return Bytes(file.begin() + 12, file.end());
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const auto item = [](const char* id, const std::string& text) {
        Bytes body(id, id + 4);
        PutLE32(body, std::uint32_t(text.size() + 1));
        body.insert(body.end(), text.begin(), text.end());
        body.push_back(0);
        if (body.size() % 2)
            body.push_back(0);
        return body;
    };
    const Bytes info = join({Bytes{'I', 'N', 'F', 'O'}, item("INAM", "take 7")});
    const Bytes list = chunk("LIST", info);
    Bytes cue;
    PutLE32(cue, 2);
    for (const std::uint32_t frame : {10u, 400u}) {
        PutLE32(cue, frame / 10);
        PutLE32(cue, frame);
        cue.insert(cue.end(), {'d', 'a', 't', 'a'});
        PutLE32(cue, 0);
        PutLE32(cue, 0);
        PutLE32(cue, frame);
    }
    const Bytes labels = chunk(
        "LIST", join({Bytes{'a', 'd', 't', 'l'}, item("labl", std::string("\x01\0\0\0clap", 8))}));
    const Bytes cues = join({chunk("cue ", cue), labels});
    Bytes tag{'T', 'A', 'G'};
    tag.resize(128, ' ');
    const Bytes id3 = chunk("id3 ", AudioPattern(600, 6));
    Bytes broken = info;
    broken.insert(broken.end(), {'d', 'a', 't', 'a'});
    PutLE32(broken, 5000);
    const unsigned listAt = 44 + 3000;
    const auto clean = [](const Bytes& file) {
        return F::Encode(file, F::kNoFault, 1, 0, F::kSource, 0, 0, true);
    };
    return {
        {"deep-own-cue-points", clean(take({}, cues))},
        {"deep-own-cue-points-and-a-bad-range",
         F::Encode(take(0, cues), F::kBadRange, 1024, 0, F::kSource, 0, 0, true, 3)},
        {"deep-list-and-id3v1-tag", clean(take({}, join({list, tag})))},
        {"deep-two-bytes-of-slack", clean(take({}, Bytes{0, 0}))},
        {"deep-closing-chunk-cut-short",
         clean(take({}, join({list, Bytes(id3.begin(), id3.begin() + 90)})))},
        {"deep-unfinished-with-an-id3-chunk", clean(take(0, id3))},
        {"deep-bad-sector-over-the-list",
         F::Encode(take({}, list), F::kBadRange, listAt, 0, F::kSource, 0, 0, true, 0)},
        {"deep-list-item-past-the-list", clean(take({}, chunk("LIST", broken)))},
        {"deep-an-info-item-with-the-id-data",
         clean(take({}, chunk("LIST", join({info, item("data", "x"), item("fmt ", "y")}))))},
        {"deep-own-comment", clean(take(0, chunk("LIST", join({info, item("ICMT", "Boom L")}))))},
        {"deep-rf64-ds64-size-2-64-minus-8", clean(Rf64WithAWrappingSize(audio))},
        {"deep-bext-and-no-info", clean(WavBuilder()
                                            .Fmt(1, 8000, 8)
                                            .Chunk("bext", Bytes(602, 0))
                                            .Data(AudioPattern(10))
                                            .Build())},
        // Headers that no audio reader opens: the format is found from the audio, or the
        // source refused; and a format whose silence is not known, losing a block.
        {"deep-sample-rate-0", clean(WavBuilder().Fmt(2, 0, 24).Data(audio).Build())},
        {"deep-sample-rate-2-31", clean(WavBuilder().Fmt(2, 0x80000000u, 24).Data(audio).Build())},
        {"deep-32768-channels",
         clean(WavBuilder().Fmt(32768, 48000, 8, 0, 32768).Data(audio).Build())},
        {"deep-block-align-short-of-a-sample-each",
         clean(WavBuilder().Fmt(2, 48000, 24, 0, 4).Data(audio).Build())},
        {"deep-format-tag-0x0201",
         clean(WavBuilder().Fmt(2, 48000, 24, 0, {}, 0x201).Data(audio).Build())},
        {"deep-ima-adpcm-and-a-bad-range",
         F::Encode(WavBuilder().AdpcmFmt(0x11, 1, 8000, 256).Data(audio).Build(), F::kBadRange,
                   1024, 0, F::kSource, 0, 0, true, 3)},
        {"deep-extensible-without-its-subformat",
         clean(WavBuilder().Fmt(2, 48000, 24, 0, {}, 0xFFFE).Data(audio).Build())},
        {"deep-extensible-of-a-zero-subformat", clean(ZeroSubformat(audio))},
        {"deep-a-law-of-16-bits",
         clean(WavBuilder().Fmt(2, 8000, 16, 0, {}, 6).Data(audio).Build())},
        {"deep-ima-adpcm-without-its-samples-per-block",
         clean(WavBuilder().Fmt(1, 8000, 4, 0, 256, 0x11).Data(audio).Build())},
        {"deep-a-lost-header-and-the-rate-assumed", clean(ZeroedHeader(Tone(2000)))},
        // Two sizes that agree, the take's sound going on behind them, or random bytes.
        {"deep-sizes-agree-and-the-sound-goes-on", clean(Frozen(Tone(700), 1600, {}))},
        {"deep-sizes-agree-and-random-bytes-follow",
         clean(Frozen(Tone(400), 1600, AudioPattern(1200, 4)))},
        {"deep-bext-and-a-bad-range",
         F::Encode(WavBuilder().Fmt(2, 48000, 24).Chunk("bext", Bytes(640, 0)).Data(audio).Build(),
                   F::kBadRange, 1024, 0, F::kSource, 0, 0, true, 3)},
    };
}

// The seed corpus: every row as it is, and a clean file with each kind of fault.
int WriteCorpus(const std::string& folder) {
    auto write = [&](const std::string& name, const Bytes& bytes) {
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    int index = 0;
    for (HostileCase& row : HostileCases()) {
        if (row.file.size() > 4096) // the fuzzer's inputs stay small; the row keeps its size
            row.file.resize(4096);
        std::string name;
        for (char c : row.name)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        const std::string prefix = (index < 10 ? "0" : "") + std::to_string(index) + "-";
        ++index;
        write(prefix + name,
              CFuzzInput::Encode(row.file, CFuzzInput::kNoFault, 1, 0, CFuzzInput::kSource, 0, 0));
    }
    const Bytes clean =
        WavBuilder().Fmt().Chunk("LIST", AudioPattern(10)).Data(AudioPattern(400)).Build();
    const Bytes deep = WavBuilder().Fmt(2, 48000, 24).Data(AudioPattern(3000)).Build();
    using F = CFuzzInput;
    const struct {
        const char* name;
        Bytes input;
    } faults[] = {
        {"fault-read-from-audio", F::Encode(clean, F::kReadsFrom, 300, 0, F::kSource, 0, 0)},
        {"fault-read-in-header", F::Encode(clean, F::kReadsFrom, 20, 0, F::kSource, 0, 0)},
        {"fault-2nd-read-small-buffer", F::Encode(clean, F::Mode(2), 40, 0, F::kSource, 1, 0)},
        {"fault-write-disk-full",
         F::Encode(clean, F::Mode(3), 3, 2, F::kDestination, 0, F::kDestExists)},
        {"fault-seek", F::Encode(clean, F::Mode(4), 5, 10, F::kSource, 0, 0)},
        {"fault-sync", F::Encode(clean, F::Mode(5), 1, 1, F::kDestination, 0, 0)},
        {"fault-rename", F::Encode(clean, F::Mode(7), 1, 6, F::kAnyFile, 0, F::kDestExists)},
        {"fault-open-dest", F::Encode(clean, F::Mode(1), 3, 4, F::kAnyFile, 0, 0)},
        // The source opened for the fourth time, to finish the new file begun before the read.
        {"fault-source-reopened-to-write", F::Encode(clean, F::Mode(1), 4, 4, F::kSource, 0, 0)},
        {"dest-is-source", F::Encode(clean, F::kNoFault, 1, 0, F::kSource, 0, F::kDestIsSource)},
        {"dest-is-folder", F::Encode(clean, F::kNoFault, 1, 0, F::kSource, 0, F::kDestIsFolder)},
        // The slowest input known: a data size of 4 GiB read in buffers of 9,999 bytes, a
        // line each, as the default run does; under the sanitizers it takes seconds.
        {"slow-a-4-gib-data-size-in-9999-byte-buffers",
         F::Encode(WavBuilder().Fmt().Data(AudioPattern(400), 0xFFFFFFFF).Build(), F::kNoFault, 1,
                   0, F::kSource, 2, 0)},
        // Deep runs (the fuzzer's inputs stay under 4096 bytes, one piece of the file).
        {"deep-clean", F::Encode(deep, F::kNoFault, 1, 0, F::kSource, 0, 0, true)},
        {"deep-bad-range", F::Encode(deep, F::kBadRange, 1024, 0, F::kSource, 0, 0, true, 3)},
        {"deep-marginal", F::Encode(deep, F::kMarginal, 2048, 0, F::kSource, 0, 0, true, 3)},
        {"deep-reads-from", F::Encode(deep, F::kReadsFrom, 2500, 17, F::kSource, 0, 0, true)},
        {"deep-disk-full", F::Encode(deep, F::Mode(3), 3, 1, F::kDestination, 0, 0, true)},
        {"deep-header-does-not-read", F::Encode(deep, F::kBadRange, 0, 0, F::kSource, 0, 0, true)},
    };
    for (const auto& fault : faults)
        write(fault.name, fault.input);
    for (const auto& [name, input] : AroundTheAudioSeeds())
        write(name, input);
    std::printf("wrote %d rows and %zu faults to %s\n", index, std::size(faults), folder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Looked for before GoogleTest starts, so writing the corpus runs no tests. The bound i + 1 <
    // argc makes sure a folder follows the option.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--write-corpus") == 0)
            return WriteCorpus(argv[i + 1]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
