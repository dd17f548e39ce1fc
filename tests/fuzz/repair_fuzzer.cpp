// Runs the whole repair run on a fuzz input: the source held in memory, one chosen call
// failing, and checks that what the run leaves behind tells the truth.
#include "CDeepRescue.h"
#include "CFaultyFileSystem.h"
#include "CFuzzInput.h"
#include "CLostFormatFinder.h"
#include "CMemoryFileSystem.h"
#include "CRepairRun.h"
#include "CScopedFileSystem.h"
#include "CTakeGoesOn.h"
#include "DeepChecks.h"
#include "FormatGroupedNumber.h"
#include "LayoutChecks.h"
#include "RecordingView.h"
#include "WavFixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace {

const char* const kSourcePath = "/in/src.wav";
const char* const kDestPath = "/out/new.wav";
const char* const kFolderPath = "/out/folder";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "repair fuzzer: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok)
        Fail(what);
}

// The new file's header must agree with its length, and its audio must be the source's.
void CheckNewFile(const Bytes& file, const Bytes& source, const CWavFile& wav) {
    Check(source.size() >= 12 && file.size() >= 28, "new file shorter than a header");
    const std::uint32_t n = GetLE32(file, 16);
    const std::uint64_t padded = n + (n & 1); // an odd body is followed by its pad byte
    Check(n >= 16 && file.size() >= 28ull + padded,
          "new file's fmt size disagrees with its length");
    Check(padded == n || file[20 + n] == 0, "the pad byte of an odd fmt body is not 0");
    Check(GetLE32(file, 4) == file.size() - 8, "RIFF size is not length - 8");
    const std::uint32_t r = GetLE32(file, 24 + padded);
    Check(r == file.size() - 28 - padded, "data size is not the bytes after its field");
    Check(wav.m_wBlockAlign != 0 && r % wav.m_wBlockAlign == 0, "region is not whole frames");
    // A long-form id (RF64, BW64) becomes RIFF: the region is always under 4 GiB.
    const bool bLongForm = std::equal(source.begin(), source.begin() + 4, "RF64") ||
                           std::equal(source.begin(), source.begin() + 4, "BW64");
    Check(std::equal(file.begin(), file.begin() + 4,
                     bLongForm ? (const std::uint8_t*)"RIFF" : source.data()) &&
              std::equal(file.begin() + 8, file.begin() + 12, source.begin() + 8),
          "RIFF id or form type not copied");
    Check(wav.m_nDataOffset + r <= source.size(), "new file holds more audio than the source");
    Check(std::equal(file.begin() + long(28 + padded), file.end(),
                     source.begin() + long(wav.m_nDataOffset)),
          "audio bytes differ from the source's");
}

// Keeps the first lines of the details list and always its last one: a "data" size of
// 4 GiB read in small buffers logs hundreds of thousands of lines, which would only
// slow the fuzzer down.
class CFuzzView : public RecordingView {
public:
    int AppendLine(List list, const CString& text) override {
        const std::string& line = text.str();
        if (line.rfind("Creating new file: ", 0) == 0)
            m_regionLength = Number(line);
        if (line.rfind("  Bytes read successfully: ", 0) == 0)
            m_bytesRead = Number(line);
        if (line.rfind("  Lost: ", 0) == 0)
            m_lostLines.push_back(line);
        if (list == CRepairView::details && details.size() >= kKeptLines) {
            details.back() = text.str();
            return static_cast<int>(details.size()) - 1;
        }
        return RecordingView::AppendLine(list, text);
    }

    std::uint64_t m_regionLength = 0;
    std::uint64_t m_bytesRead = 0;
    std::vector<std::string> m_lostLines; // kept whole, however long the list

private:
    static constexpr std::size_t kKeptLines = 64;

    // The digits of a logged number, whatever its separator.
    static std::uint64_t Number(const std::string& line) {
        std::uint64_t value = 0;
        bool inNumber = false;
        for (char c : line) {
            if (c >= '0' && c <= '9') {
                value = value * 10 + std::uint64_t(c - '0');
                inNumber = true;
            } else if (inNumber && c == ' ') {
                break;
            }
        }
        return value;
    }
};

