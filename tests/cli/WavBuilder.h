// Small WAV files built in code for the end-to-end tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct WavFormat {
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 2;
    std::uint32_t sampleRate = 44100;
    std::uint16_t bitsPerSample = 16;

    std::uint16_t BlockAlign() const { return channels * ((bitsPerSample + 7) / 8); }
};

/// A chunk: id, little-endian size and body, with no pad byte after an odd body (the scan
/// steps over every chunk but "data" by its stated size alone).
std::string WavChunk(const char (&id)[5], const std::string& body);

/// A RIFF/WAVE file: a 16-byte "fmt " chunk, then chunksBeforeData (made with WavChunk),
/// then a "data" chunk holding data. The RIFF size matches the whole file.
std::string BuildWav(const WavFormat& format, const std::string& data,
                     const std::string& chunksBeforeData = "");

/// What a deep run writes of a source without metadata that BuildWav made: wav (even audio)
/// with the LIST/INFO chunk behind the audio whose "ICMT" names the frames rescued and lost.
std::string RescuedWav(const std::string& wav, std::uint64_t frames, std::uint64_t lost);

/// n bytes of audio that differ from byte to byte, so a shifted copy shows.
std::string AudioBytes(std::size_t n);

/// frames of 16-bit stereo sound at 48 kHz, 440 Hz left and 660 Hz right: a take's sound,
/// which goes on from one frame to the next as a recording's does.
std::string ToneBytes(int frames);

/// Each sample of mono (nBytes a sample) in both of two channels: a stereo take of one
/// microphone.
std::string SameInBoth(const std::string& mono, std::size_t nBytes);
