// The deep rescue's phases over sources in memory with bad areas laid out as a dying card's
// are: every good byte is read before a bad area is pressed, the failed reads stay few, and
// every frame of the new file is the source's or whole silence.
#include "CPosixFileSystem.h"
#include "CReplacementFile.h"
#include "DeepRun.h"
#include "RowName.h"
#include "SeparatorScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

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
    unsigned direct = 0;           // the source reads past the page cache in such sectors
    const char* bufferSize = "65536";
    bool device = false; // its reads through the page cache fail whole too
};

// Bad patches of size every period over [from, to).
std::vector<Span> Patches(std::uint64_t from, std::uint64_t to, std::uint64_t size,
                          std::uint64_t period) {
    std::vector<Span> patches;
    for (std::uint64_t at = from; at < to; at += period)
        patches.push_back({at, std::min(to, at + size)});
    return patches;
}

void PrintTo(const PhasesCase& row, std::ostream* os) {
    *os << row.name;
}

// The bytes a bad span loses: from its start (the start of its piece where reads fail
// whole) to the end of the piece its last byte lies in, within the audio; touching spans
// are one.
std::vector<Span> ExpectedLost(const std::vector<Span>& bad, std::uint64_t piece, bool whole) {
    std::vector<Span> lost;
    for (auto [from, to] : bad) {
        from = std::max(whole ? from / piece * piece : from, kAudioOffset);
        to = std::min(kAudioEnd, (to - 1) / piece * piece + piece);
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
    DeepRun deep(source, faults, row.bufferSize, row.retries, row.direct, row.device);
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

    const std::vector<Span> lost =
        ExpectedLost(row.bad, row.direct ? row.direct : kPiece, row.device);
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

// 64 KiB buffers over 2 MiB of audio from offset 44 (the program's own 614400 where a row
// says so); pieces of 4096 bytes, or of 512 where the source reads direct (its reads then
// fail whole, as a device's do). The copying passes skip 64 KiB after a failure (1 % of the
// audio would be less). Each bad piece fails once before the retries; a piece split by a
// buffer's end (the audio starts at 44) twice, once per part. A large bad area costs a
// failure per buffer the first pass tries in it, per block the second and third try in what
// the first skipped, and one at each edge of what is left before the good bytes are safe.
// Where good audio lies between bad patches a skip jumped over, the later copying passes
// read it: the trimming and scraping would only reach it after the patches' pieces failed.
// A buffer that fails whole, with nothing read, does not say where it failed: its first
// piece is read alone with the scraping, a failed read more where it is bad. On a device
// the reads through the page cache fail whole too, and that first piece is mostly good.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, PhasesTable, testing::Values(
    PhasesCase{"one sector", {{MiB + 1024, MiB + 1536}}, 1, 1, 2},
    PhasesCase{"a large area", {{MiB - 300000, MiB + 262144}}, 0, 22, 146},
    PhasesCase{"a large area with retries", {{MiB - 300000, MiB + 262144}}, 3, 22, 146 + 3 * 138},
    PhasesCase{"an area at the start", {{kAudioOffset, 100000}}, 1, 5, 51},
    PhasesCase{"an area at the end", {{kAudioEnd - 90000, kAudioEnd + 10}}, 1, 0, 46},
    PhasesCase{"two areas a skip jumps", {{MiB, MiB + 8192}, {MiB + 100000, MiB + 108192}}, 1, 6, 11},
    PhasesCase{"the whole audio", {{kAudioOffset, kAudioEnd}}, 0, 0, 544},
    PhasesCase{"one sector read direct", {{MiB + 1024, MiB + 1536}}, 1, 1, 2, 512},
    PhasesCase{"a large area read direct", {{MiB - 300000, MiB + 262144}}, 1, 18, 2214, 512},
    PhasesCase{"a second area inside the first skip", {{299008, 401408}, {901120, 1003520}}, 0, 13, 50, 0, "614400"},
    PhasesCase{"a second area inside the first skip read direct", {{299008, 401408}, {901120, 1003520}}, 0, 13, 409, 512, "614400"},
    PhasesCase{"bad patches over a large area", Patches(200704, 1200128, 65536, 196608), 0, 28, 84, 0, "614400"},
    PhasesCase{"bad patches over a large area read direct", Patches(200704, 1200128, 65536, 196608), 0, 34, 694, 512, "614400"},
    PhasesCase{"bad patches of 16 KiB read direct", Patches(102400, 950272, 16384, 153600), 0, 31, 211, 512, "614400"},
    PhasesCase{"one sector of a device", {{MiB + 1024, MiB + 1536}}, 0, 4, 4, 512, "614400", true},
    PhasesCase{"a large area of a device", {{MiB - 300000, MiB + 262144}}, 0, 14, 1110, 512, "614400", true},
    PhasesCase{"bad patches of a device", Patches(200704, 1200128, 65536, 196608), 0, 35, 696, 512, "614400", true}),
    [](const testing::TestParamInfo<PhasesCase>& info) {
        return RowName(info.param.name);
    });
// clang-format on

namespace {

// A view that stops the run at its nth pump: each read of the deep run pumps first.
class StoppingView : public RecordingView {
public:
    void PumpMessages() override {
        RecordingView::PumpMessages();
        if (stopAt > 0 && pumps >= stopAt && !stop && pDisk)
            *pDisk = pMemory->TakeSnapshot(); // what a power cut there would leave
        if (stopAt > 0 && pumps >= stopAt)
            stop = 1;
    }
    int stopAt = 0;
    volatile std::sig_atomic_t stop = 0;
    CMemoryFileSystem* pMemory = nullptr;
    CMemoryFileSystem::Snapshot* pDisk = nullptr; // taken where the run stops, when set
};

// Deep runs from one source in memory into /out/new.wav with a mapfile beside it.
class StopAndGoOn : public testing::Test {
protected:
    static constexpr const char* kMap = "/out/new.wav.map";