bool IsSummaryLine(const std::string& line) {
    return line.rfind("Rescued ", 0) == 0;
}

// "File Error number: 10"; a deep run's line names the cause after it: " (Input/output error)".
bool IsCauseLine(const std::string& line, bool bDeep) {
    int cause = -1;
    int nEnd = 0;
    if (std::sscanf(line.c_str(), "File Error number: %d%n", &cause, &nEnd) != 1 || cause < 1 ||
        cause > 14)
        return false;
    const std::string rest = line.substr(static_cast<std::size_t>(nEnd));
    if (!bDeep)
        return rest.empty();
    return rest.size() > 3 && rest.compare(0, 2, " (") == 0 && rest.back() == ')';
}

} // namespace

// A view that stops the run before its nth read: each read of a deep run pumps first.
class CStoppingView : public RecordingView {
public:
    explicit CStoppingView(int nStopAt) : m_nStopAt(nStopAt) {}
    void PumpMessages() override {
        RecordingView::PumpMessages();
        if (pumps >= m_nStopAt && !m_nStop && m_pMemory)
            m_disk = m_pMemory->TakeSnapshot(); // what a power cut there would leave
        if (pumps >= m_nStopAt)
            m_nStop = 1;
    }
    volatile std::sig_atomic_t m_nStop = 0;
    CMemoryFileSystem* m_pMemory = nullptr; // set: the disk is kept where the run stops
    std::optional<CMemoryFileSystem::Snapshot> m_disk;

private:
    int m_nStopAt;
};

