/*
 * Keeps, for each other copy of a take, the byte ranges it gave and the places where it differed,
 * and turns these with the rescue map into ranges, markers and log lines. A run calls Start first,
 * then TakeBack where it goes on from a state; AddGiven and AddConflict add to the facts, and
 * Facts returns them for the next state. Given and Conflicts put frames to those facts through
 * Framed, and the markers and log lines are made from their lists. Given and differing ranges are
 * in the source's byte offsets. A copy's number is its index in m_copies plus one, and 0 is the
 * source.
 */
#include "CCopySources.h"

#include "FormatGroupedNumber.h"
#include "LostMarkers.h"
#include "RescueMapText.h"

#include <algorithm>

namespace {

using Spans = std::vector<std::pair<ULONGLONG, ULONGLONG>>;

// Puts [nFrom, nTo) into sorted, disjoint spans, joined with those it touches.
void AddSpan(Spans& spans, ULONGLONG nFrom, ULONGLONG nTo) {
    if (nFrom >= nTo)
        return;
    auto at = std::lower_bound(spans.begin(), spans.end(), std::make_pair(nFrom, nFrom));
    // The search finds the first span starting at nFrom or later, so only the one before it can
    // still reach nFrom: spans kept here never touch each other, and one step back is enough.
    if (at != spans.begin() && (at - 1)->second >= nFrom)
        --at;
    auto last = at;
    // nTo grows as spans are taken in. With [0, 10) and [20, 30) held, adding [10, 20) steps back
    // to the first, takes in both and leaves the single span [0, 30).
    while (last != spans.end() && last->first <= nTo) {
        nFrom = std::min(nFrom, last->first);
        nTo = std::max(nTo, last->second);
        ++last;
    }
    at = spans.erase(at, last);
    spans.insert(at, {nFrom, nTo});
}

// The last part of a path: a marker's label is short.
CString BaseName(const CString& strPath) {
    const std::string path = strPath.str();
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? strPath : CString(path.substr(slash + 1).c_str());
}

// For the printf-style arguments of Format, which convert nothing by themselves. Use the pointer
// within the same statement only: NameOf and FormatGroupedNumber return temporaries that end with
// it.
const char* Str(const CString& text) {
    return text.operator const char*();
}

} // namespace

// Drops all that was known of the copies, so TakeBack must come after it. The path is kept exactly
// as given, since TakeBack finds a copy by comparing that text: B.WAV and ./B.WAV are two copies.
void CCopySources::Start(const CString& strSource, const std::vector<CString>& paths) {
    m_strSource = strSource;
    m_copies.clear();
    m_bUnfinished = FALSE;
    for (const CString& path : paths) {
        Copy copy;
        copy.facts.strPath = path.str();
        m_copies.push_back(std::move(copy));
    }
}

void CCopySources::TakeBack(const std::vector<MapfileCopy>& kept) {
    for (Copy& copy : m_copies) {
        const auto it = std::find_if(kept.begin(), kept.end(), [&](const MapfileCopy& facts) {
            return facts.strPath == copy.facts.strPath;
        });
        if (it == kept.end())
            continue;
        // Replaces all the facts at once: the ranges given, the conflicts, the areas left and the
        // retries made. The state stays notAsked, and bRecorded alone makes Facts keep the copy
        // until it is matched again.
        copy.facts = *it;
        copy.bRecorded = TRUE;
        copy.bStarted = TRUE;
    }
    // Copies kept that are not given again still gave what DEST holds, and say so.
    for (const MapfileCopy& facts : kept) {
        if (std::any_of(m_copies.begin(), m_copies.end(),
                        [&](const Copy& copy) { return copy.facts.strPath == facts.strPath; }))
            continue;
        Copy copy;
        copy.facts = facts;
        copy.bRecorded = TRUE;
        copy.bStarted = TRUE;
        copy.bGiven = FALSE;
        // Added behind the copies given, so that those keep the numbers Start gave them. With
        // bGiven off, HasWork passes over the copy, while Given and Conflicts still list its
        // ranges.
        m_copies.push_back(std::move(copy));
    }
}

std::vector<MapfileCopy> CCopySources::Facts() const {
    std::vector<MapfileCopy> facts;
    // A recorded copy stays even when this run refuses it or finds it changed: the new file still
    // holds bytes it gave, and dropping its facts would credit them to the source.
    for (const Copy& copy : m_copies)
        if (copy.state == matched || copy.bRecorded)
            facts.push_back(copy.facts);
    return facts;
}

