// The deep rescue's phases over sources in memory with bad areas laid out as a dying card's
// are: every good byte is read before a bad area is pressed, the failed reads stay few, and
// every frame of the new file is the source's or whole silence.
#include "DeepRun.h"
#include "SeparatorScope.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using Rule = CFaultyFileSystem::Rule;
using Span = std::pair<std::uint64_t, std::uint64_t>; // file offsets [first, second)

constexpr std::uint64_t kAudioOffset = 44;
constexpr std::uint64_t kAudioBytes = 2 << 20; // 16-bit stereo
constexpr std::uint64_t kAudioEnd = kAudioOffset + kAudioBytes;
constexpr std::uint64_t kPiece = 4096;
constexpr std::uint64_t MiB = 1 << 20;

struct PhasesCase {
    const char* name;
    std::vector<Span> bad;
    unsigned retries;
    unsigned failedBeforeLastGood; // failed reads before the last read that brought good bytes
    unsigned failed;               // all failed reads
};

void PrintTo(const PhasesCase& row, std::ostream* os) {
    *os << row.name;
}

// The bytes a bad span loses: from its start to the end of the piece its last byte lies in,
// within the audio; touching spans are one.
std::vector<Span> ExpectedLost(const std::vector<Span>& bad) {
    std::vector<Span> lost;
    for (auto [from, to] : bad) {
        from = std::max(from, kAudioOffset);
        to = std::min(kAudioEnd, (to - 1) / kPiece * kPiece + kPiece);
        if (from >= to)
            continue;
        if (!lost.empty() && lost.back().second >= from)
            lost.back().second = std::max(lost.back().second, to);
        else
            lost.push_back({from, to});
    }
    return lost;
}

class PhasesTable : public testing::TestWithParam<PhasesCase> {
protected:
    SeparatorScope m_separator{[] { return CString(","); }};
};

} // namespace

TEST_P(PhasesTable, ReadsTheGoodAudioFirstAndLosesOnlyTheBadPieces) {
    const PhasesCase& row = GetParam();
    const Bytes audio = AudioPattern(kAudioBytes, 11);
    const Bytes source = WavBuilder().Fmt(2, 44100, 16).Data(audio).Build();
    std::vector<Rule> faults;
    for (auto [from, to] : row.bad)
        faults.push_back(Rule::BadRange(std::int64_t(from), std::int64_t(to), EIO, "src.wav"));
    DeepRun deep(source, faults, "65536", row.retries);
    const RepairOutcome& outcome = deep.outcome;
    const CDeepRescue& run = deep.run;
    ASSERT_TRUE(outcome.bWritten);

    // The order of the reads of the audio: how many failed before the last good one.
    unsigned failed = 0, failedBeforeLastGood = 0;
    for (const CFaultyFileSystem::ReadCall& call : deep.faulty.ReadCalls()) {
        if (call.path != DeepRun::kSource || call.offset < std::int64_t(kAudioOffset))
            continue;
        if (call.result < 0)
            ++failed;
        else if (call.result > 0)
            failedBeforeLastGood = failed;
    }
    EXPECT_EQ(failedBeforeLastGood, row.failedBeforeLastGood);
    EXPECT_EQ(failed, row.failed);
    EXPECT_TRUE(run.Map().Pending().empty());

    const std::vector<Span> lost = ExpectedLost(row.bad);
    std::vector<Span> got;
    for (const CRescueMap::Range& range : run.Map().Lost())
        got.push_back({range.nStartByte, range.nStartByte + range.nBytes});
    EXPECT_EQ(got, lost);
    EXPECT_EQ(outcome.bAllRead, lost.empty());

    // Every frame: the source's at its place, or whole silence where it touches a lost byte.
    const Bytes file = *deep.memory.GetFile(DeepRun::kDest);
    ASSERT_GE(file.size(), kAudioEnd);
    for (std::uint64_t at = kAudioOffset; at < kAudioEnd; at += 4) {
        bool silent = false;
        for (auto [from, to] : lost)
            silent = silent || (at + 4 > from && at < to);
        for (std::uint64_t i = at; i < at + 4; ++i)
            ASSERT_EQ(file[i], silent ? 0 : source[i]) << "frame at byte " << at;
    }
}

// 64 KiB buffers over 2 MiB of audio from offset 44; pieces of 4096 bytes. The first pass
// skips 64 KiB after a failure (1 % of the audio would be less), landing on a buffer start.
// Each bad piece fails once before the retries; a piece split by a buffer's end (the audio
// starts at 44) twice, once per part. A large bad area costs a failure per buffer the first
// pass tries in it and one at each edge of what it skipped before the good bytes are safe.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, PhasesTable, testing::Values(
    PhasesCase{"one sector", {{MiB + 1024, MiB + 1536}}, 1, 1, 2},
    PhasesCase{"a large area", {{MiB - 300000, MiB + 262144}}, 0, 9, 142},
    PhasesCase{"a large area with retries", {{MiB - 300000, MiB + 262144}}, 3, 9, 142 + 3 * 138},
    PhasesCase{"an area at the start", {{kAudioOffset, 100000}}, 1, 2, 50},
    PhasesCase{"an area at the end", {{kAudioEnd - 90000, kAudioEnd + 10}}, 1, 0, 46},
    PhasesCase{"two areas a skip jumps", {{MiB, MiB + 8192}, {MiB + 100000, MiB + 108192}}, 1, 5, 11},
    PhasesCase{"the whole audio", {{kAudioOffset, kAudioEnd}}, 0, 0, 528}),
    [](const testing::TestParamInfo<PhasesCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });
// clang-format on
