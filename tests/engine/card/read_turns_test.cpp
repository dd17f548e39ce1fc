// The turns that the runs of takes recorded at once take on the card: processes of their
// own whose reads, in their first passes, come in the order of the card whatever each does
// between them; a run that ends or stops reading holds no one.
#include "CCardReadTurns.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class ReadTurnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_fd = ::memfd_create("turns-test", MFD_CLOEXEC);
        m_logFd = ::memfd_create("turns-log", MFD_CLOEXEC);
        ASSERT_GE(m_fd, 0);
        ASSERT_GE(m_logFd, 0);
    }
    void TearDown() override {
        ::close(m_fd);
        ::close(m_logFd);
    }

    /// Starts a run, member nMember, that does what body says and ends.
    template <class Body> pid_t Run(std::size_t nMember, Body body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::unique_ptr<CCardReadTurns> turns = CCardReadTurns::Join(m_fd, nMember);
            if (!turns)
                ::_exit(2);
            body(*turns);
            ::_exit(0);
        }
        return pid;
    }
    /// Waits for the run and takes it out, as the batch does.
    void End(pid_t pid, CCardReadTurns& batch, std::size_t nMember) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        batch.Leave(nMember);
    }
    /// A read of the card: its offset goes into the log.
    void Read(CCardReadTurns& turns, ULONGLONG nOffset) {
        turns.AwaitTurn(nOffset);
        (void)!::write(m_logFd, &nOffset, sizeof nOffset);
        turns.ReadDone();
    }
    std::vector<ULONGLONG> Log() const {
        std::vector<ULONGLONG> offsets(::lseek(m_logFd, 0, SEEK_END) / sizeof(ULONGLONG));
        (void)!::pread(m_logFd, offsets.data(), offsets.size() * sizeof(ULONGLONG), 0);
        return offsets;
    }

    int m_fd = -1;
    int m_logFd = -1;
};

} // namespace

// Three runs whose clusters alternate, each busy for its own while between reads, and a
// fourth of another group that reads on its own: the first three read in card order.
TEST_F(ReadTurnsTest, FirstPassesReadInTheOrderOfTheCard) {
    std::unique_ptr<CCardReadTurns> batch = CCardReadTurns::Make(m_fd, {7, 7, 7, 9});
    ASSERT_TRUE(batch);
    std::vector<pid_t> pids;
    for (std::size_t member = 0; member < 3; ++member) {
        pids.push_back(Run(member, [&, member](CCardReadTurns& turns) {
            // Before its pass a run reads where it likes: its header, its end.
            turns.AwaitTurn(1000000 + member);
            turns.ReadDone();
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * member));
            turns.BeginPass();
            for (ULONGLONG offset = member; offset < 60; offset += 3) {
                Read(turns, offset);
                if (offset % 7 == member)
                    std::this_thread::sleep_for(2ms);
            }
            turns.EndPass(true);
        }));
    }
    pids.push_back(Run(3, [&](CCardReadTurns& turns) {
        turns.BeginPass();
        turns.AwaitTurn(5000000);
        turns.ReadDone();
        turns.EndPass(true);
    }));
    for (std::size_t member = 0; member < pids.size(); ++member)
        End(pids[member], *batch, member);

    std::vector<ULONGLONG> log = Log();
    std::erase(log, 5000000);
    std::vector<ULONGLONG> expected(60);
    std::iota(expected.begin(), expected.end(), 0ull);
    EXPECT_EQ(log, expected);
}

// A run killed while the others wait for it is taken out by the batch when it has ended;
// one that stops reading without ending is given up on after the patience.
TEST_F(ReadTurnsTest, ARunThatEndsOrHangsHoldsNoOne) {
    for (const bool bKilled : {true, false}) {
        SCOPED_TRACE(bKilled ? "killed" : "hangs");
        ASSERT_EQ(::ftruncate(m_logFd, 0), 0);
        std::unique_ptr<CCardReadTurns> batch =
            CCardReadTurns::Make(m_fd, {1, 1}, bKilled ? 60000ms : 300ms);
        ASSERT_TRUE(batch);
        // In its pass, busy and never reading again.
        const pid_t stuck = Run(0, [](CCardReadTurns& turns) {
            turns.BeginPass();
            ::pause();
        });
        const auto start = std::chrono::steady_clock::now();
        const pid_t other = Run(1, [&](CCardReadTurns& turns) {
            turns.BeginPass();
            Read(turns, 4096);
            turns.EndPass(true);
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(Log().empty()) << "read while a run before it may read";
        if (bKilled) {
            ::kill(stuck, SIGKILL);
            End(stuck, *batch, 0);
        }
        End(other, *batch, 1);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(Log(), std::vector<ULONGLONG>{4096});
        EXPECT_LT(waited, 10s);
        if (!bKilled) {
            EXPECT_GE(waited, 300ms);
            ::kill(stuck, SIGKILL);
            End(stuck, *batch, 0);
        }
    }
}
