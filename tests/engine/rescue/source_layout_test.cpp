// The deep run's source layout: where the audio starts and really ends, the format it
// copies, the chunks it may carry, and the new file's header and carried metadata.
#include "CCarriedChunks.h"
#include "CFaultyFileSystem.h"
#include "CMemoryFileSystem.h"
#include "CNewWavHeader.h"
#include "CScopedFileSystem.h"
#include "CSourceLayout.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace {

// The expected messages below spell these paths out in full, so a new path here means changing the
// refusals and detail lines as well. The tests give kDest to DecideGood as the run's destination,
// and the header test writes its file there.
const char* const kSource = "/in/src.wav";
const char* const kGood = "/in/good.wav";
const char* const kDest = "/out/new.wav";

// Builds the body of an INFO list with one INAM item. The item's size field counts the text alone,
// not the pad byte that makes an odd text even: "take 7" gives 4 + 4 + 4 + 6 = 18 bytes, and "x"
// gives 13 plus a pad, 14.
Bytes Info(const std::string& comment) {
    Bytes body{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M'};
    PutLE32(body, std::uint32_t(comment.size()));
    body.insert(body.end(), comment.begin(), comment.end());
    if (comment.size() & 1)
        body.push_back(0);
    return body;
}

// A take of an extensible format whose subformat is code in a GUID of the usual kind (all
// zeros for code 0), the "fmt " 40 bytes, the audio at byte 68.
Bytes Extensible(std::uint16_t code, const Bytes& audio = AudioPattern(6000)) {
    // With no other chunk in the builder, byte 20 is where the "fmt " body starts (12 bytes of
    // RIFF header, 8 of chunk header), and the file's end is the body's end. That leaves the plain
    // 16 bytes to extend.
    const Bytes plain = WavBuilder().Fmt(2, 44100, 16, 0, {}, 0xFFFE).Build();
    Bytes fmt(plain.begin() + 20, plain.end());
    // Adds the extension's size (22), the valid bits, the channel mask as two halves, and the
    // first two bytes of the subformat GUID: 10 bytes, which bring the body to 26.
    for (const int field : {22, 16, 3, 0, int(code)})
        PutLE16(fmt, std::uint16_t(field));
    // Both branches add 14 bytes, so the body is 40 long and the audio starts at 12 + 8 + 40 + 8 =
    // 68 either way. The tail in the else branch is the one the usual subformat GUIDs share; zeros
    // make a GUID that is not of that family.
    if (code == 0)
        fmt.resize(fmt.size() + 14, 0);
    else
        fmt.insert(fmt.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00,
                               0x38, 0x9B, 0x71});
    return WavBuilder().Chunk("fmt ", fmt).Data(audio).Build();
}

// Each test gets a fresh in-memory file system with the two layouts on top of it. Table tests call
// Decide again and again on the same m_layout, so their exact comparisons also require that
// details and chunks of an earlier row do not stay behind.
class LayoutTest : public testing::Test {
protected:
    // Decides the layout of source, with the good file when one is given.
    BOOL Decide(const Bytes& source, const Bytes* pGood = nullptr, BOOL bGoodWins = FALSE) {
        // The file goes straight into m_fs, not through the installed file system. A test that has
        // put a faulty one on top can therefore still set its files, and meets the faults on
        // reading.
        m_fs.SetFile(kSource, source);
        if (pGood) {
            m_fs.SetFile(kGood, *pGood);
            // m_good keeps its own refusal. When this returns FALSE, m_layout has not been asked,
            // and its Refusal() says nothing about this source.
            if (!m_good.DecideGood(kGood, kSource, kDest))
                return FALSE;
        }
        CFile file;
        // An EXPECT, because gtest's ASSERT macros return without a value and can't stand in a
        // function that returns BOOL.
        EXPECT_TRUE(file.Open(kSource, CFile::modeRead));
        // Without a good file the layout gets a null pointer, though kGood is still passed as its
        // name. bGoodWins matters for the rows that have both a good file and a usable header in
        // the source.
        return m_layout.Decide(file, kSource, pGood ? &m_good : nullptr, kGood, bGoodWins);
    }
    // Turns the lines into standard strings, so that whole lists can be compared with == and gtest
    // prints them readably on a mismatch.
    std::vector<std::string> Details() const {
        std::vector<std::string> lines;
        for (const CString& line : m_layout.Details())
            lines.push_back(line.str());
        return lines;
    }
    std::vector<std::string> ChunkIds() const {
        std::vector<std::string> ids;
        // The length 4 is given explicitly, so the id is taken as four raw characters with no
        // terminator needed. Trailing spaces count: the expected ids are "id3 " and "cue ", not
        // "id3" and "cue".
        for (const CSourceLayout::Chunk& chunk : m_layout.Chunks())
            ids.emplace_back(chunk.id.data(), 4);
        return ids;
    }

    // Must stay above m_scope: members are built in the order of declaration and destroyed in
    // reverse, and the scope holds on to this file system from its construction to its end.
    CMemoryFileSystem m_fs;
    CScopedFileSystem m_scope{m_fs};
    CSourceLayout m_layout;
    CSourceLayout m_good;
};

// One source and what must come of it: the audio's length, the detail lines in order, and the ids
// of the chunks listed. Empty details mean that the header's size was believed without remark.
struct EndRow {
    const char* name;
    Bytes file;
    std::uint64_t audioBytes;
    std::vector<std::string> details;
    std::vector<std::string> chunks;
};

const Bytes kAudio = AudioPattern(6000); // 1,000 frames of 24-bit stereo

// Top-level chunks as they follow the audio.
Bytes Chunks(const WavBuilder& builder) {
    // The first 12 bytes are the RIFF id, its size and the form type. What remains can be put
    // behind another file's audio with Raw.
    const Bytes file = builder.Build();
    return Bytes(file.begin() + 12, file.end());
}

