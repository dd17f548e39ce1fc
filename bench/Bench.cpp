// quorvane-bench: how fast and how small the rescue is, and what the header scan costs.
//  repair: quorvane-cli on a PCM file in the page cache against cp of the same file, and
//          with its standard error on a terminal, where it draws its progress line;
//  scan:   CWavFile::SetPath on files with many tiny chunks before "data", by chunk count
//          and by file size;
//  failing: the default and the deep run from a quorvane-failfs medium with three bad
//          sectors: time and frames rescued;
//  badarea: the deep run and GNU ddrescue (when installed) from a medium with bad areas
//          (4 MiB, patches, one in another's skip) whose failed reads are slow: the failed
//          reads before the good audio is safe;
//  slowarea: the deep run and GNU ddrescue --min-read-rate from a medium with a 4 MiB area
//          at 1 s a read in front of good audio: when the good audio is safe;
//  resume: a deep run stopped by SIGINT half way and the same command run again: what the
//          second run reads, and its new file against that of a run never stopped.
#include "BenchTools.h"
#include "CWavFile.h"
#include "CWavFixture.h"
#include "FailingMount.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <pty.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr ULONGLONG kMiB = 1ull << 20;

struct ChildRun {
    double dSeconds = 0;
    double dCpuSeconds = 0; // user and system
    long nMaxRssKiB = 0;
    int nStatus = -1;
};

// Runs argv with stdout and stderr into logPath (stderr on a 100-column terminal instead
// with bErrOnTerminal) and waits; its own rusage gives the peak RSS.
ChildRun RunChild(const std::vector<std::string>& args, const std::string& logPath,
                  bool bErrOnTerminal) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // A child's peak RSS counts the pages it had from fork until exec, so the parent hands
    // back its freed heap first; what stays is shown as the floor of the figures.
    malloc_trim(0);
    ChildRun run;
    int terminal = -1;
    int terminalSide = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    if (bErrOnTerminal && openpty(&terminal, &terminalSide, nullptr, nullptr, &size) != 0) {
        std::perror("openpty");
        return run;
    }
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return run;
    }
    if (pid == 0) {
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(bErrOnTerminal ? terminalSide : fd, STDERR_FILENO);
        }
        if (bErrOnTerminal) {
            close(terminal);
            close(terminalSide);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The terminal is read as it fills, as a terminal window would; it ends once the
    // program has closed its side.
    std::thread reader;
    if (bErrOnTerminal) {
        close(terminalSide);
        reader = std::thread([terminal] {
            char chunk[4096];
            while (::read(terminal, chunk, sizeof chunk) > 0) {
            }
        });
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (reader.joinable()) {
        reader.join();
        close(terminal);
    }
    run.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.nMaxRssKiB = usage.ru_maxrss;
    run.dCpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// This process's resident anonymous memory in KiB: what a child starts with after fork.
long AnonRssKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long nKiB = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "RssAnon: %ld kB", &nKiB) == 1)
            break;
    std::fclose(status);
    return nKiB;
}

