// The words for a rescue map's ranges and its sum, shared by the details and results
// lists of a deep run and by the damage map's tooltips, so that both always say the same.
#pragma once

#include "CRescueMap.h"

/// "Lost: 00:01:23.456 to 00:01:23.470, bytes 8,003,584 to 8,007,679 (683 frames of silence)".
CString LostText(const CRescueMap& map, const CRescueMap::Range& range);
/// "Not read yet: 00:01:23.456 to 00:01:23.470, bytes 8,003,584 to 8,007,679 (683 frames of
/// silence)": a stopped run's range that a run going on from its map reads.
CString NotReadText(const CRescueMap& map, const CRescueMap::Range& range);
/// "Slow, read last: 00:01:23.456 to 00:01:25.470, bytes 8,003,584 to 8,392,703": a slow area,
/// read after the rest of the audio.
CString SlowText(const CRescueMap& map, const CRescueMap::Range& range);
/// "Won back by a retry: 00:01:23.456 to 00:01:23.470, bytes 8,003,584 to 8,007,679".
CString WonBackText(const CRescueMap& map, const CRescueMap::Range& range);
/// "Rescued 287,317 of 288,000 frames; 683 frames lost in 1 place.", or "...; nothing lost.".
CString SummaryText(const CRescueMap& map);
/// "From B.WAV: 00:01:23.456 to 00:01:23.470, bytes 8,003,584 to 8,007,679 (683 frames)": a
/// range another copy of the take gave, named strCopy.
CString GivenText(const CRescueMap& map, const CRescueMap::Range& range, const CString& strCopy);
/// "Copies differ: 00:01:23.456 to 00:01:23.470, bytes 8,003,584 to 8,007,679: B.WAV is not as
/// A.WAV there; A.WAV's bytes are kept": where two copies read the same bytes and differ.
CString DiffersText(const CRescueMap& map, const CRescueMap::Range& range, const CString& strCopy,
                    const CString& strKept);
