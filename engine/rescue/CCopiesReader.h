// The reading of a take's other copies, once its source has been read in all its phases:
// each copy in turn is asked for what the one map still holds as lost or not read, in the
// same phases (good areas first, bad areas last, retries bounded), so that each copy's good
// audio is read once and its bad areas pressed only where no copy before gave the bytes.
// A copy is matched to the source before anything of it is read for the map; one that
// does not match, or is not the copy a stopped run recorded, is not read. What a copy reads
// where the map already holds bytes (the frames around each range it is asked for) is
// compared with them: where they differ the bytes read first are kept, and it is a conflict.
#pragma once

#include "CCopySources.h"
#include "CPieceReader.h"
#include "CRepairView.h"
#include "CRescueMap.h"

#include <functional>
#include <utility>
#include <vector>

class CCopiesReader : private CPieceReader::Client {
public:
    /// Bytes of the source the map holds as read, as the rescue holds them.
    using SourceBytes = std::function<BOOL(ULONGLONG nOffset, BYTE* pBytes, UINT nCount)>;

    /// Reads the copies of sources into map for run, which takes the bytes given (at the
    /// source's offsets) and hears of every read before it is made; all must outlive it.
    CCopiesReader(CCopySources& sources, CRescueMap& map, CPieceReader::Client& run,
                  CRepairView& view, SourceBytes sourceBytes, CString strSource);

    /// Asks each copy in turn, with nRetries retry passes over what fails in it; stops
    /// early when nothing is left to read, or when run stops the reads.
    void ReadAll(unsigned nRetries);
    BOOL Stopped() const { return m_bStopped; }

    /// Around each range a copy is asked for, this much of what was read is read of it too,
    /// to compare the copies where they meet.
    static constexpr ULONGLONG kMargin = 4096;

private:
    /// Reads the kth copy (from 1).
    void ReadCopy(unsigned nCopy, unsigned nRetries);
    /// Who gave the byte at nAt before the copy being read: the source (0), or a copy before.
    unsigned WhoGave(ULONGLONG nAt) const;
    /// The copy's areas in the map of its reading, back at the source's offsets.
    void KeepAreas();

    void TakeGood(ULONGLONG nOffset, const BYTE* pBytes, UINT nCount) override;
    BOOL BeforeRead(ULONGLONG nOffset, ReadStatus::Phase phase, unsigned nPass) override;

    CCopySources& m_sources;
    CRescueMap& m_map;
    CPieceReader::Client& m_run;
    CRepairView& m_view;
    SourceBytes m_sourceBytes;
    CString m_strSource;
    BOOL m_bStopped = FALSE;
    // The copy being read: its number, where the source's bytes lie in it, the map of its
    // reading at its own offsets, and what the map lacked as it began, at the source's.
    unsigned m_nCopy = 0;
    LONGLONG m_nDelta = 0;
    CRescueMap m_copyMap;
    std::vector<std::pair<ULONGLONG, ULONGLONG>> m_wanted;
};