ULONGLONG FileSize(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

constexpr ULONGLONG kRescueNoteRoom = 4096;

struct Series {
    const char* name = "";
    std::vector<std::string> args;
    std::string out;
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    long nMaxRssKiB = 0;
    int nFailures = 0;
    bool bErrOnTerminal = false;
};

int BenchRepair(const std::string& dir, const std::string& cli, ULONGLONG nFileMiB, int nRounds,
                bool bVerbose) {
    const std::string src = dir + "/source.wav";
    CWavFixture::Layout layout;
    const ULONGLONG nFileBytes = nFileMiB * kMiB;
    layout.nDataLength = (nFileBytes - CWavFixture::DataOffset(layout)) / 4 * 4;
    layout.nDataPresent = layout.nDataLength;
    std::string strError;
    std::printf("repair: writing a %llu MiB source ...\n",
                static_cast<unsigned long long>(nFileMiB));
    std::fflush(stdout);
    if (!CWavFixture::Write(src, layout, strError)) {
        std::fprintf(stderr, "quorvane-bench: %s\n", strError.c_str());
        return 1;
    }
    // The same take as a recorder that lost power leaves it: both sizes still 0.
    const std::string unfinished = dir + "/unfinished.wav";
    std::error_code ec;
    fs::copy_file(src, unfinished, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        const char zeros[4] = {};
        const int fd = ::open(unfinished.c_str(), O_WRONLY);
        const off_t nSizeFields[] = {4, static_cast<off_t>(CWavFixture::DataOffset(layout) - 4)};
        for (const off_t nAt : nSizeFields)
            if (fd < 0 || ::pwrite(fd, zeros, 4, nAt) != 4)
                ec = std::make_error_code(std::errc::io_error);
        if (fd >= 0)
            ::close(fd);
    }
    if (ec) {
        std::fprintf(stderr, "quorvane-bench: %s: %s\n", unfinished.c_str(), ec.message().c_str());
        return 1;
    }
    WarmPageCache(src);
    WarmPageCache(unfinished);
    const double dResident = WarmPageCache(src);
    std::printf("repair: source in page cache: %.1f%%\n", 100 * dResident);

    std::vector<Series> series;
    auto add = [&](const char* name, std::vector<std::string> args, const std::string& out) {
        Series s;
        s.name = name;
        s.args = std::move(args);
        s.out = out;
        series.push_back(std::move(s));
    };
    add("cp", {"cp", src, dir + "/cp.wav"}, dir + "/cp.wav");
    // cp leaves its copy to the writeback, as the rescue does; this one waits for it to be durable.
    add("cp, then sync of the copy",
        {"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", src, dir + "/cp-sync.wav"},
        dir + "/cp-sync.wav");
    // cp (and cat) copy inside the kernel (copy_file_range); dd shows a plain read and write
    // loop through a buffer of the rescue's default size.
    add("dd bs=614400", {"dd", "if=" + src, "of=" + dir + "/dd.wav", "bs=614400", "status=none"},
        dir + "/dd.wav");
    add("quorvane-cli", {cli, src, dir + "/cli.wav"}, dir + "/cli.wav");
    // The same run with its progress line drawn: what the display costs.
    add("quorvane-cli, standard error on a terminal", {cli, src, dir + "/cli-tty.wav"},
        dir + "/cli-tty.wav");
    series.back().bErrOnTerminal = true;
    add("quorvane-cli --deep", {cli, "--deep", src, dir + "/deep.wav"}, dir + "/deep.wav");
    add("quorvane-cli --deep, unfinished (sizes 0)",
        {cli, "--deep", unfinished, dir + "/deep-u.wav"}, dir + "/deep-u.wav");

    // Round 0 warms up the programs and the allocator of the page cache; it is not counted.
    for (int round = 0; round <= nRounds; ++round) {
        // The two quorvane-cli series take turns going first: neither gains from its place.
        std::vector<Series*> order;
        for (Series& s : series)
            order.push_back(&s);
        if (round % 2 == 1)
            std::swap(order[3], order[4]);
        for (Series* pSeries : order) {
            Series& s = *pSeries;
            // Every run starts alike: no output left behind and nothing dirty being written back.
            ::sync();
            const ChildRun run = RunChild(s.args, dir + "/run.log", s.bErrOnTerminal);
            const ULONGLONG nOutBytes = FileSize(s.out);
            ::unlink(s.out.c_str());
            // A deep run's new file also says that it was rescued, in a LIST behind the audio.
            const ULONGLONG nExtra = nOutBytes - nFileBytes;
            if (run.nStatus != 0 || nOutBytes < nFileBytes ||
                nExtra > (s.args[1] == "--deep" ? kRescueNoteRoom : 0)) {
                ++s.nFailures;
                std::fprintf(stderr, "quorvane-bench: %s exited %d, output %llu bytes\n", s.name,
                             run.nStatus, static_cast<unsigned long long>(nOutBytes));
            }
            if (bVerbose)
                std::printf("  round %d %-28s %.3f s %ld KiB%s\n", round, s.name, run.dSeconds,
                            run.nMaxRssKiB, round == 0 ? " (warm-up)" : "");
            if (round == 0)
                continue;
            s.seconds.push_back(run.dSeconds);
            s.cpuSeconds.push_back(run.dCpuSeconds);
            s.nMaxRssKiB = std::max(s.nMaxRssKiB, run.nMaxRssKiB);
        }
    }
    ::sync();

    malloc_trim(0);
    const long nFloorKiB = AnonRssKiB();
    const double dCp = Median(series[0].seconds);
    std::printf(
        "\nRepair of a %llu MiB PCM file in the page cache, %d rounds (ratios of medians):\n\n",
        static_cast<unsigned long long>(nFileMiB), nRounds);
    const double dCpSync = Median(series[1].seconds);
    const double dCpCpu = Median(series[0].cpuSeconds);
    std::printf("| Program | Wall time median | Wall time min | x cp | x cp, then sync | CPU time "
                "median | CPU x cp | Peak RSS |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    int nFailures = 0;
    for (const Series& s : series) {
        const double dMedian = Median(s.seconds);
        const double dCpu = Median(s.cpuSeconds);
        std::printf("| %s | %.3f s | %.3f s | %.2f | %.2f | %.3f s | %.2f | %.1f MiB |\n", s.name,
                    dMedian, *std::min_element(s.seconds.begin(), s.seconds.end()), dMedian / dCp,
                    dMedian / dCpSync, dCpu, dCpu / dCpCpu, s.nMaxRssKiB / 1024.0);
        nFailures += s.nFailures;
    }
    const Series& plain = series[3];
    const Series& cliOnTerminal = series[4];
    const double dCli = Median(plain.seconds);
    const double dCliCpu = Median(plain.cpuSeconds);
    std::printf("\nThe progress line (standard error on a terminal): %+.3f s (%+.1f%%) of wall "
                "time and %+.3f s (%+.1f%%) of CPU time on the medians.\n",
                Median(cliOnTerminal.seconds) - dCli,
                100 * (Median(cliOnTerminal.seconds) - dCli) / dCli,
                Median(cliOnTerminal.cpuSeconds) - dCliCpu,
                100 * (Median(cliOnTerminal.cpuSeconds) - dCliCpu) / dCliCpu);
    std::printf("\nPeak RSS is the child's ru_maxrss; it cannot read below the %.1f MiB that the\n"
                "benchmark itself holds at fork.\n",
                nFloorKiB / 1024.0);
    ::unlink(src.c_str());
    ::unlink(unfinished.c_str());
    ::unlink((dir + "/run.log").c_str());
    return nFailures ? 1 : 0;
}

// The number in text after marker, whatever separates its groups; 0 when it isn't there.
ULONGLONG NumberAfter(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    ULONGLONG value = 0;
    // The groups' separator is the locale's, which may be any character, even several bytes.
    for (std::size_t i = at == std::string::npos ? text.size() : at + marker.size();
         i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])); ++i)
        if (std::isdigit(static_cast<unsigned char>(text[i])))
            value = value * 10 + ULONGLONG(text[i] - '0');
    return value;
}

