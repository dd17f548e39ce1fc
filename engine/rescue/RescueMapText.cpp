/*
 * Words the ranges of a rescue map and its totals as English text. The functions for a single
 * range share Place for the times and bytes and add their own wording around it. SummaryText takes
 * its frame counts from the map and walks the lost ranges only to count places.
 */
#include "RescueMapText.h"

#include "FormatGroupedNumber.h"

#include <algorithm>

namespace {

// A class object can't go through the variable arguments of Format, so the pointer is made
// explicit. Made from a temporary, it must not be kept beyond the statement.
const char* Str(const CString& text) {
    return text.operator const char*();
}

// "00:01:23.456 to 00:01:23.470, bytes 8,003,584 to 8,007,679": where a range lies.
CString Place(const CRescueMap& map, const CRescueMap::Range& range) {
    CString text;
    // The end time is that of the first frame after the range, but the end byte is the last one
    // inside it: 4,096 bytes from 8,003,584 end at 8,007,679. The range must therefore hold at
    // least one byte.
    text.Format("%s to %s, bytes %s to %s",
                Str(CRescueMap::TimeText(range.nStartFrame, map.SampleRate())),
                Str(CRescueMap::TimeText(range.nStartFrame + range.nFrames, map.SampleRate())),
                Str(FormatGroupedNumber(range.nStartByte)),
                Str(FormatGroupedNumber(range.nStartByte + range.nBytes - 1)));
    return text;
}

const char* Plural(ULONGLONG n) {
    return n == 1 ? "" : "s";
}

} // namespace

CString LostText(const CRescueMap& map, const CRescueMap::Range& range) {
    CString text;
    text.Format("Lost: %s (%s frame%s of silence)", Str(Place(map, range)),
                Str(FormatGroupedNumber(range.nFrames)), Plural(range.nFrames));
    return text;
}

CString NotReadText(const CRescueMap& map, const CRescueMap::Range& range) {
    CString text;
    text.Format("Not read yet: %s (%s frame%s of silence)", Str(Place(map, range)),
                Str(FormatGroupedNumber(range.nFrames)), Plural(range.nFrames));
    return text;
}

CString SlowText(const CRescueMap& map, const CRescueMap::Range& range) {
    CString text;
    text.Format("Slow, read last: %s", Str(Place(map, range)));
    return text;
}

CString WonBackText(const CRescueMap& map, const CRescueMap::Range& range) {
    CString text;
    text.Format("Won back by a retry: %s", Str(Place(map, range)));
    return text;
}

CString GivenText(const CRescueMap& map, const CRescueMap::Range& range, const CString& strCopy) {
    CString text;
    text.Format("From %s: %s (%s frame%s)", Str(strCopy), Str(Place(map, range)),
                Str(FormatGroupedNumber(range.nFrames)), Plural(range.nFrames));
    return text;
}

CString DiffersText(const CRescueMap& map, const CRescueMap::Range& range, const CString& strCopy,
                    const CString& strKept) {
    CString text;
    text.Format("Copies differ: %s: %s is not as %s there; %s's bytes are kept",
                Str(Place(map, range)), Str(strCopy), Str(strKept), Str(strKept));
    return text;
}

CString SummaryText(const CRescueMap& map) {
    // A place is a run of silent frames, however many causes made it.
    ULONGLONG nPlaces = 0;
    // The first frame after the silence met so far.
    ULONGLONG nSilentUpTo = 0;
    for (const CRescueMap::Range& range : map.Lost()) {
        // A range that silenced no frame would otherwise count as a place.
        if (range.nFrames == 0)
            continue;
        // Ranges that touch or overlap are one place: frames 100 to 200, 200 to 250 and 300 to 310
        // make two. This relies on Lost() giving them by rising start frame. The first range needs
        // its own test, as a start at frame 0 is not above 0.
        if (nPlaces == 0 || range.nStartFrame > nSilentUpTo)
            ++nPlaces;
        // The maximum matters when a range lies inside an earlier one: 120 to 150 after 100 to 200
        // must leave 200.
        nSilentUpTo = std::max(nSilentUpTo, range.nStartFrame + range.nFrames);
    }
    const ULONGLONG nLost = map.FramesLost();
    const ULONGLONG nNotRead = map.FramesNotRead();
    const ULONGLONG nTotal = map.FramesTotal();
    CString text;
    if (nLost == 0 && nNotRead == 0) {
        text.Format("Rescued %s of %s frames; nothing lost.", Str(FormatGroupedNumber(nTotal)),
                    Str(FormatGroupedNumber(nTotal)));
        return text;
    }
    // The counts are unsigned, so lost and unread frames together must not exceed the total. With
    // 30 lost and 200 unread of 900, this gives 670.
    text.Format("Rescued %s of %s frames", Str(FormatGroupedNumber(nTotal - nLost - nNotRead)),
                Str(FormatGroupedNumber(nTotal)));
    CString part;
    if (nLost > 0) {
        part.Format("; %s frame%s lost in %s place%s", Str(FormatGroupedNumber(nLost)),
                    Plural(nLost), Str(FormatGroupedNumber(nPlaces)), Plural(nPlaces));
        text += part;
    }
    if (nNotRead > 0) {
        part.Format("; %s frame%s not read yet", Str(FormatGroupedNumber(nNotRead)),
                    Plural(nNotRead));
        text += part;
    }
    return text + ".";
}
