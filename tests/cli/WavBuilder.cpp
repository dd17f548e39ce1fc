/*
 * Puts WAV files together byte by byte in strings, so that a test knows the exact content of its
 * input and of the output it expects. Sizes are taken from strings already built: a chunk's body
 * comes before its header, and the RIFF header comes last. RescuedWav starts from a finished file,
 * appends a chunk and then sets the RIFF size anew. The audio makers use no outside state, so the
 * same arguments give the same bytes again.
 */
#include "WavBuilder.h"

#include <cmath>

namespace {

// Low byte first: 44100 (0xAC44) in 2 bytes becomes 44 AC. Higher bytes that do not fit are
// dropped, and bytes may be 4 at most, the width of value.
void AppendLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

} // namespace

std::string WavChunk(const char (&id)[5], const std::string& body) {
    std::string chunk(id, 4);
    AppendLe(chunk, static_cast<std::uint32_t>(body.size()), 4);
    return chunk + body;
}

std::string BuildWav(const WavFormat& format, const std::string& data,
                     const std::string& chunksBeforeData) {
    std::string fmt;
    AppendLe(fmt, format.formatTag, 2);
    AppendLe(fmt, format.channels, 2);
    AppendLe(fmt, format.sampleRate, 4);
    AppendLe(fmt, format.sampleRate * format.BlockAlign(), 4);
    AppendLe(fmt, format.BlockAlign(), 2);
    AppendLe(fmt, format.bitsPerSample, 2);

    std::string body = "WAVE" + WavChunk("fmt ", fmt) + chunksBeforeData;
    // No pad after the audio: the data chunk is the last thing in the file.
    body += "data";
    AppendLe(body, static_cast<std::uint32_t>(data.size()), 4);
    body += data;

    std::string file = "RIFF";
    AppendLe(file, static_cast<std::uint32_t>(body.size()), 4);
    return file + body;
}

std::string RescuedWav(const std::string& wav, std::uint64_t frames, std::uint64_t lost) {
    std::string comment = "Rescued by Quorvane " QUORVANE_TEST_VERSION ": " +
                          std::to_string(frames - lost) + " of " + std::to_string(frames) +
                          " frames, " + std::to_string(lost) + " frames lost (silence)";
    comment.push_back('\0');
    std::string icmt = WavChunk("ICMT", comment);
    // The pad follows the ICMT chunk, so it is missing from that chunk's size but counted in the
    // size of the LIST around it.
    if (comment.size() & 1)
        icmt.push_back('\0');
    std::string file = wav + WavChunk("LIST", "INFO" + icmt);
    const auto riff = static_cast<std::uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i)
        file[4 + i] = static_cast<char>(riff >> (8 * i));
    return file;
}

std::string AudioBytes(std::size_t n) {
    std::string bytes(n, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after a few
        // steps.
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

std::string ToneBytes(int frames) {
    std::string tone;
    for (int frame = 0; frame < frames; ++frame)
        for (const double hz : {440.0, 660.0}) {
            const auto sample =
                static_cast<std::int16_t>(8000 * std::sin(frame * hz / 48000 * 6.2832));
            tone += std::string{static_cast<char>(sample & 0xFF), static_cast<char>(sample >> 8)};
        }
    return tone;
}

// A rest shorter than nBytes at the end is dropped. nBytes is the loop's step and must be at least
// 1.
std::string SameInBoth(const std::string& mono, std::size_t nBytes) {
    std::string stereo;
    for (std::size_t at = 0; at + nBytes <= mono.size(); at += nBytes)
        stereo += mono.substr(at, nBytes) + mono.substr(at, nBytes);
    return stereo;
}