    void SetUp() override {
        // 24-bit stereo: a buffer's end cuts a frame, which a stop leaves half read.
        m_source = WavBuilder().Fmt(2, 48000, 24).Data(AudioPattern(kAudioBytes, 5)).Build();
        m_memory.SetFile(DeepRun::kSource, m_source);
        m_faulty.AddRule(Rule::BadRange(MiB - 300000, MiB + 262144, EIO, "src.wav"));
        m_faulty.AddRule(Rule::BadRange(MiB + 500000, MiB + 500512, EIO, "src.wav"));
    }

    // One run that stops at its stopAt-th read (0: never); the bytes it read of the audio,
    // and in m_nFailed its reads there that failed.
    std::uint64_t Run(int stopAt, BOOL bMapGiven = TRUE, unsigned retries = 1) {
        StoppingView view;
        view.bufferSizeText = "65536";
        view.stopAt = stopAt;
        CWavFile wav;
        BOOL bReadOk = TRUE;
        DeepOptions options = DeepRun::Options(retries);
        options.strMapPath =
            bMapGiven ? CString(kMap) : CDeepRescue::DefaultMapPath(DeepRun::kDest);
        options.bMapGiven = bMapGiven;
        options.pStop = &view.stop;
        options.saveEvery = m_saveEvery;
        view.pMemory = &m_memory;
        view.pDisk = m_pDisk;
        CDeepRescue run(view, wav, bReadOk, options);
        const std::size_t nCallsBefore = m_faulty.ReadCalls().size();
        {
            CScopedFileSystem installed(m_faulty);
            m_outcome = run.Execute(DeepRun::kSource, DeepRun::kDest);
            m_stopped = run.WasStopped();
            m_framesNotRead = run.Map().FramesNotRead();
            m_notRead = run.Map().NotRead();
            if (m_outcome.bWritten && m_bKeepMap)
                run.KeepMap(m_outcome.bWritten);
        }
        m_details = view.details;
        m_results = view.results;
        m_messages = view.messages;
        std::uint64_t nRead = 0;
        m_nFailed = 0;
        for (std::size_t i = nCallsBefore; i < m_faulty.ReadCalls().size(); ++i) {
            const CFaultyFileSystem::ReadCall& call = m_faulty.ReadCalls()[i];
            if (call.path != DeepRun::kSource || call.offset < std::int64_t(kAudioOffset))
                continue;
            nRead += call.result > 0 ? std::uint64_t(call.result) : 0;
            m_nFailed += call.result < 0;
        }
        return nRead;
    }

    /// From the files at start, a run stopped at its read stopAt as by Ctrl-C, or killed
    /// there (bKilled), which leaves the files as its last save left them; its bytes read.
    std::uint64_t StopOrKill(const CMemoryFileSystem::Snapshot& start, int stopAt, bool bKilled,
                             unsigned retries) {
        m_memory.Restore(start);
        CMemoryFileSystem::Snapshot disk;
        m_pDisk = bKilled ? &disk : nullptr;
        const std::uint64_t nRead = Run(stopAt, TRUE, retries);
        m_pDisk = nullptr;
        if (bKilled)
            m_memory.Restore(disk);
        return nRead;
    }

    Bytes Dest() const { return *m_memory.GetFile(DeepRun::kDest); }

