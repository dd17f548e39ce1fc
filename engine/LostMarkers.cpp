/*
 * Turns the map's lost ranges into the bytes of two WAV chunks: a "cue " chunk with one point per
 * range, then a "LIST" chunk of type "adtl" with a text for each point. Ranges of no frames are
 * dropped first, and with none left the result is empty. Point and text belong together by the
 * number k + 1, so both loops must go over the same list in the same order.
 */
#include "LostMarkers.h"

#include "LittleEndian.h"

#include <cstring>

namespace {

constexpr DWORD kCuePointSize = 24;

void PutId(std::vector<BYTE>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

void Put32(std::vector<BYTE>& out, DWORD value) {
    BYTE field[4];
    WriteLE32(field, value);
    out.insert(out.end(), field, field + 4);
}

} // namespace

CString LostLabel(ULONGLONG nFrames) {
    CString label;
    label.Format("lost %llu frame%s", static_cast<unsigned long long>(nFrames),
                 nFrames == 1 ? "" : "s");
    return label;
}

std::vector<BYTE> LostMarkerChunks(const CRescueMap& map) {
    std::vector<CRescueMap::Range> marked;
    for (const CRescueMap::Range& range : map.Lost())
        if (range.nFrames > 0)
            marked.push_back(range);
    std::vector<BYTE> out;
    if (marked.empty())
        return out;

    const auto nPoints = static_cast<DWORD>(marked.size());
    PutId(out, "cue ");
    // The count field and the points: two ranges give 4 + 2 * 24 = 52.
    Put32(out, 4 + nPoints * kCuePointSize);
    Put32(out, nPoints);
    for (DWORD k = 0; k < nPoints; ++k) {
        // Positions count frames; the file is well under 4 GiB, so they fit 32 bits.
        const auto nFrame = static_cast<DWORD>(marked[k].nStartFrame);
        Put32(out, k + 1);
        Put32(out, nFrame);
        PutId(out, "data");
        Put32(out, 0); // chunk start and block start: the audio is one "data" chunk
        Put32(out, 0);
        Put32(out, nFrame);
    }

    // An index, since a pointer would not outlive the vector's growth.
    const std::size_t nListAt = out.size();
    PutId(out, "LIST");
    Put32(out, 0); // filled in below
    PutId(out, "adtl");
    for (DWORD k = 0; k < nPoints; ++k) {
        const CString label = LostLabel(marked[k].nFrames);
        const auto nText = static_cast<DWORD>(label.GetLength()) + 1; // with its terminator
        PutId(out, "labl");
        Put32(out, 4 + nText);
        Put32(out, k + 1);
        out.insert(out.end(), label.operator const char*(), label.operator const char*() + nText);
        // Chunks start at even offsets, but the pad byte stays out of the labl size: "lost 1
        // frame" has 13 bytes with its terminator, so the size is 17 and one zero follows. The
        // LIST size does count it.
        if (nText % 2)
            out.push_back(0);
    }
    WriteLE32(out.data() + nListAt + 4, static_cast<DWORD>(out.size() - nListAt - 8));
    return out;
}