CString CCopySources::NameOf(unsigned nWho) const {
    return nWho == 0 || nWho > m_copies.size() ? m_strSource
                                               : CString(m_copies[nWho - 1].facts.strPath.c_str());
}

BOOL CCopySources::HasWork(BOOL bAnyLeft, unsigned nRetries) const {
    if (!bAnyLeft)
        return FALSE;
    return std::any_of(m_copies.begin(), m_copies.end(), [&](const Copy& copy) {
        if (!copy.bGiven)
            return false;
        if (!copy.bRecorded)
            return true;
        // Its areas are what was asked of it and is not settled yet: not read, or lost.
        for (const MapfileCopy::Area& area : copy.facts.areas)
            if (area.cStatus != '-' || copy.facts.nRetriesDone < nRetries)
                return true;
        return false;
    });
}

BOOL CCopySources::HasConflicts() const {
    return std::any_of(m_copies.begin(), m_copies.end(),
                       [](const Copy& copy) { return !copy.facts.differs.empty(); });
}

void CCopySources::AddGiven(unsigned nCopy, ULONGLONG nFrom, ULONGLONG nTo) {
    // The number 0 is the source, which has no list of its own: Read works its ranges out as what
    // no copy gave.
    if (nCopy >= 1 && nCopy <= m_copies.size())
        AddSpan(m_copies[nCopy - 1].facts.given, nFrom, nTo);
}

void CCopySources::AddConflict(unsigned nCopy, ULONGLONG nFrom, ULONGLONG nTo, unsigned nKept) {
    if (nCopy < 1 || nCopy > m_copies.size() || nFrom >= nTo)
        return;
    // The match and the reads around a range may compare the same bytes: one range.
    std::vector<MapfileCopy::Differs>& differs = m_copies[nCopy - 1].facts.differs;
    for (auto it = differs.begin(); it != differs.end();) {
        // Only ranges with the same nKept are joined, as each range names one holder of the kept
        // bytes. Where [100, 200) is held, adding [200, 300) with the same nKept leaves position
        // 100 and size 300 - 100 = 200; with another nKept both stay.
        if (it->nKept == nKept && it->nPos <= nTo && it->nPos + it->nSize >= nFrom) {
            nFrom = std::min(nFrom, it->nPos);
            nTo = std::max(nTo, it->nPos + it->nSize);
            it = differs.erase(it);
        } else {
            ++it;
        }
    }
    // Inserting before the first range that starts later keeps the list ordered by start.
    const auto at = std::find_if(differs.begin(), differs.end(),
                                 [&](const MapfileCopy::Differs& d) { return d.nPos > nFrom; });
    differs.insert(at, {nFrom, nTo - nFrom, nKept});
}

// The bytes stay exact while the frames are widened to every block touched. With audio at 44,
// blocks of 4 bytes and one frame each, [46, 53) gives first block 2 / 4 = 0 and end (9 + 3) / 4 =
// 3, so frames 0 to 2 for 7 bytes. Two neighbouring ranges can therefore both count the frame they
// share.
CRescueMap::Range CCopySources::Framed(const CRescueMap& map, ULONGLONG nFrom, ULONGLONG nTo) {
    CRescueMap::Range range;
    range.nStartByte = nFrom;
    range.nBytes = nTo - nFrom;
    const WORD nAlign = map.BlockAlign();
    // Without a block size, or before the audio, there are no frames to count: this avoids a
    // division by zero and an unsigned subtraction that would wrap.
    if (nAlign == 0 || nFrom < map.AudioOffset())
        return range;
    // Whole blocks, counted as the frames they hold.
    const UINT nPerBlock = map.FramesPerBlock();
    const ULONGLONG nFirst = (nFrom - map.AudioOffset()) / nAlign;
    // The cap leaves out a part block at the end of the audio. A range lying wholly in it gets 0
    // frames, which Markers and ResultLines pass over.
    const ULONGLONG nEnd =
        std::min((nTo - map.AudioOffset() + nAlign - 1) / nAlign, map.FramesTotal() / nPerBlock);
    range.nStartFrame = nFirst * nPerBlock;
    range.nFrames = nEnd > nFirst ? (nEnd - nFirst) * nPerBlock : 0;
    return range;
}

std::vector<CCopySources::Sourced> CCopySources::Given(const CRescueMap& map) const {
    std::vector<Sourced> given;
    for (std::size_t k = 0; k < m_copies.size(); ++k)
        for (const auto& [nFrom, nTo] : m_copies[k].facts.given)
            given.push_back({Framed(map, nFrom, nTo), static_cast<unsigned>(k + 1), 0});
    std::sort(given.begin(), given.end(), [](const Sourced& a, const Sourced& b) {
        return a.range.nStartByte < b.range.nStartByte;
    });
    return given;
}

