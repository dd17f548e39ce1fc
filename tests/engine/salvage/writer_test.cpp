/*
 * Builds WAV files in memory, has CWavFile::WriteSalvagedFile copy a range of frames from them,
 * and compares the bytes that land on disk with a file put together independently. The WriterTest
 * fixture holds what the writer tests share: a temporary folder, one CWavFile and one
 * RecordingView, which collects messages and progress both as the view argument and as the
 * installed hooks. Most checks come in pairs, one for the return value, exception or message and
 * one for the folder's contents, so that leftover temporary files show up. Failing system calls
 * are simulated by putting a CFaultyFileSystem in scope. CBlockProgress and CReplacementFile are
 * also driven directly, without the fixture.
 */
#include "CBlockProgress.h"
#include "CFaultyFileSystem.h"
#include "CReplacementFile.h"
#include "CScopedFileSystem.h"
#include "CWavFile.h"
#include "RecordingView.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Rule = CFaultyFileSystem::Rule;
using Op = CFaultyFileSystem::Op;

// fmtOffset is where the chunk's four-letter id starts, so the size field is at +4 and the body at
// +8. With the chunk straight after the 12-byte RIFF header and a 16-byte body, that gives bytes
// 20 to 35. Nothing is bounds-checked: the offset must be that of a complete chunk.
Bytes FmtBodyOf(const Bytes& file, std::size_t fmtOffset) {
    const std::uint32_t n = GetLE32(file, fmtOffset + 4);
    return Bytes(file.begin() + fmtOffset + 8, file.begin() + fmtOffset + 8 + n);
}

// from + count must not exceed bytes.size(), since the iterators are not checked.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

class WriterTest : public testing::Test {
protected:
    // The view belongs to the fixture and dies with it, so TearDown has to put the earlier hooks
    // back before the next test runs.
    void SetUp() override { m_previousHooks = CAppHooks::Install(&m_view); }
    void TearDown() override { CAppHooks::Install(m_previousHooks); }

    // Scans src and writes frames [start, end) to out.wav.
    BOOL Write(const Bytes& src, DWORD start, DWORD end) {
        // The source is rewritten on each call while m_wav stays the same object, so a second call
        // in one test starts with the fields the first scan left.
        WriteBytes(m_src, src);
        m_wav.SetPath(m_src.c_str());
        return m_wav.WriteSalvagedFile(m_dest.c_str(), start, end, &m_view);
    }
    // Sorted because directory_iterator gives no fixed order. It also lists names that begin with
    // a dot, so a hidden temporary file would make the comparison fail.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay ahead of m_src and m_dest: members are initialised in declaration order and both
    // paths are built from it.
    TempDir m_dir;
    std::string m_src = m_dir / "src.wav";
    std::string m_dest = m_dir / "out.wav";
    CWavFile m_wav;
    RecordingView m_view;
    CAppHooks* m_previousHooks = nullptr;
};

TEST_F(WriterTest, PlainFileWholeRegion) {
    const Bytes audio = AudioPattern(4000);
    const Bytes src = WavBuilder().Fmt().Data(audio).Build();
    ASSERT_TRUE(Write(src, 0, 1000));
    EXPECT_EQ(ReadBytes(m_dest), ExpectedFile(src, FmtBodyOf(src, 12), audio));
    EXPECT_FALSE(m_wav.m_bOpen);
    // The 4000 bytes don't fill one 614400-byte block, so the range is 0 full blocks plus the last
    // step, 1.
    EXPECT_EQ(m_view.events, (std::vector<std::string>{"range 0 1"}));
    EXPECT_EQ(m_view.pos, 1) << "one step for the short last block";
}

TEST_F(WriterTest, OtherChunksAreLeftOutAndLongFormatCopiedWhole) {
    // 21 frames of 3 channels at 2 bytes a sample: 21 * 6 = 126 bytes.
    const Bytes audio = AudioPattern(3 * 7 * 6);
    const Bytes src = WavBuilder()
                          .Chunk("LIST", Bytes(9, 'L'))
                          .Fmt(3, 8000, 16, 24) // 40-byte "fmt "
                          .Chunk("bext", Bytes(602, 'b'))
                          .Chunk("odd!", Bytes(5, 'o'))
                          .Data(audio, {}, false)
                          .Chunk("cue ", Bytes(4, 'c'))
                          .Build();
    ASSERT_TRUE(Write(src, 0, 21));
    // The LIST chunk takes 8 + 9 = 17 bytes, as the builder adds no pad byte after an odd body, so
    // "fmt " starts at 29.
    const Bytes fmtBody = FmtBodyOf(src, 12 + 17);
    ASSERT_EQ(fmtBody.size(), 40u);
    const Bytes out = ReadBytes(m_dest);
    EXPECT_EQ(out, ExpectedFile(src, fmtBody, audio));
    // "WAVE" is 4 bytes and the two chunk headers 8 each, which makes the 20. The field must hold
    // 20 + 40 + 126 = 186, where 36 + R, right for a 16-byte format body, would give 162.
    EXPECT_EQ(GetLE32(out, 4), 20 + 40 + audio.size()) << "not the provisional 36 + R";
}