// Takes its left side by value and extends that copy, so a shared piece such as list can be used
// in several rows without growing.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<EndRow> EndRows() {
    // Without a size the "data" header gives the true length; with one it gives that value, while
    // the audio written stays the same 6,000 bytes. The audio starts at 12 + 24 + 8 = 44, so it
    // ends at 6,044, the byte that the messages name.
    const auto file = [](std::optional<std::uint32_t> size, const Bytes& after = {}) {
        return WavBuilder().Fmt(2, 48000, 24).Data(kAudio, size).Raw(after).Build();
    };
    // An empty ds64 leaves the chunk out altogether. When present it takes 8 + 28 = 36 bytes
    // before "fmt ", which moves the audio from 44 to 80 and its end to 6,080.
    const auto rf64 = [](const Bytes& ds64, std::uint32_t size, const Bytes& after = {}) {
        WavBuilder builder("RF64");
        if (!ds64.empty())
            builder.Chunk("ds64", ds64);
        return builder.Fmt(2, 48000, 24).Data(kAudio, size).Raw(after).RiffSize(0xFFFFFFFF).Build();
    };
    const Bytes list = Chunks(WavBuilder().Chunk("LIST", Info("take 7")));
    // The "id3 " body is 7 bytes long and is written with its pad, so the LIST behind it is found
    // only by a walk that steps over 8 + 7 + 1 = 16 bytes.
    const Bytes two =
        Chunks(WavBuilder().Chunk("id3 ", Bytes(7, 'i'), {}, true).Chunk("LIST", Info("x")));
    // The message parts are shared by the rows, so each row shows just its numbers. The size
    // between them is the one the header gave, and the count after toEnd is the audio really
    // taken.
    const std::string mismatch = "  The header's data size (";
    const std::string toEnd = " bytes) does not match the file; reading to the end of the audio: ";
    // The line that follows when the end of the audio was set by a run of chunks reaching the end
    // of the file. It names the first chunk's byte and id, even when more chunks come after it.
    const auto chain = [](const char* at, const char* id) {
        return std::string("  The audio ends at byte ") + at +
               ", where chunks start that run to the end of the file (\"" + id +
               "\" first): they are not read as audio";
    };
    const std::string unknown =
        "  No data size to go by; reading to the end of the audio: 6,000 bytes";
    const Bytes odd = AudioPattern(999);
    // An ID3v1 tag has a fixed length of 128 bytes and no size field, so it can't be walked as a
    // chunk and has to be known by its first three letters.
    Bytes tag{'T', 'A', 'G'};
    tag.resize(128, 'x');
    // The chunk's header promises 400 bytes, but the cut leaves 92 of them after the 8 bytes of id
    // and size.
    const Bytes cutId3 = [] {
        const Bytes whole = Chunks(WavBuilder().Chunk("id3 ", AudioPattern(400, 6)));
        return Bytes(whole.begin(), whole.begin() + 100);
    }();
    // 18 bytes: the header and 10 of the 40 bytes promised. With the audio they make 6,018 bytes,
    // exactly 1,003 frames, so reading them as audio shows in the count and is not hidden by the
    // cut to whole frames.
    const Bytes unknownCut = [] {
        const Bytes whole = Chunks(WavBuilder().Chunk("abcd", AudioPattern(40, 6)));
        return Bytes(whole.begin(), whole.begin() + 18);
    }();
    // Longer than 1 MiB, so the chunk starts further from the end than the last MiB in which a
    // chunk of another kind is accepted. It must be found because of its kind.
    const Bytes bigId3 = Chunks(WavBuilder().Chunk("id3 ", AudioPattern(1500000, 7)));
    // 2 MiB before the end of unfinished audio, bytes that look like a chunk running to the
    // end: far from the end only the kinds that follow audio count.
    Bytes accidental = AudioPattern(3u << 20, 9);
    // The place is 1 MiB into 3 MiB of audio. The size written behind the id is 2,097,152 - 8 =
    // 2,097,144, low byte first, so the false chunk ends exactly where the file does and nothing
    // but its kind and its distance from the end speak against it.
    const std::size_t at = accidental.size() - (2u << 20);
    std::copy_n("abcd", 4, accidental.begin() + std::ptrdiff_t(at));
    const std::uint32_t rest = std::uint32_t(accidental.size() - at - 8);
    for (int i = 0; i < 4; ++i)
        accidental[at + 4 + i] = std::uint8_t(rest >> (8 * i));
    // An unfinished float take whose last MiB holds, 626,757 bytes before its end, four
    // printable bytes (a sample's exponent byte '<' and the next sample's low bytes) and a
    // size that runs to the end: audio, not a chunk. The same with an id spelled as chunk
    // ids are is a chunk of a kind the list does not name.
    const auto nearEnd = [](const char* id) {
        // The false chunk starts at 1,200,000 - 626,757 = 573,243 in the audio, byte 573,287 of
        // the file. That offset is odd, so a search of even offsets alone would miss it. Where it
        // counts as a chunk, the audio before it is cut to whole frames: 573,243 / 6 gives 95,540
        // frames, 573,240 bytes.
        Bytes audio = AudioPattern(1200000, 11);
        const std::size_t at = audio.size() - 626757;
        std::copy_n(id, 4, audio.begin() + std::ptrdiff_t(at));
        const std::uint32_t size = std::uint32_t(audio.size() - at - 8);
        for (int i = 0; i < 4; ++i)
            audio[at + 4 + i] = std::uint8_t(size >> (8 * i));
        return WavBuilder().Fmt(2, 48000, 24).Data(audio, 0).Build();
    };
    // Where a row reads to the end, the count is cut to whole 6-byte frames. A size of 90,000 with
    // 5 stray bytes leaves 6,005, so 6,000 are taken; a size of 3,000 with 50 bytes of junk leaves
    // 6,050, so 6,048 are. Where a size is believed, what lies after it does not change the count,
    // and complete chunks there are still listed.
    return {
        {"a finished file is believed", file({}), 6000, {}, {}},
        {"a finished file with LIST after the audio is believed",
         file({}, list),
         6000,
         {},
         {"LIST"}},
        {"size 0 reads to the end", file(0), 6000, {mismatch + "0" + toEnd + "6,000 bytes"}, {}},
        {"size 0xFFFFFFFF reads to the end",
         file(0xFFFFFFFF),
         6000,
         {mismatch + "4,294,967,295" + toEnd + "6,000 bytes"},
         {}},
        {"a stale size reads to the end",
         file(600),
         6000,
         {mismatch + "600" + toEnd + "6,000 bytes"},
         {}},
        {"a size larger than the file reads to the end, in whole frames",
         file(90000, Bytes(5, 0)),
         6000,
         {mismatch + "90,000" + toEnd + "6,000 bytes"},
         {}},
        {"size 0 with LIST after the audio stops at the LIST",
         file(0, list),
         6000,
         {mismatch + "0" + toEnd + "6,000 bytes", chain("6,044", "LIST")},
         {"LIST"}},
        {"a stale size with two chunks after the audio stops at the first",
         file(1200, two),
         6000,
         {mismatch + "1,200" + toEnd + "6,000 bytes", chain("6,044", "id3 ")},
         {"id3 ", "LIST"}},
        {"a LIST cut short by the end is not read as audio, nor carried",
         file(0, Bytes(list.begin(), list.end() - 2)),
         6000,
         {mismatch + "0" + toEnd + "6,000 bytes",
          "  The audio ends at byte 6,044, where a \"LIST\" chunk starts that the end of the "
          "file cuts short: it is not read as audio"},
         {}},
        {"an unknown chunk cut short alone may be audio: read as audio",
         file(0, Bytes(unknownCut.begin(), unknownCut.end())),
         6018,
         {mismatch + "0" + toEnd + "6,018 bytes"},
         {}},
        // What closes the chunks after the audio: the size is believed, nothing of it is audio.
        {"a LIST and an ID3v1 tag after the audio: believed",
         file({}, list + tag),
         6000,
         {},
         {"LIST"}},
        {"two bytes of slack after the audio: believed", file({}, Bytes{0, 0}), 6000, {}, {}},
        {"a LIST and two bytes of slack: believed",
         file({}, list + Bytes{0, 7}),
         6000,
         {},
         {"LIST"}},
        {"a LIST and a closing chunk cut short: believed",
         file({}, list + cutId3),
         6000,
         {},
         {"LIST"}},
        {"a LIST cut short alone: believed",
         file({}, Bytes(list.begin(), list.end() - 2)),
         6000,
         {},
         {}},
        {"a LIST and junk behind it: believed",
         file({}, list + AudioPattern(300, 4)),
         6000,
         {},
         {"LIST"}},
        {"a chunk of another kind and junk behind it: believed",
         file({}, Chunks(WavBuilder().Chunk("abcd", Bytes(6, 'a'))) + AudioPattern(300, 4)),
         6000,
         {},
         {"abcd"}},
        {"a stale size with junk where it ends is not believed",
         file(3000, AudioPattern(50, 8)),
         6048,
         {mismatch + "3,000" + toEnd + "6,048 bytes"},
         {}},
        {"size 0 with a LIST and an ID3v1 tag stops at the LIST",
         file(0, list + tag),
         6000,
         {mismatch + "0" + toEnd + "6,000 bytes", chain("6,044", "LIST")},
         {"LIST"}},
        {"size 0 with an ID3v1 tag alone stops at the tag",
         file(0, tag),
         6000,
         {mismatch + "0" + toEnd + "6,000 bytes",
          "  The audio ends at byte 6,044, where an ID3v1 tag starts: it is not read as audio"},
         {}},
        {"size 0 with audio that looks like a chunk 2 MiB before the end reads it as audio",
         WavBuilder().Fmt(2, 48000, 24).Data(accidental, 0).Build(),
         accidental.size() / 6 * 6,
         {mismatch + "0" + toEnd + "3,145,728 bytes"},
         {}},
        {"size 0 with float audio that looks like a chunk in the last MiB reads it as audio",
         nearEnd("<@m\""),
         1200000,
         {mismatch + "0" + toEnd + "1,200,000 bytes"},
         {}},
        {"size 0 with a chunk of another kind in the last MiB stops at it",
         nearEnd("abcd"),
         573240,
         {mismatch + "0" + toEnd + "573,240 bytes", chain("573,287", "abcd")},
         {"abcd"}},
        {"size 0 with a 1.5 MB id3 chunk stops at it",
         file(0, bigId3),
         6000,
         {mismatch + "0" + toEnd + "6,000 bytes", chain("6,044", "id3 ")},
         {"id3 "}},
        {"an odd size with its pad and a LIST after it is believed",
         WavBuilder().Fmt(1, 8000, 8).Data(odd, {}, true).Raw(list).Build(),
         999,
         {},
         {"LIST"}},
        {"RF64 sizes come from ds64", rf64(Ds64Body(6036, 6000, 1000), 0xFFFFFFFF), 6000, {}, {}},
        {"RF64 with a stale ds64 size reads to the LIST",
         rf64(Ds64Body(0, 60, 10), 0xFFFFFFFF, list),
         6000,
         {mismatch + "60" + toEnd + "6,000 bytes", chain("6,080", "LIST")},
         {"LIST"}},
        {"RF64 without ds64 gives no size", rf64({}, 0xFFFFFFFF), 6000, {unknown}, {}},
        {"a ds64 size past any file's length is no size",
         rf64(Ds64Body(0, ~std::uint64_t(7), 1000), 0xFFFFFFFF),
         6000,
         {unknown},
         {}},
    };
}

