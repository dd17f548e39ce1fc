// The reading of a take's other copies: after each stage of the source's phases (its copying
// passes, its trimming and scraping, its retries) each copy in turn is asked for what the
// one map still holds as lost or not read, in the same phases, so that the good areas of
// every copy are read before any bad area is pressed, each copy's good audio is read once,
// and its bad areas are pressed only where no copy before gave the bytes.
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

    /// The stages of the copies' reading, each after the same phases of the source: the
    /// copying passes (good areas), the trimming and scraping (bad areas), the retries.
    enum Stage { copying, settling, retrying };
    /// Asks each copy in turn for what is still missing, in the phases of stage (a copy
    /// asked for the first time is read in the copying passes first); with nRetries retry
    /// passes over what fails in it. Stops early when nothing is left to read, or when run
    /// stops the reads.
    void Read(Stage stage, unsigned nRetries);
    BOOL Stopped() const { return m_bStopped; }

    /// Around each range a copy is asked for, this much of what was read is read of it too,
    /// to compare the copies where they meet.
    static constexpr ULONGLONG kMargin = 4096;

private:
    /// Reads the kth copy (from 1) in stage.
    void ReadCopy(unsigned nCopy, Stage stage, unsigned nRetries);
    /// Finds the source's audio in the kth copy, open as file, or knows it again as the
    /// copy the state recorded; FALSE (having said why) where it is not read.
    BOOL Match(unsigned nCopy, CFile& file);
    /// The kth copy is not read, for strWhy.
    void Refuse(unsigned nCopy, CCopySources::State state, const CString& strWhy);
    /// Takes out of the copy's map what the map of the rescue holds as read now.
    void LeaveWhatTheMapHolds();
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
