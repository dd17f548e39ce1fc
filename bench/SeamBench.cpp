// quorvane-seam-bench: the seam test that ends a take without a chain, on recordings
// rendered by sox and espeak-ng. Within one recording no seam of its clusters may break
// (the largest step across a seam against the largest beside it, and the breaks); of two
// recordings put end to end, the share of seams that end the take; and of a take followed
// by older speech of another format, the share that ends it.
#include "BenchTools.h"
#include "CTakeSeam.h"
#include "RenderedSound.h"
#include "WavFixture.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Recording {
    Sound sound;
    const char* soxEncoding;
    WORD wTag, nBits, nChannels;
    Bytes take; // a 44-byte header, then the audio
    std::string Name() const {
        return std::string(SoundName(sound)) + ", " + std::to_string(nBits) + "-bit " +
               (wTag == 3 ? "float " : "") + std::to_string(nChannels) + " ch";
    }
};

// Of the take's clusters k, each put before cluster j of next (far from k where next is the
// take itself), the share whose seam ends the take; nSeams, how many were tried.
double EndedShare(const Recording& take, const Bytes& next, size_t nSize, size_t& nSeams) {
    const CTakeSeam seam(CTakeSeam::FromHeader(take.take));
    const size_t nClusters = std::min(take.take.size(), next.size()) / nSize;
    size_t nEnded = 0;
    nSeams = 0;
    for (size_t k = 1; k + 1 < nClusters; ++k) {
        const size_t j = (k * 37 + nClusters / 2) % (nClusters - 1) + 1;
        if (&next == &take.take && (j > k ? j - k : k - j) < 3)
            continue;
        ++nSeams;
        nEnded +=
            seam.Judge(Piece(take.take, nSize, k), k * nSize, Piece(next, nSize, j)).verdict !=
            CTakeSeam::goesOn;
    }
    return nSeams ? 100.0 * double(nEnded) / double(nSeams) : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string strDir;
    double dSeconds = 20;
    CLI::App app{"Measures the seam test that ends a take without a chain", "quorvane-seam-bench"};
    app.add_option("--dir", strDir, "Folder to make the work folder in (default: $TMPDIR or /tmp)");
    app.add_option("--seconds", dSeconds, "Length of each recording")->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    const std::string work = MakeWorkFolder(strDir, "quorvane-seam-bench");
    if (work.empty())
        return 1;

    std::vector<Recording> recordings;
    for (const Sound sound : {Sound::speech, Sound::music, Sound::field, Sound::whiteNoise,
                              Sound::humUnderNoise, Sound::wind, Sound::rain})
        recordings.push_back({sound, "signed-integer", 1, 16, 2, {}});
    recordings.push_back({Sound::speech, "signed-integer", 1, 24, 1, {}});
    recordings.push_back({Sound::speech, "floating-point", 3, 32, 2, {}});
    recordings.push_back({Sound::music, "unsigned-integer", 1, 8, 1, {}});
    for (Recording& r : recordings) {
        const std::string raw = work + "/sound.raw";
        if (const std::string why =
                RenderRawSound(r.sound, r.soxEncoding, r.nBits, r.nChannels, dSeconds, work, raw);
            !why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        std::ifstream in(raw, std::ios::binary);
        r.take = UnfinishedTake(r.wTag, r.nChannels, r.nBits,
                                Bytes(std::istreambuf_iterator<char>(in), {}));
    }
    const size_t sizes[] = {512, 4096, 32768};

    std::printf("Within one recording (no seam may end it): the largest step across a seam "
                "against the largest beside it, and the seams that end it\n\n");
    std::printf("| Recording | Clusters | Seams | Largest | Ended |\n|---|---|---|---|---|\n");
    size_t nFalseEnds = 0;
    for (const Recording& r : recordings) {
        const CTakeSeam seam(CTakeSeam::FromHeader(r.take));
        for (const size_t nSize : sizes) {
            size_t nSeams = 0, nEnded = 0;
            double dLargest = 0;
            for (size_t k = 0; (k + 2) * nSize <= r.take.size(); ++k) {
                const CTakeSeam::Judgement j =
                    seam.Judge(Piece(r.take, nSize, k), k * nSize, Piece(r.take, nSize, k + 1));
                ++nSeams;
                nEnded += j.verdict != CTakeSeam::goesOn;
                dLargest = std::max(dLargest, j.jump);
            }
            nFalseEnds += nEnded;
            std::printf("| %s | %zu | %zu | %.2f | %zu |\n", r.Name().c_str(), nSize, nSeams,
                        dLargest, nEnded);
        }
    }

    std::printf("\nTwo 16-bit stereo recordings put end to end, clusters of 32 KiB: the share "
                "of seams that end the take (row: the take, column: what follows)\n\n|  |");
    const size_t nStereo = 7;
    for (size_t b = 0; b < nStereo; ++b)
        std::printf(" %s |", SoundName(recordings[b].sound));
    std::printf(" seams |\n|---|");
    for (size_t b = 0; b <= nStereo; ++b)
        std::printf("---|");
    std::printf("\n");
    size_t nSeams = 0;
    for (size_t a = 0; a < nStereo; ++a) {
        std::printf("| %s |", SoundName(recordings[a].sound));
        for (size_t b = 0; b < nStereo; ++b)
            std::printf(" %.0f %% |", EndedShare(recordings[a], recordings[b].take, 32768, nSeams));
        std::printf(" %zu |\n", nSeams);
    }
    std::printf("\nA 16-bit stereo take followed by speech of 24-bit mono, clusters of 32 KiB\n\n"
                "| Take | Ended |\n|---|---|\n");
    for (size_t a = 0; a < nStereo; ++a)
        std::printf("| %s | %.0f %% |\n", SoundName(recordings[a].sound),
                    EndedShare(recordings[a], recordings[nStereo].take, 32768, nSeams));
    fs::remove_all(work);
    return nFalseEnds == 0 ? 0 : 1;
}
