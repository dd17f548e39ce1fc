// quorvane-copies-bench: a take rescued from two copies of it (--also) against each copy
// rescued on its own. Two copies of a 64 MiB take on quorvane-failfs media, each with a
// bad area of 4 MiB in another place (2 ms per failed read): the share of frames rescued,
// the failed reads, and the bytes read of each copy against its good audio. Then, without
// faults, --also against the deep run and cp from the page cache: what it costs, and that
// the copy is not read at all.
#include "BenchTools.h"
#include "CWavFixture.h"
#include "FailingMount.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr ULONGLONG kMiB = 1ull << 20;

// The frames of "result: Rescued N of M frames" in a run's log, as N and M.
std::pair<ULONGLONG, ULONGLONG> RescuedIn(const std::string& log) {
    // The last result line in the log counts, should there be more than one. The 16 added to its
    // position below is the length of "result: Rescued ", so the scan starts at the first digit of
    // N.
    const std::size_t at = log.rfind("result: Rescued ");
    if (at == std::string::npos)
        return {0, 0};
    std::string digits;
    ULONGLONG numbers[2] = {0, 0};
    int k = 0;
    // A comma inside a number is skipped and any other character ends it, so "1,234 of 5,678
    // frames" gives 1234 at the space and 5678 at the next one. A number is stored only once a
    // character after it ends it; one that is not found stays 0.
    for (std::size_t i = at + 16; i < log.size() && k < 2; ++i) {
        const char c = log[i];
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == ',' && !digits.empty())
            continue;
        else if (!digits.empty()) {
            numbers[k++] = std::strtoull(digits.c_str(), nullptr, 10);
            digits.clear();
        }
    }
    return {numbers[0], numbers[1]};
}

// What a quorvane-failfs log says: failed reads, and bytes brought.
struct Reads {
    unsigned nFailed = 0;
    ULONGLONG nBytes = 0;
};

// A log that cannot be opened gives zero counts, the same as a medium that was never read.
Reads CountReads(const std::string& logPath) {
    Reads reads;
    std::FILE* f = std::fopen(logPath.c_str(), "r");
    if (!f)
        return reads;
    long long nOffset = 0, nResult = 0;
    unsigned long nSize = 0;
    char line[256];
    // Each read is a line that starts with offset, size and result. Lines that do not parse as
    // three numbers are passed over.
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "%lld %lu %lld", &nOffset, &nSize, &nResult) == 3) {
            // A negative result is a failed read. Otherwise it is the number of bytes brought,
            // which may be less than the size asked for, so the result is summed and not the size.
            if (nResult < 0)
                ++reads.nFailed;
            else
                reads.nBytes += ULONGLONG(nResult);
        }
    std::fclose(f);
    return reads;
}

double MiB(ULONGLONG n) {
    return double(n) / kMiB;
}