    SeparatorScope m_separator{[] { return CString(","); }};
    Bytes m_source;
    CMemoryFileSystem m_memory;
    CFaultyFileSystem m_faulty{&m_memory};
    RepairOutcome m_outcome;
    BOOL m_stopped = FALSE;
    unsigned m_nFailed = 0;
    std::uint64_t m_framesNotRead = 0;
    std::vector<CRescueMap::Range> m_notRead;
    std::vector<std::string> m_details, m_results, m_messages;
    std::chrono::steady_clock::duration m_saveEvery = std::chrono::steady_clock::duration::max();
    CMemoryFileSystem::Snapshot* m_pDisk = nullptr; // where a run that stops leaves its disk
    BOOL m_bKeepMap = TRUE; // FALSE: the run ends once its new file is in place, map unwritten
};

bool Has(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

} // namespace

TEST_F(StopAndGoOn, AStoppedRunGoesOnToTheFileOfARunNeverStopped) {
    Run(0, TRUE, 2);
    const Bytes whole = Dest();
    const unsigned nFailedWhole = m_nFailed;
    ASSERT_TRUE(m_outcome.bWritten);
    // Stopped in the first copying pass (twice), in the second and the third, in the
    // trimming, in the scraping and in each retry pass.
    const struct {
        int stopAt;
        char phase;
        unsigned pass;
    } stops[] = {{5, '?', 1},  {20, '?', 1},  {30, '?', 2},  {37, '?', 3},
                 {45, '*', 1}, {100, '/', 1}, {200, '-', 1}, {350, '-', 2}};
    for (const auto& stop : stops) {
        SCOPED_TRACE("stopped at read " + std::to_string(stop.stopAt));
        m_memory.Unlink(kMap);
        const std::uint64_t nFirst = Run(stop.stopAt, TRUE, 2);
        const unsigned nFailedFirst = m_nFailed;
        ASSERT_TRUE(m_stopped);
        ASSERT_TRUE(m_outcome.bWritten) << "the new file holds what was read";
        EXPECT_FALSE(m_outcome.bAllRead);
        EXPECT_TRUE(Has(m_results, "Stopped before the end: "));
        const Bytes mapBytes = *m_memory.GetFile(kMap);
        const std::string map(mapBytes.begin(), mapBytes.end());
        // The status line: where the run stood, in which phase and pass.
        EXPECT_NE(map.find(std::string("     ") + stop.phase + "               " +
                           std::to_string(stop.pass) + "\n"),
                  std::string::npos)
            << map;
        EXPECT_TRUE(Has(m_details, "  Not read yet: ") || stop.phase == '-');
        const Bytes stopped = Dest();
        const std::string marker = "not read yet ";
        EXPECT_EQ(std::search(stopped.begin(), stopped.end(), marker.begin(), marker.end()) !=
                      stopped.end(),
                  stop.phase != '-')
            << "a cue point marks what is not read yet";
        EXPECT_EQ(m_memory.FilePaths(),
                  (std::vector<std::string>{DeepRun::kSource, DeepRun::kDest, kMap}));
        // The file holds every frame, what was not read yet as silence in its place, and
        // says how many frames were not read yet, apart from those lost.
        ASSERT_EQ(stopped.size() >= 44 + kAudioBytes / 6 * 6, true);
        EXPECT_TRUE(std::equal(stopped.begin() + 36, stopped.begin() + 44, whole.begin() + 36))
            << "the data chunk's size";
        std::uint64_t nSilentHere = 0;
        for (std::uint64_t at = 44; at + 6 <= 44 + kAudioBytes; at += 6) {
            const bool same =
                std::equal(stopped.begin() + at, stopped.begin() + at + 6, whole.begin() + at);
            const bool silent = std::all_of(stopped.begin() + at, stopped.begin() + at + 6,
                                            [](BYTE b) { return b == 0; });
            ASSERT_TRUE(same || silent) << "frame at byte " << at;
            nSilentHere += silent;
        }
        EXPECT_EQ(nSilentHere, m_outcome.tally.nFramesHeld - m_outcome.tally.nFramesRescued);
        EXPECT_EQ(m_outcome.tally.nFramesRescued + m_outcome.tally.nFramesLost + m_framesNotRead,
                  m_outcome.tally.nFramesHeld);
        // The ranges not read yet ("Not read yet:" lines, JSON "notRead", the markers) count
        // as many frames as the summary: a frame that touches a lost byte is the lost range's.
        std::uint64_t nNotReadFrames = 0;
        for (const CRescueMap::Range& range : m_notRead)
            nNotReadFrames += range.nFrames;
        EXPECT_EQ(nNotReadFrames, m_framesNotRead);
        const std::string note = ", " + std::to_string(m_framesNotRead) + " not read yet";
        EXPECT_EQ(std::search(stopped.begin(), stopped.end(), note.begin(), note.end()) !=
                      stopped.end(),
                  m_framesNotRead > 0)
            << "the rescue's note";

        // What the stop said is left to read is what the run going on says it goes on with.
        const auto stopLine = std::find_if(m_results.begin(), m_results.end(), [](const auto& l) {
            return l.rfind("Stopped before the end: ", 0) == 0;
        });
        // A stop in the retries has every byte read once: none is left not read yet.
        const std::string left = stopLine == m_results.end() ? ""
                                 : stopLine->find("every byte was read once") != std::string::npos
                                     ? "0"
                                     : stopLine->substr(24, stopLine->find(' ', 24) - 24);

        const std::uint64_t nSecond = Run(0, TRUE, 2);
        EXPECT_FALSE(m_stopped);
        EXPECT_TRUE(Has(m_details, "  Going on from the mapfile /out/new.wav.map: "));
        EXPECT_TRUE(std::any_of(m_details.begin(), m_details.end(),
                                [&](const std::string& l) {
                                    return l.rfind("  Going on from the mapfile ", 0) == 0 &&
                                           l.find(" bytes read before, " + left +
                                                  " not read yet, ") != std::string::npos;
                                }))
            << "not " << left << " bytes not read yet";
        EXPECT_TRUE(Dest() == whole) << "not the file of a run never stopped";
        // The second run reads only what the first left, once, and goes on in the phase and
        // pass where the first stood: between them they fail as often as a run never stopped.
        EXPECT_LE(nFirst + nSecond, kAudioBytes) << map;
        EXPECT_EQ(nFailedFirst + m_nFailed, nFailedWhole) << map;
    }
}

TEST_F(StopAndGoOn, ARunKilledGoesOnFromTheStateItSavedToTheFileOfARunNeverStopped) {
    const CMemoryFileSystem::Snapshot start = m_memory.TakeSnapshot();
    Run(0, TRUE, 2);
    const Bytes whole = Dest();
    const unsigned nFailedWhole = m_nFailed;
    // The state saved before every read; the run killed in the first and the second copying
    // pass, the scraping and each retry pass, or stopped there as by Ctrl-C.
    m_saveEvery = std::chrono::steady_clock::duration::zero();
    for (const bool bKilled : {true, false}) {
        for (const int killAt : {5, 28, 100, 200, 350}) {
            SCOPED_TRACE((bKilled ? "killed at read " : "stopped at read ") +
                         std::to_string(killAt));
            const std::uint64_t nFirst = StopOrKill(start, killAt, bKilled, 2);
            const unsigned nFailedFirst = m_nFailed;
            if (bKilled) {
                const std::vector<std::string> paths = m_memory.FilePaths();
                ASSERT_EQ(paths.size(), 3u);
                EXPECT_EQ(paths[0], DeepRun::kSource);
                EXPECT_EQ(paths[1], "/out/.new.wav.quorvane-" + std::to_string(::getpid()) + "-" +
                                        paths[1].substr(paths[1].rfind('-') + 1))
                    << "the unfinished new file";
                EXPECT_EQ(paths[2], kMap);
                const Bytes mapBytes = *m_memory.GetFile(kMap);
                EXPECT_NE(
                    std::string(mapBytes.begin(), mapBytes.end()).find("# Quorvane unfinished: "),
                    std::string::npos);
            } else {
                // A stop finishes the new file as ever: no unfinished file stays.
                EXPECT_EQ(m_memory.FilePaths(),
                          (std::vector<std::string>{DeepRun::kSource, DeepRun::kDest, kMap}));
            }
            const std::uint64_t nSecond = Run(0, TRUE, 2);
            EXPECT_TRUE(Has(m_details, bKilled ? "  Going on from the mapfile /out/new.wav.map "
                                                 "and the unfinished new file /out/.new.wav."
                                               : "  Going on from the mapfile /out/new.wav.map: "));
            EXPECT_TRUE(Dest() == whole) << "not the file of a run never stopped";
            EXPECT_EQ(m_memory.FilePaths(),
                      (std::vector<std::string>{DeepRun::kSource, DeepRun::kDest, kMap}));
            // Read again: at most the read the kill came before, and the pieces of audio
            // the map knows the source by.
            EXPECT_LE(nFirst + nSecond, kAudioBytes + 65536 + 4 * 65536);
            // It goes on in the phase and pass where the state says the first run stood: it
            // fails as often as a run never stopped, but for the read the kill came before.
            EXPECT_LE(nFailedFirst + m_nFailed, nFailedWhole + (bKilled ? 1 : 0));
            EXPECT_GE(nFailedFirst + m_nFailed, nFailedWhole);
        }
    }
}

TEST_F(StopAndGoOn, ARunEndedOnceItsNewFileWentInPlaceGoesOnFromThatFile) {
    const CMemoryFileSystem::Snapshot start = m_memory.TakeSnapshot();
    Run(0, TRUE, 2);
    const Bytes whole = Dest();
    m_saveEvery = std::chrono::steady_clock::duration::zero();
    // Stopped, and ended by a second signal (or a kill) after the new file went in place
    // but before the map was written again: the map saved last names the unfinished file,
    // which is DEST now.
    for (const BOOL bMapGiven : {TRUE, FALSE}) {
        SCOPED_TRACE(bMapGiven ? "with --map" : "the state kept by itself");
        m_memory.Restore(start);
        const std::string map =
            bMapGiven ? kMap : CDeepRescue::DefaultMapPath(DeepRun::kDest).str();
        m_bKeepMap = FALSE;
        const std::uint64_t nFirst = Run(100, bMapGiven, 2);
        m_bKeepMap = TRUE;
        ASSERT_TRUE(m_stopped);
        const Bytes mapBytes = *m_memory.GetFile(map);
        ASSERT_NE(std::string(mapBytes.begin(), mapBytes.end()).find("# Quorvane unfinished: "),
                  std::string::npos);
        const std::uint64_t nSecond = Run(0, bMapGiven, 2);
        EXPECT_TRUE(std::any_of(m_details.begin(), m_details.end(), [](const std::string& line) {
            return line.rfind("  The unfinished new file /out/.new.wav.quorvane-", 0) == 0 &&
                   line.find(" the map names is in place as /out/new.wav: going on from it") !=
                       std::string::npos;
        })) << "reads everything again, or refuses";
        EXPECT_TRUE(m_messages.empty());
        EXPECT_TRUE(Dest() == whole) << "not the file of a run never stopped";
        EXPECT_LE(nFirst + nSecond, kAudioBytes + 4 * 65536);
        std::vector<std::string> expected{DeepRun::kSource, DeepRun::kDest, map};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(m_memory.FilePaths(), expected) << "no unfinished file left";
    }
}

TEST_F(StopAndGoOn, AStateSavedInTheFirstPassMakesTheUnfinishedFileNoLongerThanWhatWasRead) {
    // A file system without holes (FAT, exFAT) writes zeros up to any byte written past the
    // end: a save early in the first pass must not make the file reach the end of the audio.
    const CMemoryFileSystem::Snapshot start = m_memory.TakeSnapshot();
    Run(0);
    const Bytes whole = Dest();
    m_saveEvery = std::chrono::steady_clock::duration::zero();
    const std::uint64_t nRead = StopOrKill(start, 5, true, 1);
    std::string partial;
    for (const std::string& path : m_memory.FilePaths())
        if (path.find(".quorvane-") != std::string::npos && path != kMap)
            partial = path;
    ASSERT_FALSE(partial.empty());
    EXPECT_LE(m_memory.GetFile(partial)->size(), 44 + nRead);
    Run(0);
    EXPECT_TRUE(Has(m_details, "  Going on from the mapfile /out/new.wav.map and the unfinished "));
    EXPECT_TRUE(Dest() == whole) << "not the file of a run never stopped";
}

namespace {

// The disk, but for a second signal's handler run just as the first state saved goes in
// place: the moment the map names the unfinished file.
class SignalOnceTheMapIsInPlace : public CPosixFileSystem {
public:
    int Rename(const char* from, const char* to) override {
        const int rc = CPosixFileSystem::Rename(from, to);
        if (rc == 0 && !bSignalled && std::string(to).ends_with(".quorvane-map")) {
            bSignalled = true;
            CReplacementFile::RemoveUnfinished();
        }
        return rc;
    }
    bool bSignalled = false;
};

} // namespace

TEST(StateSaved, ASignalAsTheFirstStateGoesInPlaceLeavesTheFileItNames) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("state-saved-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string source = (folder / "src.wav").string();
    const std::string dest = (folder / "new.wav").string();
    const Bytes wav = WavBuilder().Fmt(2, 48000, 16).Data(AudioPattern(1 << 20, 5)).Build();
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    RecordingView view;
    view.bufferSizeText = "65536";
    CWavFile wavFile;
    BOOL bReadOk = TRUE;
    DeepOptions options = DeepRun::Options(0);
    options.strMapPath = CDeepRescue::DefaultMapPath(dest.c_str());
    options.saveEvery = std::chrono::steady_clock::duration::zero();
    SignalOnceTheMapIsInPlace disk;
    RepairOutcome outcome;
    {
        CScopedFileSystem installed(disk);
        CDeepRescue run(view, wavFile, bReadOk, options);
        outcome = run.Execute(source.c_str(), dest.c_str());
    }
    EXPECT_TRUE(disk.bSignalled);
    // The handler may remove only files no saved state names yet.
    EXPECT_TRUE(outcome.bWritten) << "the unfinished file the saved map names was removed";
    std::filesystem::remove_all(folder);
}

TEST_F(StopAndGoOn, AnUnfinishedFileNoStateCouldNameGoesWithARunThatFails) {
    // No map can be put in place, nor the new file: the unfinished file that no map names
    // is removed as ever.
    m_saveEvery = std::chrono::steady_clock::duration::zero();
    m_faulty.AddRule(Rule::EveryCall(CFaultyFileSystem::Op::Rename, EACCES, "new.wav.map"));
    m_faulty.AddRule(Rule::EveryCall(CFaultyFileSystem::Op::Rename, EACCES, ".new.wav.quorvane-"));
    Run(0);
    EXPECT_FALSE(m_outcome.bWritten);
    EXPECT_EQ(m_memory.FilePaths(), (std::vector<std::string>{DeepRun::kSource}));
}

TEST_F(StopAndGoOn, ARunKilledGoesOnFromAnUnfinishedFileThatEndsInDigitalSilence) {
    // Zeros are left as a hole in the unfinished file, not written: its end must be there
    // all the same once a map claims it.
    std::fill(m_source.end() - 512 * 1024, m_source.end(), 0);
    m_memory.SetFile(DeepRun::kSource, m_source);
    const CMemoryFileSystem::Snapshot start = m_memory.TakeSnapshot();
    Run(0);
    const Bytes whole = Dest();
    m_saveEvery = std::chrono::steady_clock::duration::zero();
    StopOrKill(start, 28, true, 1);
    Run(0);
    EXPECT_TRUE(Has(m_details, "  Going on from the mapfile /out/new.wav.map and the unfinished "));
    EXPECT_TRUE(Dest() == whole) << "not the file of a run never stopped";
}

TEST_F(StopAndGoOn, WhereTheUnfinishedFileCantServeTheNewFileBeforeDoes) {
    const CMemoryFileSystem::Snapshot start = m_memory.TakeSnapshot();
    Run(0, TRUE, 2);
    const Bytes whole = Dest();
    m_memory.Restore(start);
    // A finished rescue without retries, then one that retries its lost pieces, killed
    // once it saved its state.
    Run(0, TRUE, 0);
    m_saveEvery = std::chrono::steady_clock::duration::zero();
    CMemoryFileSystem::Snapshot disk;
    m_pDisk = &disk;
    Run(20, TRUE, 2);
    m_pDisk = nullptr;
    m_saveEvery = std::chrono::steady_clock::duration::max();
    for (const bool bGone : {true, false}) {
        SCOPED_TRACE(bGone ? "the unfinished file is gone" : "the unfinished file is cut short");
        m_memory.Restore(disk);
        std::string partial;
        for (const std::string& path : m_memory.FilePaths())
            if (path.find(".quorvane-") != std::string::npos)
                partial = path;
        ASSERT_FALSE(partial.empty());
        if (bGone)
            m_memory.Unlink(partial.c_str());
        else
            m_memory.SetFile(partial, Bytes(100));
        Run(0, TRUE, 2);
        EXPECT_TRUE(Has(m_details, "  The unfinished new file " + partial + " the map names " +
                                       (bGone ? "is gone" : "is not the one it describes") +
                                       ": going on from /out/new.wav, the new file of the rescue "
                                       "before it"));
        EXPECT_TRUE(Dest() == whole) << "not the file of a run never stopped";
    }
}

TEST_F(StopAndGoOn, AFinishedRunsMapServesMoreRetriesOfItsLostPiecesOnly) {
    Run(0, TRUE, 0);
    const std::vector<std::string> firstResults = m_results;
    const std::size_t nCalls = m_faulty.ReadCalls().size();
    Run(0, TRUE, 2);
    // The retries win nothing back: the run going on says what the rescue lost, as the first.
    EXPECT_EQ(m_results, firstResults);
    // Only the pieces of the two bad areas are read: two passes over 138 + 1 pieces, and
    // once the read bytes of the frames their edges cut, which the new file held as silence.
    std::size_t nAudioReads = 0;
    for (std::size_t i = nCalls; i < m_faulty.ReadCalls().size(); ++i)
        nAudioReads += m_faulty.ReadCalls()[i].path == DeepRun::kSource &&
                       m_faulty.ReadCalls()[i].offset >= std::int64_t(kAudioOffset);
    EXPECT_GE(nAudioReads, 2u * (138 + 1));
    EXPECT_LE(nAudioReads, 2u * (138 + 1) + 4 + 4); // and the 4 pieces it knows the audio by
    Run(0, TRUE, 2);
    EXPECT_TRUE(Has(m_details, "  Going on from the mapfile ")) << "nothing more to read";
}

TEST_F(StopAndGoOn, AMapOfAnotherSourceOrOfAChangedNewFileIsRefused) {
    Run(20);
    const Bytes stopped = Dest();
    const Bytes map = *m_memory.GetFile(kMap);

    // The new file changed since: refused, nothing read or written.
    Bytes changed = stopped;
    changed[100] ^= 1;
    m_memory.SetFile(DeepRun::kDest, changed);
    EXPECT_EQ(Run(0), 0u);
    EXPECT_FALSE(m_outcome.bWritten);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "The new file /out/new.wav is not the one the mapfile "
                             "/out/new.wav.map describes: it changed or is gone since. Give the "
                             "new file of that rescue, or another mapfile.");
    EXPECT_TRUE(*m_memory.GetFile(DeepRun::kDest) == changed);
    EXPECT_TRUE(*m_memory.GetFile(kMap) == map);

