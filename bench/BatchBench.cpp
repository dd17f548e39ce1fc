// quorvane-batch-bench: quorvane-cli --out-dir on many files, --jobs 1 against --jobs 8.
// Three batches from sources in the page cache: 200 small files, 8 files of 128 MiB, and
// all of them in one batch. Afterwards every new file of the last batches is checked byte
// for byte against a single run of quorvane-cli on the same source.
#include "BenchTools.h"
#include "CWavFixture.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Generates WAV sources, times the CLI as a child process on each batch, then compares what it
// wrote with single runs. Each round runs the three batches in turn, at both job counts, and
// collects the seconds per batch for the medians printed at the end. The check reuses the output
// folders that the last round leaves behind, so the batch holding all the sources has to run last.
// A failed run or a differing file doesn't stop the program: it is counted and turns the exit
// status to 1.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr ULONGLONG kMiB = 1ull << 20;

// One row of the final table. The index into seconds is the index into jobs in main, so the two
// orders must change together.
struct Batch {
    std::string name;
    std::vector<std::string> sources;
    std::vector<double> seconds[2]; // --jobs 1, --jobs 8
};

} // namespace

int main(int argc, char** argv) {
    std::string strDir;
    std::string strCli = QUORVANE_BENCH_CLI;
    int nRounds = 3;
    int nSmall = 200;
    int nLarge = 8;
    ULONGLONG nLargeMiB = 128;
    CLI::App app{"Times quorvane-cli --out-dir with --jobs 1 and --jobs 8 and checks the new "
                 "files against single runs",
                 "quorvane-batch-bench"};
    app.add_option("--dir", strDir, "Folder to make the work folder in (default: $TMPDIR or /tmp)");
    app.add_option("--cli", strCli, "The quorvane-cli to time")->capture_default_str();
    app.add_option("--rounds", nRounds, "Timed runs per batch and --jobs")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    app.add_option("--small", nSmall, "Small files (1 s each)")
        ->capture_default_str()
        ->check(CLI::Range(1, 10000));
    app.add_option("--large", nLarge, "Large files")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    // 4000 MiB is 4194304000 bytes, which still fits the 32-bit size fields of a WAV header; 4096
    // MiB would not.
    app.add_option("--large-mib", nLargeMiB, "Size of a large file")
        ->capture_default_str()
        ->check(CLI::Range(1, 4000));
    // Returns from main on --help or a bad option, before there is a work folder to clean up.
    CLI11_PARSE(app, argc, argv);

    const std::string work = MakeWorkFolder(strDir, "quorvane-batch-bench");
    if (work.empty())
        return 1;
    const std::string src = work + "/src";
    fs::create_directory(src);

    // Small files: 1 s of 44.1 kHz 16-bit stereo; every tenth one ends early, as a take
    // whose recorder lost power does.
    Batch small{std::to_string(nSmall) + " small files", {}, {}};
    Batch large{std::to_string(nLarge) + " files of " + std::to_string(nLargeMiB) + " MiB", {}, {}};
    std::printf("writing %d small and %d large files in %s ...\n", nSmall, nLarge, work.c_str());
    std::fflush(stdout);
    std::string strError;
    for (int i = 0; i < nSmall; ++i) {
        CWavFixture::Layout layout;
        // A tone of its own for each file: an output stored under another source's name would then
        // fail the byte comparison.
        layout.dToneHz = 220.0 + i;
        layout.nDataLength = CWavFixture::BytesForSeconds(layout, 1.0);
        // With 176400 bytes announced, files 9, 19, 29 and so on hold 176400 * 2 / 3 + 1 = 117601:
        // cut one byte into a 4-byte frame, not on a frame boundary.
        layout.nDataPresent = i % 10 == 9 ? layout.nDataLength * 2 / 3 + 1 : layout.nDataLength;
        char name[32];
        std::snprintf(name, sizeof name, "/small-%03d.wav", i);
        small.sources.push_back(src + name);
        if (!CWavFixture::Write(small.sources.back(), layout, strError))
            break;
    }
    for (int i = 0; i < nLarge && strError.empty(); ++i) {
        CWavFixture::Layout layout;
        layout.dToneHz = 440.0 + 10 * i;
        // The header counts towards the size asked for, and the audio is rounded down to whole
        // 4-byte frames. For 128 MiB and an offset of 44 that is 134217728 - 44 = 134217684 bytes.
        layout.nDataLength = (nLargeMiB * kMiB - CWavFixture::DataOffset(layout)) / 4 * 4;
        layout.nDataPresent = layout.nDataLength;
        large.sources.push_back(src + "/large-" + std::to_string(i) + ".wav");
        if (!CWavFixture::Write(large.sources.back(), layout, strError))
            break;
    }
    // strError is what carries a failure out of both loops; a failed small file also keeps the
    // large ones from being written.
    if (!strError.empty()) {
        std::fprintf(stderr, "quorvane-batch-bench: %s\n", strError.c_str());
        fs::remove_all(work);
        return 1;
    }
    Batch all{"all of them in one batch", small.sources, {}};
    // Outputs are looked up by file name in one folder, so small and large sources need distinct
    // names.
    all.sources.insert(all.sources.end(), large.sources.begin(), large.sources.end());
    // Pointers, so that the timings land in the batches themselves. Keep the full batch last: the
    // check needs an output for every source.
    std::vector<Batch*> batches = {&small, &large, &all};

    // Reads every source once so that the timed batches find them in the page cache.
    for (const std::string& source : all.sources)
        WarmPageCache(source);

    const unsigned jobs[2] = {1, 8};
    int nFailures = 0;
    // Round 0 warms up; it is not counted.
    for (int round = 0; round <= nRounds; ++round) {
        for (Batch* batch : batches) {
            for (int j = 0; j < 2; ++j) {
                const std::string out = work + "/out-" + std::to_string(jobs[j]);
                // Emptied before each run, so a file found here later was written by the last run
                // with this job count.
                fs::remove_all(out);
                fs::create_directory(out);
                std::vector<std::string> args = {
                    strCli, "--quiet", "--jobs", std::to_string(jobs[j]), "--out-dir", out};
                args.insert(args.end(), batch->sources.begin(), batch->sources.end());
                // Every batch starts alike: nothing of the last one dirty and being written back.
                ::sync();
                const TimedChild run = Spawn(args, work + "/batch.log");
                // Failures count in the warm-up round too, though its time is dropped.
                if (run.nStatus != 0) {
                    ++nFailures;
                    std::fprintf(stderr, "quorvane-batch-bench: %s, --jobs %u exited %d\n",
                                 batch->name.c_str(), jobs[j], run.nStatus);
                }
                if (round > 0)
                    batch->seconds[j].push_back(run.dSeconds);
            }
        }
    }

    // out-1 and out-8 hold the last batch of all the files.
    std::printf("checking %zu new files of each --jobs against single runs ...\n",
                all.sources.size());
    std::fflush(stdout);
    const std::string single = work + "/single";
    fs::create_directory(single);
    size_t nSame = 0;
    for (const std::string& source : all.sources) {
        const std::string name = fs::path(source).filename().string();
        const std::string newFile = single + "/" + name;
        const TimedChild run = Spawn({strCli, "--quiet", source, newFile}, work + "/single.log");
        // A failed single run counts as different without any comparison. Matching both folders
        // also means that the two job counts agree with each other.
        const bool bSame = run.nStatus == 0 && SameBytes(newFile, work + "/out-1/" + name) &&
                           SameBytes(newFile, work + "/out-8/" + name);
        nSame += bSame;
        if (!bSame)
            std::fprintf(stderr, "quorvane-batch-bench: %s differs from its single run\n",
                         name.c_str());
        // Removed at once, so the check needs disk space for just one extra copy at a time.
        fs::remove(newFile);
    }

    std::printf("\n| Batch (median of %d) | --jobs 1 | --jobs 8 | Speed-up |\n|---|---|---|---|\n",
                nRounds);
    for (const Batch* batch : batches) {
        const double d1 = Median(batch->seconds[0]);
        const double d8 = Median(batch->seconds[1]);
        // Above 1 means that eight jobs were faster: 6 s against 2 s gives 3.00.
        std::printf("| %s | %.3f s | %.3f s | %.2f |\n", batch->name.c_str(), d1, d8, d1 / d8);
    }
    std::printf("\n%zu of %zu new files are byte for byte those of single runs (both --jobs); "
                "%ld cores.\n",
                nSame, all.sources.size(), sysconf(_SC_NPROCESSORS_ONLN));
    fs::remove_all(work);
    // Only failed runs and differing files decide the status; a poor speed-up does not.
    return nFailures == 0 && nSame == all.sources.size() ? 0 : 1;
}