// Rescues A alone, B alone and then A with B's help, each through fresh mounts, and prints a table
// row for each. Returns 0 when the mounts cannot be had on this machine, so a skipped bench does
// not count as a failed one.
int BenchTwoCopies(const std::string& dir, const std::string& cli) {
    if (const std::string missing = FailingMount::MissingFacility(); !missing.empty()) {
        std::printf("two copies: skipped, %s\n", missing.c_str());
        return 0;
    }
    CWavFixture::Layout layout;
    // The whole file is to be 64 MiB, header included. The audio is rounded down to whole frames
    // of 4 bytes (two channels of 16 bits).
    layout.nDataLength = (64 * kMiB - CWavFixture::DataOffset(layout)) / 4 * 4;
    layout.nDataPresent = layout.nDataLength;
    std::string strError;
    const std::string a = dir + "/a.wav";
    const std::string b = dir + "/b.wav";
    if (!CWavFixture::Write(a, layout, strError) || !CWavFixture::Write(b, layout, strError)) {
        std::fprintf(stderr, "quorvane-copies-bench: %s\n", strError.c_str());
        return 1;
    }
    const ULONGLONG nOffset = CWavFixture::DataOffset(layout);
    // Gives a 4 MiB range as "START-END", its start rounded down to a multiple of 4096. With the
    // audio at byte 44 and 67108820 bytes long, 25 % is byte 16777249, which becomes
    // "16777216-20971520".
    const auto badAt = [&](ULONGLONG nPercent) {
        const ULONGLONG nAt = (nOffset + layout.nDataLength * nPercent / 100) / 4096 * 4096;
        return std::to_string(nAt) + "-" + std::to_string(nAt + 4 * kMiB);
    };
    const std::string badA = badAt(25);
    // At 65 % the range starts far beyond the end of A's, so what is bad in one copy can be read
    // from the other. Moving the two close enough to overlap would leave frames that neither copy
    // can give.
    const std::string badB = badAt(65);
    // The audio outside the bad area, the same amount in both copies. A ratio near 1 against it
    // means that the good audio was read about once; reads of the header are in the bytes counted
    // too.
    const ULONGLONG nGood = layout.nDataLength - 4 * kMiB;

    std::printf("Two copies of a 64 MiB take (16-bit stereo), on FUSE media (direct I/O), A with "
                "4 MiB bad at 25 %% of the audio, B with 4 MiB bad at 65 %%, 2 ms per failed "
                "read, default retries (3):\n\n| Run | Frames rescued | Failed reads in all | "
                "Read of A | Read of B | Wall time |\n|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    struct Run {
        const char* name;
        bool bA, bB;
    };
    const Run runs[] = {{"A alone: `--deep A`", true, false},
                        {"B alone: `--deep B`", false, true},
                        {"`--deep A --also B`", true, true}};
    int nFailures = 0;
    unsigned nAloneFailed = 0;
    for (const Run& run : runs) {
        // The output, the rescue map and the logs of the run before go first, so that a run
        // neither finds earlier work nor has earlier reads in its counts. This comes before the
        // mounts, which are given the log paths.
        for (const char* stale : {"/out.wav", "/.out.wav.quorvane-map", "/a.log", "/b.log"})
            ::unlink((dir + stale).c_str());
        // Both copies are mounted in every run, even when only one is named to the rescue, so the
        // table can show that the other was left alone.
        const FailingMount mountA(
            a, {"--bad=" + badA, "--fail-delay-ms=2", "--log=" + dir + "/a.log"});
        const FailingMount mountB(
            b, {"--bad=" + badB, "--fail-delay-ms=2", "--log=" + dir + "/b.log"});
        if (!mountA.IsMounted() || !mountB.IsMounted()) {
            std::fprintf(stderr, "quorvane-copies-bench: %s%s\n", mountA.Reason().c_str(),
                         mountB.Reason().c_str());
            return 1;
        }
        // A is the source whenever it takes part; B is the source only in its own run, and the
        // second copy in the last one.
        std::vector<std::string> args = {cli, "--deep", "--quiet",
                                         run.bA ? mountA.PathOf("a.wav") : mountB.PathOf("b.wav"),
                                         dir + "/out.wav"};
        if (run.bA && run.bB)
            args.insert(args.end(), {"--also", mountB.PathOf("b.wav")});
        const TimedChild child = Spawn(args, dir + "/run.log");
        const auto [nRescued, nTotal] = RescuedIn(ReadText(dir + "/run.log"));
        const Reads readsA = CountReads(dir + "/a.log");
        const Reads readsB = CountReads(dir + "/b.log");
        const unsigned nFailed = readsA.nFailed + readsB.nFailed;
        // Only the two runs with a single copy add to this sum, which is printed below the table
        // to be held against the failed reads of the run with both.
        if (!(run.bA && run.bB))
            nAloneFailed += nFailed;
        // A run fails here when its status is negative or its log has no usable result line. A
        // positive exit status passes, unlike in BenchWithoutFaults, where the media have no bad
        // area.
        nFailures += child.nStatus < 0 || nTotal == 0;
        std::printf("| %s | %llu of %llu (%.2f %%) | %u | %.2f MiB (%.3f x its good audio) | "
                    "%.2f MiB | %.1f s |\n",
                    run.name, static_cast<unsigned long long>(nRescued),
                    static_cast<unsigned long long>(nTotal),
                    nTotal ? 100.0 * nRescued / nTotal : 0.0, nFailed, MiB(readsA.nBytes),
                    double(readsA.nBytes) / nGood, MiB(readsB.nBytes), child.dSeconds);
        std::fflush(stdout);
    }
    std::printf("\nEach copy rescued on its own: %u failed reads in all.\n", nAloneFailed);
    // Frees the space of both copies before BenchWithoutFaults writes its larger takes into the
    // same folder.
    for (const char* name : {"/a.wav", "/b.wav", "/out.wav", "/.out.wav.quorvane-map", "/a.log",
                             "/b.log", "/run.log", "/run.log.err"})
        ::unlink((dir + name).c_str());
    return nFailures ? 1 : 0;
}

