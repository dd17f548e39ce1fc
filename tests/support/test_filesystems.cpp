// The test file systems themselves: the fuzzer and the fault tests trust them.
#include "CFaultyFileSystem.h"
#include "CFile.h"
#include "CMemoryFileSystem.h"
#include "CScopedFileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using Op = CFaultyFileSystem::Op;
using Rule = CFaultyFileSystem::Rule;

namespace {

// Each byte equals its offset (modulo 256), so the first byte read tells where a read began.
CMemoryFileSystem::Bytes Iota(std::size_t n) {
    CMemoryFileSystem::Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

} // namespace

TEST(MemoryFileSystem, OpenFlagsFollowOpen2) {
    CMemoryFileSystem fs;
    // Failures come back as negated errno values, so any result from 0 up is a usable handle.
    EXPECT_EQ(fs.Open("/a", O_RDONLY, 0), -ENOENT);
    int h = fs.Open("/a", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(h, 0);
    EXPECT_EQ(fs.Write(h, "abcdef", 6), 6);
    // Nothing is asked for and the buffer is null, yet the handle's access mode must still be
    // checked.
    EXPECT_EQ(fs.Read(h, nullptr, 0), -EBADF) << "write-only handle";
    EXPECT_EQ(fs.Close(h), 0);
    EXPECT_EQ(fs.Close(h), -EBADF);
    EXPECT_EQ(fs.Open("/a", O_WRONLY | O_CREAT | O_EXCL, 0644), -EEXIST);

    h = fs.Open("/a", O_RDONLY | O_TRUNC | O_NONBLOCK, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(fs.GetFile("/a")->size(), 6u) << "O_TRUNC needs write access";
    fs.Close(h);
    h = fs.Open("/a", O_WRONLY | O_TRUNC, 0);
    fs.Close(h);
    EXPECT_TRUE(fs.GetFile("/a")->empty());
    // Each successful Open was matched by a Close, and the refused second Close must not upset the
    // count.
    EXPECT_EQ(fs.OpenHandleCount(), 0u);
}

TEST(MemoryFileSystem, ReadWriteSeekLikeAFile) {
    CMemoryFileSystem fs;
    fs.SetFile("/src.wav", Iota(10));
    int h = fs.Open("/src.wav", O_RDWR, 0);
    char buf[16];
    // From offset 8 of 10 only two bytes are left for the read of 16.
    EXPECT_EQ(fs.Seek(h, 8, SEEK_SET), 8);
    EXPECT_EQ(fs.Read(h, buf, 16), 2) << "short read near the end";
    EXPECT_EQ(fs.Read(h, buf, 16), 0) << "no error at the end";
    // Eleven back from the end of 10 bytes would be offset -1. The refusal is told apart from the
    // next seek, which lands at 10 + 2 = 12.
    EXPECT_EQ(fs.Seek(h, -11, SEEK_END), -EINVAL);
    EXPECT_EQ(fs.Seek(h, 2, SEEK_END), 12) << "past the end is allowed";
    EXPECT_EQ(fs.Write(h, "z", 1), 1);
    CMemoryFileSystem::Bytes expected = Iota(10);
    // Writing at 12 makes the file 13 bytes long: the ten old ones, zeros at 10 and 11, then 'z'.
    expected.insert(expected.end(), {0, 0, 'z'});
    EXPECT_EQ(*fs.GetFile("/src.wav"), expected) << "the gap reads as zeros";
    // The write left the position at 13, so three back is 10.
    EXPECT_EQ(fs.Seek(h, -3, SEEK_CUR), 10);
    EXPECT_EQ(fs.Sync(h), 0);
    fs.Close(h);
}

TEST(MemoryFileSystem, IdentityDirectoriesRenameUnlink) {
    CMemoryFileSystem fs;
    fs.SetFile("/dir/a", Iota(3));
    fs.SetFile("/dir/b", Iota(5));
    FileIdentity a, b, dir;
    ASSERT_EQ(fs.StatPath("/dir/a", &a), 0);
    ASSERT_EQ(fs.StatPath("/dir/b", &b), 0);
    ASSERT_EQ(fs.StatPath("/dir", &dir), 0);
    EXPECT_TRUE(a.isRegular);
    EXPECT_EQ(a.device, 1u);
    EXPECT_EQ(b.size, 5u);
    EXPECT_NE(a.inode, b.inode);
    EXPECT_TRUE(dir.isDirectory);
    EXPECT_NE(dir.inode, a.inode);
    // Nobody added this directory; it exists because files lie under it.
    EXPECT_EQ(fs.Exists("/dir"), 0);
    // A path ending in a slash is expected to exist even though nothing was put under it.
    EXPECT_EQ(fs.Exists("/elsewhere/"), 0);
    EXPECT_EQ(fs.Exists("/dir/c"), -ENOENT);
    EXPECT_EQ(fs.Open("/dir", O_WRONLY | O_CREAT | O_TRUNC, 0644), -EISDIR);
    fs.AddDirectory("/empty");
    // The refused rename must leave /dir/a in place, since the steps below go on using it.
    EXPECT_EQ(fs.Rename("/dir/a", "/empty"), -EISDIR);

    // A handle follows its file through a rename, and outlives an unlink.
    int h = fs.Open("/dir/a", O_RDONLY, 0);
    // The target exists already and is replaced: /dir/b now has the inode of a.
    ASSERT_EQ(fs.Rename("/dir/a", "/dir/b"), 0);
    FileIdentity moved, open;
    ASSERT_EQ(fs.StatPath("/dir/b", &moved), 0);
    ASSERT_EQ(fs.StatHandle(h, &open), 0);
    EXPECT_EQ(moved.inode, a.inode);
    EXPECT_EQ(open.inode, a.inode);
    EXPECT_FALSE(fs.GetFile("/dir/a"));
    EXPECT_EQ(fs.Unlink("/dir/b"), 0);
    EXPECT_EQ(fs.Unlink("/dir/b"), -ENOENT);
    char buf[4];
    // Three bytes, not five, show that the handle still reads the old /dir/a, although no path
    // leads to it any more.
    EXPECT_EQ(fs.Read(h, buf, 4), 3);
    fs.Close(h);
    EXPECT_TRUE(fs.FilePaths().empty());
}

TEST(FaultyFileSystem, FailsTheNthMatchingCallAndCounts) {
    CMemoryFileSystem memory;
    memory.SetFile("/src.wav", Iota(100));
    memory.SetFile("/other", Iota(100));
    CFaultyFileSystem fs(&memory);
    // Counts only reads on paths that match "src", so the reads of /other in between don't bring
    // the failure forward.
    fs.AddRule(Rule::NthCall(Op::Read, 2, EIO, "src"));
    fs.AddRule(Rule::EveryCall(Op::Rename, ENOSPC));
    char buf[10];
    int other = fs.Open("/other", O_RDONLY, 0);
    int src = fs.Open("/src.wav", O_RDONLY, 0);
    EXPECT_EQ(fs.Read(other, buf, 10), 10);
    EXPECT_EQ(fs.Read(src, buf, 10), 10);
    EXPECT_EQ(fs.Read(other, buf, 10), 10) << "other paths don't count";
    EXPECT_EQ(fs.Read(src, buf, 10), -EIO);
    EXPECT_EQ(fs.Read(src, buf, 10), 10) << "only the nth fails";
    // /x doesn't exist, so ENOSPC instead of ENOENT shows that the rule answers before the memory
    // file system is asked.
    EXPECT_EQ(fs.Rename("/x", "/src.wav"), -ENOSPC);
    // Two reads of /other and three of /src.wav; the failed one counts as a call too.
    EXPECT_EQ(fs.Calls(Op::Read), 5u);
    EXPECT_EQ(fs.Failures(Op::Read), 1u);
    EXPECT_EQ(fs.Calls(Op::Open), 2u);
    fs.Close(other);
    fs.Close(src);
    EXPECT_EQ(memory.OpenHandleCount(), 0u);
}

TEST(FaultyFileSystem, ReadsFromAnOffsetFailThroughCFile) {
    CMemoryFileSystem memory;
    memory.SetFile("/src.wav", Iota(100));
    CFaultyFileSystem fs(&memory);
    fs.AddRule(Rule::ReadsFrom(50, EIO));
    // CFile works on the installed file system, so this must come before the file is opened and
    // last until it is closed.
    CScopedFileSystem installed(fs);

    CFile file;
    CFileException error;
    ASSERT_TRUE(file.Open("/src.wav", CFile::modeRead | CFile::shareDenyNone, &error));
    char buf[40];
    EXPECT_EQ(file.Read(buf, 40), 40u);
    // The read starts at 40 and the fault at 50, so ten bytes come without an error. Only the next
    // read, starting at 50 itself, raises.
    EXPECT_EQ(file.Read(buf, 40), 10u) << "the bytes before the fault come";
    try {
        file.Read(buf, 40);
        ADD_FAILURE() << "a read at the fault must raise";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::hardIO);
    }
    file.Seek(10, CFile::begin);
    // Offsets 10 to 49 end just short of the fault, so the read is full.
    EXPECT_EQ(file.Read(buf, 40), 40u) << "before the fault all is well";
    file.Close();
}

TEST(ScopedFileSystem, PutsThePreviousOneBack) {
    CMemoryFileSystem outer, inner;
    CScopedFileSystem first(outer);
    {
        CScopedFileSystem second(inner);
        EXPECT_EQ(&CFileSystem::Current(), &inner);
        CFaultyFileSystem faulty; // forwards to what is installed when it is made
        faulty.AddRule(Rule::EveryCall(Op::Exists, EACCES));
        inner.SetFile("/f", {});
        // The file is there in inner, so the error can only come from the rule.
        EXPECT_EQ(faulty.Exists("/f"), -EACCES);
        EXPECT_EQ(faulty.Open("/f", O_RDONLY, 0) >= 0, true);
        // Open has no rule and is passed on; the handle turning up in inner shows which file
        // system faulty took when it was made.
        EXPECT_EQ(inner.OpenHandleCount(), 1u);
    }
    EXPECT_EQ(&CFileSystem::Current(), &outer);
}

TEST(FaultyFileSystem, BadRangeFailsOnlyReadsThatStartInIt) {
    CMemoryFileSystem memory;
    memory.SetFile("/src.wav", Iota(100));
    CFaultyFileSystem fs(&memory);
    // The range is half open: 40 to 59 are bad and 60 reads again.
    fs.AddRule(Rule::BadRange(40, 60, EIO));
    char buf[100];
    const int h = fs.Open("/src.wav", O_RDONLY, 0);
    EXPECT_EQ(fs.Read(h, buf, 100), 40) << "a read straddling the range stops at it";
    EXPECT_EQ(fs.Read(h, buf, 10), -EIO);
    fs.Seek(h, 59, SEEK_SET);
    EXPECT_EQ(fs.Read(h, buf, 10), -EIO) << "its last byte is bad";
    // Had the failure moved the position from 59 to 69, this read would succeed.
    EXPECT_EQ(fs.Read(h, buf, 100), -EIO) << "a failure doesn't move the position";
    fs.Seek(h, 60, SEEK_SET);
    ASSERT_EQ(fs.Read(h, buf, 100), 40) << "behind the range all reads";
    EXPECT_EQ(buf[0], 60);
    // The failures are one read at 40 and two at 59; the shortened first read is not among them.
    EXPECT_EQ(fs.Failures(Op::Read), 3u);
    fs.Close(h);
}

TEST(FaultyFileSystem, MarginalRangeReadsOnItsNthTryAtEachOffset) {
    CMemoryFileSystem memory;
    memory.SetFile("/src.wav", Iota(100));
    CFaultyFileSystem fs(&memory);
    fs.AddRule(Rule::ReadsOnTry(40, 60, 3, ENXIO));
    char buf[10];
    const int h = fs.Open("/src.wav", O_RDONLY, 0);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        fs.Seek(h, 40, SEEK_SET);
        EXPECT_EQ(fs.Read(h, buf, 10), -ENXIO) << "try " << attempt;
    }
    fs.Seek(h, 50, SEEK_SET);
    // Were tries counted for the whole range, this would be the third and would succeed.
    EXPECT_EQ(fs.Read(h, buf, 10), -ENXIO) << "another offset counts its own tries";
    fs.Seek(h, 40, SEEK_SET);
    // The try at 50 in between must not have used up or reset the count at 40.
    ASSERT_EQ(fs.Read(h, buf, 10), 10) << "the third try reads";
    EXPECT_EQ(buf[0], 40);
    fs.Seek(h, 40, SEEK_SET);
    EXPECT_EQ(fs.Read(h, buf, 10), 10) << "and so do the later ones";
    fs.Close(h);
}