    // Another take of the recorder, of the same header and size: its audio tells it apart.
    // Only the pieces the map knows the audio by are read, and nothing is written.
    m_memory.SetFile(DeepRun::kDest, stopped);
    m_memory.SetFile(DeepRun::kSource,
                     WavBuilder().Fmt(2, 48000, 24).Data(AudioPattern(kAudioBytes, 6)).Build());
    EXPECT_LE(Run(0), 4u * 65536);
    EXPECT_FALSE(m_outcome.bWritten);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "The mapfile /out/new.wav.map is of another source: the audio of "
                             "/in/src.wav at bytes 44 to 65,575 is not the audio its rescue read "
                             "there. Give another mapfile, or remove it to start again.");
    EXPECT_TRUE(*m_memory.GetFile(DeepRun::kDest) == stopped);
    EXPECT_TRUE(*m_memory.GetFile(kMap) == map);

    // Another source: refused too.
    Bytes other = m_source;
    other[30] ^= 1; // its byte rate: the header differs
    m_memory.SetFile(DeepRun::kSource, other);
    EXPECT_EQ(Run(0), 0u);
    EXPECT_FALSE(m_outcome.bWritten);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "The mapfile /out/new.wav.map is of another source: its size, audio "
                             "or header differ from those of /in/src.wav. Give another mapfile, "
                             "or remove it to start again.");
}