TEST_F(LayoutTest, EndRules) {
    for (const EndRow& row : EndRows()) {
        SCOPED_TRACE(row.name);
        // An ASSERT, because the checks below mean nothing for a refused source. It ends the whole
        // test, so the rows after a refused one do not run; the refusal's text is printed to show
        // why.
        ASSERT_TRUE(Decide(row.file)) << m_layout.Refusal().str();
        const Bytes dataId{'d', 'a', 't', 'a'};
        // The expected offset comes from the bytes themselves, so it fits rows with and without a
        // ds64 chunk. It takes the first "data" in the file, so a row must not hold these four
        // letters before the real chunk; the 8 added skips the id and the size.
        const auto data =
            std::search(row.file.begin(), row.file.end(), dataId.begin(), dataId.end());
        EXPECT_EQ(m_layout.AudioOffset(), std::uint64_t(data - row.file.begin()) + 8);
        EXPECT_EQ(m_layout.AudioBytes(), row.audioBytes);
        // The whole list is compared, so an extra line fails a row as surely as a missing one.
        EXPECT_EQ(Details(), row.details);
        EXPECT_EQ(ChunkIds(), row.chunks);
    }
}

// An unfinished take on a card whose end no longer reads: the search for chunks after the
// audio gives up after a few failed pieces instead of pressing every sector of the end,
// which the audio read meets (and retries) anyway.
TEST_F(LayoutTest, ADyingEndIsNotPressedByTheSearch) {
    // The size of 0 can't be believed, so Decide has to look for chunks from the end, which is the
    // part that fails here.
    const Bytes take = WavBuilder().Fmt(2, 48000, 24).Data(AudioPattern(3u << 20, 3), 0).Build();
    m_fs.SetFile(kSource, take);
    CFaultyFileSystem faulty(&m_fs);
    // The rule starts at 1 MiB, so the header still reads and the source is not refused, while
    // about 2 MiB of the 3 MiB of audio fail.
    faulty.AddRule(CFaultyFileSystem::Rule::ReadsFrom(1 << 20, EIO));
    // Installed over the fixture's own scope until the test ends. The file must be opened after
    // this line, or it would not go through the faulty file system.
    CScopedFileSystem installed(faulty);
    CFile file;
    ASSERT_TRUE(file.Open(kSource, CFile::modeRead));
    // The failed reads of the search must not turn into a refusal: where the audio is and its
    // format are known from the header.
    ASSERT_TRUE(m_layout.Decide(file, kSource));
    // The unreadable part still counts as audio. 3,145,728 bytes are exactly 524,288 frames, so
    // nothing is lost to rounding either.
    EXPECT_EQ(m_layout.AudioBytes(), (take.size() - 44) / 6 * 6);
    // 16 pieces of 64 KiB, each read once whole and once in 16 sectors, and the header.
    EXPECT_LE(faulty.Calls(CFaultyFileSystem::Op::Read), 16u * 17 + 16);
}