// The default run and the deep one from a medium whose reads fail on three 4 KiB sectors at
// 20, 50 and 80 % of the audio, as a failing card's would.
int BenchFailing(const std::string& dir, const std::string& cli, ULONGLONG nFileMiB) {
    if (const std::string missing = FailingMount::MissingFacility(); !missing.empty()) {
        std::printf("\nfailing: skipped, %s\n", missing.c_str());
        return 0;
    }
    const std::string src = dir + "/failing.wav";
    CWavFixture::Layout layout;
    layout.nDataLength = (nFileMiB * kMiB - CWavFixture::DataOffset(layout)) / 4 * 4;
    layout.nDataPresent = layout.nDataLength;
    std::string strError;
    if (!CWavFixture::Write(src, layout, strError)) {
        std::fprintf(stderr, "quorvane-bench: %s\n", strError.c_str());
        return 1;
    }
    const ULONGLONG nOffset = CWavFixture::DataOffset(layout);
    std::string bad;
    for (const ULONGLONG nPercent : {20, 50, 80}) {
        const ULONGLONG nAt = (nOffset + layout.nDataLength * nPercent / 100) / 4096 * 4096;
        bad += (bad.empty() ? "" : ",") + std::to_string(nAt) + "-" + std::to_string(nAt + 4096);
    }
    int nFailures = 0;
    {
        const FailingMount mount(src, {"--bad=" + bad});
        if (mount.IsMounted()) {
            std::printf("\nFrom a FUSE medium (direct I/O, %llu MiB) with 3 bad 4 KiB sectors at "
                        "20, 50 and 80 %%:\n\n| Run | Wall time | Exit status | Frames rescued |\n"
                        "|---|---|---|---|\n",
                        static_cast<unsigned long long>(nFileMiB));
            const ULONGLONG nFrames = layout.nDataLength / 4;
            for (const bool bDeep : {false, true}) {
                std::vector<std::string> args = {cli, "--quiet", mount.PathOf("failing.wav"),
                                                 dir + "/out.wav"};
                if (bDeep)
                    args.insert(args.begin() + 1, "--deep");
                const ChildRun run = RunChild(args, dir + "/run.log", false);
                const std::string log = ReadText(dir + "/run.log");
                const ULONGLONG nRescued = bDeep ? NumberAfter(log, "result: Rescued ")
                                                 : NumberAfter(log, "Creating new file: ");
                nFailures += run.nStatus != 3;
                std::printf("| %s | %.3f s | %d | %llu of %llu (%.2f %%) |\n",
                            bDeep ? "quorvane-cli --deep" : "quorvane-cli", run.dSeconds,
                            run.nStatus, static_cast<unsigned long long>(nRescued),
                            static_cast<unsigned long long>(nFrames), 100.0 * nRescued / nFrames);
                ::unlink((dir + "/out.wav").c_str());
            }
        } else {
            std::fprintf(stderr, "quorvane-bench: %s\n", mount.Reason().c_str());
            ++nFailures;
        }
    }
    ::unlink(src.c_str());
    ::unlink((dir + "/run.log").c_str());
    return nFailures ? 1 : 0;
}

