// quorvane-finder-bench: the format finder on takes whose first 32 KiB are zeroed. Its
// accuracy over recordings of speech, music and field sound rendered by sox and espeak-ng,
// in the encodings and channel counts recorders write (a right answer is the encoding, the
// channels and the byte where frames start); how far the right reading stands from the
// best wrong one; and what a guess costs, in bytes read and time, on takes up to 1 GiB.
#include "BenchTools.h"
#include "CFile.h"
#include "CFormatFinder.h"
#include "CLostFormatFinder.h"
#include "CPosixFileSystem.h"
#include "CSourceLayout.h"
#include "LittleEndian.h"
#include "RenderedSound.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The zeroed stretch takes the 44-byte header and the first 32724 bytes of audio with it.
constexpr std::size_t kLostHeader = 32 * 1024;
constexpr ULONGLONG kMiB = 1ull << 20;

// The operating system's files, counting the bytes read.
class CCountingFileSystem : public CPosixFileSystem {
public:
    // Only reads that bring bytes are added; a failed read or one at the end of the file changes
    // nothing. The total is never reset, so FindFormat takes differences between two moments.
    std::int64_t Read(int handle, void* buf, std::size_t n) override {
        const std::int64_t got = CPosixFileSystem::Read(handle, buf, n);
        if (got > 0)
            nBytesRead += static_cast<ULONGLONG>(got);
        return got;
    }
    ULONGLONG nBytesRead = 0;
};

struct Recording {
    Sound sound;
    // Points into SampleEncoding::All(). Encodings are compared by this address, not by their
    // fields, so a pointer to a copy would never match.
    const SampleEncoding* pEncoding;
    int nChannels;
    bool bSameInAll = false; // one sound in every channel, sample for sample
};

// Gives the name sox has for the kind of sample. The width is not part of it and goes to
// RenderRawSound as a separate number of bits.
const char* SoxEncoding(const SampleEncoding& e) {
    switch (e.kind) {
    case SampleEncoding::unsignedInt:
        return "unsigned-integer";
    case SampleEncoding::signedInt:
        return "signed-integer";
    case SampleEncoding::ieeeFloat:
        return "floating-point";
    case SampleEncoding::aLaw:
        return "a-law";
    case SampleEncoding::muLaw:
        return "u-law";
    }
    return "";
}