// A spot that does not read where the header says the audio ends bears out a finished
// take's size, which ends near the end of the file; an unfinished header's 0 or a stale
// size in the middle of the audio it does not, or a bad sector would cut the take there.
TEST_F(LayoutTest, ABadSpotWhereTheAudioEndsBearsOutOnlyASizeNearTheEnd) {
    const Bytes list = Chunks(WavBuilder().Chunk("LIST", Info("take 7")));
    // Long on purpose: a stale size of 600,000 ends over 2.5 million bytes before the file does.
    // In the 6,000 bytes of kAudio no place would be far from the end.
    const Bytes longAudio = AudioPattern(3u << 20, 5);
    // badFrom is the file offset where the unreadable spot starts, and believed says whether the
    // header's size must stand. In the first two rows the audio is 6,000 bytes either way, so the
    // detail lines are what tells a believed size from a search that came to the same result.
    const struct {
        const char* name;
        Bytes file;
        std::uint64_t badFrom;
        std::uint64_t audioBytes;
        bool believed;
    } rows[] = {
        {"a finished take, the bad spot over its LIST",
         WavBuilder().Fmt(2, 48000, 24).Data(kAudio).Raw(list).Build(), 44 + 6000, 6000, true},
        {"size 0, the bad spot at the start of the audio",
         WavBuilder().Fmt(2, 48000, 24).Data(kAudio, 0).Raw(list).Build(), 44, 6000, false},
        {"a stale size, the bad spot where it ends",
         WavBuilder().Fmt(2, 48000, 24).Data(longAudio, 600000).Build(), 44 + 600000,
         longAudio.size(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_fs.SetFile(kSource, row.file);
        // Made anew for each row, so a rule of the row before can't apply to the next file.
        CFaultyFileSystem faulty(&m_fs);
        // 16 bytes cover the id and size that a chunk would have at that place, so Decide can't
        // check what stands there.
        faulty.AddRule(CFaultyFileSystem::Rule::BadRange(std::int64_t(row.badFrom),
                                                         std::int64_t(row.badFrom) + 16, EIO));
        CScopedFileSystem installed(faulty);
        CFile file;
        ASSERT_TRUE(file.Open(kSource, CFile::modeRead));
        ASSERT_TRUE(m_layout.Decide(file, kSource));
        EXPECT_EQ(m_layout.AudioBytes(), row.audioBytes);
        // A believed size leaves no detail line, while a size set aside does. The comparison
        // therefore checks both ways: no line in the first row, at least one in the others.
        EXPECT_EQ(m_layout.Details().empty(), row.believed);
    }
}

TEST_F(LayoutTest, FormatFieldsAndChunksBeforeTheAudio) {
    // The unpadded "iXML" puts the "data" header at 12 + 610 + 14 + 46 + 8 + 9 = 699, an odd
    // offset. A walk that skipped a pad after each odd chunk would look at 700 and miss it, while
    // "odd!" does have its pad, so neither rule alone gets through this file.
    const Bytes file = WavBuilder()
                           .Chunk("bext", Bytes(602, 'b'))
                           .Chunk("odd!", Bytes(5, 'o'), {}, true)
                           .Fmt(2, 44100, 16, 22)
                           .Chunk("iXML", Bytes(9, 'x')) // odd, its pad left out
                           .Data(kAudio)
                           .Build();
    ASSERT_TRUE(Decide(file));
    // The chunk is kept whole, with its id and size. It starts after "bext" (8 + 602 = 610 bytes)
    // and "odd!" (8 + 5 + 1 = 14), and is 46 bytes long: 8 of header, 16 of format and 22 extra,
    // which must not be dropped.
    EXPECT_EQ(m_layout.FormatChunk(),
              Bytes(file.begin() + 12 + 610 + 14, file.begin() + 12 + 610 + 14 + 46));
    EXPECT_EQ(m_layout.Channels(), 2);
    EXPECT_EQ(m_layout.SampleRate(), 44100u);
    EXPECT_EQ(m_layout.BlockAlign(), 4);
    EXPECT_EQ(m_layout.BitsPerSample(), 16);
    // The list keeps the file's order and leaves out "fmt " and "data", which the layout reports
    // through its other members.
    EXPECT_EQ(ChunkIds(), (std::vector<std::string>{"bext", "odd!", "iXML"}));
    EXPECT_EQ(m_layout.AudioBytes(), 6000u);
    EXPECT_EQ(Details(), std::vector<std::string>{});
}

TEST_F(LayoutTest, SourcesWithoutAUsableHeaderAreRefusedWithAHint) {
    // Starts with a space because it is joined straight to the end of each refusal below.
    const std::string hint =
        " A good file from the same recorder, given with --like, can tell where its audio is.";
    // An ADPCM take of 256-byte blocks, its "fmt " body cut to nBody bytes, a field set.
    const auto adpcm = [](std::uint16_t tag, std::size_t nBody, std::size_t field = 0,
                          std::uint16_t value = 0) {
        // The file holds nothing but the header and "fmt ", so everything from byte 20 on is the
        // body. The min below lets a row ask for 100 bytes to get the body uncut.
        const Bytes whole = WavBuilder().AdpcmFmt(tag, 1, 8000, 256).Build();
        Bytes body(whole.begin() + 20,
                   whole.begin() + 20 + std::min<std::size_t>(nBody, whole.size() - 20));
        // Set after the cut, low byte first, so field + 1 must lie inside what is left. 300 at
        // offset 18 becomes 0x2C, 0x01, the last two bytes of a 20-byte body.
        if (field != 0)
            body[field] = std::uint8_t(value), body[field + 1] = std::uint8_t(value >> 8);
        return WavBuilder().Chunk("fmt ", body).Data(kAudio).Build();
    };
    // The rows mostly break one thing each, so that the refusal names it. Two need some
    // arithmetic: a mono IMA block of 256 bytes holds (256 - 4) * 2 + 1 = 505 samples, not 300,
    // and an ADPCM block (256 - 7) * 2 + 2 = 500, not 400. Three channels of 4 bits need 12 bits,
    // so a frame of 1 byte is too short.
    const struct {
        const char* name;
        Bytes file;
        std::string refusal;
    } rows[] = {
        {"a zeroed first cluster", Bytes(8192, 0),
         "File /in/src.wav does not start with a RIFF header, so the format of its audio is "
         "unknown."},
        {"no fmt before audio whose size is 0", WavBuilder().Data(kAudio, 0).Fmt().Build(),
         "File /in/src.wav has no \"fmt \" chunk, so the format of its audio is unknown."},
        {"a short fmt", WavBuilder().Chunk("fmt ", Bytes(14, 1)).Data(kAudio).Build(),
         "The \"fmt \" chunk of file /in/src.wav holds 14 bytes, too few to describe its audio."},
        {"block align 0", WavBuilder().Fmt(2, 44100, 16, 0, 0).Data(kAudio).Build(),
         "File /in/src.wav gives 0 bytes per sample frame, so its audio can't be cut into frames."},
        {"no data", WavBuilder().Fmt().Build(), "File /in/src.wav has no \"data\" chunk."},
        {"0 channels", WavBuilder().Fmt(0, 44100, 16, 0, 4).Data(kAudio).Build(),
         "File /in/src.wav gives 0 channels, so its format is unknown."},
        {"0 bits per sample", WavBuilder().Fmt(2, 44100, 0, 0, 4).Data(kAudio).Build(),
         "File /in/src.wav gives 0 bits per sample, so its format is unknown."},
        // Headers that no audio reader opens.
        {"a rate of 0", WavBuilder().Fmt(2, 0, 16).Data(kAudio).Build(),
         "File /in/src.wav gives a sample rate of 0 Hz, so its format is unknown."},
        {"a rate of 2^31", WavBuilder().Fmt(2, 0x80000000u, 16).Data(kAudio).Build(),
         "File /in/src.wav gives a sample rate of 2,147,483,648 Hz, so its format is unknown."},
        {"32,768 channels", WavBuilder().Fmt(32768, 44100, 8, 0, 32768).Data(kAudio).Build(),
         "File /in/src.wav gives 32,768 channels, more than 1,024, so its format is unknown."},
        {"a block align short of a sample each",
         WavBuilder().Fmt(2, 44100, 24, 0, 4).Data(kAudio).Build(),
         "File /in/src.wav gives 4 bytes per sample frame, too few for a 24-bit sample of each "
         "of its 2 channels, so its format is unknown."},
        {"a 4-bit ADPCM block short of a sample each",
         WavBuilder().Fmt(3, 44100, 4, 2, 1, 0x11).Data(kAudio).Build(),
         "File /in/src.wav gives 1 bytes per sample frame, too few for a 4-bit sample of each of "
         "its 3 channels, so its format is unknown."},
        {"16-bit A-law", WavBuilder().Fmt(1, 8000, 16, 0, {}, 6).Data(kAudio).Build(),
         "File /in/src.wav gives A-law (format tag 0x0006) of 16 bits per sample, where its "
         "samples are 8 bits, so its format is unknown."},
        {"4-bit mu-law", WavBuilder().Fmt(2, 8000, 4, 0, 2, 7).Data(kAudio).Build(),
         "File /in/src.wav gives mu-law (format tag 0x0007) of 4 bits per sample, where its "
         "samples are 8 bits, so its format is unknown."},
        {"IMA ADPCM without its samples per block", adpcm(0x11, 16),
         "File /in/src.wav gives IMA ADPCM (format tag 0x0011) without the samples per block "
         "its \"fmt \" chunk must give, so its format is unknown."},
        {"IMA ADPCM whose cbSize says more than its fmt holds", adpcm(0x11, 20, 16, 6),
         "File /in/src.wav gives IMA ADPCM (format tag 0x0011) without the samples per block "
         "its \"fmt \" chunk must give, so its format is unknown."},
        {"ADPCM without its coefficients", adpcm(2, 20),
         "File /in/src.wav gives ADPCM (format tag 0x0002) without the samples per block and "
         "coefficients its \"fmt \" chunk must give, so its format is unknown."},
        {"ADPCM of 2 coefficients", adpcm(2, 100, 20, 2),
         "File /in/src.wav gives ADPCM (format tag 0x0002) without the samples per block and "
         "coefficients its \"fmt \" chunk must give, so its format is unknown."},
        {"8-bit IMA ADPCM", adpcm(0x11, 20, 14, 8),
         "File /in/src.wav gives IMA ADPCM (format tag 0x0011) of 8 bits per sample, where its "
         "samples are 4 bits, so its format is unknown."},
        {"IMA ADPCM of 300 samples in a 256-byte block", adpcm(0x11, 20, 18, 300),
         "File /in/src.wav gives IMA ADPCM (format tag 0x0011) of 300 samples per block in "
         "blocks of 256 bytes, which do not agree, so its format is unknown."},
        {"ADPCM of 400 samples in a 256-byte block", adpcm(2, 100, 18, 400),
         "File /in/src.wav gives ADPCM (format tag 0x0002) of 400 samples per block in blocks "
         "of 256 bytes, which do not agree, so its format is unknown."},
        {"format tag 0x0201", WavBuilder().Fmt(2, 44100, 16, 0, {}, 0x201).Data(kAudio).Build(),
         "File /in/src.wav gives format tag 0x0201, a format that audio readers do not know, so "
         "its format is unknown."},
        {"an extensible format of a subformat of another kind",
         WavBuilder().Fmt(2, 44100, 16, 24, {}, 0xFFFE).Data(kAudio).Build(),
         "File /in/src.wav gives format tag 0xFFFE of subformat "
         "EBEAE9E8-EDEC-EFEE-E0E1-E2E3E4E5E6E7, a format that audio readers do not know, so its "
         "format is unknown."},
        {"an extensible format of an unknown subformat", Extensible(0x0201),
         "File /in/src.wav gives format tag 0xFFFE of subformat 0x0201, a format that audio "
         "readers do not know, so its format is unknown."},
        {"an extensible format without its subformat",
         WavBuilder().Fmt(2, 44100, 16, 0, {}, 0xFFFE).Data(kAudio).Build(),
         "File /in/src.wav gives format tag 0xFFFE without the subformat its \"fmt \" chunk must "
         "give, so its format is unknown."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An EXPECT, so one wrong row does not hide the others, and the text compared next shows
        // what Decide said instead.
        EXPECT_FALSE(Decide(row.file));
        EXPECT_EQ(m_layout.Refusal().str(), row.refusal + hint);
    }
}

// The formats readers open are taken as the header gives them, those of no known silence too.
TEST_F(LayoutTest, FormatsReadersOpenAreTaken) {
    // Gives the bare "fmt " body, without its id and size, which Chunk writes again below. It
    // works for a builder that holds the format and no other chunk.
    const auto body = [](const WavBuilder& fmt) {
        const Bytes file = fmt.Build();
        return Bytes(file.begin() + 20, file.end());
    };
    // 16 valid bits, front left and right, the PCM subformat.
    Bytes extensible = body(WavBuilder().Fmt(2, 44100, 16, 0, {}, 0xFFFE));
    // The same five fields as in Extensible, with subformat 1. With the 14 bytes of the GUID's
    // tail the body is 16 + 10 + 14 = 40 bytes long.
    for (const std::uint16_t field : {22, 16, 3, 0, 1})
        PutLE16(extensible, field);
    extensible.insert(extensible.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                         0x00, 0x38, 0x9B, 0x71});
    // 1,024 channels and 2^31 - 1 Hz are the last values taken: the refusals above start at more
    // than 1,024 channels and show 2^31 Hz refused. Moving either limit means changing both tests.
    const struct {
        const char* name;
        Bytes fmt;
    } rows[] = {
        {"ADPCM", body(WavBuilder().AdpcmFmt(2, 2, 22050, 512))},
        {"IMA ADPCM", body(WavBuilder().AdpcmFmt(0x11, 1, 8000, 256))},
        {"IMA ADPCM stereo", body(WavBuilder().AdpcmFmt(0x11, 2, 8000, 512))},
        {"float", body(WavBuilder().Fmt(2, 48000, 32, 0, {}, 3))},
        {"A-law", body(WavBuilder().Fmt(1, 8000, 8, 0, {}, 6))},
        {"mu-law", body(WavBuilder().Fmt(1, 8000, 8, 0, {}, 7))},
        {"1,024 channels", body(WavBuilder().Fmt(1024, 48000, 8))},
        {"2^31 - 1 Hz", body(WavBuilder().Fmt(1, 0x7FFFFFFF, 16))},
        {"extensible PCM", extensible},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // 6,144 bytes are a whole number of frames in each row, such as 12 blocks of 512, 24 of
        // 256 or 6 frames of 1,024 channels, so no row ends in a broken block.
        EXPECT_TRUE(Decide(WavBuilder().Chunk("fmt ", row.fmt).Data(AudioPattern(6144)).Build()))
            << m_layout.Refusal().str();
    }
}

// A good file of a known format gives one to a source whose format no reader knows.
TEST_F(LayoutTest, LikeGivesAKnownFormatToAForeignOne) {
    // The two files differ in the format tag alone, so the good file's format can be seen to win
    // by FormatTag(), while byte 44 fits both files.
    const Bytes good = WavBuilder().Fmt(2, 48000, 24).Data(AudioPattern(60)).Build();
    const Bytes source = WavBuilder().Fmt(2, 48000, 24, 0, {}, 0x24).Data(kAudio).Build();
    ASSERT_TRUE(Decide(source, &good));
    EXPECT_EQ(m_layout.FormatTag(), 1);
    EXPECT_EQ(Details().front(), "  The source's header gives format tag 0x0024, a format that "
                                 "audio readers do not know: format from /in/good.wav; the audio "
                                 "starts at byte 44, where the source's \"data\" chunk puts it");
    // The audio starts where the source's own chunks lead, not at the good file's offset:
    // nothing of its longer "fmt " is read as audio. Its data size is set aside with it.
    const Bytes audio = AudioPattern(6000, 4);
    // Here the offsets differ: 44 in the good file, 68 in the source. Taking the good file's would
    // put the last 24 bytes of the source's header, the "data" id and size among them, at the
    // front of the audio.
    ASSERT_TRUE(Decide(Extensible(0, audio), &good));
    EXPECT_EQ(m_layout.AudioOffset(), 68u);
    // The count is in the good file's frames of 6 bytes: 6,000 bytes are 1,000 of them. It matches
    // the size that was set aside, but it was reached by reading to the end, as the second detail
    // line says.
    EXPECT_EQ(m_layout.AudioBytes(), audio.size());
    EXPECT_EQ(Details(),
              (std::vector<std::string>{
                  "  The source's header gives format tag 0xFFFE of subformat "
                  "00000000-0000-0000-0000-000000000000, a format that audio readers do not "
                  "know: format from /in/good.wav; the audio starts at byte 68, where the "
                  "source's \"data\" chunk puts it",
                  "  The header is set aside, its data size (6,000 bytes) too; reading to the end "
                  "of the audio: 6,000 bytes"}));
}

// The good file fills only a header that is lost or doesn't read; a usable header of the
// source's own wins unless the good file is made to win, and the details say which was used.
TEST_F(LayoutTest, LikeFillsOnlyAHeaderThatIsLost) {
    // The audio of this file starts at 12 + 24 + 610 + 8 = 654, the offset that the rows taking
    // its header expect. Its own 60 bytes of audio play no part in the lengths expected.
    const Bytes good =
        WavBuilder().Fmt(2, 48000, 24).Chunk("bext", Bytes(602, 0)).Data(AudioPattern(60)).Build();
    const Bytes goodFmt(good.begin() + 12, good.begin() + 36);
    // Built like the good file, so the borrowed offset of 654 is right for it. The wipe of 600
    // bytes ends inside the "bext" body and leaves the "data" header at byte 646 in place, yet the
    // row expects no size to go by.
    Bytes zeroed =
        WavBuilder().Fmt(2, 48000, 24).Chunk("bext", Bytes(602, 0)).Data(kAudio, 0).Build();
    std::fill(zeroed.begin(), zeroed.begin() + 600, 0);
    const Bytes same = WavBuilder()
                           .Fmt(2, 48000, 24)
                           .Chunk("bext", Bytes(602, 0))
                           .Data(kAudio)
                           .Chunk("LIST", Info("take 7"))
                           .Build();
    // A complete file of 6,044 bytes in another format, with its audio at 44. When the good file
    // is forced on it, reading starts at 654: 5,390 bytes are left, and whole frames of 6 make 898
    // * 6 = 5,388.
    const Bytes other = WavBuilder().Fmt(1, 8000, 8).Data(kAudio).Build();
    const Bytes otherFmt(other.begin() + 12, other.begin() + 36);
    // The source's values come first and the good file's second, and both rows that use this text
    // expect that order, whichever header wins.
    const std::string differ = "(the source: 8,000 Hz, 1 track, 8 bits, audio at byte 44; "
                               "/in/good.wav: 48,000 Hz, 2 tracks, 24 bits, audio at byte 654)";
    const std::string fromGood = "format and audio offset from /in/good.wav";
    const std::string noSize =
        "  No data size to go by; reading to the end of the audio: 6,000 bytes";
    // The expected fmt is the whole chunk with its id and size, taken from the file whose header
    // must be used. Details and chunks are compared in full, so a row also fails if a chunk from
    // before the audio is carried along with a header that was not used.
    const struct {
        const char* name;
        Bytes source;
        BOOL bGoodWins;
        std::int64_t badTo; // the source's bytes [0, badTo) don't read
        Bytes fmt;
        std::uint64_t offset;
        std::uint64_t audioBytes;
        std::vector<std::string> details;
        std::vector<std::string> chunks;
    } rows[] = {
        {"a zeroed header takes the good file's",
         zeroed,
         FALSE,
         0,
         goodFmt,
         654,
         6000,
         {"  The source has no usable header: " + fromGood, noSize},
         {}},
        {"a header that doesn't read takes the good file's",
         same,
         FALSE,
         512,
         goodFmt,
         654,
         6000,
         {"  The source's header could not be read (File Error number: 10): " + fromGood, noSize,
          "  The audio ends at byte 6,654, where chunks start that run to the end of the file "
          "(\"LIST\" first): they are not read as audio"},
         {"LIST"}},
        {"a usable header of another format keeps its own",
         other,
         FALSE,
         0,
         otherFmt,
         44,
         6000,
         {"  The source's own header is used, not that of /in/good.wav, which differs " + differ +
          "; --force-like would take /in/good.wav's"},
         {}},
        {"a usable header like the good file's keeps its own",
         same,
         FALSE,
         0,
         goodFmt,
         654,
         6000,
         {"  The source's own header is used; it agrees with /in/good.wav"},
         {"bext", "LIST"}},
        {"made to win, the good file's wins over a usable header",
         other,
         TRUE,
         0,
         goodFmt,
         654,
         (other.size() - 654) / 6 * 6,
         {"  --force-like: " + fromGood + ", over the source's own usable header " + differ,
          "  The header is set aside, its data size (6,000 bytes) too; reading to the end of "
          "the audio: 5,388 bytes"},
         {}},
    };
    // Installed once for all the rows. Decide writes each file to m_fs underneath and opens it
    // through this one, so the rule of the current row applies to reading the source.
    CFaultyFileSystem faulty(&m_fs);
    CScopedFileSystem scope(faulty);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rules stay until cleared: without this, the row that follows the unreadable header would
        // meet the same fault and take the good file's header too.
        faulty.ClearRules();
        // The rule names kSource, so the good file still reads. A rule for both paths would make
        // DecideGood fail before the source is looked at.
        if (row.badTo)
            faulty.AddRule(CFaultyFileSystem::Rule::BadRange(0, row.badTo, EIO, kSource));
        ASSERT_TRUE(Decide(row.source, &good, row.bGoodWins)) << m_layout.Refusal().str();
        EXPECT_EQ(m_layout.FormatChunk(), row.fmt);
        EXPECT_EQ(m_layout.AudioOffset(), row.offset);
        EXPECT_EQ(m_layout.AudioBytes(), row.audioBytes);
        EXPECT_EQ(Details(), row.details);
        EXPECT_EQ(ChunkIds(), row.chunks) << "nothing of a lost header is carried";
        // The cause stays readable after Decide has succeeded with the good file's header, and it
        // is 0 where the header did read. That makes it the way to tell a header that failed to
        // read from one that was merely zeroed.
        EXPECT_EQ(m_layout.HeaderReadCause(), row.badTo ? 10 : 0);
    }
}

// Without a good file a header that doesn't read is refused, naming the failed read.
TEST_F(LayoutTest, AHeaderThatDoesntReadIsRefusedWithAHint) {
    CFaultyFileSystem faulty(&m_fs);
    CScopedFileSystem scope(faulty);
    // The bad range covers the header and part of the audio of this 6,044-byte file. The refusal
    // must name the read error and not say that the file has no RIFF header, which would be a
    // claim about bytes nobody saw.
    faulty.AddRule(CFaultyFileSystem::Rule::BadRange(0, 4096, EIO, kSource));
    EXPECT_FALSE(Decide(WavBuilder().Fmt().Data(kAudio).Build()));
    EXPECT_EQ(m_layout.Refusal().str(),
              "The header of file /in/src.wav could not be read (File Error number: 10), so the "
              "format of its audio is unknown. A good file from the same recorder, given with "
              "--like, can tell where its audio is.");
    EXPECT_EQ(m_layout.HeaderReadCause(), 10);
}

// Calls DecideGood directly and never Decide, because the good file has to be refused before any
// source is matched with it. The source is put in place first, for the row that names it as its
// own good file.
TEST_F(LayoutTest, LikeRefusesAFileThatCantServe) {
    const Bytes source = WavBuilder().Fmt().Data(kAudio).Build();
    m_fs.SetFile(kSource, source);
    // No good bytes means that nothing is written for the row: the first path then does not exist,
    // and the second is the source already there. The source and the file at kDest both hold a
    // usable WAV, so these two are refused for their path alone and not for their contents.
    const struct {
        const char* name;
        std::optional<Bytes> good;
        const char* path;
        std::string refusal;
    } rows[] = {
        {"missing", {}, "/in/none.wav", "File /in/none.wav, given with --like, can't be found."},
        {"the source",
         {},
         kSource,
         "File /in/src.wav, given with --like, is the source itself. Name a good file from the "
         "same recorder."},
        {"the destination", source, kDest,
         "File /out/new.wav, given with --like, is the destination, which the run replaces. Name "
         "another file."},
        {"no fmt", WavBuilder().Data(kAudio).Build(), kGood,
         "File /in/good.wav, given with --like, has no usable \"fmt \" chunk, so it can't tell the "
         "format of the audio."},
        {"not a WAV file", Bytes(100, 'x'), kGood,
         "File /in/good.wav, given with --like, has no usable \"fmt \" chunk, so it can't tell the "
         "format of the audio."},
        {"no data", WavBuilder().Fmt().Build(), kGood,
         "File /in/good.wav, given with --like, has no \"data\" chunk, so it can't tell where the "
         "audio starts."},
        {"0 channels", WavBuilder().Fmt(0, 44100, 16, 0, 4).Data(kAudio).Build(), kGood,
         "File /in/good.wav, given with --like, has no usable \"fmt \" chunk, so it can't tell the "
         "format of the audio."},
        {"a format no reader knows",
         WavBuilder().Fmt(2, 44100, 16, 0, {}, 0x24).Data(kAudio).Build(), kGood,
         "File /in/good.wav, given with --like, gives format tag 0x0024, a format that audio "
         "readers do not know, so it can't tell the format of the audio."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.good)
            m_fs.SetFile(row.path, *row.good);
        EXPECT_FALSE(m_good.DecideGood(row.path, kSource, kDest));
        EXPECT_EQ(m_good.Refusal().str(), row.refusal);
        // Takes away what the row wrote, so that the next one starts with the source alone. The
        // rows without bytes are skipped, which also keeps the source from being deleted.
        if (row.good)
            m_fs.Unlink(row.path);
    }
}

// A front end without the option names the file its own way, in every refusal and line.
TEST_F(LayoutTest, TheFormatFileIsNamedAsTheFrontEndNamesIt) {
    m_fs.SetFile(kSource, WavBuilder().Fmt().Data(kAudio).Build());
    // Called before DecideGood, since the refusal is worded while the file is being decided. The
    // second phrase takes the place of "given with --like" in the text checked here.
    m_good.NameTheFormatFile("The format file", "chosen as the format file");
    EXPECT_FALSE(m_good.DecideGood("/in/none.wav", kSource, kDest));
    EXPECT_EQ(m_good.Refusal().str(),
              "File /in/none.wav, chosen as the format file, can't be found.");
}

// A cue point is 24 bytes: id, position, the id of the chunk it points into, two starts left at 0,
// and the sample offset. The frame is written twice, as position and as sample offset, so code
// that moves a point has to keep the two alike.
Bytes CuePoint(std::uint32_t id, std::uint32_t frame) {
    Bytes p;
    PutLE32(p, id);
    PutLE32(p, frame);
    p.insert(p.end(), {'d', 'a', 't', 'a'});
    PutLE32(p, 0);
    PutLE32(p, 0);
    PutLE32(p, frame);
    return p;
}

// The size counts the cue point's id, the text and its closing zero, but not the pad. "last" gives
// 4 + 4 + 1 = 9, so a pad byte follows; "intro" gives 10 and needs none.
Bytes Label(std::uint32_t id, const std::string& text) {
    Bytes body;
    PutLE32(body, id);
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
    Bytes chunk{'l', 'a', 'b', 'l'};
    PutLE32(chunk, std::uint32_t(body.size()));
    chunk.insert(chunk.end(), body.begin(), body.end());
    if (body.size() & 1)
        chunk.push_back(0);
    return chunk;
}

TEST_F(LayoutTest, MetadataIsCarriedInsideTheRescueOnly) {
    // 602 bytes is the fixed part of "bext"; the coding history follows it as free text. The four
    // zeros added at the end are filler that the carried chunk must drop, so that the rescue's
    // line comes right after the history.
    Bytes bext(602, 0);
    bext[0] = 'd';
    const std::string history = "A=PCM,F=48000,W=24,M=stereo,T=take\r\n";
    bext.insert(bext.end(), history.begin(), history.end());
    bext.insert(bext.end(), 4, 0);
    // The three points stand around the end of a 1,000-frame rescue, whose frames are 0 to 999: 10
    // is well inside, 999 is the last frame, and 1,000 is the first one past it. The labels below
    // carry the same ids, and a label has to go when its point does.
    Bytes cue;
    PutLE32(cue, 3);
    for (const Bytes& p : {CuePoint(4, 10), CuePoint(9, 999), CuePoint(5, 1000)})
        cue.insert(cue.end(), p.begin(), p.end());
    Bytes adtl{'a', 'd', 't', 'l'};
    for (const Bytes& l : {Label(4, "intro"), Label(9, "last"), Label(5, "past the end")})
        adtl.insert(adtl.end(), l.begin(), l.end());
    // The size of 0 makes the chunks after the audio depend on the search from the end, so the
    // test also covers carrying chunks that were found that way.
    const Bytes source = WavBuilder()
                             .Fmt(2, 48000, 24)
                             .Chunk("bext", bext)
                             .Chunk("iXML", Bytes(7, 'x'), {}, true)
                             .Data(kAudio, 0)
                             .Chunk("LIST", Info("take 7"))
                             .Chunk("cue ", cue)
                             .Chunk("LIST", adtl)
                             .Chunk("JUNK", Bytes(4, 0))
                             .Build();
    ASSERT_TRUE(Decide(source));
    // The layout lists the chunks as they stand, "JUNK" and both LISTs included. Choosing what to
    // carry is the work of CCarriedChunks, which drops "JUNK" further down.
    EXPECT_EQ(ChunkIds(),
              (std::vector<std::string>{"bext", "iXML", "LIST", "cue ", "LIST", "JUNK"}));
    // The file is opened again because the one inside the fixture's Decide was local and is gone,
    // while Collect needs to read the bodies of the chunks that the layout only lists.
    CFile file;
    ASSERT_TRUE(file.Open(kSource, CFile::modeRead));
    CCarriedChunks carried;
    carried.Collect(file, m_layout);
    // Counts the point at frame 1,000 and not the one at 999, so a point exactly at the rescue's
    // length is already past it.
    EXPECT_EQ(carried.CuePointsPast(1000), 1u);

    // The carried bytes are bare chunks without a RIFF header, so the walk starts at 0; for a
    // whole header, further down, it starts at 12.
    const auto before = TopChunks(carried.BeforeAudio(), 0);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].first, "bext");
    EXPECT_EQ(before[0].second.size(), 602 + history.size() + 128) << "room for the rescue's line";
    EXPECT_EQ(before[1], (std::pair<std::string, Bytes>{"iXML", Bytes(7, 'x')}));
    // Of 1,000 frames 20 are lost, hence "980 of 1000" in the text. The line is always compared
    // with its full 128 bytes, the room kept in "bext", so it can be written over that room
    // without moving anything behind it.
    const Bytes line = carried.RescueLine(1000, 20);
    const std::string text = "T=Rescued by Quorvane " QUORVANE_VERSION
                             ": 980 of 1000 frames, 20 frames lost (silence)\r\n";
    EXPECT_EQ(std::string(line.begin(), line.begin() + text.size()), text);
    // An offset within BeforeAudio(), which holds because "bext" is its first chunk: 8 bytes of
    // chunk header, 602 of fixed part and 36 of history make 646.
    EXPECT_EQ(carried.RescueLineOffset(), 8 + 602 + history.size());
    EXPECT_EQ(line.size(), 128u);

    // Asks for one marker, at frame 500. The result is one "cue " chunk and one label list that
    // merge the source's points with the marker, not a second pair of chunks.
    const auto after = TopChunks(carried.AfterAudio(1000, 20, 0, {{500, "lost 20 frames"}}), 0);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], (std::pair<std::string, Bytes>{"LIST", Info("take 7")}))
        << "no ICMT beside a bext line";
    // The count is 3 again: the point at 1,000 is gone and the marker has come in. The marker's id
    // is 10, one above the highest id kept, so it can't clash with a label of the source.
    Bytes keptCue;
    PutLE32(keptCue, 3);
    for (const Bytes& p : {CuePoint(4, 10), CuePoint(9, 999), CuePoint(10, 500)})
        keptCue.insert(keptCue.end(), p.begin(), p.end());
    // The offset skips the count (4), the two points before it (48) and the marker's id (4). 500
    // is 0x01F4, so its low byte 0xF4 comes first.
    keptCue[4 + 48 + 4] = 0xF4; // the marker's position field, 500
    keptCue[4 + 48 + 5] = 0x01;
    EXPECT_EQ(after[1].first, "cue ");
    EXPECT_EQ(after[1].second, keptCue);
    // "past the end" must vanish with its point, or it would be a label for an id that is no
    // longer there. The marker's text is tied to it by the id 10.
    Bytes keptLabels{'a', 'd', 't', 'l'};
    for (const Bytes& l : {Label(4, "intro"), Label(9, "last"), Label(10, "lost 20 frames")})
        keptLabels.insert(keptLabels.end(), l.begin(), l.end());
    EXPECT_EQ(after[2], (std::pair<std::string, Bytes>{"LIST", keptLabels}));
}