// A state kept by itself of a rescue that read everything, its failed reads won back by
// retries, holds nothing its new file does not: a run of another take into that new file
// (of the same header and size, which only its audio tells apart) reads it from the start
// and replaces both, as a run with no state there would; one with losses is refused.
TEST_F(StopAndGoOn, AWholeStateOfAnotherSourceIsReadFromTheStart) {
    m_faulty.ClearRules();
    m_faulty.AddRule(Rule::ReadsOnTry(MiB + 500000, MiB + 500512, 2, EIO, "src.wav"));
    Run(0, FALSE, 3);
    ASSERT_TRUE(m_outcome.bWritten);
    const std::string state = CDeepRescue::DefaultMapPath(DeepRun::kDest).str();
    ASSERT_TRUE(m_memory.GetFile(state)) << "a read failed: the state stays";
    const Bytes other = WavBuilder().Fmt(2, 48000, 24).Data(AudioPattern(kAudioBytes, 6)).Build();
    m_memory.SetFile(DeepRun::kSource, other);
    Run(0, FALSE, 3);
    EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    EXPECT_TRUE(Has(m_details, "  The state kept beside the new file is of a rescue of another "
                               "source that had read everything: reading from the start"));
    ASSERT_TRUE(m_outcome.bWritten);
    const Bytes dest = Dest();
    const Bytes audio = AudioPattern(kAudioBytes, 6);
    EXPECT_NE(std::search(dest.begin(), dest.end(), audio.begin(), audio.begin() + MiB), dest.end())
        << "not the other take's rescue";
}

