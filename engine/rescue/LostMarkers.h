// Markers that show an audio editor where a rescue put silence: a "cue " chunk with one
// point at the start of each lost range and a LIST "adtl" chunk that labels each point.
#pragma once

#include "CCarriedChunks.h"
#include "CRescueMap.h"

#include <vector>

/// The label of a point: "lost 683 frames".
CString LostLabel(ULONGLONG nFrames);

/// The label of a point where a stopped run left audio not read yet: "not read yet 683 frames".
CString NotReadLabel(ULONGLONG nFrames);

/// A marker at the first frame of each lost range of map that made frames silence, and of
/// each range a stopped run did not read yet, in frame order.
std::vector<CCarriedChunks::Marker> LostMarkers(const CRescueMap& map);

/// The "cue " and LIST "adtl" chunks for the lost ranges of map that made frames silence,
/// each padded to an even length; empty when none did. Point n (from 1) marks the nth
/// such range at its first frame.
std::vector<BYTE> LostMarkerChunks(const CRescueMap& map);
