/*
 * Renders a test sound by running sox and espeak-ng as separate programs, one WAV file feeding the
 * next. RenderRawSound first has RenderMono make a single 48 kHz channel, derives one altered copy
 * of it per output channel, then merges the copies into headerless samples. Errors travel as text:
 * an empty string means success, and the first other answer ends the work and goes up to the
 * caller unchanged.
 */
#include "RenderedSound.h"

#include "Subprocess.h"

#include <vector>

namespace {

// sox runs repeatable (-R): its noise and dither are seeded the same each time, so every run
// of a test renders the same sound and gives the same result.
std::string Run(std::vector<std::string> argv) {
    if (!ProgramExists(argv[0]))
        return argv[0] + " is not installed";
    // -R is a global option of sox, so it goes right behind the program name, before files and
    // effects.
    if (argv[0] == "sox")
        argv.insert(argv.begin() + 1, "-R");
    const ProcessResult run = RunProcess(argv);
    return run.exitCode == 0 ? "" : argv[0] + " failed: " + run.Describe() + "\n" + run.err;
}

// The sound in one channel at 48 kHz, as a WAV file.
std::string RenderMono(Sound sound, double seconds, const std::string& folder,
                       const std::string& path) {
    const std::string length = std::to_string(seconds);
    switch (sound) {
    case Sound::speech: {
        const std::string spoken = folder + "/spoken.wav";
        // The voice comes out in espeak-ng's own format; the sox run after it brings it to 48 kHz
        // mono. trim cuts but does not pad, so asking for more seconds than the sentences last
        // gives a shorter file.
        if (std::string why = Run({"espeak-ng", "-w", spoken,
                                   "A recording that matters is never lost for good. Its frames "
                                   "begin where the bytes say they do, one after another."});
            !why.empty())
            return why;
        return Run({"sox", spoken, "-r", "48000", "-c", "1", path, "trim", "0", length});
    }
    case Sound::music:
        // Four plucked notes enter 0.4 s apart as a chord, and "remix -" mixes them down to one
        // channel.
        return Run({"sox",     "-n",    "-r", "48000", "-c",  "1",     path,    "synth",
                    length,    "pluck", "C3", "pluck", "E3",  "pluck", "G4",    "pluck",
                    "C5",      "delay", "0",  "0.4",   "0.8", "1.2",   "remix", "-",
                    "tremolo", "3",     "30", "gain",  "-6"});
    case Sound::field:
        return Run({"sox", "-n", "-r", "48000", "-c", "1", path, "synth", length, "pinknoise",
                    "band", "300", "2000", "tremolo", "0.5", "60", "gain", "-12"});
    case Sound::whiteNoise:
        return Run({"sox", "-n", "-r", "48000", "-c", "1", path, "synth", length, "whitenoise",
                    "gain", "-6"});
    case Sound::humUnderNoise: // a room's hiss over the mains' hum, as loud as each other
        return Run({"sox", "-n", "-r", "48000", "-c", "1", path, "synth", length, "whitenoise",
                    "synth", length, "sine", "mix", "50", "gain", "-40"});
    case Sound::wind: // gusts of low rumble
        return Run({"sox", "-n", "-r", "48000", "-c", "1", path, "synth", length, "brownnoise",
                    "tremolo", "0.2", "70", "lowpass", "400", "gain", "-3"});
    case Sound::rain: // a hiss of drops, loud and soft
        return Run({"sox", "-n", "-r", "48000", "-c", "1", path, "synth", length, "pinknoise",
                    "highpass", "2000", "tremolo", "9", "80", "gain", "-3"});
    }
    return "no such sound";
}

} // namespace

const char* SoundName(Sound sound) {
    switch (sound) {
    case Sound::speech:
        return "speech";
    case Sound::music:
        return "music";
    case Sound::field:
        return "field sound";
    case Sound::whiteNoise:
        return "white noise";
    case Sound::humUnderNoise:
        return "hum under noise";
    case Sound::wind:
        return "wind";
    case Sound::rain:
        return "rain";
    }
    return "?";
}

// Needs at least one channel. The intermediate files have fixed names in folder and stay there, so
// calls that run at the same time need folders of their own.
std::string RenderRawSound(Sound sound, const std::string& soxEncoding, int bits, int channels,
                           double seconds, const std::string& folder, const std::string& path) {
    const std::string mono = folder + "/mono.wav";
    if (std::string why = RenderMono(sound, seconds, folder, mono); !why.empty())
        return why;
    std::vector<std::string> merge = {"sox", "-M"};
    // Merging with -M takes two inputs or more, so a single channel goes through a plain
    // conversion.
    if (channels == 1)
        merge = {"sox"};
    for (int k = 0; k < channels; ++k) {
        const std::string channel = folder + "/channel" + std::to_string(k) + ".wav";
        // Channel 2, for example, starts 0.0022 s late (about 106 samples), is 2 dB quieter and
        // loses what lies above 3000 Hz; channel 0 keeps the sound as it is.
        std::vector<std::string> argv = {
            "sox", mono, channel, "delay", std::to_string(0.0011 * k), "gain", std::to_string(-k)};
        if (k % 3 == 1)
            argv.insert(argv.end(), {"highpass", "120"});
        else if (k % 3 == 2)
            argv.insert(argv.end(), {"lowpass", "3000"});
        if (std::string why = Run(argv); !why.empty())
            return why;
        merge.push_back(channel);
    }
    // The delays made the later channels longer, so the merged sound is cut back to the length
    // asked for: 2 s of 16-bit stereo is 2 * 48000 * 2 * 2 = 384000 bytes.
    merge.insert(merge.end(), {"-t", "raw", "-e", soxEncoding, "-b", std::to_string(bits), path,
                               "trim", "0", std::to_string(seconds)});
    return Run(merge);
}
