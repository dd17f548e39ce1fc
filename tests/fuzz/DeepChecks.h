// The repair fuzzer's checks of a deep run: its new file frame by frame, its losses against
// the faults the input injected, and its log, map and markers against each other.
#pragma once

#include "CFuzzInput.h"
#include "CRescueMap.h"
#include "CSourceLayout.h"
#include "CWavFile.h"
#include "WavFixture.h"

#include <string>
#include <vector>

/// Where the "data" chunk of a deep run's new file (at least 28 bytes) starts: after
/// "fmt " and the chunks carried before the audio; past the end when there is none.
std::uint64_t DataChunkAt(const Bytes& file);
/// Every frame of file is the source's frame at the same place, or, where the map lost a
/// byte of it, a whole frame of the format's silence; the audio is the map's whole frames,
/// and behind it stand the cue points of the source (as layout found it) inside the audio
/// and the map's markers; where readsMayFail, the source's points may be missing.
void CheckDeepFile(const Bytes& file, const Bytes& source, const CWavFile& wav,
                   const CRescueMap& map, const CSourceLayout& layout, bool readsMayFail);
/// The lost ranges are those the input's fault makes: none without a read fault that
/// stays, every byte of a bad range, nothing outside the pieces it touches. A run whose new
/// file failed (bWritten FALSE) reads no more, so what it had not read yet stays so.
void CheckDeepLosses(const CRescueMap& map, const CFuzzInput& input, bool bWritten);
/// The "  Lost: " lines and the mapfile name the map's lost ranges, one each, in order.
void CheckDeepLog(const CRescueMap& map, const std::vector<std::string>& lostLines);