// A mapfile given that holds something else is the user's, or another tool's: the run
// would replace it at the end, so it is refused before the audio is read. An empty one is new.
TEST_F(StopAndGoOn, AMapfileGivenThatHoldsSomethingElseIsRefused) {
    for (const char* text :
         {"my notes on take 3\n", "# Mapfile. Created by GNU ddrescue version 1.27\n"
                                  "0x00000000     +               1\n"
                                  "0x00000000  0x01000000  +\n"}) {
        SCOPED_TRACE(text);
        const Bytes foreign(text, text + std::strlen(text));
        m_memory.SetFile(kMap, foreign);
        EXPECT_EQ(Run(0), 0u);
        EXPECT_FALSE(m_outcome.bWritten);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0], "The mapfile /out/new.wav.map holds no rescue of this program "
                                 "to go on from, and the run would replace it: give another "
                                 "mapfile, or move it.");
        EXPECT_TRUE(*m_memory.GetFile(kMap) == foreign);
        EXPECT_FALSE(m_memory.GetFile(DeepRun::kDest));
    }
    m_memory.SetFile(kMap, {});
    Run(0);
    EXPECT_TRUE(m_outcome.bWritten) << "an empty mapfile is taken as new";
}

TEST_F(StopAndGoOn, TheStateKeptByItselfIsOnlyEverThisRescuesOwn) {
    const char* const kState = "/out/.new.wav.quorvane-map";
    ASSERT_EQ(CDeepRescue::DefaultMapPath(DeepRun::kDest), kState);
    // What lies where the state is kept and is not this rescue's: refused before the
    // audio is read, and nothing written, the file there least of all.
    const std::string foreign = "The file /out/.new.wav.quorvane-map lies where this rescue "
                                "keeps its state, and it is not a state this program wrote: "
                                "move it, or give the state another place with --map FILE.";
    const struct {
        const char* name;
        const char* text;
    } files[] = {
        {"a mapfile of another program", "# Mapfile\n0x00000000     +               1\n"
                                         "0x00000000  0x00010000  +\n"},
        {"the user's notes", "take 7: the boom fell over\n"},
        {"an empty file", ""},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        m_memory.Unlink(DeepRun::kDest);
        m_memory.SetFile(kState, Bytes(file.text, file.text + std::strlen(file.text)));
        EXPECT_EQ(Run(0, FALSE), 0u);
        EXPECT_FALSE(m_outcome.bWritten);
        EXPECT_EQ(m_messages, std::vector<std::string>{foreign});
        EXPECT_EQ(m_memory.FilePaths(), (std::vector<std::string>{DeepRun::kSource, kState}));
    }

    // This rescue's own state of a stopped run, of a changed new file, of another source.
    m_memory.Unlink(kState);
    Run(20, FALSE);
    ASSERT_TRUE(m_stopped);
    const Bytes stopped = Dest();
    const Bytes state = *m_memory.GetFile(kState);
    Bytes changed = stopped;
    changed[100] ^= 1;
    m_memory.SetFile(DeepRun::kDest, changed);
    EXPECT_EQ(Run(0, FALSE), 0u);
    EXPECT_EQ(m_messages,
              std::vector<std::string>{
                  "The new file /out/new.wav is not the one the state kept beside it, in "
                  "/out/.new.wav.quorvane-map, describes: it changed since. Put back the new file "
                  "of that rescue, or remove /out/.new.wav.quorvane-map to start again."});
    EXPECT_TRUE(*m_memory.GetFile(kState) == state);
    EXPECT_TRUE(*m_memory.GetFile(DeepRun::kDest) == changed);
    m_memory.SetFile(DeepRun::kDest, stopped);
    Bytes other = m_source;
    other[30] ^= 1;
    m_memory.SetFile(DeepRun::kSource, other);
    EXPECT_EQ(Run(0, FALSE), 0u);
    EXPECT_EQ(m_messages,
              std::vector<std::string>{
                  "The state kept beside the new file, in /out/.new.wav.quorvane-map, is of a "
                  "rescue of another source: its size, audio or header differ from those of "
                  "/in/src.wav. Give another new file, or remove /out/.new.wav.quorvane-map to "
                  "start again."});
    EXPECT_TRUE(*m_memory.GetFile(kState) == state);

    // Its new file gone, the state holds nothing to go on from: the run starts again.
    m_memory.SetFile(DeepRun::kSource, m_source);
    m_memory.Unlink(DeepRun::kDest);
    Run(0, FALSE);
    EXPECT_TRUE(m_outcome.bWritten);
    EXPECT_TRUE(Has(m_details, "  The new file the state kept beside it describes is gone"));
    Run(0, FALSE);
    EXPECT_TRUE(Has(m_details, "  Going on from the mapfile /out/.new.wav.quorvane-map: "));

    // A medium that has got worse: where the audio it was known by reads no more, the run
    // still goes on from its state and says so.
    const Bytes before = Dest();
    m_faulty.AddRule(Rule::BadRange(kAudioOffset, kAudioEnd, EIO, "src.wav"));
    Run(0, FALSE);
    EXPECT_TRUE(m_outcome.bWritten);
    EXPECT_TRUE(Has(m_details, "  None of the 4 pieces of audio the map knows the source by "
                               "reads any more: going on from it"));
    EXPECT_TRUE(Dest() == before) << "what was read stays";
}

