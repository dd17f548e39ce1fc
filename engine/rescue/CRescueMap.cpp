/*
 * Keeps four sorted lists of disjoint byte ranges inside the audio: lost, won back, slow and
 * pending; an audio byte in neither the lost nor the pending list counts as read. The Mark methods
 * clip their span to the audio and edit the lists through Cut and Put, which keep them sorted and
 * merged. Frames are not stored: the queries work them out from the bytes, first as blocks and
 * then, as the last step, as frames. Start has to come first, since until then the audio is empty
 * and each mark is clipped away.
 */
#include "CRescueMap.h"

#include <algorithm>

namespace {

using Range = CRescueMap::Range;

ULONGLONG EndOf(const Range& range) {
    return range.nStartByte + range.nBytes;
}

// Leaves the frame fields at 0; WithFrames fills them in on the copies that are handed out.
Range RangeOf(ULONGLONG nStart, ULONGLONG nEnd, int nCause) {
    Range range;
    range.nStartByte = nStart;
    range.nBytes = nEnd - nStart;
    range.nCause = nCause;
    return range;
}

// Takes [nStart, nEnd) out of sorted, disjoint ranges, cutting those that straddle it.
void Cut(std::vector<Range>& ranges, ULONGLONG nStart, ULONGLONG nEnd) {
    // Ends are sorted as the starts are: the first range ending after nStart is the first hit.
    auto first = std::upper_bound(ranges.begin(), ranges.end(), nStart,
                                  [](ULONGLONG pos, const Range& r) { return pos < EndOf(r); });
    auto last = first;
    while (last != ranges.end() && last->nStartByte < nEnd)
        ++last;
    if (first == last)
        return;
    // Cutting [30, 40) out of [0, 100) leaves [0, 30) and [40, 100), both with the old cause. The
    // rests are copied here before the erase, which invalidates first, last and tail.
    std::vector<Range> kept;
    if (first->nStartByte < nStart)
        kept.push_back(RangeOf(first->nStartByte, nStart, first->nCause));
    const Range& tail = *(last - 1);
    if (EndOf(tail) > nEnd)
        kept.push_back(RangeOf(nEnd, EndOf(tail), tail.nCause));
    const auto at = ranges.erase(first, last);
    ranges.insert(at, kept.begin(), kept.end());
}

// Puts [nStart, nEnd) into sorted, disjoint ranges, joined to neighbours of the same cause
// that touch it. Appending behind the last range, the usual case, costs no search.
void Put(std::vector<Range>& ranges, ULONGLONG nStart, ULONGLONG nEnd, int nCause) {
    // Clearing the span first lets the new cause replace an older one and keeps the ranges
    // disjoint, so the insert below needs to look at no more than its two neighbours.
    Cut(ranges, nStart, nEnd);
    auto at = std::lower_bound(ranges.begin(), ranges.end(), nStart,
                               [](const Range& r, ULONGLONG pos) { return r.nStartByte < pos; });
    at = ranges.insert(at, RangeOf(nStart, nEnd, nCause));
    const auto next = at + 1;
    // The next range is joined before the previous one: erasing next leaves at valid, and at then
    // carries both lengths if it is joined to previous in turn.
    if (next != ranges.end() && next->nStartByte == nEnd && next->nCause == nCause) {
        at->nBytes += next->nBytes;
        ranges.erase(next);
    }
    if (at != ranges.begin()) {
        const auto previous = at - 1;
        if (EndOf(*previous) == nStart && previous->nCause == nCause) {
            previous->nBytes += at->nBytes;
            ranges.erase(at);
        }
    }
}

} // namespace