TEST_F(WriterTest, StartFrameAndCutRegion) {
    const Bytes audio = AudioPattern(400);
    const Bytes src = WavBuilder().Fmt(1, 8000, 16).Data(audio).Build();
    ASSERT_TRUE(Write(src, 10, 15));
    // A frame is 2 bytes here, so frames 10 to 14 are the 10 bytes from offset 20.
    EXPECT_EQ(ReadBytes(m_dest), ExpectedFile(src, FmtBodyOf(src, 12), Slice(audio, 20, 10)));
}

TEST_F(WriterTest, EmptyRegionIsTheHeaderAlone) {
    const Bytes src = WavBuilder().Fmt().Data(AudioPattern(100)).Build();
    ASSERT_TRUE(Write(src, 0, 0));
    EXPECT_EQ(ReadBytes(m_dest), ExpectedFile(src, FmtBodyOf(src, 12), {}));
    // An empty region still takes one step, so the bar has a range and ends full.
    EXPECT_EQ(m_view.upper, 1);
    EXPECT_EQ(m_view.pos, 1);
}

TEST_F(WriterTest, ExactMultipleOfTheBlockTakesAnEmptyLastStep) {
    const Bytes audio = AudioPattern(2 * 614400);
    const Bytes src = WavBuilder().Fmt(1, 8000, 8).Data(audio).Build();
    ASSERT_TRUE(Write(src, 0, 2 * 614400));
    EXPECT_EQ(ReadBytes(m_dest), ExpectedFile(src, FmtBodyOf(src, 12), audio));
    // Two full blocks and then an empty one: 1228800 / 614400 + 1 = 3.
    EXPECT_EQ(m_view.upper, 3);
    EXPECT_EQ(m_view.pos, 3);
    EXPECT_GE(m_view.pumps, 3) << "the pump runs before every block";
}

TEST_F(WriterTest, FormatBodyLargerThanTheBufferIsCopiedInPieces) {
    const Bytes audio = AudioPattern(64);
    // The fourth argument is added to the basic 16 bytes, giving a format body of 700016 bytes,
    // more than one 614400-byte audio block.
    const Bytes src = WavBuilder().Fmt(2, 44100, 16, 700000).Data(audio).Build();
    ASSERT_TRUE(Write(src, 0, 16));
    EXPECT_EQ(ReadBytes(m_dest), ExpectedFile(src, FmtBodyOf(src, 12), audio));
}

TEST_F(WriterTest, ASourceThatShrankGivesAHeaderThatMatchesWhatCame) {
    const Bytes audio = AudioPattern(1000);
    const Bytes src = WavBuilder().Fmt().Data(audio).Build();
    // 400 frames asked, 250 there: as if the file had been cut after the read loop.
    ASSERT_TRUE(Write(src, 0, 400));
    const Bytes out = ReadBytes(m_dest);
    EXPECT_EQ(out, ExpectedFile(src, FmtBodyOf(src, 12), audio));
    // With 1000 audio bytes the file is 44 + 1000 = 1044 bytes long, so the two size fields must
    // read 1036 and 1000. Sizes taken from the 400 frames asked for would promise 600 bytes that
    // are not there.
    EXPECT_EQ(GetLE32(out, 4), out.size() - 8);
    EXPECT_EQ(GetLE32(out, 40), out.size() - 44);
    EXPECT_EQ(m_view.messages,
              (std::vector<std::string>{"File " + m_src + " became shorter while the new file was written: "
                                        "the new file holds 1000 of the 1600 audio bytes that were read."}));
}