// What a log of quorvane-failfs says of one reader's run: failed reads before the last read
// that brought bytes, and in all, and the bytes brought from an offset on.
struct ReadCounts {
    unsigned nBeforeLastGood = 0;
    unsigned nFailed = 0;
    ULONGLONG nBytes = 0;
};

ReadCounts CountReads(const std::string& logPath, ULONGLONG nFrom = 0) {
    ReadCounts counts;
    std::FILE* f = std::fopen(logPath.c_str(), "r");
    if (!f)
        return counts;
    long long nOffset = 0;
    long long nResult = 0;
    unsigned long nSize = 0;
    while (std::fscanf(f, "%lld %lu %lld", &nOffset, &nSize, &nResult) == 3) {
        if (nResult < 0)
            ++counts.nFailed;
        else if (nResult > 0)
            counts.nBeforeLastGood = counts.nFailed;
        if (nResult > 0 && ULONGLONG(nOffset) >= nFrom)
            counts.nBytes += ULONGLONG(nResult);
    }
    std::fclose(f);
    return counts;
}

// A 64 MiB take of 16-bit stereo at path; false (having said why) when it can't be written.
bool WriteTake64(const std::string& path, CWavFixture::Layout& layout) {
    layout.nDataLength = (64 * kMiB - CWavFixture::DataOffset(layout)) / 4 * 4;
    layout.nDataPresent = layout.nDataLength;
    std::string strError;
    if (CWavFixture::Write(path, layout, strError))
        return true;
    std::fprintf(stderr, "quorvane-bench: %s\n", strError.c_str());
    return false;
}

// When each good byte of a reader's run came, from a quorvane-failfs log with --log-times:
// the seconds (from the run's first read) until all bytes of [nFrom, nTo) outside the slow
// area [nSlowFrom, nSlowTo) had read, until 99 % of them had, and the reads that started in
// the slow area before that.
struct GoodBytesTimes {
    double dAll = -1;
    double d99 = -1;
    unsigned nSlowReadsBefore = 0;
};

GoodBytesTimes TimeGoodBytes(const std::string& logPath, ULONGLONG nFrom, ULONGLONG nTo,
                             ULONGLONG nSlowFrom, ULONGLONG nSlowTo) {
    GoodBytesTimes times;
    std::FILE* f = std::fopen(logPath.c_str(), "r");
    if (!f)
        return times;
    std::vector<bool> read(nTo - nFrom, false);
    const ULONGLONG nGood = (nTo - nFrom) - (nSlowTo - nSlowFrom);
    ULONGLONG nGot = 0;
    long long nOffset = 0;
    long long nResult = 0;
    unsigned long nSize = 0;
    unsigned long long nMicros = 0;
    unsigned long long nFirst = 0;
    bool bFirst = true;
    unsigned nSlowReads = 0;
    while (std::fscanf(f, "%lld %lu %lld %llu", &nOffset, &nSize, &nResult, &nMicros) == 4) {
        if (bFirst)
            nFirst = nMicros;
        bFirst = false;
        const auto nAt = ULONGLONG(nOffset);
        nSlowReads += nAt >= nSlowFrom && nAt < nSlowTo;
        for (ULONGLONG b = std::max(nAt, nFrom);
             nResult > 0 && b < std::min(nAt + ULONGLONG(nResult), nTo); ++b) {
            if ((b >= nSlowFrom && b < nSlowTo) || read[b - nFrom])
                continue;
            read[b - nFrom] = true;
            ++nGot;
        }
        const double dAt = double(nMicros - nFirst) / 1e6;
        if (times.d99 < 0 && nGot * 100 >= nGood * 99)
            times.d99 = dAt;
        if (times.dAll < 0 && nGot == nGood) {
            times.dAll = dAt;
            times.nSlowReadsBefore = nSlowReads;
        }
    }
    std::fclose(f);
    return times;
}