void CRescueMap::Start(ULONGLONG nAudioOffset, ULONGLONG nAudioBytes, WORD nBlockAlign,
                       DWORD nSampleRate, ULONGLONG nPromisedBytes, UINT nFramesPerBlock) {
    m_bStarted = TRUE;
    // At least 1, as the frame counts are multiplied by it and 0 would make them all vanish.
    m_nFramesPerBlock = std::max(1u, nFramesPerBlock);
    m_nAudioOffset = nAudioOffset;
    m_nAudioBytes = nAudioBytes;
    m_nBlockAlign = nBlockAlign;
    m_dwSampleRate = nSampleRate;
    m_nPromisedBytes = nPromisedBytes;
    m_lost.clear();
    m_wonBack.clear();
    m_slow.clear();
    m_pending.clear();
}

// Changes the caller's values: with audio at [44, 144), [0, 60) becomes [44, 60), and [150, 160)
// becomes empty and gives FALSE. Callers work out the end before the call, since a start that has
// moved would shift it.
BOOL CRescueMap::Clip(ULONGLONG& nStart, ULONGLONG& nEnd) const {
    const ULONGLONG nAudioEnd = m_nAudioOffset + m_nAudioBytes;
    nStart = std::max(nStart, m_nAudioOffset);
    nEnd = std::min(nEnd, nAudioEnd);
    return nStart < nEnd;
}

void CRescueMap::MarkRead(ULONGLONG nStartByte, ULONGLONG nBytes) {
    ULONGLONG nEnd = nStartByte + nBytes;
    // Takes the bytes out of the pending list alone; lost bytes stay lost here, and leave that
    // state through MarkWonBack, MarkGiven or MarkUnread.
    if (Clip(nStartByte, nEnd))
        Cut(m_pending, nStartByte, nEnd);
}

void CRescueMap::MarkPending(ULONGLONG nStartByte, ULONGLONG nBytes, Status status) {
    ULONGLONG nEnd = nStartByte + nBytes;
    if (Clip(nStartByte, nEnd))
        Put(m_pending, nStartByte, nEnd, status);
}

void CRescueMap::MarkSlow(ULONGLONG nStartByte, ULONGLONG nBytes) {
    ULONGLONG nEnd = nStartByte + nBytes;
    if (!Clip(nStartByte, nEnd))
        return;
    // Collected first, because Put changes m_pending and would invalidate the loop's iterators.
    // With [0, 100) not tried and [100, 200) not trimmed, marking [50, 150) turns [50, 100) slow
    // and leaves the rest, while m_slow takes the whole of [50, 150).
    std::vector<Range> untried;
    for (const Range& range : m_pending) {
        const ULONGLONG nFrom = std::max(range.nStartByte, nStartByte);
        const ULONGLONG nTo = std::min(EndOf(range), nEnd);
        if (range.nCause == nonTried && nFrom < nTo)
            untried.push_back(RangeOf(nFrom, nTo, slow));
    }
    for (const Range& range : untried)
        Put(m_pending, range.nStartByte, EndOf(range), slow);
    Put(m_slow, nStartByte, nEnd, 0);
}

void CRescueMap::MarkLost(ULONGLONG nStartByte, ULONGLONG nBytes, int nCause) {
    ULONGLONG nEnd = nStartByte + nBytes;
    if (!Clip(nStartByte, nEnd))
        return;
    Cut(m_pending, nStartByte, nEnd);
    // A byte that is lost again no longer counts as won back, so the two lists do not share it.
    Cut(m_wonBack, nStartByte, nEnd);
    Put(m_lost, nStartByte, nEnd, nCause);
}

void CRescueMap::MarkUnread(ULONGLONG nStartByte, ULONGLONG nBytes, Status status) {
    ULONGLONG nEnd = nStartByte + nBytes;
    if (!Clip(nStartByte, nEnd))
        return;
    Cut(m_lost, nStartByte, nEnd);
    Put(m_pending, nStartByte, nEnd, status);
}