TEST_F(StopAndGoOn, TheStateKeptByItselfNeverGoesOverTheSource) {
    // A source named as the state of the new file would be: the run keeps no state.
    const char* const kOddSource = "/out/.take.wav.quorvane-map";
    m_memory.SetFile(kOddSource, m_source);
    CFaultyFileSystem faulty(&m_memory);
    faulty.AddRule(Rule::BadRange(MiB, MiB + 512, EIO));
    RecordingView view;
    view.bufferSizeText = "65536";
    CWavFile wav;
    BOOL bReadOk = TRUE;
    DeepOptions options = DeepRun::Options(1);
    options.strMapPath = CDeepRescue::DefaultMapPath("/out/take.wav");
    CDeepRescue run(view, wav, bReadOk, options);
    CScopedFileSystem installed(faulty);
    const RepairOutcome outcome = run.Execute(kOddSource, "/out/take.wav");
    ASSERT_TRUE(outcome.bWritten);
    EXPECT_FALSE(run.Map().Lost().empty());
    EXPECT_TRUE(run.KeepMap(outcome.bWritten).IsEmpty());
    EXPECT_TRUE(*m_memory.GetFile(kOddSource) == m_source) << "the source was written over";
}

namespace {

// An unfinished take (sizes 0) of 16-bit stereo with a LIST after its audio, and the same
// take as it would have been finished.
Bytes TakeWithList(const Bytes& audio, bool finished) {
    Bytes info{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 8, 0, 0, 0};
    for (const char c : std::string("take 7\0", 8))
        info.push_back(std::uint8_t(c));
    WavBuilder take;
    take.Fmt(2, 44100, 16).Data(audio, finished ? std::optional<std::uint32_t>{} : 0u);
    take.Chunk("LIST", info);
    if (!finished)
        take.RiffSize(0);
    return take.Build();
}

// The source's reads that brought bytes: [offset, offset + result).
std::vector<Span> SourceReads(const CFaultyFileSystem& faulty) {
    std::vector<Span> reads;
    for (const CFaultyFileSystem::ReadCall& call : faulty.ReadCalls())
        if (call.path == DeepRun::kSource && call.result > 0)
            reads.push_back({std::uint64_t(call.offset), std::uint64_t(call.offset + call.result)});
    return reads;
}

unsigned FailedReadsOf(const CFaultyFileSystem& faulty, Span bad) {
    unsigned failed = 0;
    for (const CFaultyFileSystem::ReadCall& call : faulty.ReadCalls())
        failed += call.path == DeepRun::kSource && call.result < 0 &&
                  std::uint64_t(call.offset) < bad.second &&
                  std::uint64_t(call.offset) + call.asked > bad.first;
    return failed;
}

} // namespace

// The search for the end of an unfinished take reads its end first; the first pass takes
// those bytes, failures included, and does not read them from the medium again.
TEST(UnfinishedTake, TheEndSearchedIsReadFromTheMediumOnce) {
    SeparatorScope separator{[] { return CString(","); }};
    // Searched whole, and longer than what the search keeps: the first pass reads the
    // medium up to where that starts, a buffer across it too.
    for (const std::uint64_t nAudioBytes : {kAudioBytes, 18 * MiB + 1000}) {
        SCOPED_TRACE(nAudioBytes);
        const std::uint64_t nAudioEnd = kAudioOffset + nAudioBytes;
        const Bytes audio = AudioPattern(nAudioBytes, 3);
        DeepRun deep(TakeWithList(audio, false), {}, "65536", 1);
        ASSERT_TRUE(deep.outcome.bWritten);
        EXPECT_TRUE(deep.outcome.bAllRead);

        // No byte of the audio is read twice, but for the header's reads of a chunk header.
        std::vector<Span> reads = SourceReads(deep.faulty);
        std::erase_if(reads, [&](Span read) {
            return read.second <= kAudioOffset || read.first >= nAudioEnd ||
                   read.second - read.first <= 16;
        });
        std::sort(reads.begin(), reads.end());
        std::uint64_t nCovered = kAudioOffset, nReadAgain = 0;
        for (const Span& read : reads) {
            nReadAgain += std::min(read.second, nCovered) - std::min(read.first, nCovered);
            nCovered = std::max(nCovered, read.second);
        }
        EXPECT_EQ(nReadAgain, 0u);
        EXPECT_GE(nCovered, nAudioEnd);

        // The new file holds every frame, and the LIST after them, as a read of them would.
        const Bytes file = *deep.memory.GetFile(DeepRun::kDest);
        const std::vector<std::pair<std::string, Bytes>> chunks = TopChunks(file, 12);
        ASSERT_GE(chunks.size(), 2u);
        EXPECT_EQ(chunks[1].first, "data");
        EXPECT_TRUE(chunks[1].second == audio);
        EXPECT_EQ(deep.run.Map().BytesLost(), 0u);
    }
}

