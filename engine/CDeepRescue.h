// The deep rescue: a repair run that does not stop at a failed read. The rest of a failed
// buffer is read in pieces and the run goes on to the end of the audio; pieces that failed
// are retried once the whole audio has been read. Every good frame keeps its place in time,
// every frame that touches a lost byte becomes a whole frame of silence, and each loss is
// logged, kept in the rescue map and marked in the new file.
#pragma once

#include "CPieceReader.h"
#include "CRepairRun.h"
#include "CRescueMap.h"

struct DeepOptions {
    unsigned nRetries = 3; // passes over the pieces that failed, after the first pass
    CString strLikePath;   // a recording made like the source, for a header it lost; unread yet
};

class CDeepRescue : public CRepairRun, private CPieceReader::Client {
public:
    /// As CRepairRun's; options say how hard to press the pieces that fail.
    CDeepRescue(CRepairView& view, CWavFile& wavFile, BOOL& bReadOk, DeepOptions options);

    // Execute comes from CRepairRun.

    /// What was lost and won back, valid after Execute.
    const CRescueMap& Map() const { return m_map; }

    /// Whether Execute reads DeepOptions::strLikePath yet: the dialog offers to take the
    /// format from another file only then.
    static constexpr BOOL kReadsLikePath = FALSE;

protected:
    BOOL ReadAudioData(const CString& strSourcePath, const CString& strDestPath, BYTE* pBuffer,
                       DWORD nBufferSize) override;
    BOOL WriteNewFile(const CString& strDestPath, DWORD nRegionLength, BOOL& bWritten) override;
    DWORD RegionLength() const override;

private:
    /// Where the audio lies and what its silence is, from the header as far as the open
    /// file bears it out: the one place a rescue of a damaged header would decide otherwise.
    void DecideAudioRegion(CFile& file);
    /// One buffer of the first pass from m_nPosition; on a failure the piece reader takes
    /// over the rest of the buffer. FALSE when something of it failed.
    BOOL ReadBuffer(CFile& file, CPieceReader& reader, BYTE* pBuffer, UINT nCount);
    /// Writes every frame that touches a lost byte as silence, pBuffer lent for it.
    void MakeLostFramesSilent(BYTE* pBuffer, DWORD nBufferSize);
    /// The lines of the ranges won back and lost, and a results line for each loss.
    void LogRanges();
    /// The results line that sums the rescue up.
    void LogSummary();

    void TakeGood(ULONGLONG nOffset, const BYTE* pBytes, UINT nCount) override;
    void BeforeRead(ULONGLONG nOffset, unsigned nPass) override;

    DeepOptions m_options;
    CRescueMap m_map;
    ReadStatus m_status;
    BYTE m_bySilence = 0;
    ULONGLONG m_nHeldEnd = 0;  // where the audio the file holds ends in it
    ULONGLONG m_nPosition = 0; // where the next buffer of the first pass starts
    BOOL m_bMoved = FALSE;     // the piece reader moved the file away from m_nPosition
    BOOL m_bAnyFailed = FALSE; // some read failed, even if a retry won its bytes back
};
