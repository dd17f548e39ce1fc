// quorvane-card-bench: quorvane-cli --card on a FAT32 card image of 4 GiB holding 20 takes
// (made with mkfs.vfat and mcopy; with --no-chain the last ones left with a size of 0 and no
// FAT chain), against `cat IMAGE > /dev/null`, both with the image in the page cache, and
// quorvane-card-scan alone; then both through quorvane-failfs mounts: as they are, with a
// wait before each read, and at a card reader's bandwidth. Last the card read through a
// mount that logs every read: how many bytes of the card were read, and which of them more
// than once.
#include "BenchTools.h"
#include "CWavFixture.h"
#include "FailingMount.h"
#include "Subprocess.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr ULONGLONG kMiB = 1ull << 20;

void Check(const ProcessResult& result, const char* what) {
    if (result.exitCode == 0)
        return;
    std::fprintf(stderr, "card-bench: %s failed: %s\n%s", what, result.Describe().c_str(),
                 result.err.c_str());
    std::exit(1);
}

// Bytes read, and bytes read more than once, from a quorvane-failfs log ("OFFSET SIZE RESULT");
// the places read more than once into twice, as [from, to).
std::pair<ULONGLONG, ULONGLONG> ReadCounts(const std::string& logPath,
                                           std::vector<std::pair<ULONGLONG, ULONGLONG>>& twice) {
    std::ifstream in(logPath);
    std::map<ULONGLONG, int> edges; // +1 where a read starts, -1 where it ends
    long long nOffset = 0;
    std::size_t nSize = 0;
    long long nResult = 0;
    ULONGLONG nRead = 0;
    while (in >> nOffset >> nSize >> nResult) {
        if (nResult <= 0)
            continue;
        nRead += static_cast<ULONGLONG>(nResult);
        ++edges[static_cast<ULONGLONG>(nOffset)];
        --edges[static_cast<ULONGLONG>(nOffset + nResult)];
    }
    ULONGLONG nTwice = 0;
    int nDepth = 0;
    ULONGLONG nFrom = 0;
    for (const auto& [nAt, nChange] : edges) {
        if (nDepth > 1) {
            nTwice += (nAt - nFrom) * static_cast<ULONGLONG>(nDepth - 1);
            if (!twice.empty() && twice.back().second == nFrom)
                twice.back().second = nAt;
            else
                twice.push_back({nFrom, nAt});
        }
        nDepth += nChange;
        nFrom = nAt;
    }
    return {nRead, nTwice};
}