// A 64 MiB take with a 4 MiB area at 40 % of its audio whose every read takes 1 s, as one a
// dying card retries inside: when each reader has the good audio (all of it, and 99 %), how
// many reads of the slow area it made before that, and its whole run.
int BenchSlowArea(const std::string& dir, const std::string& cli) {
    if (const std::string missing = FailingMount::MissingFacility(); !missing.empty()) {
        std::printf("\nslowarea: skipped, %s\n", missing.c_str());
        return 0;
    }
    const std::string src = dir + "/slowarea.wav";
    CWavFixture::Layout layout;
    if (!WriteTake64(src, layout))
        return 1;
    const ULONGLONG nAudio = CWavFixture::DataOffset(layout);
    const ULONGLONG nSlowFrom = (nAudio + layout.nDataLength * 40 / 100) / 4096 * 4096;
    const ULONGLONG nSlowTo = nSlowFrom + 4 * kMiB;
    const std::string slow =
        "--slow=" + std::to_string(nSlowFrom) + "-" + std::to_string(nSlowTo) + ":1000";
    const bool bDdrescue = std::system("command -v ddrescue >/dev/null 2>&1") == 0;
    std::printf(
        "\nFrom a FUSE medium (direct I/O, 64 MiB) with a 4 MiB area at 40 %% of the audio "
        "whose every read takes 1 s:\n\n| Reader | Last good byte read after | 99 %% of the "
        "good audio after | Reads of the slow area before | Wall time |\n"
        "|---|---|---|---|---|\n");
    std::vector<std::pair<std::string, std::vector<std::string>>> readers = {
        {"quorvane-cli --deep", {cli, "--deep", "--quiet", "@SRC", dir + "/out.wav"}},
        {"quorvane-cli --deep --slow 1M",
         {cli, "--deep", "--quiet", "--slow", "1M", "@SRC", dir + "/out.wav"}},
        {"quorvane-cli --deep --slow off",
         {cli, "--deep", "--quiet", "--slow", "off", "@SRC", dir + "/out.wav"}}};
    // ddrescue as it comes, reading 64 KiB at a time, and in reads as long as the deep run's
    // first pass makes (1,200 sectors).
    const std::pair<const char*, std::vector<std::string>> ddrescues[] = {
        {"ddrescue --min-read-rate=0", {"--min-read-rate=0"}},
        {"ddrescue --min-read-rate=1M", {"--min-read-rate=1M"}},
        {"ddrescue --min-read-rate=0 --cluster-size=1200",
         {"--min-read-rate=0", "--cluster-size=1200"}},
        {"ddrescue", {}}};
    for (const auto& [name, options] : ddrescues) {
        if (!bDdrescue)
            break;
        std::vector<std::string> args = {"ddrescue", "-q", "-f"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"@SRC", dir + "/dd.out", dir + "/dd.map"});
        readers.push_back({name, args});
    }
    // The new file of a medium without the slowness, for the deep runs' to be checked against.
    const std::string ref = dir + "/ref.wav";
    RunChild({cli, "--deep", "--quiet", src, ref}, dir + "/run.log", false);
    int nFailures = 0;
    for (auto& [name, args] : readers) {
        const std::string log = dir + "/reads.log";
        ::unlink(log.c_str());
        for (const char* stale : {"/dd.map", "/out.wav", "/.out.wav.quorvane-map"})
            ::unlink((dir + stale).c_str());
        const FailingMount mount(src, {slow, "--log=" + log, "--log-times"});
        if (!mount.IsMounted()) {
            std::fprintf(stderr, "quorvane-bench: %s\n", mount.Reason().c_str());
            return 1;
        }
        std::replace(args.begin(), args.end(), std::string("@SRC"), mount.PathOf("slowarea.wav"));
        const ChildRun run = RunChild(args, dir + "/run.log", false);
        const GoodBytesTimes times =
            TimeGoodBytes(log, nAudio, nAudio + layout.nDataLength, nSlowFrom, nSlowTo);
        nFailures += run.nStatus != 0;
        if (args[0] == cli && ReadText(dir + "/out.wav") != ReadText(ref)) {
            std::fprintf(stderr,
                         "quorvane-bench: %s: not the file of a medium without the "
                         "slowness\n",
                         name.c_str());
            ++nFailures;
        }
        std::printf("| `%s` | %.1f s | %.1f s | %u | %.1f s |\n", name.c_str(), times.dAll,
                    times.d99, times.nSlowReadsBefore, run.dSeconds);
        std::fflush(stdout);
    }
    if (!bDdrescue)
        std::printf("\n(ddrescue is not installed: apt-get install gddrescue)\n");
    for (const char* name :
         {"/slowarea.wav", "/out.wav", "/ref.wav", "/dd.out", "/dd.map", "/reads.log", "/run.log"})
        ::unlink((dir + name).c_str());
    return nFailures ? 1 : 0;
}