TEST_F(WriterTest, UnusableSourcesAreRefusedBeforeAnythingIsCreated) {
    const Bytes audio = AudioPattern(16);
    // Each source breaks one requirement. "fmt past the end" has 16 bytes of body under a size
    // field of 5000, and "block align 0" has a complete format chunk whose frame size is zero.
    const struct {
        const char* name;
        Bytes file;
        const char* messageStart;
    } cases[] = {
        {"no fmt chunk", WavBuilder().Data(audio).Build(), "File "},
        {"fmt of 14 bytes", WavBuilder().Chunk("fmt ", Bytes(14, 1)).Data(audio).Build(), "The \"fmt \" chunk"},
        {"fmt past the end", WavBuilder().Chunk("fmt ", Bytes(16, 1), 5000).Build(), "The \"fmt \" chunk"},
        {"block align 0", WavBuilder().Fmt(2, 44100, 16, 0, 0).Data(audio).Build(), "File "},
        {"no data chunk", WavBuilder().Fmt().Build(), "File "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_view.messages.clear();
        CWavFile wav; // fresh, so no field is left from an earlier scan
        WriteBytes(m_src, c.file);
        wav.SetPath(m_src.c_str());
        EXPECT_FALSE(wav.WriteSalvagedFile(m_dest.c_str(), 0, 4, &m_view));
        ASSERT_EQ(m_view.messages.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a starts-with test.
        EXPECT_EQ(m_view.messages[0].rfind(c.messageStart, 0), 0u) << m_view.messages[0];
        EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"src.wav"}));
        EXPECT_FALSE(wav.m_bOpen);
    }
}

// The first scan finds the data body at 12 + 28 + 24 + 8 = 72. That offset still lies inside the
// second file, which is 124 bytes long, so a writer that trusted it would copy junk bytes as
// audio.
TEST_F(WriterTest, StaleFieldsOfAnotherFileAreNotUsed) {
    ASSERT_TRUE(Write(WavBuilder().Chunk("junk", Bytes(20, 0)).Fmt().Data(AudioPattern(80)).Build(), 0, 20));
    // Same object, a source without "data": the scan keeps the old offset, the writer refuses it.
    EXPECT_FALSE(Write(WavBuilder().Fmt().Chunk("junk", Bytes(80, 0)).Build(), 0, 20));
    EXPECT_EQ(m_view.messages.back(), "File " + m_src + " has no \"data\" chunk.");
}

// The three destinations are the same path, a hard link and another spelling of the path.
// Comparing path strings would catch just the first; all three lead to the same inode.
TEST_F(WriterTest, NeverWritesOverItsOwnSource) {
    const Bytes src = WavBuilder().Fmt().Data(AudioPattern(400)).Build();
    WriteBytes(m_src, src);
    const std::string link = m_dir / "link.wav";
    ASSERT_EQ(::link(m_src.c_str(), link.c_str()), 0);
    for (const std::string& dest : {m_src, link, m_dir / "./src.wav"}) {
        m_wav.SetPath(m_src.c_str());
        EXPECT_FALSE(m_wav.WriteSalvagedFile(dest.c_str(), 0, 100, &m_view)) << dest;
        EXPECT_EQ(ReadBytes(m_src), src);
    }
}

TEST_F(WriterTest, AFolderAtTheDestinationIsRefused) {
    fs::create_directory(m_dest);
    EXPECT_FALSE(Write(WavBuilder().Fmt().Data(AudioPattern(40)).Build(), 0, 10));
    EXPECT_EQ(m_view.messages, (std::vector<std::string>{"Problem creating the New File"}));
}

TEST_F(WriterTest, AFailedWriteLeavesTheOldDestinationAndNoPartialFile) {
    const Bytes old = {'o', 'l', 'd'};
    WriteBytes(m_dest, old);
    CFaultyFileSystem faulty;
    faulty.AddRule(Rule::NthCall(Op::Write, 5, ENOSPC, ".out.wav"));
    // Declared after the faulty file system so that it is destroyed first, while the object it
    // refers to still exists.
    CScopedFileSystem scope(faulty);
    try {
        Write(WavBuilder().Fmt().Data(AudioPattern(4000)).Build(), 0, 1000);
        // Reached only when nothing was thrown; FAIL also returns from the test, so the checks
        // below run only after a CFileException.
        FAIL() << "the write error must reach the caller";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
    }
    EXPECT_FALSE(m_wav.m_bOpen);
    EXPECT_EQ(ReadBytes(m_dest), old);
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"out.wav", "src.wav"}));
}