std::vector<CCopySources::Sourced> CCopySources::Conflicts(const CRescueMap& map) const {
    std::vector<Sourced> conflicts;
    for (std::size_t k = 0; k < m_copies.size(); ++k)
        for (const MapfileCopy::Differs& differs : m_copies[k].facts.differs)
            conflicts.push_back({Framed(map, differs.nPos, differs.nPos + differs.nSize),
                                 static_cast<unsigned>(k + 1), differs.nKept});
    std::sort(conflicts.begin(), conflicts.end(), [](const Sourced& a, const Sourced& b) {
        return a.range.nStartByte < b.range.nStartByte;
    });
    return conflicts;
}

std::vector<std::pair<ULONGLONG, ULONGLONG>> CCopySources::Missing(const CRescueMap& map) {
    Spans spans;
    for (const CRescueMap::Range& lost : map.Lost())
        spans.push_back({lost.nStartByte, lost.nStartByte + lost.nBytes});
    for (const CRescueMap::Area& area : map.Pending())
        spans.push_back({area.nStartByte, area.nStartByte + area.nBytes});
    // Lost and pending areas come as two lists, so they are sorted together before the joining,
    // which looks only at the last span joined.
    std::sort(spans.begin(), spans.end());
    Spans joined;
    for (const auto& span : spans) {
        if (!joined.empty() && joined.back().second >= span.first)
            joined.back().second = std::max(joined.back().second, span.second);
        else
            joined.push_back(span);
    }
    return joined;
}

std::vector<std::pair<ULONGLONG, ULONGLONG>> CCopySources::ReadSpans(const CRescueMap& map) {
    const Spans notRead = Missing(map);
    Spans read;
    // Walks the gaps between the missing spans: audio [44, 1044) lacking [144, 244) reads as [44,
    // 144) and [244, 1044). With nothing missing the whole audio is one span, and empty audio
    // gives none.
    ULONGLONG nAt = map.AudioOffset();
    for (const auto& [nFrom, nTo] : notRead) {
        if (nFrom > nAt)
            read.push_back({nAt, nFrom});
        nAt = std::max(nAt, nTo);
    }
    const ULONGLONG nEnd = map.AudioOffset() + map.AudioBytes();
    if (nEnd > nAt)
        read.push_back({nAt, nEnd});
    return read;
}

std::vector<CCopySources::Sourced> CCopySources::Read(const CRescueMap& map) const {
    // The source's own ranges are what read and no copy gave.
    std::vector<Sourced> read;
    const std::vector<Sourced> given = Given(map);
    auto next = given.begin();
    for (auto [nFrom, nTo] : ReadSpans(map)) {
        while (nFrom < nTo) {
            // Both lists are in file order, so next only moves forward, across the outer loop too.
            // A given range that reaches past this span is kept for the one after it.
            while (next != given.end() && next->range.nStartByte + next->range.nBytes <= nFrom)
                ++next;
            if (next == given.end() || next->range.nStartByte >= nTo) {
                read.push_back({Framed(map, nFrom, nTo), 0, 0});
                break;
            }
            // The given range is clipped to what read. A span [0, 100) with [40, 60) from copy 1
            // comes out as the source's [0, 40), copy 1's [40, 60) and the source's [60, 100).
            // Each turn moves nFrom on, since a range ending at or before it was passed over
            // above.
            const ULONGLONG nGivenFrom = std::max(nFrom, next->range.nStartByte);
            const ULONGLONG nGivenTo = std::min(nTo, next->range.nStartByte + next->range.nBytes);
            if (nGivenFrom > nFrom)
                read.push_back({Framed(map, nFrom, nGivenFrom), 0, 0});
            read.push_back({Framed(map, nGivenFrom, nGivenTo), next->nFrom, 0});
            nFrom = nGivenTo;
        }
    }
    return read;
}

std::vector<CCarriedChunks::Marker> CCopySources::Markers(const CRescueMap& map) const {
    std::vector<CCarriedChunks::Marker> markers = LostMarkers(map);
    for (const Sourced& given : Given(map)) {
        if (given.range.nFrames == 0)
            continue;
        CString label;
        label.Format("from %s %llu frame%s", Str(BaseName(NameOf(given.nFrom))),
                     static_cast<unsigned long long>(given.range.nFrames),
                     given.range.nFrames == 1 ? "" : "s");
        markers.push_back({given.range.nStartFrame, label});
    }
    // Stable, so that at one frame the markers of LostMarkers stay ahead of those for given
    // ranges.
    std::stable_sort(markers.begin(), markers.end(),
                     [](const CCarriedChunks::Marker& a, const CCarriedChunks::Marker& b) {
                         return a.nFrame < b.nFrame;
                     });
    return markers;
}

