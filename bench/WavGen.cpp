// quorvane-wavgen: writes a sine-tone PCM WAV file, whole or cut short, for the demo
// and for trying the rescue by hand.
#include "CWavFixture.h"

#include <CLI/CLI.hpp>

#include <cstdio>

// The options write straight into the layout, so each default shown in the help is the layout's
// own starting value.
int main(int argc, char** argv) {
    CWavFixture::Layout layout;
    double dSeconds = 5.0;
    // Negative means --keep-seconds was not given. The option accepts only 0 and up, so an
    // explicit 0 still asks for a file without audio apart from the extra bytes.
    double dKeepSeconds = -1.0;
    long long nExtraBytes = 0;
    std::string strPath;

    CLI::App app{"Writes a sine-tone PCM WAV file whose header announces --seconds of audio; "
                 "with --keep-seconds the file ends early, as a damaged file does.",
                 "quorvane-wavgen"};
    app.add_option("--seconds", dSeconds, "Audio length the header announces")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0));
    app.add_option("--keep-seconds", dKeepSeconds, "Audio really in the file (default: all)")
        ->check(CLI::Range(0.0, 3600.0));
    app.add_option("--extra-bytes", nExtraBytes,
                   "Bytes kept beyond --keep-seconds; not a whole frame ends the file mid-frame")
        ->check(CLI::Range(0, 1 << 20));
    app.add_option("--rate", layout.dwSampleRate, "Sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(1, 768000));
    app.add_option("--channels", layout.wChannels, "Channels")
        ->capture_default_str()
        ->check(CLI::Range(1, 32));
    app.add_option("--bits", layout.wBitsPerSample, "Bits per sample")
        ->capture_default_str()
        ->check(CLI::IsMember({8, 16, 24, 32}));
    app.add_option("--tone", layout.dToneHz, "Tone frequency in Hz")->capture_default_str();
    app.add_option("--tiny-chunks", layout.nTinyChunks, "Small chunks between \"fmt \" and \"data\"")
        ->capture_default_str();
    app.add_option("OUT", strPath, "The file to write")->required();
    CLI11_PARSE(app, argc, argv);

    // Worked out only after parsing, because the byte count depends on the rate, channels and
    // sample size just read into the layout.
    layout.nDataLength = CWavFixture::BytesForSeconds(layout, dSeconds);
    layout.nDataPresent = layout.nDataLength;
    // The extra bytes count only together with --keep-seconds; without it the file holds exactly
    // what the header announces.
    if (dKeepSeconds >= 0)
        layout.nDataPresent = CWavFixture::BytesForSeconds(layout, dKeepSeconds) + nExtraBytes;
    // Equal lengths pass. With --seconds 5 and --keep-seconds 5, a single extra byte is refused.
    // Status 2 sets contradictory options apart from a failed write, which returns 1.
    if (layout.nDataPresent > layout.nDataLength) {
        std::fprintf(stderr, "quorvane-wavgen: the kept audio is longer than the announced\n");
        return 2;
    }
    std::string strError;
    if (!CWavFixture::Write(strPath, layout, strError)) {
        std::fprintf(stderr, "quorvane-wavgen: %s\n", strError.c_str());
        return 1;
    }
    return 0;
}