void CRescueMap::MarkWonBack(ULONGLONG nStartByte, ULONGLONG nBytes) {
    ULONGLONG nEnd = nStartByte + nBytes;
    if (!Clip(nStartByte, nEnd))
        return;
    // Only bytes that were lost can be won back.
    std::vector<Range> won;
    // The overlaps must be taken before the Cut below, which removes the ranges that show what was
    // lost. If [100, 200) was lost and [150, 300) read, [150, 200) is won back.
    for (const Range& lost : m_lost) {
        const ULONGLONG nFrom = std::max(lost.nStartByte, nStartByte);
        const ULONGLONG nTo = std::min(EndOf(lost), nEnd);
        if (nFrom < nTo)
            won.push_back(RangeOf(nFrom, nTo, 0));
    }
    Cut(m_lost, nStartByte, nEnd);
    for (const Range& range : won)
        Put(m_wonBack, range.nStartByte, EndOf(range), 0);
}

void CRescueMap::MarkGiven(ULONGLONG nStartByte, ULONGLONG nBytes) {
    ULONGLONG nEnd = nStartByte + nBytes;
    if (!Clip(nStartByte, nEnd))
        return;
    Cut(m_pending, nStartByte, nEnd);
    Cut(m_lost, nStartByte, nEnd);
}

// Counts in blocks, from the audio's start; without a block size the frame fields stay 0. With the
// audio at 44 and blocks of 4 bytes, 5 bytes from 50 are audio bytes 6 to 10: the first block is 6
// / 4 = 1, the end is (6 + 5 + 3) / 4 = 3, so two blocks are touched.
CRescueMap::Range CRescueMap::WithFrames(Range range) const {
    if (m_nBlockAlign == 0)
        return range;
    const ULONGLONG nFrom = range.nStartByte - m_nAudioOffset;
    const ULONGLONG nFirst = nFrom / m_nBlockAlign;
    // A byte in the cut-off part frame at the end touches no whole frame.
    const ULONGLONG nEnd =
        std::min((nFrom + range.nBytes + m_nBlockAlign - 1) / m_nBlockAlign, BlocksTotal());
    range.nStartFrame = nFirst;
    // A range wholly in the cut-off tail has its end capped at or below its first block; the check
    // keeps the unsigned difference from wrapping.
    range.nFrames = nEnd > nFirst ? nEnd - nFirst : 0;
    return range;
}

std::vector<CRescueMap::Range> CRescueMap::WithFrames(const std::vector<Range>& ranges) const {
    std::vector<Range> out;
    out.reserve(ranges.size());
    for (const Range& range : ranges)
        out.push_back(WithFrames(range));
    return out;
}

// Must run once and last, as what comes before it counts in blocks. With 505 frames to a block,
// block 2 becomes 505 frames from frame 1010.
std::vector<CRescueMap::Range> CRescueMap::InFrames(std::vector<Range> ranges) const {
    for (Range& range : ranges) {
        range.nStartFrame *= m_nFramesPerBlock;
        range.nFrames *= m_nFramesPerBlock;
    }
    return ranges;
}

std::vector<CRescueMap::Range> CRescueMap::Lost() const {
    return InFrames(WithFrames(m_lost));
}

std::vector<CRescueMap::Range> CRescueMap::WonBack() const {
    return InFrames(WithFrames(m_wonBack));
}

std::vector<CRescueMap::Range> CRescueMap::Slow() const {
    return InFrames(WithFrames(m_slow));
}

std::vector<CRescueMap::Area> CRescueMap::Pending() const {
    std::vector<Area> areas;
    areas.reserve(m_pending.size());
    for (const Range& range : m_pending)
        areas.push_back({range.nStartByte, range.nBytes, static_cast<Status>(range.nCause)});
    return areas;
}

