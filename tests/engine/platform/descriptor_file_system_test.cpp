// A file handed open as a descriptor, seen under a path: every open of the path reads the
// descriptor at a position of its own, direct reads read the descriptor given for them (and
// are refused without one, or with one of another file), writes are refused, and the path
// has the descriptor's identity; every other path is the file system's beneath.
#include "CDescriptorFileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kCard = "/dev/quorvane-no-such-card";

// A file of n bytes, each its offset's low byte but for every 251st, in a folder of its own.
class HandedFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvane-descriptor-XXXXXX";
        const int fd = ::mkstemp(m_path.data());
        ASSERT_GE(fd, 0);
        for (std::size_t i = 0; i < kBytes; ++i)
            m_bytes += static_cast<char>(i % 251 == 0 ? 0x5A : i & 0xFF);
        ASSERT_EQ(::write(fd, m_bytes.data(), m_bytes.size()), ssize_t(kBytes));
        ::close(fd);
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_fd, 0);
    }
    void TearDown() override {
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    static std::string Read(CFileSystem& fs, int handle, std::size_t n) {
        std::string bytes(n, '\0');
        const std::int64_t got = fs.Read(handle, bytes.data(), n);
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }

    static constexpr std::size_t kBytes = 16384;
    std::string m_path;
    std::string m_bytes;
    int m_fd = -1;
};

TEST_F(HandedFile, ThePathReadsAsTheDescriptorEachHandleAtItsOwnPlace) {
    CDescriptorFileSystem fs(CFileSystem::Current(), kCard, m_fd);
    const int first = fs.Open(kCard, O_RDONLY | O_CLOEXEC, 0);
    const int second = fs.Open(kCard, O_RDONLY, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(Read(fs, first, 100), m_bytes.substr(0, 100));
    EXPECT_EQ(fs.Seek(second, 4000, SEEK_SET), 4000);
    EXPECT_EQ(Read(fs, second, 10), m_bytes.substr(4000, 10));
    EXPECT_EQ(Read(fs, first, 10), m_bytes.substr(100, 10));
    EXPECT_EQ(fs.Seek(first, -6, SEEK_CUR), 104);
    EXPECT_EQ(fs.Seek(second, 0, SEEK_END), std::int64_t(kBytes));
    EXPECT_EQ(Read(fs, second, 10), "");
    EXPECT_EQ(fs.Write(first, "x", 1), -EBADF);
    EXPECT_EQ(fs.DirectAlignment(first), 0u);
    EXPECT_EQ(fs.Close(first), 0);
    EXPECT_EQ(fs.Close(second), 0);

    EXPECT_EQ(fs.Open(kCard, O_RDWR, 0), -EACCES);
    EXPECT_EQ(fs.Open(kCard, O_RDONLY | O_DIRECT, 0), -EINVAL);
    // Its identity is the descriptor's, whatever the name shows.
    struct stat st = {};
    ASSERT_EQ(::fstat(m_fd, &st), 0);
    FileIdentity info;
    ASSERT_EQ(fs.StatPath(kCard, &info), 0);
    EXPECT_EQ(info.device, std::uint64_t(st.st_dev));
    EXPECT_EQ(info.inode, std::uint64_t(st.st_ino));
    EXPECT_EQ(fs.Exists(kCard), 0);
    // Any other path is the file system's beneath.
    const int other = fs.Open(m_path.c_str(), O_RDONLY, 0);
    ASSERT_GE(other, 0);
    EXPECT_LT(other, 1 << 24);
    EXPECT_EQ(Read(fs, other, 5), m_bytes.substr(0, 5));
    EXPECT_EQ(fs.Close(other), 0);
}

TEST_F(HandedFile, DirectReadsReadTheDescriptorGivenForThemAndOnlyOneOfTheSameFile) {
    const int direct = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (direct < 0)
        GTEST_SKIP() << "the test's folder has no direct reads";
    CDescriptorFileSystem fs(CFileSystem::Current(), kCard, m_fd, direct);
    const int handle = fs.Open(kCard, O_RDONLY | O_DIRECT, 0);
    ASSERT_GE(handle, 0);
    const unsigned nAlign = fs.DirectAlignment(handle);
    ASSERT_GT(nAlign, 0u);
    ASSERT_LE(2 * nAlign, kBytes);
    void* buffer = nullptr;
    ASSERT_EQ(::posix_memalign(&buffer, nAlign, nAlign), 0);
    EXPECT_EQ(fs.Seek(handle, nAlign, SEEK_SET), std::int64_t(nAlign));
    EXPECT_EQ(fs.Read(handle, buffer, nAlign), std::int64_t(nAlign));
    EXPECT_EQ(std::string(static_cast<char*>(buffer), nAlign), m_bytes.substr(nAlign, nAlign));
    // Unaligned: refused where a direct read of the file itself is (it is that read).
    char* const unaligned = static_cast<char*>(buffer) + 1;
    if (::pread(direct, unaligned, 100, 0) < 0 && errno == EINVAL)
        EXPECT_EQ(fs.Read(handle, unaligned, 100), -EINVAL);
    std::free(buffer);
    EXPECT_EQ(fs.Close(handle), 0);

    // A descriptor for direct reads of another file is not taken.
    const int otherFile = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    CDescriptorFileSystem another(CFileSystem::Current(), kCard, m_fd, otherFile);
    EXPECT_EQ(another.Open(kCard, O_RDONLY | O_DIRECT, 0), -EINVAL);
    ::close(otherFile);
    ::close(direct);
}

} // namespace