// Times cp and the deep run with and without a second copy, then runs the last once more with the
// copy on a logging mount. That run comes after the timed rounds, so the cost of FUSE is not in
// their medians.
int BenchWithoutFaults(const std::string& dir, const std::string& cli, ULONGLONG nFileMiB,
                       int nRounds) {
    CWavFixture::Layout layout;
    layout.nDataLength = (nFileMiB * kMiB - CWavFixture::DataOffset(layout)) / 4 * 4;
    layout.nDataPresent = layout.nDataLength;
    std::string strError;
    const std::string src = dir + "/take.wav";
    const std::string copy = dir + "/copy.wav";
    if (!CWavFixture::Write(src, layout, strError) || !CWavFixture::Write(copy, layout, strError)) {
        std::fprintf(stderr, "quorvane-copies-bench: %s\n", strError.c_str());
        return 1;
    }
    // Both files are brought into the page cache first, so the first round does not pay for the
    // disk and the rounds can be compared.
    WarmPageCache(src);
    WarmPageCache(copy);
    struct Series {
        const char* name;
        std::vector<std::string> args;
        std::vector<double> seconds;
    };
    // cp must stay first: series[0] is the base of the "Against cp" column.
    std::vector<Series> series = {
        {"cp", {"/bin/cp", src, dir + "/out.wav"}, {}},
        {"quorvane-cli --deep", {cli, "--deep", "--quiet", src, dir + "/out.wav"}, {}},
        {"quorvane-cli --deep --also COPY",
         {cli, "--deep", "--quiet", src, dir + "/out.wav", "--also", copy},
         {}},
    };
    int nFailures = 0;
    // Each round runs all three commands in turn, so a slow spell of the machine falls on all of
    // them and not on one series. The output is removed before the clock starts, so each command
    // makes a new file.
    for (int round = 0; round < nRounds; ++round)
        for (Series& s : series) {
            ::unlink((dir + "/out.wav").c_str());
            const TimedChild child = Spawn(s.args, dir + "/run.log");
            nFailures += child.nStatus != 0;
            s.seconds.push_back(child.dSeconds);
        }
    const double dCp = Median(series[0].seconds);
    std::printf("\nWithout faults, a %llu MiB take and its copy in the page cache, median of %d "
                "rounds:\n\n| Run | Wall time | Against cp |\n|---|---|---|\n",
                static_cast<unsigned long long>(nFileMiB), nRounds);
    for (const Series& s : series)
        std::printf("| `%s` | %.3f s | %.2f x |\n", s.name, Median(s.seconds),
                    Median(s.seconds) / dCp);
    // The copy through a mount that counts its reads: a run that loses nothing reads none.
    if (FailingMount::MissingFacility().empty()) {
        ::unlink((dir + "/copy.log").c_str());
        // No bad range and no delay are given, only a log. If the mount fails, this check is left
        // out and the status is unchanged.
        const FailingMount mount(copy, {"--log=" + dir + "/copy.log"});
        if (mount.IsMounted()) {
            ::unlink((dir + "/out.wav").c_str());
            const TimedChild child = Spawn({cli, "--deep", "--quiet", src, dir + "/out.wav",
                                            "--also", mount.PathOf("copy.wav")},
                                           dir + "/run.log");
            const Reads reads = CountReads(dir + "/copy.log");
            nFailures += child.nStatus != 0;
            std::printf("\nBytes read of the copy by `--deep --also COPY` without faults: %llu "
                        "(%u reads).\n",
                        static_cast<unsigned long long>(reads.nBytes), reads.nFailed);
        }
    }
    for (const char* name :
         {"/take.wav", "/copy.wav", "/out.wav", "/run.log", "/run.log.err", "/copy.log"})
        ::unlink((dir + name).c_str());
    return nFailures ? 1 : 0;
}

} // namespace

// Both benches share one work folder and run one after the other. Their statuses are combined with
// OR, so a failure in the first does not keep the second from running, and the folder is removed
// either way.
int main(int argc, char** argv) {
    CLI::App app{"Rescues a take from two copies of it against each copy alone."};
    std::string strDir;
    int nRounds = 5;
    ULONGLONG nFileMiB = 1024;
    bool bNoFaultsOnly = false;
    app.add_option("--dir", strDir, "Where the work folder is made (default $TMPDIR or /tmp)");
    app.add_option("--rounds", nRounds, "Rounds of the timed runs without faults")
        ->check(CLI::Range(1, 100));
    app.add_option("--size-mib", nFileMiB, "The take of the runs without faults, in MiB")
        ->check(CLI::Range(16, 8192));
    app.add_flag("--no-faults-only", bNoFaultsOnly, "Only the runs without faults");
    CLI11_PARSE(app, argc, argv);
    const std::string work = MakeWorkFolder(strDir, "quorvane-copies-bench");
    if (work.empty())
        return 1;
    int nStatus = 0;
    if (!bNoFaultsOnly)
        nStatus |= BenchTwoCopies(work, QUORVANE_BENCH_CLI);
    nStatus |= BenchWithoutFaults(work, QUORVANE_BENCH_CLI, nFileMiB, nRounds);
    fs::remove_all(work);
    return nStatus;
}
