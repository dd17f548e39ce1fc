// Sounds of the kinds recorders take, rendered by sox (speech by espeak-ng) for the tests
// of the format finder: a few seconds at 48 kHz as raw little-endian samples, each channel
// a little different from the others (later, quieter, filtered), as real microphones are.
#pragma once

#include <string>

enum class Sound { speech, music, field, whiteNoise, humUnderNoise, wind, rain };

/// The sound's name, for table rows.
const char* SoundName(Sound sound);

/// Renders sound as raw samples of soxEncoding ("signed-integer", "unsigned-integer" or
/// "floating-point"), bits and channels, seconds long, into path, working in folder.
/// "" when done, else why not (a tool missing or failing).
std::string RenderRawSound(Sound sound, const std::string& soxEncoding, int bits, int channels,
                           double seconds, const std::string& folder, const std::string& path);