// A take as a recorder writes it, 44 bytes of header at 44.1 kHz, then audio.
std::string Take(const SampleEncoding& e, int nChannels, const std::string& audio) {
    // Layout: 12 bytes of RIFF and WAVE, 24 of format chunk, 8 of data chunk header, then audio at
    // 44. The dashes hold the place of the two sizes.
    std::vector<BYTE> fmt =
        CLostFormatFinder::FormatChunk(e, static_cast<unsigned>(nChannels), 44100);
    fmt.resize(8 + 16); // an empty extension is left out: audio at 44 for every take
    WriteLE32(&fmt[4], 16);
    std::string take = "RIFF----WAVE";
    take.append(fmt.begin(), fmt.end());
    take += "data----";
    // The data size stands at 40 and the RIFF size at 4, the latter being the whole file less its
    // first 8 bytes. With 1000 bytes of audio they are 1000 and 1036. The RIFF size is written
    // last because it needs the final length.
    WriteLE32(reinterpret_cast<BYTE*>(&take[40]), static_cast<DWORD>(audio.size()));
    take += audio;
    WriteLE32(reinterpret_cast<BYTE*>(&take[4]), static_cast<DWORD>(take.size() - 8));
    return take;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct FindResult {
    // Whether the finder accepted a format. The guess below is kept for a refused take too, so its
    // score can be printed.
    BOOL bFound = FALSE;
    CFormatForLostHeader::Found found;
    CFormatFinder::Guess guess;
    double dSeconds = 0;
    ULONGLONG nBytesRead = 0; // by the guess
    ULONGLONG nEndBytes = 0;  // by the search for the end of the audio before it
};

FindResult FindFormat(const std::string& path) {
    // Installed for all file access until the end of this function. It is a local object, so the
    // previous file system must be put back before returning.
    CCountingFileSystem counting;
    CFileSystem* pPrevious = CFileSystem::Install(&counting);
    FindResult result;
    Clock::time_point start;
    {
        // The file and the finder live in an inner block, so they are gone before the counting
        // file system is taken out. The clock stops after the block, so their destruction is
        // within the time measured.
        CFile file;
        file.Open(path.c_str(), CFile::modeRead);
        CLostFormatFinder finder;
        CString why;
        CSourceLayout layout;
        // The search for the end of the audio comes first because the finder needs its result. Its
        // bytes are noted on their own and the clock starts only afterwards, so neither its reads
        // nor its time are charged to the guess.
        const ULONGLONG nEnd = layout.FindEndWithoutHeader(file);
        result.nEndBytes = counting.nBytesRead;
        start = Clock::now();
        result.bFound = finder.Find(file, path.c_str(), "", 0, nEnd, result.found, why);
        result.guess = finder.LastGuess();
    }
    result.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.nBytesRead = counting.nBytesRead - result.nEndBytes;
    CFileSystem::Install(pPrevious);
    return result;
}

// The best reading of a wrong encoding or channel count, in bits per byte.
double BestWrong(const std::string& take, const SampleEncoding& right, int nRightChannels) {
    CAudioSample sample;
    CFile file;
    file.Open(take.c_str(), CFile::modeRead);
    sample.Read(file, 0, file.GetLength());
    const CFormatFinder finder(sample);
    // Fewer bits per byte is the better reading, so the search keeps the lowest and starts from a
    // value far above any real one.
    double best = 1e9;
    for (const SampleEncoding& e : SampleEncoding::All()) {
        for (unsigned n = 1; n <= kMaxFoundChannels; ++n) {
            // Only the pair of right encoding and right channel count is left out. The right
            // encoding with another channel count is a wrong reading and competes like the rest.
            if (&e == &right && int(n) == nRightChannels)
                continue;
            best = std::min(best, finder.BestOf(e, n).rating.bitsPerByte);
        }
    }
    return best;
}

} // namespace