// A 64 MiB take with bad areas at 40 % of its audio, each failed read taking 2 ms: how many
// failed reads each reader makes before the last good byte is read, and in all, without
// retries and with three. The areas: one of 4 MiB; 4 MiB of bad patches of 256 KiB with as
// much good audio between them; a bad area and a second one inside the first pass's skip.
int BenchBadArea(const std::string& dir, const std::string& cli) {
    if (const std::string missing = FailingMount::MissingFacility(); !missing.empty()) {
        std::printf("\nbadarea: skipped, %s\n", missing.c_str());
        return 0;
    }
    const std::string src = dir + "/badarea.wav";
    CWavFixture::Layout layout;
    if (!WriteTake64(src, layout))
        return 1;
    const ULONGLONG nAt =
        (CWavFixture::DataOffset(layout) + layout.nDataLength * 40 / 100) / 4096 * 4096;
    const auto range = [&](ULONGLONG nFrom, ULONGLONG nTo) {
        return std::to_string(nAt + nFrom) + "-" + std::to_string(nAt + nTo);
    };
    std::string patches;
    for (ULONGLONG nPatch = 0; nPatch < 4 * kMiB; nPatch += 512 * 1024)
        patches += (patches.empty() ? "" : ",") + range(nPatch, nPatch + 256 * 1024);
    const std::pair<const char*, std::string> layouts[] = {
        {"4 MiB bad", range(0, 4 * kMiB)},
        {"4 MiB of bad patches", patches},
        {"a second area in the skip", range(0, 256 * 1024) + "," + range(768 * 1024, 1024 * 1024)},
    };
    const bool bDdrescue = std::system("command -v ddrescue >/dev/null 2>&1") == 0;
    std::printf("\nFrom a FUSE medium (direct I/O, 64 MiB) with bad areas at 40 %% of the audio, "
                "2 ms per failed read:\n\n| Bad areas | Reader | Failed reads before the last "
                "good byte | Failed reads in all | Wall time |\n|---|---|---|---|---|\n");
    int nFailures = 0;
    for (const auto& [layoutName, bad] : layouts) {
        for (const unsigned nRetries : {0u, 3u}) {
            const std::string retries = std::to_string(nRetries);
            std::vector<std::pair<std::string, std::vector<std::string>>> readers = {
                {"quorvane-cli --deep --retries " + retries,
                 {cli, "--deep", "--quiet", "--retries", retries, "@SRC", dir + "/out.wav"}}};
            if (bDdrescue)
                readers.push_back({"ddrescue -r" + retries,
                                   {"ddrescue", "-q", "-f", "-r" + retries, "@SRC", dir + "/dd.out",
                                    dir + "/dd.map"}});
            for (auto& [name, args] : readers) {
                const std::string log = dir + "/reads.log";
                ::unlink(log.c_str());
                // Each run from the start: no state of the one before to go on from.
                for (const char* stale : {"/dd.map", "/out.wav", "/.out.wav.quorvane-map"})
                    ::unlink((dir + stale).c_str());
                const FailingMount mount(src,
                                         {"--bad=" + bad, "--fail-delay-ms=2", "--log=" + log});
                if (!mount.IsMounted()) {
                    std::fprintf(stderr, "quorvane-bench: %s\n", mount.Reason().c_str());
                    return 1;
                }
                std::replace(args.begin(), args.end(), std::string("@SRC"),
                             mount.PathOf("badarea.wav"));
                const ChildRun run = RunChild(args, dir + "/run.log", false);
                const ReadCounts counts = CountReads(log);
                nFailures += run.nStatus < 0;
                std::printf("| %s | `%s` | %u | %u | %.1f s |\n", layoutName, name.c_str(),
                            counts.nBeforeLastGood, counts.nFailed, run.dSeconds);
                std::fflush(stdout);
            }
        }
    }
    if (!bDdrescue)
        std::printf("\n(ddrescue is not installed: apt-get install gddrescue)\n");
    for (const char* name :
         {"/badarea.wav", "/out.wav", "/dd.out", "/dd.map", "/reads.log", "/run.log"})
        ::unlink((dir + name).c_str());
    return nFailures ? 1 : 0;
}