CString CCopySources::LostWhere(const CRescueMap::Range& range) const {
    std::vector<CString> notHolding;
    std::size_t nMatched = 0;
    for (const Copy& copy : m_copies) {
        if (copy.state != matched)
            continue;
        ++nMatched;
        // Signed, because nDelta may be negative. A range at 1000 of 500 bytes with nDelta -44
        // lies at [956, 1456) in the copy; if its audio ends at 1400, the copy counts as not
        // holding the range, though it has a part.
        const auto nFrom = static_cast<LONGLONG>(range.nStartByte) + copy.facts.nDelta;
        const auto nTo = nFrom + static_cast<LONGLONG>(range.nBytes);
        if (nFrom < 0 || nTo > static_cast<LONGLONG>(copy.facts.nEnd))
            notHolding.push_back(CString(copy.facts.strPath.c_str()));
    }
    if (nMatched == 0)
        return CString();
    // SetUnfinished must be called before the lost ranges are logged: otherwise this would say
    // that every copy lost a range some were not asked for.
    if (m_bUnfinished)
        return "not asked of every copy yet";
    if (notHolding.empty())
        return "lost in every copy";
    CString text = "lost in every copy that holds it (";
    for (std::size_t k = 0; k < notHolding.size(); ++k)
        text += (k ? ", " : "") + notHolding[k];
    return text + (notHolding.size() == 1 ? " does not)" : " do not)");
}

std::vector<CString> CCopySources::DetailLines(const CRescueMap& map) const {
    std::vector<CString> lines;
    for (const Sourced& given : Given(map))
        lines.push_back("  " + GivenText(map, given.range, NameOf(given.nFrom)));
    for (const Sourced& conflict : Conflicts(map))
        lines.push_back("  " + DiffersText(map, conflict.range, NameOf(conflict.nFrom),
                                           NameOf(conflict.nKept)));
    return lines;
}

std::vector<CString> CCopySources::ResultLines(const CRescueMap& map) const {
    std::vector<CString> lines;
    const std::vector<Sourced> given = Given(map);
    const std::vector<Sourced> conflicts = Conflicts(map);
    for (unsigned k = 1; k <= m_copies.size(); ++k) {
        const Copy& copy = m_copies[k - 1];
        CString line;
        if (copy.state == refused || copy.state == changed) {
            line.Format("%s was not read: %s.", Str(NameOf(k)), Str(copy.strWhy));
            lines.push_back(line);
            continue;
        }
        // Frames that two ranges of one copy touch are counted once.
        ULONGLONG nFrames = 0;
        ULONGLONG nPlaces = 0;
        ULONGLONG nUpTo = 0;
        for (const Sourced& range : given) {
            if (range.nFrom != k || range.range.nFrames == 0)
                continue;
            // Relies on Given being in file order. Frames 0 to 1 and then 1 to 2 give 2 + 1 = 3
            // frames in one place: the second range starts at 1, not past nUpTo = 2, so it adds
            // only frame 2 and no place.
            const ULONGLONG nFirst = std::max(range.range.nStartFrame, nUpTo);
            const ULONGLONG nEnd = range.range.nStartFrame + range.range.nFrames;
            if (nPlaces == 0 || range.range.nStartFrame > nUpTo)
                ++nPlaces;
            nFrames += nEnd > nFirst ? nEnd - nFirst : 0;
            nUpTo = std::max(nUpTo, nEnd);
        }
        if (nFrames > 0) {
            line.Format("%s frame%s from %s, in %s place%s.", Str(FormatGroupedNumber(nFrames)),
                        nFrames == 1 ? "" : "s", Str(NameOf(k)), Str(FormatGroupedNumber(nPlaces)),
                        nPlaces == 1 ? "" : "s");
            lines.push_back(line);
        }
        std::size_t nDiffer = 0;
        unsigned nKept = 0;
        for (const Sourced& conflict : conflicts)
            if (conflict.nFrom == k) {
                ++nDiffer;
                nKept = conflict.nKept;
            }
        if (nDiffer > 0) {
            line.Format(
                "%s differs from %s in %zu place%s: the bytes of %s are kept there, but one "
                "of the two is wrong.",
                Str(NameOf(k)), Str(NameOf(nKept)), nDiffer, nDiffer == 1 ? "" : "s",
                Str(NameOf(nKept)));
            lines.push_back(line);
        }
    }
    return lines;
}
