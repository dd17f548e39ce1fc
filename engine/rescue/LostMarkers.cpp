/*
 * Turns the lost and the not yet read ranges of a rescue map into labelled markers, and those into
 * chunk bytes. LostMarkers picks the label by the kind of range and skips ranges without frames.
 * LostMarkerChunks passes its list to an empty CCarriedChunks, which makes the bytes.
 */
#include "LostMarkers.h"

#include <algorithm>

CString LostLabel(ULONGLONG nFrames) {
    CString label;
    label.Format("lost %llu frame%s", static_cast<unsigned long long>(nFrames),
                 nFrames == 1 ? "" : "s");
    return label;
}

CString NotReadLabel(ULONGLONG nFrames) {
    CString label;
    label.Format("not read yet %llu frame%s", static_cast<unsigned long long>(nFrames),
                 nFrames == 1 ? "" : "s");
    return label;
}

std::vector<CCarriedChunks::Marker> LostMarkers(const CRescueMap& map) {
    std::vector<CCarriedChunks::Marker> markers;
    for (const CRescueMap::Range& range : map.Lost())
        if (range.nFrames > 0)
            markers.push_back({range.nStartFrame, LostLabel(range.nFrames)});
    const std::vector<CRescueMap::Range> notRead = map.NotRead();
    if (notRead.empty())
        return markers;
    for (const CRescueMap::Range& range : notRead)
        if (range.nFrames > 0)
            markers.push_back({range.nStartFrame, NotReadLabel(range.nFrames)});
    // Unread markers were appended behind the lost ones, so the two kinds are merged by frame
    // here. At equal frames the stable sort leaves the lost marker first.
    std::stable_sort(markers.begin(), markers.end(),
                     [](const CCarriedChunks::Marker& a, const CCarriedChunks::Marker& b) {
                         return a.nFrame < b.nFrame;
                     });
    return markers;
}

std::vector<BYTE> LostMarkerChunks(const CRescueMap& map) {
    // Nothing carried: the markers alone, written as a deep run writes them beside the
    // source's points.
    return CCarriedChunks().CueChunks(map.FramesTotal(), LostMarkers(map));
}
