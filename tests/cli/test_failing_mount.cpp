// The failing mount itself, so a broken facility shows here and not as puzzling CLI logs:
// bytes before the fault come through intact, a read that straddles it stops short at it,
// and every read from it on fails with the chosen errno.
#include "CliTest.h"
#include "WavBuilder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TEST_F(CliTest, FailingMountShortensTheStraddlingReadAndFailsTheNext) {
    const std::string bytes = AudioBytes(300000);
    WriteSource("backing.bin", bytes);
    constexpr off_t kFault = 200003;
    std::string reason;
    const std::string path = MountFailing("backing.bin", kFault, ENOLCK, &reason);
    if (path.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string buffer(614400, '\0');
    // Larger than the kernel's request size, so the fault falls in a later request.
    ASSERT_EQ(pread(fd, buffer.data(), buffer.size(), 1), kFault - 1);
    EXPECT_TRUE(SameBytes(buffer.substr(0, kFault - 1), bytes.substr(1, kFault - 1)));
    errno = 0;
    EXPECT_EQ(pread(fd, buffer.data(), 10, kFault), -1);
    EXPECT_EQ(errno, ENOLCK);
    EXPECT_EQ(pread(fd, buffer.data(), 10, kFault + 1000), -1);
    EXPECT_EQ(pread(fd, buffer.data(), 10, kFault - 10), 10) << "a failure stuck to the file";
    close(fd);
    EXPECT_LT(open(path.c_str(), O_RDWR), 0) << "the mount let the source be opened for writing";
}

TEST_F(CliTest, FailingMountFailsBadRangesAndAMarginalOneUntilItsTry) {
    const std::string bytes = AudioBytes(40000);
    WriteSource("backing.bin", bytes);
    std::string reason;
    const std::string path = MountWithFaults(
        "backing.bin", {"--bad=8192-12288,20000-20001", "--marginal=28672-32768:3"}, &reason);
    if (path.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string buffer(40000, '\0');
    EXPECT_EQ(pread(fd, buffer.data(), buffer.size(), 0), 8192);
    EXPECT_EQ(pread(fd, buffer.data(), 10, 12287), -1);
    ASSERT_EQ(pread(fd, buffer.data(), buffer.size(), 12288), 20000 - 12288);
    EXPECT_TRUE(SameBytes(buffer.substr(0, 20000 - 12288), bytes.substr(12288, 20000 - 12288)));
    EXPECT_EQ(pread(fd, buffer.data(), 10, 20000), -1);
    EXPECT_EQ(pread(fd, buffer.data(), 10, 20001), 10) << "the range ends at its last byte";
    EXPECT_EQ(pread(fd, buffer.data(), 4096, 28672), -1) << "try 1";
    EXPECT_EQ(pread(fd, buffer.data(), 4096, 28672), -1) << "try 2";
    EXPECT_EQ(pread(fd, buffer.data(), 4096, 28672), 4096) << "try 3";
    EXPECT_EQ(pread(fd, buffer.data(), 10, 30000), -1) << "another offset has its own tries";
    close(fd);
}