std::vector<CRescueMap::Range> CRescueMap::NotRead() const {
    // One range per run of unread bytes, whatever is known of its parts.
    std::vector<Range> runs;
    for (const Range& range : m_pending) {
        if (!runs.empty() && EndOf(runs.back()) == range.nStartByte)
            runs.back().nBytes += range.nBytes;
        else
            runs.push_back(RangeOf(range.nStartByte, EndOf(range), 0));
    }
    // A frame at an end that touches a lost byte too is lost, and counted there alone, so
    // that the frames of the lost ranges and of these add up to the silence.
    std::vector<Range> ranges = WithFrames(runs);
    // The ranges still count blocks here, which is what FrameTouchesLost takes. Looking at the two
    // ends is enough, as the blocks between them lie wholly in unread bytes. The count is tested
    // again for the second end, because a range of one block may just have been emptied.
    for (Range& range : ranges) {
        if (range.nFrames > 0 && FrameTouchesLost(range.nStartFrame)) {
            ++range.nStartFrame;
            --range.nFrames;
        }
        if (range.nFrames > 0 && FrameTouchesLost(range.nStartFrame + range.nFrames - 1))
            --range.nFrames;
    }
    return InFrames(std::move(ranges));
}

// nFrame is a block number, before InFrames has scaled it.
BOOL CRescueMap::FrameTouchesLost(ULONGLONG nFrame) const {
    const ULONGLONG nFrom = m_nAudioOffset + nFrame * m_nBlockAlign;
    const ULONGLONG nTo = nFrom + m_nBlockAlign;
    // The first lost range that ends after the frame's start.
    const auto at = std::upper_bound(m_lost.begin(), m_lost.end(), nFrom,
                                     [](ULONGLONG pos, const Range& r) { return pos < EndOf(r); });
    return at != m_lost.end() && at->nStartByte < nTo;
}

namespace {

bool IsOneOf(const Range& range, const char* statuses) {
    for (const char* s = statuses; *s; ++s)
        if (range.nCause == *s)
            return true;
    return false;
}

} // namespace

// The search goes by where ranges end, so a range that holds nOffset is found too, and one that
// ends right at nOffset is not.
BOOL CRescueMap::NextPending(ULONGLONG nOffset, const char* statuses, Area& area) const {
    auto at = std::upper_bound(m_pending.begin(), m_pending.end(), nOffset,
                               [](ULONGLONG pos, const Range& r) { return pos < EndOf(r); });
    at = std::find_if(at, m_pending.end(), [&](const Range& r) { return IsOneOf(r, statuses); });
    if (at == m_pending.end())
        return FALSE;
    area.nStartByte = std::max(at->nStartByte, nOffset);
    area.status = static_cast<Status>(at->nCause);
    ULONGLONG nEnd = EndOf(*at);
    // Ranges of different statuses stay separate in m_pending, so a run is put together here while
    // they touch and their statuses are wanted.
    for (++at; at != m_pending.end() && at->nStartByte == nEnd && IsOneOf(*at, statuses); ++at)
        nEnd = EndOf(*at);
    area.nBytes = nEnd - area.nStartByte;
    return TRUE;
}

BOOL CRescueMap::PreviousPending(ULONGLONG nOffset, const char* statuses, Area& area) const {
    // The areas that start before nOffset, the last of them first.
    auto at = std::lower_bound(m_pending.begin(), m_pending.end(), nOffset,
                               [](const Range& r, ULONGLONG pos) { return r.nStartByte < pos; });
    // at stays one past the candidate, so reaching begin means that no wanted range starts before
    // nOffset.
    while (at != m_pending.begin() && !IsOneOf(*(at - 1), statuses))
        --at;
    if (at == m_pending.begin())
        return FALSE;
    --at;
    const ULONGLONG nEnd = std::min(EndOf(*at), nOffset);
    ULONGLONG nStart = at->nStartByte;
    // Walks back over touching ranges and leaves at on the earliest, whose status the area takes.
    // With [0, 10) not tried, [10, 20) slow, both wanted and nOffset 15, the area is [0, 15), not
    // tried.
    for (; at != m_pending.begin() && EndOf(*(at - 1)) == nStart && IsOneOf(*(at - 1), statuses);
         --at)
        nStart = (at - 1)->nStartByte;
    area.nStartByte = nStart;
    area.nBytes = nEnd - nStart;
    area.status = static_cast<Status>(at->nCause);
    return TRUE;
}