// A 64 MiB take with a bad sector at 70 %, each read taking 10 ms: the deep run is stopped
// by SIGINT once half its buffers are read, or killed by SIGKILL once it saved its state as
// it read, and the same command goes on from its map.
int BenchResume(const std::string& dir, const std::string& cli) {
    if (const std::string missing = FailingMount::MissingFacility(); !missing.empty()) {
        std::printf("\nresume: skipped, %s\n", missing.c_str());
        return 0;
    }
    const std::string src = dir + "/resume.wav";
    CWavFixture::Layout layout;
    if (!WriteTake64(src, layout))
        return 1;
    const ULONGLONG nOffset = CWavFixture::DataOffset(layout);
    const ULONGLONG nBad = (nOffset + layout.nDataLength * 70 / 100) / 4096 * 4096;
    const std::string bad = "--bad=" + std::to_string(nBad) + "-" + std::to_string(nBad + 512);
    const std::string log = dir + "/resume.log";
    const std::string map = dir + "/resume.map";
    const std::string dest = dir + "/resumed.wav";
    const auto readMap = [&map] {
        std::string text;
        if (std::FILE* f = std::fopen(map.c_str(), "r")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
                text.append(chunk, n);
            std::fclose(f);
        }
        return text;
    };
    int nResult = 0;
    for (const int sig : {SIGINT, SIGKILL}) {
        for (const std::string& name : {log, map, dest})
            ::unlink(name.c_str());
        ULONGLONG nFirst = 0;
        ULONGLONG nSecond = 0;
        ULONGLONG nLeft = 0;
        int nStopStatus = 0;
        {
            // Slower for the kill: the state is first saved after 5 s.
            const FailingMount mount(
                src, {bad, sig == SIGINT ? "--delay-ms=10" : "--delay-ms=100", "--log=" + log});
            if (!mount.IsMounted()) {
                std::fprintf(stderr, "quorvane-bench: %s\n", mount.Reason().c_str());
                return 1;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
                ::execl(cli.c_str(), cli.c_str(), "--deep", "--quiet", "--map", map.c_str(),
                        mount.PathOf("resume.wav").c_str(), dest.c_str(), nullptr);
                ::_exit(127);
            }
            // Half of the 110 buffers of 600 KiB, and the header's reads; or the first state
            // saved as the run read (after 5 s).
            bool bEnded = false;
            while (!(bEnded = ::waitpid(pid, &nStopStatus, WNOHANG) == pid) &&
                   (sig == SIGINT ? CountReads(log, nOffset).nBytes < layout.nDataLength / 2
                                  : readMap().find("# Quorvane unfinished: ") == std::string::npos))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!bEnded) {
                ::kill(pid, sig);
                ::waitpid(pid, &nStopStatus, 0);
            }
            nFirst = CountReads(log, nOffset).nBytes;
        }
        // What the map holds as not read yet.
        const std::string text = readMap();
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end;
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            unsigned long long nPos = 0;
            unsigned long long nSize = 0;
            char status = 0;
            if (!line.empty() && line[0] != '#' &&
                std::sscanf(line.c_str(), "%llx %llx %c", &nPos, &nSize, &status) == 3 &&
                status != '+' && status != '-')
                nLeft += nSize;
        }
        ChildRun again;
        ChildRun whole;
        {
            ::unlink(log.c_str());
            const FailingMount mount(src, {bad, "--log=" + log});
            again =
                RunChild({cli, "--deep", "--quiet", "--map", map, mount.PathOf("resume.wav"), dest},
                         dir + "/run.log", false);
            nSecond = CountReads(log, nOffset).nBytes;
            whole =
                RunChild({cli, "--deep", "--quiet", mount.PathOf("resume.wav"), dir + "/whole.wav"},
                         dir + "/run.log", false);
        }
        const bool bSame = std::system(("cmp -s " + dest + " " + dir + "/whole.wav").c_str()) == 0;
        std::printf("\n%s (64 MiB on a FUSE medium, %s a read, a bad sector at 70 %%), then "
                    "the same command:\n\n| | Bytes |\n|---|---|\n"
                    "| read by the stopped run | %llu |\n| left in its map (not read yet) | %llu "
                    "|\n| read by the run going on | %llu |\n\nThe stopped run ended by signal "
                    "%d; the run going on exited %d; its new file is %s that of a run never "
                    "stopped.\n",
                    sig == SIGINT ? "Stopped by SIGINT half way"
                                  : "Killed by SIGKILL once it saved its state",
                    sig == SIGINT ? "10 ms" : "100 ms", static_cast<unsigned long long>(nFirst),
                    static_cast<unsigned long long>(nLeft),
                    static_cast<unsigned long long>(nSecond),
                    WIFSIGNALED(nStopStatus) ? WTERMSIG(nStopStatus) : 0, again.nStatus,
                    bSame ? "byte for byte" : "NOT");
        nResult |= bSame && whole.nStatus == again.nStatus ? 0 : 1;
    }
    for (const std::string& name : {src, log, map, dest, dir + "/whole.wav",
                                    dir + "/.whole.wav.quorvane-map", dir + "/run.log"})
        ::unlink(name.c_str());
    return nResult;
}

