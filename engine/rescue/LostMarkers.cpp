#include "LostMarkers.h"

CString LostLabel(ULONGLONG nFrames) {
    CString label;
    label.Format("lost %llu frame%s", static_cast<unsigned long long>(nFrames),
                 nFrames == 1 ? "" : "s");
    return label;
}

std::vector<CCarriedChunks::Marker> LostMarkers(const CRescueMap& map) {
    std::vector<CCarriedChunks::Marker> markers;
    for (const CRescueMap::Range& range : map.Lost())
        if (range.nFrames > 0)
            markers.push_back({range.nStartFrame, LostLabel(range.nFrames)});
    return markers;
}

std::vector<BYTE> LostMarkerChunks(const CRescueMap& map) {
    // Nothing carried: the markers alone, written as a deep run writes them beside the
    // source's points.
    return CCarriedChunks().CueChunks(map.FramesTotal(), LostMarkers(map));
}