// The deep run of input stopped before its stopAt-th read, with its map, then run again
// from that map: the new file must be, byte for byte, that of the run never stopped. Before
// an odd read the run is killed instead, as a power cut ends it, its state saved before
// every read: the run going on starts from the files as they were there.
void CheckStopAndGoOn(const CFuzzInput& input, const Bytes& whole, int nStopAt) {
    const bool bKilled = nStopAt % 2 == 1;
    bool bOrphan = false;
    CMemoryFileSystem memory;
    memory.SetFile(kSourcePath, input.m_source);
    memory.AddDirectory(kFolderPath);
    CFaultyFileSystem faulty(&memory);
    const std::int64_t rangeEnd = input.m_offset + input.m_length;
    using Rule = CFaultyFileSystem::Rule;
    if (input.m_mode == CFuzzInput::kReadsFrom)
        faulty.AddRule(Rule::ReadsFrom(input.m_offset, input.m_errno, "src.wav"));
    else if (input.m_mode == CFuzzInput::kBadRange)
        faulty.AddRule(Rule::BadRange(input.m_offset, rangeEnd, input.m_errno, "src.wav"));
    const std::string map = std::string(kDestPath) + ".map";
    BOOL bStopped = FALSE;
    for (const int nStop : {nStopAt, 1 << 30}) {
        CStoppingView view(nStop);
        view.bufferSizeText = input.m_bufferText;
        CWavFile wav;
        BOOL bReadOk = TRUE;
        CLostFormatFinder finder;
        const CTakeGoesOn judge;
        DeepOptions options;
        options.pFormatFinder = &finder;
        options.pSoundJudge = &judge;
        options.strMapPath = map.c_str();
        options.bMapGiven = TRUE;
        options.pStop = &view.m_nStop;
        const bool bKilling = bKilled && nStop == nStopAt;
        if (bKilling) {
            options.saveEvery = std::chrono::steady_clock::duration::zero();
            view.m_pMemory = &memory;
        }
        {
            CScopedFileSystem installed(faulty);
            CDeepRescue run(view, wav, bReadOk, options);
            const RepairOutcome outcome = run.Execute(kSourcePath, kDestPath);
            Check(outcome.bWritten, "a stopped run, or the one going on, wrote no new file");
            run.KeepMap(outcome.bWritten);
            bStopped = bStopped || run.WasStopped();
        }
        Check(memory.OpenHandleCount() == 0, "a stopped run left a file open");
        if (bKilling && view.m_disk) {
            memory.Restore(*view.m_disk);
            const std::optional<Bytes> saved = memory.GetFile(map);
            const std::string tag = "# Quorvane unfinished: ";
            bOrphan = !saved || std::search(saved->begin(), saved->end(), tag.begin(), tag.end()) ==
                                    saved->end();
        }
    }
    // A run killed before its first save leaves its unfinished file unnamed; all else goes.
    if (!bOrphan)
        for (const std::string& path : memory.FilePaths())
            Check(path.find(".quorvane-") == std::string::npos, "an unfinished file stayed behind");
    Check(memory.GetFile(kSourcePath) == input.m_source, "source changed");
    Check(*memory.GetFile(kDestPath) == whole,
          bStopped ? "going on from a stop is not the run never stopped"
                   : "going on from a finished map changed the new file");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CFuzzInput input(data, size);
    CheckSourceLayout(input.m_source);
    CMemoryFileSystem memory;
    memory.SetFile(kSourcePath, input.m_source);
    const Bytes oldDest = {'o', 'l', 'd'};
    if (input.m_flags & CFuzzInput::kDestExists)
        memory.SetFile(kDestPath, oldDest);
    memory.AddDirectory(kFolderPath);
    const char* dest = kDestPath;
    if (input.m_flags & CFuzzInput::kDestIsFolder)
        dest = kFolderPath;
    if (input.m_flags & CFuzzInput::kDestIsSource)
        dest = kSourcePath;

    CFaultyFileSystem faulty(&memory);
    const char* const parts[] = {"src.wav", "new.wav", ""};
    const std::string part = parts[input.m_target];
    using Rule = CFaultyFileSystem::Rule;
    const std::int64_t rangeEnd = input.m_offset + input.m_length;
    if (input.m_mode == CFuzzInput::kReadsFrom)
        faulty.AddRule(Rule::ReadsFrom(input.m_offset, input.m_errno, part));
    else if (input.m_mode == CFuzzInput::kBadRange)
        faulty.AddRule(Rule::BadRange(input.m_offset, rangeEnd, input.m_errno, part));
    else if (input.m_mode == CFuzzInput::kMarginal)
        faulty.AddRule(
            Rule::ReadsOnTry(input.m_offset, rangeEnd, input.m_try, input.m_errno, part));
    else if (input.m_mode != CFuzzInput::kNoFault)
        faulty.AddRule(
            CFaultyFileSystem::Rule::NthCall(static_cast<CFaultyFileSystem::Op>(input.m_mode - 1),
                                             input.m_nth, input.m_errno, part));

    CFuzzView view;
    view.bufferSizeText = input.m_bufferText;
    CWavFile wav;
    BOOL bReadOk = TRUE;
    RepairOutcome outcome;
    CRescueMap map;
    CSourceLayout layout;
    {
        CScopedFileSystem installed(faulty);
        if (input.m_deep) {
            // A source without a usable header has its format found, as from the front ends.
            CLostFormatFinder finder;
            const CTakeGoesOn judge;
            DeepOptions options;
            options.pFormatFinder = &finder;
            options.pSoundJudge = &judge;
            CDeepRescue run(view, wav, bReadOk, options);
            outcome = run.Execute(kSourcePath, dest);
            map = run.Map();
            layout = run.Layout();
        } else {
            CRepairRun run(view, wav, bReadOk);
            outcome = run.Execute(kSourcePath, dest);
        }
    }
    const bool lostSome = !map.Lost().empty();
    if (map.IsStarted()) {
        CheckDeepLosses(map, input, outcome.bWritten);
        CheckDeepLog(map, view.m_lostLines);
        Check(!outcome.bWritten || outcome.bAllRead == !lostSome,
              "the outcome disagrees with the map");
    }

    Check(memory.GetFile(kSourcePath) == input.m_source, "source changed");
    Check(memory.OpenHandleCount() == 0, "a file was left open");
    Check(view.repairEnabled && view.quitEnabled, "buttons left disabled");
    Check(!view.barShown, "progress bar left shown");
    Check(!view.details.empty(), "details list empty");

    std::set<std::string> expectedFiles = {kSourcePath};
    const bool destWasThere = (input.m_flags & CFuzzInput::kDestExists) != 0;
    const bool destIsPlain = dest == kDestPath;
    if (destWasThere || (destIsPlain && outcome.bWritten))
        expectedFiles.insert(kDestPath);
    const std::vector<std::string> paths = memory.FilePaths();
    Check(std::set<std::string>(paths.begin(), paths.end()) == expectedFiles,
          "files left behind or missing");

    const std::string& last = view.details.back();
    if (outcome.bWritten) {
        Check(destIsPlain, "wrote over something that is not the destination");
        Check(last == "New file created succesfully.", "written, but the log says otherwise");
        const Bytes newFile = *memory.GetFile(kDestPath);
        if (input.m_deep)
            CheckDeepFile(newFile, input.m_source, wav, map, layout,
                          input.m_mode != CFuzzInput::kNoFault &&
                              input.m_target != CFuzzInput::kDestination);
        else
            CheckNewFile(newFile, input.m_source, wav);
        // Faults that stay the same from run to run: a stop and a run going on from its map
        // make the same file. The stop comes before a read the input chooses.
        const bool steady =
            input.m_mode == CFuzzInput::kNoFault ||
            ((input.m_mode == CFuzzInput::kReadsFrom || input.m_mode == CFuzzInput::kBadRange) &&
             input.m_target == CFuzzInput::kSource);
        if (input.m_deep && steady)
            CheckStopAndGoOn(input, newFile,
                             1 + int((size * 7 + std::uint64_t(input.m_offset)) % 24));
        // The log and the file tell the same story: the region logged is what was written,
        // and no more than was read.
        const std::uint64_t dataAt = input.m_deep
                                         ? DataChunkAt(newFile)
                                         : 20 + (std::uint64_t(GetLE32(newFile, 16)) + 1) / 2 * 2;
        const std::uint64_t audio = GetLE32(newFile, dataAt + 4);
        Check(audio == view.m_regionLength * wav.m_wBlockAlign,
              "new file's audio is not the region logged");
        Check(lostSome || audio <= view.m_bytesRead, "new file holds more than was read");
        Check(view.pos == view.upper, "progress bar does not end full");
    } else {
        Check(last == "Problem encountered creating new file." || last == "Problem reopening file",
              "nothing written, but the log doesn't say so");
        if (destWasThere)
            Check(memory.GetFile(kDestPath) == oldDest, "old destination file changed");
    }
    // A deep run that found a lost header's format in the audio says last which rate it
    // assumed, the new file's.
    std::vector<std::string> results = view.results;
    if (input.m_deep && outcome.bWritten && !results.empty() &&
        results.back() == FormatGroupedNumber(wav.m_dwSampleRate).str() +
                              " Hz assumed: the rate is not in the audio. If it plays too fast "
                              "or too slow, set it with --rate.")
        results.pop_back();
    for (const std::string& line : results)
        if (!(line == "No errors detected in audio data." || IsCauseLine(line, input.m_deep) ||
              (input.m_deep && IsSummaryLine(line))))
            Fail(("unexpected results line: " + line).c_str());
    const bool noErrors = results.size() == 1 && results[0] == "No errors detected in audio data.";
    if (outcome.bAllRead && !input.m_deep)
        Check(noErrors, "all read, but the results list disagrees");
    // A deep run that met a failed read, won back or not, sums up what it rescued.
    if (input.m_deep && outcome.bWritten && !noErrors)
        Check(!results.empty() && IsSummaryLine(results.back()),
              "a deep run that met a failure does not sum up");

    // The header walk steps over each chunk and the read loop over each buffer: the cost
    // must grow with the input, not without bound.
    const std::uint64_t reads = faulty.Calls(CFaultyFileSystem::Op::Read);
    // A deep run reads each piece of a failed buffer, and retries the failed ones.
    const std::uint64_t pieces =
        input.m_deep ? 8 * (size / 4096 + 2 + wav.m_nDataLength / 10000) : 0;
    const std::uint64_t bound = 100 + 20ull * size + 2 * (wav.m_nDataLength / 10000) + 40 + pieces;
    Check(reads <= bound, "too many reads for the input's size");
    return 0;
}