struct ScanCase {
    DWORD nChunks;
    ULONGLONG nDataBytes;
};

// Median time of one SetPath over nRounds, after one untimed scan.
int BenchScan(const std::string& dir, int nRounds) {
    const std::vector<ScanCase> cases = {
        {0, kMiB},
        {1000, kMiB},
        {10000, kMiB},
        {100000, kMiB},
        {10000, 64 * kMiB},
        {10000, 1024 * kMiB},
        {10000, 3ull * 1024 * kMiB},
    };
    std::printf("\nHeader scan (CWavFile::SetPath), audio left a hole, median of %d:\n\n", nRounds);
    std::printf("| Chunks before \"data\" | File size | Scan time | Per chunk |\n");
    std::printf("|---|---|---|---|\n");
    int nFailures = 0;
    for (const ScanCase& c : cases) {
        const std::string path = dir + "/scan.wav";
        CWavFixture::Layout layout;
        layout.nTinyChunks = c.nChunks;
        layout.nDataLength = c.nDataBytes;
        layout.nDataPresent = c.nDataBytes;
        layout.bSparse = TRUE;
        std::string strError;
        if (!CWavFixture::Write(path, layout, strError)) {
            std::fprintf(stderr, "quorvane-bench: %s\n", strError.c_str());
            return 1;
        }
        CWavFile wavFile;
        wavFile.SetPath(path.c_str());
        if (wavFile.m_nDataOffset != CWavFixture::DataOffset(layout) ||
            wavFile.m_nDataLength != c.nDataBytes) {
            std::fprintf(stderr, "quorvane-bench: the scan missed \"data\" (offset %llu)\n",
                         static_cast<unsigned long long>(wavFile.m_nDataOffset));
            ++nFailures;
        }
        std::vector<double> seconds;
        for (int i = 0; i < nRounds; ++i) {
            const Clock::time_point start = Clock::now();
            wavFile.SetPath(path.c_str());
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        const double dMedian = Median(seconds);
        std::printf("| %u | %.0f MiB | %.3f ms | ", c.nChunks,
                    static_cast<double>(FileSize(path)) / kMiB, dMedian * 1e3);
        if (c.nChunks)
            std::printf("%.2f us |\n", dMedian * 1e6 / c.nChunks);
        else
            std::printf("- |\n");
        ::unlink(path.c_str());
    }
    return nFailures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string strDir;
    std::string strCli = QUORVANE_BENCH_CLI;
    ULONGLONG nFileMiB = 1024;
    int nRounds = 7;
    int nScanRounds = 15;
    std::string strOnly;
    bool bVerbose = false;

    CLI::App app{"Times quorvane-cli against cp and the header scan against chunk count and file "
                 "size. Not a test: it reports figures.",
                 "quorvane-bench"};
    app.add_option("--dir", strDir, "Folder to make the work folder in (default: $TMPDIR or /tmp)");
    app.add_option("--cli", strCli, "The quorvane-cli to time")->capture_default_str();
    app.add_option("--size-mib", nFileMiB, "Source size for the repair")
        ->capture_default_str()
        ->check(CLI::Range(1, 4095));
    app.add_option("--rounds", nRounds, "Timed runs per program")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    app.add_option("--scan-rounds", nScanRounds, "Timed scans per file")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    app.add_option("--only", strOnly, "Run one part only")
        ->check(CLI::IsMember({"repair", "scan", "failing", "badarea", "slowarea", "resume"}));
    app.add_flag("--verbose", bVerbose, "Print every timed run");
    CLI11_PARSE(app, argc, argv);

    const std::string work = MakeWorkFolder(strDir, "quorvane-bench");
    if (work.empty())
        return 1;

    int nStatus = 0;
    if (strOnly.empty() || strOnly == "repair")
        nStatus |= BenchRepair(work, strCli, nFileMiB, nRounds, bVerbose);
    if (strOnly.empty() || strOnly == "scan")
        nStatus |= BenchScan(work, nScanRounds);
    if (strOnly.empty() || strOnly == "failing")
        nStatus |= BenchFailing(work, strCli, std::min<ULONGLONG>(nFileMiB, 256));
    if (strOnly.empty() || strOnly == "badarea")
        nStatus |= BenchBadArea(work, strCli);
    if (strOnly.empty() || strOnly == "slowarea")
        nStatus |= BenchSlowArea(work, strCli);
    if (strOnly.empty() || strOnly == "resume")
        nStatus |= BenchResume(work, strCli);
    std::error_code ec;
    fs::remove_all(work, ec);
    return nStatus;
}