// Runs three parts: accuracy on known recordings, noise that should be refused, and the cost on
// long takes. Only the accuracy part decides the exit status once everything has been rendered;
// the other two just print what they find.
int main(int argc, char** argv) {
    std::string strDir;
    double dSeconds = 4;
    bool bCost = true;
    CLI::App app{"Measures the format finder's accuracy and cost", "quorvane-finder-bench"};
    app.add_option("--dir", strDir, "Folder to make the work folder in (default: $TMPDIR or /tmp)");
    app.add_option("--seconds", dSeconds, "Length of each recording")->capture_default_str();
    app.add_flag("!--no-cost", bCost, "Leave out the long takes (up to 1 GiB)");
    CLI11_PARSE(app, argc, argv);
    const std::string work = MakeWorkFolder(strDir, "quorvane-finder-bench");
    if (work.empty())
        return 1;

    // Kept as a reference: the pointers that enc gives out must be those of the finder's own table
    // for the comparison with its candidate to work.
    const auto& all = SampleEncoding::All();
    const auto enc = [&](const char* name) {
        for (const SampleEncoding& e : all)
            if (std::string(e.name) == name)
                return &e;
        return &all[0];
    };
    const std::pair<const char*, int> formats[] = {
        {"8-bit PCM", 1},    {"8-bit PCM", 2},    {"16-bit PCM", 1},  {"16-bit PCM", 2},
        {"16-bit PCM", 4},   {"16-bit PCM", 8},   {"24-bit PCM", 1},  {"24-bit PCM", 2},
        {"24-bit PCM", 6},   {"32-bit PCM", 1},   {"32-bit PCM", 4},  {"32-bit float", 1},
        {"32-bit float", 2}, {"32-bit float", 8}, {"8-bit A-law", 1}, {"8-bit A-law", 2},
        {"8-bit mu-law", 1}, {"8-bit mu-law", 2},
    };
    // Stereo takes of one microphone, which a mono take's format must not be taken for.
    const std::pair<const char*, int> sameInAll[] = {{"16-bit PCM", 2}, {"24-bit PCM", 2}};
    // For each of the three sounds there are 18 formats and 2 takes with one sound in all
    // channels, 60 recordings in all.
    std::vector<Recording> recordings;
    for (Sound sound : {Sound::speech, Sound::music, Sound::field}) {
        for (const auto& [name, nChannels] : formats)
            recordings.push_back({sound, enc(name), nChannels});
        for (const auto& [name, nChannels] : sameInAll)
            recordings.push_back({sound, enc(name), nChannels, true});
    }

    std::printf("| Recording | Found | Score | Right by (bits/byte) | Read | Time |\n");
    std::printf("|---|---|---|---|---|---|\n");
    int nRight = 0;
    double dLeastMargin = 1e9, dLeastScore = 1;
    std::vector<double> times;
    for (const Recording& r : recordings) {
        const std::string raw = work + "/take.raw";
        // A take with the same sound in all channels is rendered as mono here, and its samples are
        // repeated for each channel below.
        const std::string why =
            RenderRawSound(r.sound, SoxEncoding(*r.pEncoding), r.pEncoding->nBits,
                           r.bSameInAll ? 1 : r.nChannels, dSeconds, work, raw);
        if (!why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        std::string audio = ReadAll(raw);
        if (r.bSameInAll) {
            std::string all;
            // Copies each whole sample once per channel: 16-bit samples s1 s2 become s1 s1 s2 s2
            // for stereo. Bytes at the end that do not fill a sample are dropped.
            for (std::size_t at = 0; at + r.pEncoding->nBytes <= audio.size();
                 at += r.pEncoding->nBytes)
                for (int ch = 0; ch < r.nChannels; ++ch)
                    all += audio.substr(at, r.pEncoding->nBytes);
            audio = std::move(all);
        }
        std::string take = Take(*r.pEncoding, r.nChannels, audio);
        // Overwrites in place, without moving the audio behind it, so frames still start where
        // they did, counted from byte 44. The recording must be longer than 32 KiB for any sound
        // to be left.
        take.replace(0, kLostHeader, kLostHeader, '\0');
        const std::string path = work + "/take.wav";
        std::ofstream(path, std::ios::binary) << take;

        const FindResult result = FindFormat(path);
        const FormatCandidate& c = result.guess.candidate;
        // Bytes in one frame, over all channels.
        const UINT nAlign = r.pEncoding->nBytes * r.nChannels;
        // The offset found may be any frame's start, as the first ones are lost, so it is compared
        // with 44 modulo the frame. For 24-bit stereo a frame is 6 bytes and 44 leaves 2: an
        // offset of 32768 also leaves 2 and is right, while 32769 leaves 3 and is wrong.
        const BOOL bRight = result.bFound && c.pEncoding == r.pEncoding &&
                            int(c.nChannels) == r.nChannels &&
                            result.found.nAudioOffset % nAlign == 44 % nAlign;
        nRight += bRight ? 1 : 0;
        // Positive when the guess needs fewer bits per byte than the best wrong reading. After a
        // wrong guess it says nothing about the right reading, so only right ones go into the
        // least margin and the least score below.
        const double dMargin =
            BestWrong(path, *r.pEncoding, r.nChannels) - result.guess.rating.bitsPerByte;
        if (bRight) {
            dLeastMargin = std::min(dLeastMargin, dMargin);
            dLeastScore = std::min(dLeastScore, result.guess.score);
        }
        // The median covers all the recordings, those guessed wrongly included.
        times.push_back(result.dSeconds);
        std::printf("| %s, %s, %d ch%s | %s%s, %u ch | %.2f | %.3f | %.2f MiB | %.0f ms |\n",
                    SoundName(r.sound), r.pEncoding->name, r.nChannels,
                    r.bSameInAll ? " (one sound in all)" : "",
                    bRight ? "" : "WRONG: ", c.pEncoding ? c.pEncoding->name : "-", c.nChannels,
                    result.guess.score, dMargin, double(result.nBytesRead) / kMiB,
                    result.dSeconds * 1000);
        std::fflush(stdout);
    }
    std::printf("\nRight: %d of %zu (%.0f %%); least score of a right guess %.2f; the right "
                "reading ahead of the best wrong one by at least %.3f bits per byte; median "
                "time %.0f ms\n",
                nRight, recordings.size(), 100.0 * nRight / double(recordings.size()), dLeastScore,
                dLeastMargin, Median(times) * 1000);

    // Noise, and a hum under noise: refused, whatever their format.
    for (const auto& [sound, name, nChannels] : {std::tuple{Sound::whiteNoise, "16-bit PCM", 2},
                                                 {Sound::whiteNoise, "24-bit PCM", 2},
                                                 {Sound::whiteNoise, "32-bit float", 2},
                                                 {Sound::humUnderNoise, "16-bit PCM", 1},
                                                 {Sound::humUnderNoise, "24-bit PCM", 2}}) {
        // These takes go through the same steps as the recordings: rendered, given a header,
        // zeroed for 32 KiB and searched.
        const SampleEncoding* e = enc(name);
        const std::string raw = work + "/noise.raw";
        if (!RenderRawSound(sound, SoxEncoding(*e), e->nBits, nChannels, dSeconds, work, raw)
                 .empty())
            return 1;
        std::string take = Take(*e, nChannels, ReadAll(raw));
        take.replace(0, kLostHeader, kLostHeader, '\0');
        const std::string path = work + "/noise.wav";
        std::ofstream(path, std::ios::binary) << take;
        const FindResult result = FindFormat(path);
        // The best guess is printed beside the verdict, to show how near a refused take came to
        // being accepted. Its encoding is looked at only if there is a guess.
        std::printf("%s, %s, %d ch: %s (best guess %s, %u ch, score %.2f)\n", SoundName(sound),
                    name, nChannels, result.bFound ? "FOUND" : "refused",
                    result.guess.IsFound() ? result.guess.candidate.pEncoding->name : "-",
                    result.guess.candidate.nChannels, result.guess.score);
    }

    if (bCost) {
        // The same guess on longer takes: 24-bit stereo music, its rendering repeated.
        std::printf("\n| Take | Size | Read by the guess | Time | Read by the end search |\n"
                    "|---|---|---|---|---|\n");
        const SampleEncoding* e = enc("24-bit PCM");
        const std::string raw = work + "/long.raw";
        if (!RenderRawSound(Sound::music, SoxEncoding(*e), e->nBits, 2, 10, work, raw).empty())
            return 1;
        const std::string piece = ReadAll(raw);
        for (const int nMinutes : {1, 10, 60, 124}) {
            // At 48000 frames a second of 6 bytes, 1 minute is 17,280,000 bytes and 124 minutes
            // are 2,142,720,000. The cast makes the product 64 bits wide; as an int it would
            // overflow from 125 minutes on.
            const ULONGLONG nBytes = ULONGLONG(nMinutes) * 60 * 48000 * 6;
            const std::string path = work + "/long.wav";
            {
                // The stream is closed at the end of this block, so the whole file is written out
                // before it is warmed and read.
                std::ofstream out(path, std::ios::binary);
                // The zeros stand in for the lost start and come on top of nBytes, so the audio
                // begins at byte 32768. The rendered piece is then repeated, the last time cut to
                // what is still missing.
                out << std::string(kLostHeader, '\0');
                for (ULONGLONG n = 0; n < nBytes; n += piece.size())
                    out.write(piece.data(),
                              std::streamsize(std::min<ULONGLONG>(piece.size(), nBytes - n)));
            }
            WarmPageCache(path);
            const FindResult result = FindFormat(path);
            std::printf("| %d min, 24-bit stereo%s | %.0f MiB | %.2f MiB | %.0f ms | %.1f MiB |\n",
                        nMinutes, result.bFound ? "" : " (not found)",
                        double(fs::file_size(path)) / kMiB, double(result.nBytesRead) / kMiB,
                        result.dSeconds * 1000, double(result.nEndBytes) / kMiB);
            std::fflush(stdout);
            // Each long take is deleted before the next is written, so the work folder never holds
            // two of them at once.
            fs::remove(path);
        }
    }
    fs::remove_all(work);
    // Success means that every recording was guessed right; one wrong or refused is enough for an
    // exit status of 1.
    return nRight == int(recordings.size()) ? 0 : 1;
}
