// The audio of the end-to-end tests and the log lines quorvane-cli prints for it, built
// from the pieces every run shares. Numbers are given as the text the log shows.
#pragma once

#include "WavBuilder.h"

#include <string>
#include <vector>

/// The audio of most runs: 9000 frames of 2 channels of 16 bits at 44100 Hz, that is three
/// full 10000-byte buffers and a remainder of 6000 bytes.
inline const WavFormat kFormat;
inline const std::string kAudio = AudioBytes(36000);

const std::string kSeparator(40, '=');

/// From "Opening file" to the number of full buffers, for a 2-channel 16-bit 44100 Hz file.
std::vector<std::string> HeadLines(const std::string& dataLength, const std::string& bufferSize,
                                   const std::string& dataOffset, const std::string& fullBuffers);

/// "  Buffer number:   k ...passed" for k = first..last.
std::vector<std::string> PassedBuffers(int first, int last);

/// The remainder's read and, when it passed, the success lines.
std::vector<std::string> RemainderLines(const std::string& remainder, bool passed);

/// What follows the reads: the bytes read, the region and the writer's outcome.
std::vector<std::string> TailLines(const std::string& bytesRead, const std::string& frames);

/// The pieces one after another.
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts);