// A part block at the end is not counted, and without a block size there are none.
ULONGLONG CRescueMap::BlocksTotal() const {
    return m_nBlockAlign ? m_nAudioBytes / m_nBlockAlign : 0;
}

ULONGLONG CRescueMap::FramesTotal() const {
    return BlocksTotal() * m_nFramesPerBlock;
}

ULONGLONG CRescueMap::FramesIn(std::vector<Range> silent) {
    // Two ranges a few bytes apart can touch the same frame; it is silence once.
    std::sort(silent.begin(), silent.end(),
              [](const Range& a, const Range& b) { return a.nStartFrame < b.nStartFrame; });
    ULONGLONG nFrames = 0;
    ULONGLONG nCountedUpTo = 0;
    for (const Range& range : silent) {
        // nCountedUpTo is the end of what has been counted. Five frames from 10 count up to 15;
        // three frames from 14 then add just 15 and 16, making 7 in all. This relies on the order
        // by start frame.
        const ULONGLONG nFrom = std::max(range.nStartFrame, nCountedUpTo);
        const ULONGLONG nTo = range.nStartFrame + range.nFrames;
        if (nTo > nFrom) {
            nFrames += nTo - nFrom;
            nCountedUpTo = nTo;
        }
    }
    return nFrames;
}

ULONGLONG CRescueMap::FramesSilent() const {
    std::vector<Range> silent = Lost();
    const std::vector<Range> notRead = NotRead();
    silent.insert(silent.end(), notRead.begin(), notRead.end());
    return FramesIn(std::move(silent));
}

ULONGLONG CRescueMap::FramesLost() const {
    return FramesIn(Lost());
}

// The lost frames are among the silent ones, so the difference can't go below 0, and a frame with
// both lost and unread bytes counts as lost.
ULONGLONG CRescueMap::FramesNotRead() const {
    return FramesSilent() - FramesLost();
}

ULONGLONG CRescueMap::BytesLost() const {
    ULONGLONG nLost = 0;
    for (const Range& range : m_lost)
        nLost += range.nBytes;
    return nLost;
}

ULONGLONG CRescueMap::BytesPending() const {
    ULONGLONG nPending = 0;
    for (const Range& range : m_pending)
        nPending += range.nBytes;
    return nPending;
}

ULONGLONG CRescueMap::ReadEnd() const {
    // Both lists are sorted and disjoint, and none overlaps the other: going back from the
    // end, each range that ends where the bytes not read begin moves that start back.
    std::vector<Range> notHeld = m_lost;
    notHeld.insert(notHeld.end(), m_pending.begin(), m_pending.end());
    std::sort(notHeld.begin(), notHeld.end(),
              [](const Range& a, const Range& b) { return a.nStartByte < b.nStartByte; });
    ULONGLONG nEnd = m_nAudioOffset + m_nAudioBytes;
    // With the audio ending at 1000, [900, 1000) pending and [800, 900) lost, the end moves back
    // to 900 and then to 800. An earlier gap at [500, 600) does not touch that and stops the walk.
    for (auto it = notHeld.rbegin(); it != notHeld.rend() && EndOf(*it) == nEnd; ++it)
        nEnd = it->nStartByte;
    return nEnd;
}

CString CRescueMap::TimeText(ULONGLONG nFrame, DWORD nSampleRate) {
    // Without a rate there is no time; every frame is at the start.
    const ULONGLONG nMs = nSampleRate ? nFrame * 1000 / nSampleRate : 0;
    CString text;
    text.Format("%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(nMs / 3600000),
                static_cast<unsigned long long>(nMs / 60000 % 60),
                static_cast<unsigned long long>(nMs / 1000 % 60),
                static_cast<unsigned long long>(nMs % 1000));
    return text;
}