std::uint32_t Le(const unsigned char* p, int nBytes) {
    std::uint32_t value = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// The take named name (8.3, in the root folder of the FAT32 card) left as a recorder that
// lost power leaves it: its entry's size 0 and its FAT chain never written.
bool ForgetChain(const std::string& card, const std::string& name) {
    std::fstream io(card, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char boot[512];
    if (!io.read(reinterpret_cast<char*>(boot), sizeof boot))
        return false;
    const std::uint64_t nSector = Le(boot + 11, 2), nFats = boot[16];
    const std::uint64_t nFat = Le(boot + 14, 2) * nSector, nFatSize = Le(boot + 36, 4) * nSector;
    const std::uint64_t nCluster = nSector * boot[13], nData = nFat + nFats * nFatSize;
    std::vector<char> root(nCluster);
    io.seekg(static_cast<std::streamoff>(nData + (Le(boot + 44, 4) - 2) * nCluster));
    io.read(root.data(), static_cast<std::streamsize>(root.size()));
    std::string short83 = name.substr(0, name.find('.'));
    short83.resize(8, ' ');
    short83 += name.substr(name.find('.') + 1);
    for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
        if (std::string(&root[at], 11) != short83)
            continue;
        const auto* entry = reinterpret_cast<const unsigned char*>(&root[at]);
        std::uint32_t c = Le(entry + 20, 2) << 16 | Le(entry + 26, 2);
        const char zero[4] = {};
        io.seekp(static_cast<std::streamoff>(nData + (Le(boot + 44, 4) - 2) * nCluster + at + 28));
        io.write(zero, 4);
        while (c >= 2 && c < 0x0FFFFFF8) {
            unsigned char next[4];
            io.seekg(static_cast<std::streamoff>(nFat + 4ull * c));
            io.read(reinterpret_cast<char*>(next), 4);
            for (std::uint64_t k = 0; k < nFats; ++k) {
                io.seekp(static_cast<std::streamoff>(nFat + k * nFatSize + 4ull * c));
                io.write(zero, 4);
            }
            c = Le(next, 4) & 0x0FFFFFFF;
        }
        return static_cast<bool>(io.flush());
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    std::string strDir;
    std::string strCli = QUORVANE_BENCH_CLI;
    int nRounds = 5;
    int nTakes = 20;
    ULONGLONG nCardMiB = 4096;
    ULONGLONG nTakeMiB = 150;
    int nDelayMs = 0;
    int nMbps = 80;
    int nNoChain = 0;
    CLI::App app{"Times quorvane-cli --card on a FAT32 card image against cat, and counts the "
                 "bytes of the card it reads more than once",
                 "quorvane-card-bench"};
    app.add_option("--dir", strDir, "Folder to make the work folder in (default: $TMPDIR or /tmp)");
    app.add_option("--cli", strCli, "The quorvane-cli to time")->capture_default_str();
    app.add_option("--rounds", nRounds, "Timed runs of each")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    app.add_option("--takes", nTakes, "Takes on the card")
        ->capture_default_str()
        ->check(CLI::Range(1, 200));
    app.add_option("--card-mib", nCardMiB, "Size of the card")->capture_default_str();
    app.add_option("--take-mib", nTakeMiB, "Size of a take")->capture_default_str();
    app.add_option("--delay-ms", nDelayMs,
                   "Milliseconds every read of the FUSE mount waits, as on a slow card")
        ->capture_default_str();
    app.add_option("--mbps", nMbps,
                   "Megabytes a second the throttled FUSE mount reads at, as a card reader (0: "
                   "no such round)")
        ->capture_default_str();
    app.add_option("--no-chain", nNoChain,
                   "Takes, the last ones, left with a size of 0 and no FAT chain, as a recorder "
                   "that lost power leaves them")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    const std::string work = MakeWorkFolder(strDir, "quorvane-card-bench");
    if (work.empty())
        return 1;
    const std::string card = work + "/card.img";
    const std::string out = work + "/out";
    fs::create_directory(out);
    {
        std::ofstream(card, std::ios::binary).close();
        fs::resize_file(card, nCardMiB * kMiB);
    }
    Check(RunProcess({"mkfs.vfat", "-F", "32", "-s", "64", card}), "mkfs.vfat");
    const std::string take = work + "/take.wav";
    for (int i = 1; i <= nTakes; ++i) {
        CWavFixture::Layout layout;
        layout.dwSampleRate = 48000;
        layout.dToneHz = 220.0 + 20 * i; // each take its own
        layout.nDataLength = layout.nDataPresent = nTakeMiB * kMiB + 1236 * i;
        std::string strError;
        if (!CWavFixture::Write(take, layout, strError)) {
            std::fprintf(stderr, "card-bench: %s\n", strError.c_str());
            return 1;
        }
        char name[32];
        std::snprintf(name, sizeof name, "::TAKE%03d.WAV", i);
        Check(RunProcess({"mcopy", "-i", card, take, name}, {}, 600), "mcopy");
    }
    fs::remove(take);
    for (int i = std::max(1, nTakes - nNoChain + 1); i <= nTakes; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "TAKE%03d.WAV", i);
        if (!ForgetChain(card, name)) {
            std::fprintf(stderr, "card-bench: the chain of %s could not be taken away\n", name);
            return 1;
        }
    }
    std::printf("Card: %llu MiB FAT32 (clusters of 32 KiB), %d takes of %llu MiB, %d of them "
                "with a size of 0 and no chain\n",
                static_cast<unsigned long long>(nCardMiB), nTakes,
                static_cast<unsigned long long>(nTakeMiB), std::min(nNoChain, nTakes));
    std::printf("Page cache: %.0f %% of the card resident\n", 100 * WarmPageCache(card));

    // Turn about, so that neither gains from going first.
    std::vector<double> cat, copy, rescue, scan;
    // The card reader's own program, beside quorvane-cli: the part of the rescue's time
    // spent finding the takes.
    const std::string scanner = fs::path(strCli).parent_path() / "quorvane-card-scan";
    for (int round = 0; round < nRounds; ++round) {
        const TimedChild catRun =
            Spawn({"/bin/sh", "-c", "cat \"$1\" > /dev/null", "sh", card}, work + "/cat.log");
        cat.push_back(catRun.dSeconds);
        // A read-and-write yardstick: the rescue writes its takes, cat to /dev/null nothing.
        const TimedChild copyRun =
            Spawn({"/bin/sh", "-c", "cat \"$1\" > \"$2\"", "sh", card, work + "/copy.img"},
                  work + "/copy.log");
        copy.push_back(copyRun.dSeconds);
        fs::remove(work + "/copy.img");
        fs::remove_all(out);
        fs::create_directory(out);
        const TimedChild run =
            Spawn({strCli, "--card", card, "--out-dir", out, "--quiet"}, work + "/card.log");
        if (run.nStatus != 0) {
            std::fprintf(stderr, "card-bench: quorvane-cli --card exited with %d (see %s)\n",
                         run.nStatus, (work + "/card.log").c_str());
            return 1;
        }
        rescue.push_back(run.dSeconds);
        scan.push_back(Spawn({scanner, card}, work + "/scan.log").dSeconds);
    }
    const double dCat = Median(cat), dRescue = Median(rescue);
    std::printf("| | Wall time (median of %d) | x cat |\n|---|---|---|\n", nRounds);
    std::printf("| `cat IMAGE > /dev/null` | %.3f s | 1.00 |\n", dCat);
    std::printf("| `cat IMAGE > COPY` (the card copied) | %.3f s | %.2f |\n", Median(copy),
                Median(copy) / dCat);
    std::printf("| `quorvane-cli --card IMAGE --out-dir DIR` | %.3f s | %.2f |\n", dRescue,
                dRescue / dCat);
    std::printf("| of it, `quorvane-card-scan IMAGE` (the takes found) | %.3f s | %.2f |\n",
                Median(scan), Median(scan) / dCat);
    std::printf("minimum: cat %.3f s, card rescue %.3f s\n",
                *std::min_element(cat.begin(), cat.end()),
                *std::min_element(rescue.begin(), rescue.end()));

    // The card behind a FUSE mount (direct I/O): every read goes to the medium, as it is,
    // with a wait before each read, and at the speed of a card reader's bus.
    std::vector<std::pair<std::string, std::vector<std::string>>> media = {{"no delay", {}}};
    if (nDelayMs > 0)
        media.push_back({"every read waits " + std::to_string(nDelayMs) + " ms",
                         {"--delay-ms=" + std::to_string(nDelayMs)}});
    if (nMbps > 0)
        media.push_back(
            {"reads at " + std::to_string(nMbps) + " MB/s", {"--mbps=" + std::to_string(nMbps)}});
    for (const auto& [what, options] : media) {
        FailingMount medium(card, options);
        if (!medium.IsMounted()) {
            std::printf("FUSE mount, %s: no mount (%s)\n", what.c_str(), medium.Reason().c_str());
            continue;
        }
        const std::string mounted = medium.PathOf("card.img");
        const TimedChild catRun =
            Spawn({"/bin/sh", "-c", "cat \"$1\" > /dev/null", "sh", mounted}, work + "/cat.log");
        fs::remove_all(out);
        fs::create_directory(out);
        const TimedChild run =
            Spawn({strCli, "--card", mounted, "--out-dir", out, "--quiet"}, work + "/card.log");
        std::printf("| FUSE mount, %s (1 round) | %.3f s | %.3f s | %.2f (exit %d) |\n",
                    what.c_str(), catRun.dSeconds, run.dSeconds, run.dSeconds / catRun.dSeconds,
                    run.nStatus);
    }

    // The same card through a mount that logs each read the kernel hands it (direct I/O,
    // so none is served from a cache).
    const std::string log = work + "/reads.log";
    FailingMount mount(card, std::vector<std::string>{"--log=" + log});
    if (!mount.IsMounted()) {
        std::printf("Reads: no mount (%s)\n", mount.Reason().c_str());
        fs::remove_all(work);
        return 0;
    }
    fs::remove_all(out);
    fs::create_directory(out);
    const ProcessResult counted = RunProcess(
        {strCli, "--card", mount.PathOf("card.img"), "--out-dir", out, "--quiet"}, {}, 600);
    mount.Unmount();
    std::vector<std::pair<ULONGLONG, ULONGLONG>> twice;
    const auto [nRead, nTwice] = ReadCounts(log, twice);
    std::printf("Reads through the mount (exit %d): %llu bytes of %llu read (%.2f %% of the "
                "card), %llu bytes of them read more than once\n",
                counted.exitCode, static_cast<unsigned long long>(nRead),
                static_cast<unsigned long long>(nCardMiB * kMiB),
                100.0 * static_cast<double>(nRead) / static_cast<double>(nCardMiB * kMiB),
                static_cast<unsigned long long>(nTwice));
    for (std::size_t i = 0; i < twice.size() && i < 30; ++i)
        std::printf("  read more than once: bytes %llu to %llu\n",
                    static_cast<unsigned long long>(twice[i].first),
                    static_cast<unsigned long long>(twice[i].second));
    if (twice.size() > 30)
        std::printf("  and %zu places more\n", twice.size() - 30);
    fs::remove_all(work);
    return 0;
}