TEST_F(WriterTest, AFailedRenameLeavesNoTemporaryFile) {
    CFaultyFileSystem faulty;
    faulty.AddRule(Rule::EveryCall(Op::Rename, EACCES));
    CScopedFileSystem scope(faulty);
    EXPECT_THROW(Write(WavBuilder().Fmt().Data(AudioPattern(40)).Build(), 0, 10), CFileException);
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"src.wav"}));
}

// 65535 is the largest range the bar may be given, so 65536 is the first count that has to be
// scaled down. Up to the limit one block must stay one step, and above it rounding must not leave
// the bar short of its end.
TEST(BlockProgress, ScalesPastTheSixteenBitRangeAndEndsFull) {
    for (const ULONGLONG blocks : {1ull, 2ull, 65535ull, 65536ull, 200001ull}) {
        SCOPED_TRACE(blocks);
        RecordingView bar;
        CBlockProgress progress(&bar, blocks);
        for (ULONGLONG i = 0; i < blocks; ++i)
            progress.Block();
        progress.Finish();
        EXPECT_LE(bar.upper, 65535);
        EXPECT_EQ(bar.pos, bar.upper);
        if (blocks <= 65535) {
            EXPECT_EQ(ULONGLONG(bar.upper), blocks);
        }
    }
}

} // namespace

namespace {

// The static call gets no reference to the object, so the class itself has to know which file is
// unfinished. It is called directly here; no signal is raised.
TEST(ReplacementFile, AnUnfinishedFileCanBeRemovedFromASignalHandler) {
    TempDir dir;
    const std::string path = dir / "out.wav";
    CReplacementFile file;
    CFileException error;
    ASSERT_TRUE(file.Create(path.c_str(), &error));
    file.File().Write("abc", 3);
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    CReplacementFile::RemoveUnfinished();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 0);
    EXPECT_FALSE(fs::exists(path));
}

} // namespace

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class DestinationTest : public WriterTest {};

// A write-only open of a FIFO normally blocks until a reader appears, so a writer that opened this
// destination could hang the test instead of failing it.
TEST_F(DestinationTest, OnlyARegularFileIsReplaced) {
    const std::string fifo = m_dir / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteBytes(m_src, WavBuilder().Fmt().Data(AudioPattern(40)).Build());
    m_wav.SetPath(m_src.c_str());
    EXPECT_FALSE(m_wav.WriteSalvagedFile(fifo.c_str(), 0, 10, &m_view));
    EXPECT_EQ(m_view.messages, (std::vector<std::string>{"Problem creating the New File"}));
    struct stat st {};
    // lstat looks at the name itself, so a link put in the FIFO's place would not pass.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still there";
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"fifo.wav", "src.wav"}));
}

TEST_F(DestinationTest, ALinkStaysALinkAndTheFileItNamesIsReplaced) {
    // The target gets a folder of its own, so that the count at the end shows a temporary file
    // left beside it.
    fs::create_directory(m_dir / "music");
    const std::string target = m_dir / "music/take.wav";
    WriteBytes(target, {'o', 'l', 'd'});
    const std::string link = m_dir / "take-link.wav";
    fs::create_symlink(target, link);
    const Bytes src = WavBuilder().Fmt().Data(AudioPattern(40)).Build();
    WriteBytes(m_src, src);
    m_wav.SetPath(m_src.c_str());
    ASSERT_TRUE(m_wav.WriteSalvagedFile(link.c_str(), 0, 10, &m_view));
    EXPECT_TRUE(fs::is_symlink(link));
    // The 10 frames of 4 bytes are all of the audio and the source has no other chunks, so the
    // copy equals the source byte for byte.
    EXPECT_EQ(ReadBytes(target), src);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "music"), fs::directory_iterator()), 1);
}

TEST_F(DestinationTest, AReplacedFileKeepsItsModeAndOwner) {
    WriteBytes(m_dest, {'o', 'l', 'd'});
    // chmod sets the exact mode whatever the umask is; a newly created file would hardly get 0640
    // by chance.
    ASSERT_EQ(::chmod(m_dest.c_str(), 0640), 0);
    // Giving a file to another user needs root, so the owner is checked only then and the mode in
    // either case.
    const bool bRoot = ::geteuid() == 0;
    if (bRoot) {
        ASSERT_EQ(::chown(m_dest.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(Write(WavBuilder().Fmt().Data(AudioPattern(40)).Build(), 0, 10));
    struct stat st {};
    ASSERT_EQ(::stat(m_dest.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (bRoot) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

} // namespace
