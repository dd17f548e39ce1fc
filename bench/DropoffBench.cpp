// quorvane-dropoff-bench: a 64 MiB take read through a quorvane-failfs medium that goes
// away for 2 s every 10 s, as a card whose reader resets now and then, at a card reader's
// pace (--mbps). The deep rescue waits for it each time and finishes with no action; GNU
// ddrescue (when installed) is run again by a loop each time it ends short of its map's
// end, as a person would. For each: the failed reads in all, the wall time, the runs, and
// whether its file is the one a read of a medium that never dropped gives.
#include "BenchTools.h"
#include "CWavFixture.h"
#include "FailingMount.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr ULONGLONG kMiB = 1024 * 1024;

// Failed reads and reads in all in a quorvane-failfs log ("OFFSET SIZE RESULT ...").
std::pair<unsigned, unsigned> CountReads(const std::string& logPath) {
    std::ifstream in(logPath);
    std::string line;
    unsigned nFailed = 0;
    unsigned nAll = 0;
    while (std::getline(in, line)) {
        long long nOffset = 0;
        unsigned long nSize = 0;
        long long nResult = 0;
        if (std::sscanf(line.c_str(), "%lld %lu %lld", &nOffset, &nSize, &nResult) != 3)
            continue;
        ++nAll;
        nFailed += nResult < 0;
    }
    return {nFailed, nAll};
}

// Whether a ddrescue mapfile has every byte read ("+").
bool MapAllRead(const std::string& mapPath) {
    std::ifstream in(mapPath);
    std::string line;
    bool bStatusLine = true;
    bool bAny = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (bStatusLine) { // the current position line comes first
            bStatusLine = false;
            continue;
        }
        unsigned long long nPos = 0, nSize = 0;
        char cStatus = 0;
        if (std::sscanf(line.c_str(), "%llx %llx %c", &nPos, &nSize, &cStatus) != 3)
            continue;
        bAny = true;
        if (cStatus != '+')
            return false;
    }
    return bAny;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"The deep rescue of a card that drops off every 10 s for 2 s, against GNU "
                 "ddrescue run again after each time it ends",
                 "quorvane-dropoff-bench"};
    std::string strDir;
    unsigned nMbps = 4;
    unsigned nEverySeconds = 10;
    unsigned nForSeconds = 2;
    app.add_option("--dir", strDir, "Where the work folder goes ($TMPDIR or /tmp)");
    app.add_option("--mbps", nMbps, "The medium's pace in MB/s (default 4)");
    app.add_option("--every", nEverySeconds, "Seconds between drops (default 10)");
    app.add_option("--for", nForSeconds, "Seconds each drop lasts (default 2)");
    CLI11_PARSE(app, argc, argv);
    if (const std::string missing = FailingMount::MissingFacility(); !missing.empty()) {
        std::printf("dropoff: skipped, %s\n", missing.c_str());
        return 0;
    }
    const std::string dir = MakeWorkFolder(strDir, "quorvane-dropoff");
    if (dir.empty())
        return 1;
    const std::string src = dir + "/take.wav";
    CWavFixture::Layout layout;
    layout.nDataLength = (64 * kMiB - CWavFixture::DataOffset(layout)) / 4 * 4;
    layout.nDataPresent = layout.nDataLength;
    std::string strError;
    if (!CWavFixture::Write(src, layout, strError)) {
        std::fprintf(stderr, "quorvane-dropoff-bench: %s\n", strError.c_str());
        return 1;
    }
    const std::string cli = QUORVANE_BENCH_CLI;
    const std::string log = dir + "/reads.log";
    const std::string pace = "--mbps=" + std::to_string(nMbps);
    const std::string drops = "--drop-every=" + std::to_string(nEverySeconds * 1000) + ":" +
                              std::to_string(nForSeconds * 1000);

    // The file of a medium that never dropped.
    const std::string reference = dir + "/reference.wav";
    {
        const FailingMount mount(src, {pace});
        if (!mount.IsMounted()) {
            std::fprintf(stderr, "quorvane-dropoff-bench: %s\n", mount.Reason().c_str());
            return 1;
        }
        const TimedChild run = Spawn(
            {cli, "--deep", "--quiet", mount.PathOf("take.wav"), reference}, dir + "/run.log");
        std::printf("64 MiB take through FUSE at %u MB/s, the medium gone for %u s every %u s:\n\n"
                    "| Reader | Runs | Failed reads in all | Reads in all | Wall time | Same file "
                    "as a medium that never dropped |\n|---|---|---|---|---|---|\n"
                    "| `quorvane-cli --deep`, never dropped | 1 | 0 | - | %.1f s | - |\n",
                    nMbps, nForSeconds, nEverySeconds, run.dSeconds);
    }
    int nFailures = 0;
    {
        ::unlink(log.c_str());
        const FailingMount mount(src, {pace, drops, "--log=" + log});
        const std::string out = dir + "/out.wav";
        const TimedChild run =
            Spawn({cli, "--deep", "--quiet", "--wait", "1", mount.PathOf("take.wav"), out},
                  dir + "/run.log");
        const auto [nFailed, nAll] = CountReads(log);
        const bool bSame = SameBytes(out, reference);
        nFailures += !bSame || run.nStatus != 0;
        std::printf(
            "| `quorvane-cli --deep` (waits by itself) | 1 | %u | %u | %.1f s | %s (exit %d) |\n",
            nFailed, nAll, run.dSeconds, bSame ? "yes" : "NO", run.nStatus);
        std::fflush(stdout);
    }
    // Spawn takes a path, not a name to look up.
    std::string ddrescue;
    if (std::FILE* which = ::popen("command -v ddrescue", "r")) {
        char path[4096] = {};
        if (std::fgets(path, sizeof path, which))
            ddrescue = path;
        ::pclose(which);
        while (!ddrescue.empty() && (ddrescue.back() == '\n' || ddrescue.back() == ' '))
            ddrescue.pop_back();
    }
    if (!ddrescue.empty()) {
        ::unlink(log.c_str());
        const FailingMount mount(src, {pace, drops, "--log=" + log});
        const std::string out = dir + "/dd.out";
        const std::string map = dir + "/dd.map";
        double dSeconds = 0;
        unsigned nRuns = 0;
        // Run again, as a person watching it would, until the map holds every byte.
        while (nRuns < 50 && !MapAllRead(map)) {
            const TimedChild run =
                Spawn({ddrescue, "-q", "-f", mount.PathOf("take.wav"), out, map}, dir + "/dd.log");
            dSeconds += run.dSeconds;
            ++nRuns;
            if (!MapAllRead(map)) {
                ::usleep(500000); // the person notices and starts it again
                dSeconds += 0.5;
            }
        }
        const auto [nFailed, nAll] = CountReads(log);
        const bool bSame = SameBytes(out, src);
        std::printf(
            "| `ddrescue`, run again until its map is whole | %u | %u | %u | %.1f s | %s |\n",
            nRuns, nFailed, nAll, dSeconds, bSame ? "yes (the source's bytes)" : "NO");
    } else {
        std::printf("\n(ddrescue is not installed: apt-get install gddrescue)\n");
    }
    for (const char* name : {"/take.wav", "/reference.wav", "/out.wav", "/dd.out", "/dd.map",
                             "/reads.log", "/run.log", "/run.log.err", "/dd.log", "/dd.log.err"})
        ::unlink((dir + name).c_str());
    ::rmdir(dir.c_str());
    return nFailures ? 1 : 0;
}