// Where the rescue's note goes into "bext", an INFO with no item to carry is left out:
// readers warn of an empty LIST.
TEST_F(LayoutTest, BesideABextLineAnInfoWithoutItemsIsLeftOut) {
    Bytes bext(602, 0);
    // The item claims 100 bytes while 4 follow, so a walk that trusted the size would read beyond
    // the list.
    Bytes broken{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M'};
    PutLE32(broken, 100); // its only item runs past its LIST
    broken.insert(broken.end(), {'t', 'a', 'k', 'e'});
    // No value leaves the LIST out of the source; the other two cases put one behind the audio.
    // The three must come out the same, with nothing after the audio.
    const struct {
        const char* name;
        std::optional<Bytes> info;
    } cases[] = {
        {"no INFO", std::nullopt},
        {"an INFO without items", Bytes{'I', 'N', 'F', 'O'}},
        {"an INFO whose one item runs past it", broken},
    };
    for (const auto& c : cases) {
        WavBuilder wav;
        wav.Fmt(1, 8000, 8).Chunk("bext", bext).Data(AudioPattern(8));
        if (c.info)
            wav.Chunk("LIST", *c.info);
        ASSERT_TRUE(Decide(wav.Build())) << c.name;
        CFile file;
        ASSERT_TRUE(file.Open(kSource, CFile::modeRead));
        CCarriedChunks carried;
        carried.Collect(file, m_layout);
        // Room for the line shows that the note goes into "bext", the condition for leaving the
        // INFO out. Without it, an empty result could also mean that the rescue was not named
        // anywhere.
        EXPECT_EQ(carried.RescueLineRoom(), 128u) << c.name;
        EXPECT_TRUE(carried.AfterAudio(8, 0, 0, {}).empty()) << c.name;
    }
}

TEST_F(LayoutTest, WithoutBextTheRescueIsNamedInAnInfoComment) {
    // Without a "bext" there is no place for the line before the audio, so BeforeAudio() is empty,
    // the room is 0 and the note moves to a LIST after the audio. 7 bytes of 8-bit mono are 7
    // frames, the number in the comment.
    ASSERT_TRUE(Decide(WavBuilder().Fmt(1, 8000, 8).Data(AudioPattern(7)).Build()));
    CFile file;
    ASSERT_TRUE(file.Open(kSource, CFile::modeRead));
    CCarriedChunks carried;
    carried.Collect(file, m_layout);
    EXPECT_TRUE(carried.BeforeAudio().empty());
    EXPECT_EQ(carried.RescueLineRoom(), 0u);
    const auto chunks = TopChunks(carried.AfterAudio(7, 0, 0, {}), 0);
    const std::string comment = std::string("Rescued by Quorvane ") + QUORVANE_VERSION +
                                ": 7 of 7 frames, 0 frames lost (silence)";
    Bytes info{'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T'};
    // The 1 added counts the closing zero as part of the item. A pad is not counted, and it is
    // needed when the text and its zero are odd together, as the 12 bytes before them are even.
    PutLE32(info, std::uint32_t(comment.size() + 1));
    info.insert(info.end(), comment.begin(), comment.end());
    info.push_back(0);
    if (info.size() & 1)
        info.push_back(0);
    EXPECT_EQ(chunks, (std::vector<std::pair<std::string, Bytes>>{{"LIST", info}}));
}

TEST_F(LayoutTest, NewHeaderIsPlainRiffUnlessTheAudioMayReach4GiB) {
    // CNewWavHeader takes the chunk with its id and size, hence the cut at byte 12. ExpectedFile
    // below is given the body alone, so 8 more bytes come off there.
    const Bytes fmt = WavBuilder().Fmt().Build();
    const Bytes fmtChunk(fmt.begin() + 12, fmt.end());
    const Bytes audio = AudioPattern(400);
    const Bytes source = WavBuilder().Fmt().Data(audio).Build();
    CNewWavHeader header(fmtChunk, {'W', 'A', 'V', 'E'}, {}, audio.size());
    CFile out;
    ASSERT_TRUE(out.Open(kDest, CFile::modeCreate | CFile::modeReadWrite));
    // The order matters: the header first, the audio straight after it, then Finish with the
    // length really written, while the file is still open. The result is compared byte for byte,
    // so space held back for a larger file would show here.
    out.Write(header.Bytes().data(), UINT(header.Bytes().size()));
    out.Write(audio.data(), UINT(audio.size()));
    header.Finish(out, audio.size(), 100);
    out.Close();
    EXPECT_EQ(*m_fs.GetFile(kDest),
              ExpectedFile(source, Bytes(fmtChunk.begin() + 8, fmtChunk.end()), audio));

    // 0xFFFFFFFF bytes of audio fit a 32-bit size on their own, but not with the header added to
    // them. So the header must already allow for a 64-bit form at this length.
    const CNewWavHeader large(fmtChunk, {'W', 'A', 'V', 'E'},
                              Chunks(WavBuilder().Chunk("bext", Bytes(6, 'b'))), 0xFFFFFFFFull);
    const auto chunks = TopChunks(large.Bytes(), 12);
    ASSERT_EQ(chunks.size(), 4u);
    // The 28 bytes are the size of a "ds64" body with an empty table, and they stand first, where
    // RF64 wants that chunk. Filled with zeros under the name "JUNK", they leave the file a plain
    // RIFF.
    EXPECT_EQ(chunks[0], (std::pair<std::string, Bytes>{"JUNK", Bytes(28, 0)}));
    EXPECT_EQ(chunks[1].first, "fmt ");
    // Points at the carried "bext": 12 bytes of RIFF header, 8 + 28 = 36 of "JUNK", then the
    // format chunk. An offset taken within the carried bytes needs this one added to become an
    // offset in the file.
    EXPECT_EQ(large.BeforeDataOffset(), 12u + 36 + fmtChunk.size());
    EXPECT_EQ(chunks[3].first, "data");
}

} // namespace
