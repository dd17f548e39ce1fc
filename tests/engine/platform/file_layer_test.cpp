/*
 * Checks how CFile turns the operating system's answers into results and exceptions: which errno
 * becomes which cause, what open, read, write and seek give at the edges of a file, and how
 * failures are raised. Plain cases run on real files in a temporary folder. Disk faults come from
 * rules on a CFaultyFileSystem, which a CScopedFileSystem puts under CFile for the length of a
 * test. The last test covers the filling and loading of strings.
 */
#include "CFaultyFileSystem.h"
#include "CFile.h"
#include "CScopedFileSystem.h"
#include "StringTable.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Op = CFaultyFileSystem::Op;
using Rule = CFaultyFileSystem::Rule;

// The causes are bare numbers, so renumbering the constants of CFileException fails here. EINVAL,
// EAGAIN and 0 share cause 1.
TEST(FileException, EveryErrnoMapsOntoItsCause) {
    const struct {
        int err;
        int cause;
    } table[] = {
        {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4},  {ENFILE, 4},
        {EACCES, 5},  {EPERM, 5},   {EROFS, 5},        {EISDIR, 6},  {ESPIPE, 9},  {EIO, 10},
        {EBUSY, 11},  {ETXTBSY, 11}, {ENOLCK, 12},     {EDEADLK, 12}, {ENOSPC, 13}, {EDQUOT, 13},
        {EFBIG, 13},  {EINVAL, 1},  {EAGAIN, 1},       {0, 1},
    };
    for (const auto& row : table)
        EXPECT_EQ(CFileException::OsErrorToException(row.err), row.cause) << "errno " << row.err;
}

TEST(FileOpen, FailureFillsTheCause) {
    TempDir dir;
    CFile file;
    // One error object serves all three opens, so each failure has to overwrite the cause left by
    // the one before.
    CFileException error;
    EXPECT_FALSE(file.Open((dir / "missing.wav").c_str(), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    // POSIX lets a folder be opened read-only, so the refusal can't come from a plain open()
    // alone.
    EXPECT_FALSE(file.Open(dir.Path().c_str(), CFile::modeRead, &error)) << "a folder is no file";
    EXPECT_EQ(error.m_cause, CFileException::invalidFile);
    EXPECT_FALSE(file.Open((dir / "no/such/folder.wav").c_str(), CFile::modeCreate | CFile::modeWrite, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
}

TEST(FileOpen, CreateTruncatesAndCreateNewRefusesAnExistingFile) {
    TempDir dir;
    const std::string path = dir / "out.bin";
    // Longer than the 3 bytes written below: without truncation, 97 old bytes would still follow
    // them.
    WriteBytes(path, Bytes(100, 7));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareDenyNone));
    EXPECT_EQ(file.GetLength(), 0u);
    file.Write("abc", 3);
    file.Close();
    EXPECT_EQ(ReadBytes(path), (Bytes{'a', 'b', 'c'}));

    CFileException error;
    EXPECT_FALSE(file.Open(path.c_str(), CFile::modeCreateNew | CFile::modeWrite, &error));
    // The raw errno is compared because EEXIST has no row in the table of causes above.
    EXPECT_EQ(error.m_lOsError, EEXIST);
}

TEST(FileRead, ShortAtTheEndAndZeroPastIt) {
    TempDir dir;
    const std::string path = dir / "ten.bin";
    WriteBytes(path, AudioPattern(10));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
    BYTE buf[16];
    EXPECT_EQ(file.Read(buf, 0), 0u);
    EXPECT_EQ(file.Read(buf, 6), 6u);
    EXPECT_EQ(file.Read(buf, 6), 4u);
    EXPECT_EQ(file.Read(buf, 6), 0u);
    EXPECT_EQ(file.Seek(100, CFile::begin), 100u) << "seeking past the end is allowed";
    EXPECT_EQ(file.Read(buf, 6), 0u);
    EXPECT_EQ(file.GetLength(), 10u);
}

TEST(FileRead, BytesBeforeAFailureCountAndTheNextReadRaises) {
    TempDir dir;
    const std::string path = dir / "audio.bin";
    WriteBytes(path, AudioPattern(100));
    CFaultyFileSystem faulty;
    // Reads fail from byte 40 on: the first read takes bytes 0 to 31, the second gets the 8 up to
    // the fault, and the third starts on it and raises.
    faulty.AddRule(Rule::ReadsFrom(40, EIO, "audio.bin"));
    // Declared after the faulty file system and before the file, so the file is destroyed first
    // and the rules outlive both.
    CScopedFileSystem scope(faulty);

    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    BYTE buf[32];
    EXPECT_EQ(file.Read(buf, 32), 32u);
    EXPECT_EQ(file.Read(buf, 32), 8u) << "the read that meets the fault returns what came before it";
    try {
        file.Read(buf, 32);
        FAIL() << "the read at the fault must raise";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::hardIO);
        EXPECT_EQ(e.m_lOsError, EIO);
    }
}

TEST(FileWriteAndSeek, FailuresRaiseWithTheirCause) {
    TempDir dir;
    const std::string path = dir / "out.bin";
    CFaultyFileSystem faulty;
    faulty.AddRule(Rule::EveryCall(Op::Write, ENOSPC, "out.bin"));
    CScopedFileSystem scope(faulty);

    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    try {
        file.Write("abc", 3);
        FAIL() << "write must raise";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::diskFull);
    }
    // The rule still fails each write call, and no try surrounds this line, so an exception here
    // would fail the test.
    file.Write("", 0); // nothing to write, nothing to fail
    // Nothing was written, so position and end are both 0 and the targets are -1, -5 and -5.
    for (const auto& [offset, from] : {std::pair{-1LL, CFile::begin}, std::pair{-5LL, CFile::current},
                                      std::pair{-5LL, CFile::end}}) {
        try {
            file.Seek(offset, from);
            FAIL() << "a negative position must raise";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, CFileException::badSeek);
        }
    }
}

TEST(FileSeek, FromEachOrigin) {
    TempDir dir;
    const std::string path = dir / "ten.bin";
    WriteBytes(path, AudioPattern(10));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(file.Seek(4, CFile::begin), 4u);
    EXPECT_EQ(file.Seek(2, CFile::current), 6u);
    EXPECT_EQ(file.Seek(-3, CFile::end), 7u);
    EXPECT_EQ(file.GetPosition(), 7u);
    file.SeekToBegin();
    EXPECT_EQ(file.GetPosition(), 0u);
}

TEST(FileSeek, FifoGivesBadSeek) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CFile file;
    // A plain blocking open for reading would wait here for a writer that never comes, and the
    // test would hang.
    ASSERT_TRUE(file.Open(fifo.c_str(), CFile::modeRead)) << "a FIFO opens without waiting for a writer";
    try {
        file.Seek(0, CFile::end);
        FAIL() << "seek on a FIFO must raise";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::badSeek);
    }
}

TEST(StringTable, FillsBothPlaceholdersOnce) {
    CString text;
    // The path itself contains %2: filling the placeholders one after the other over the whole
    // text would put the 5 into the path too.
    AfxFormatString2(text, IDS_FILE_OPEN_FAILED, "/a/%2.wav", "5");
    EXPECT_EQ(text.str(), "File /a/%2.wav could not be opened - code: 5");
    CString menu;
    EXPECT_TRUE(menu.LoadString(IDS_ABOUT_MENU));
    EXPECT_EQ(menu.str(), "&About Quorvane...");
    EXPECT_FALSE(menu.LoadString(9999));
}

} // namespace
