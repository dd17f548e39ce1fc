// The other copies of a take a deep rescue reads from (a second card of a dual-card
// recorder, a backup): each one's match to the source, which ranges of the audio each gave,
// and where two of them read the same bytes and differ. Kept beside the rescue map, whose
// read, lost and not-read areas it names the source of; the log, the JSON, the markers and
// the state are made from the two together.
#pragma once

#include "CCarriedChunks.h"
#include "CRescueMap.h"
#include "MapfileCopies.h"

#include <utility>
#include <vector>

class CCopySources {
public:
    enum State {
        notAsked, // nothing was left to read when its turn came
        matched,  // the source's audio was found in it: it is read where it is still needed
        refused,  // it is no copy of this take, or could not be opened: nothing read from it
        changed,  // not the file the state of the run before recorded: nothing read from it
    };
    struct Copy {
        MapfileCopy facts; // what the state keeps of it
        State state = notAsked;
        CString strWhy;         // refused or changed: why, in words
        CString strHow;         // matched: where the source's audio lies in it, in words
        BOOL bRecorded = FALSE; // the state gone on from kept it: facts are that state's
        BOOL bGiven = TRUE;     // given to this run; else only kept for what it gave before
        BOOL bStarted = FALSE;  // asked for ranges before: facts.areas are what is left
    };
    /// A range of the source's audio and who stands for it: 0 the source, k the kth copy.
    struct Sourced {
        CRescueMap::Range range;
        unsigned nFrom = 0;
        unsigned nKept = 0; // where copies differ: whose bytes were kept
    };

    /// The copies given, in the order they are asked, for the source at strSource.
    void Start(const CString& strSource, const std::vector<CString>& paths);
    /// What the state of the run gone on from keeps of the copies: each one given again, by
    /// its path, goes on from where that run left it.
    void TakeBack(const std::vector<MapfileCopy>& kept);
    /// What the state of this run is to keep: every copy matched now or kept before.
    std::vector<MapfileCopy> Facts() const;

    BOOL IsEmpty() const { return m_copies.empty(); }
    std::vector<Copy>& Copies() { return m_copies; }
    const std::vector<Copy>& Copies() const { return m_copies; }
    /// The name of who stands for a range (0 the source), as given.
    CString NameOf(unsigned nWho) const;

    /// Whether a copy given still has something to read where bytes are lost or not read
    /// yet (bAnyLeft): one not read before, or one that has areas left or fewer than
    /// nRetries retries made.
    BOOL HasWork(BOOL bAnyLeft, unsigned nRetries) const;
    /// Copies read the same bytes and differ somewhere.
    BOOL HasConflicts() const;
    /// The run was stopped before every copy had been asked for what is lost: the same
    /// command goes on with them.
    void SetUnfinished(BOOL bUnfinished) { m_bUnfinished = bUnfinished; }
    BOOL IsUnfinished() const { return m_bUnfinished; }

    /// [nFrom, nTo) of the source's offsets came from the kth copy (from 1).
    void AddGiven(unsigned nCopy, ULONGLONG nFrom, ULONGLONG nTo);
    /// The kth copy read [nFrom, nTo) differently from who read it first (nKept).
    void AddConflict(unsigned nCopy, ULONGLONG nFrom, ULONGLONG nTo, unsigned nKept);

    /// The ranges the copies gave, in file order, with their frames in map.
    std::vector<Sourced> Given(const CRescueMap& map) const;
    /// The ranges where copies differ, in file order.
    std::vector<Sourced> Conflicts(const CRescueMap& map) const;
    /// Every range that read, in file order, and who gave it.
    std::vector<Sourced> Read(const CRescueMap& map) const;

    /// The markers of map's lost ranges and of its ranges not read yet, with one at the
    /// first frame of each range a copy gave, labelled with it: "from B.WAV 683 frames".
    std::vector<CCarriedChunks::Marker> Markers(const CRescueMap& map) const;
    /// The words for a lost range: "in every copy", or which copy does not hold it.
    CString LostWhere(const CRescueMap::Range& range) const;
    /// The details lines of the ranges given and of the conflicts, and the results lines
    /// that sum up what each copy did.
    std::vector<CString> DetailLines(const CRescueMap& map) const;
    std::vector<CString> ResultLines(const CRescueMap& map) const;

    /// What map lacks: its lost areas and those not read yet, [from, to) in file order,
    /// joined where they touch.
    static std::vector<std::pair<ULONGLONG, ULONGLONG>> Missing(const CRescueMap& map);
    /// The bytes of the source's audio that read, [from, to) in file order.
    static std::vector<std::pair<ULONGLONG, ULONGLONG>> ReadSpans(const CRescueMap& map);
    /// [nFrom, nTo) of map with the frames that touch it.
    static CRescueMap::Range Framed(const CRescueMap& map, ULONGLONG nFrom, ULONGLONG nTo);

private:
    CString m_strSource;
    std::vector<Copy> m_copies;
    BOOL m_bUnfinished = FALSE;
};