// A bad sector in the end searched: the search meets it, the first pass takes that failure
// as its own, and the medium is read there again only by the later passes. The loss, the
// lines of the first pass and the new file's audio are those of the take finished.
TEST(UnfinishedTake, ABadSectorInTheEndSearchedIsPressedOnlyByTheLaterPasses) {
    SeparatorScope separator{[] { return CString(","); }};
    const Bytes audio = AudioPattern(kAudioBytes, 5);
    const Span bad{kAudioOffset + 1500000, kAudioOffset + 1500512};
    const std::vector<Rule> faults{
        Rule::BadRange(std::int64_t(bad.first), std::int64_t(bad.second), EIO, "src.wav")};
    DeepRun unfinished(TakeWithList(audio, false), faults, "65536", 2);
    DeepRun finished(TakeWithList(audio, true), faults, "65536", 2);
    ASSERT_TRUE(unfinished.outcome.bWritten);
    ASSERT_TRUE(finished.outcome.bWritten);

    // The search alone, as the run makes it.
    CMemoryFileSystem memory;
    memory.SetFile(DeepRun::kSource, TakeWithList(audio, false));
    CFaultyFileSystem faulty(&memory);
    faulty.AddRule(faults[0]);
    {
        CScopedFileSystem installed(faulty);
        CFile file;
        ASSERT_TRUE(file.Open(DeepRun::kSource, CFile::modeRead | CFile::shareDenyNone));
        CSourceLayout layout;
        EXPECT_TRUE(layout.Decide(file, DeepRun::kSource));
        EXPECT_EQ(layout.AudioBytes(), kAudioBytes);
    }
    const unsigned nSearch = FailedReadsOf(faulty, bad);
    EXPECT_GT(nSearch, 0u);
    // The finished take's first pass fails there once; the unfinished one's does not read.
    EXPECT_EQ(FailedReadsOf(unfinished.faulty, bad),
              nSearch + FailedReadsOf(finished.faulty, bad) - 1);

    const auto lost = [](const DeepRun& deep) {
        std::vector<std::pair<Span, int>> ranges;
        for (const CRescueMap::Range& range : deep.run.Map().Lost())
            ranges.push_back({{range.nStartByte, range.nStartByte + range.nBytes}, range.nCause});
        return ranges;
    };
    EXPECT_FALSE(lost(finished).empty());
    EXPECT_EQ(lost(unfinished), lost(finished));
    EXPECT_EQ(unfinished.view.results, finished.view.results);
    const auto firstPass = [](const DeepRun& deep) {
        std::vector<std::string> lines;
        for (const std::string& line : deep.view.details)
            if (line.rfind("  Buffer number:", 0) == 0 && line.find("failed") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    EXPECT_EQ(firstPass(unfinished), firstPass(finished));
    EXPECT_FALSE(firstPass(unfinished).empty());
    const auto audioOf = [](const DeepRun& deep) {
        return TopChunks(*deep.memory.GetFile(DeepRun::kDest), 12)[1];
    };
    EXPECT_TRUE(audioOf(unfinished) == audioOf(finished));
}

namespace {

// The bad areas of StopAndGoOn in an unfinished take (sizes 0) with a LIST after its audio:
// its first pass takes its audio from what the search for its end read.
class StopAndGoOnUnfinished : public StopAndGoOn {
protected:
    void SetUp() override {
        StopAndGoOn::SetUp();
        const Bytes list = WavBuilder().Chunk("LIST", Bytes{'I', 'N', 'F', 'O'}).Build();
        m_source = WavBuilder()
                       .Fmt(2, 48000, 24)
                       .Data(AudioPattern(kAudioBytes, 5), 0)
                       .Raw(Bytes(list.begin() + 12, list.end()))
                       .RiffSize(0)
                       .Build();
        m_memory.SetFile(DeepRun::kSource, m_source);
    }
};

} // namespace

// A run stopped, or killed with its state saved, in its first pass or after it goes on to
// the file of a run never stopped: what the map holds is not taken again from what the
// search kept, and the state saved claims only what reached the unfinished file.
TEST_F(StopAndGoOnUnfinished, AStoppedOrKilledRunGoesOnToTheFileOfARunNeverStopped) {
    const CMemoryFileSystem::Snapshot start = m_memory.TakeSnapshot();
    Run(0, TRUE, 2);
    ASSERT_TRUE(m_outcome.bWritten);
    const Bytes whole = Dest();
    m_saveEvery = std::chrono::steady_clock::duration::zero();
    for (const bool bKilled : {true, false}) {
        for (const int stopAt : {3, 9, 20, 28, 100}) {
            SCOPED_TRACE((bKilled ? "killed at read " : "stopped at read ") +
                         std::to_string(stopAt));
            StopOrKill(start, stopAt, bKilled, 2);
            Run(0, TRUE, 2);
            EXPECT_TRUE(Has(m_details, "  Going on from the mapfile /out/new.wav.map"));
            EXPECT_TRUE(Dest() == whole) << "not the file of a run never stopped";
        }
    }
}
