#include "CDeepRescue.h"

#include "CFileSystem.h"
#include "FormatGroupedNumber.h"
#include "LittleEndian.h"
#include "LostMarkers.h"
#include "RescueMapText.h"
#include "SilenceByte.h"

#include <algorithm>
#include <cstring>

namespace {

CString Grouped(ULONGLONG nValue) {
    return FormatGroupedNumber(nValue);
}

// What the header promised for the audio beyond the nHeld bytes the file holds, for the
// map: its data size where the file falls short of it, else 0. The sizes of recorders that
// could not finish their file promise nothing.
} // namespace

CDeepRescue::CDeepRescue(CRepairView& view, CWavFile& wavFile, BOOL& bReadOk, DeepOptions options)
    : CRepairRun(view, wavFile, bReadOk), m_options(std::move(options)) {}

ULONGLONG CDeepRescue::LargestSource() const {
    return ~0ull;
}

void CDeepRescue::ScanSource(const CString& strSourcePath) {
    m_wavFile.DiscardSalvagedFile(); // one begun for another source is not this one's
    m_wavFile.CAudioFile::SetPath(strSourcePath);
}

BOOL CDeepRescue::Refuse(const CString& message) {
    m_view.ShowMessage(message);
    EndWithProblem();
    return FALSE;
}

BOOL CDeepRescue::CheckHeader(const CString& strSourcePath, const CString& strDestPath) {
    m_header.reset();
    CSourceLayout good;
    good.NameTheFormatFile(m_options.strLikeNoun, m_options.strLikeGiven, m_options.strForceNoun);
    m_layout.NameTheFormatFile(m_options.strLikeNoun, m_options.strLikeGiven,
                               m_options.strForceNoun);
    const BOOL bLike = !m_options.strLikePath.IsEmpty();
    if (bLike && !good.DecideGood(m_options.strLikePath, strSourcePath, strDestPath))
        return Refuse(good.Refusal());
    CFile file;
    CFileException openError;
    if (!file.Open(strSourcePath, CFile::modeRead | CFile::shareDenyNone, &openError)) {
        EndWithFileError(openError);
        return FALSE;
    }
    try {
        if (!m_layout.Decide(file, strSourcePath, bLike ? &good : nullptr, m_options.strLikePath,
                             m_options.bLikeWins)) {
            if (bLike || !m_options.pFormatFinder)
                return RefuseLayout(m_layout.Refusal());
            if (!FindLostFormat(file, strSourcePath, strDestPath))
                return FALSE;
        }
        m_carried.Collect(file, m_layout);
    } catch (const CFileException& e) {
        EndWithFileError(e);
        return FALSE;
    }
    m_wavFile.m_wFormatTag = m_layout.FormatTag();
    m_wavFile.m_wChannels = m_layout.Channels();
    m_wavFile.m_dwSampleRate = m_layout.SampleRate();
    m_wavFile.m_dwAvgBytesPerSec = m_layout.AvgBytesPerSec();
    m_wavFile.m_wBlockAlign = m_layout.BlockAlign();
    m_wavFile.m_wBitsPerSample = m_layout.BitsPerSample();
    m_wavFile.m_nDataOffset = m_layout.AudioOffset();
    m_wavFile.m_nDataLength = m_layout.DataLength();
    m_header.emplace(m_layout.FormatChunk(), m_layout.FormType(), m_carried.BeforeAudio(),
                     m_layout.AudioBytes());
    for (const CString& line : m_layout.Details())
        m_view.AppendAndScroll(CRepairView::details, line);
    return TRUE;
}

BOOL CDeepRescue::RefuseLayout(const CString& message) {
    if (const int nCause = m_layout.HeaderReadCause()) {
        CString line;
        line.Format("File Error number: %d", nCause);
        m_view.AppendAndScroll(CRepairView::results, line);
    }
    return Refuse(message);
}

BOOL CDeepRescue::FindLostFormat(CFile& file, const CString& strSourcePath,
                                 const CString& strDestPath) {
    CFormatForLostHeader::Found found;
    CString why;
    const ULONGLONG nEnd = CSourceLayout::AudioEndFrom(file, 0);
    if (!m_options.pFormatFinder->Find(file, strSourcePath, strDestPath, nEnd, found, why))
        return RefuseLayout(m_layout.RefusalWith(why));
    CString line;
    if (const int nCause = m_layout.HeaderReadCause())
        line.Format("  The source's header could not be read (File Error number: %d): ", nCause);
    else
        line = "  The source has no usable header: ";
    m_layout.TakeFoundFormat(file, std::move(found.fmtChunk), found.nAudioOffset,
                             line + found.strDetail);
    return TRUE;
}

void CDeepRescue::DecideAudioRegion(CFile& file) {
    const std::vector<BYTE>& fmt = m_layout.FormatChunk();
    const BOOL bGuid = m_layout.FormatTag() == kFormatExtensible &&
                       fmt.size() >= 8 + kSubFormatOffset + kSubFormatSize;
    m_bySilence = SilenceByte(m_layout.FormatTag(), m_layout.BitsPerSample(),
                              bGuid ? &fmt[8 + kSubFormatOffset] : nullptr);
    // The decided length counts only as far as the file holds it now; a frame the end cuts
    // is no frame.
    const ULONGLONG nHeld = AudioBytesHeld(file);
    const WORD nBlockAlign = m_wavFile.m_wBlockAlign;
    const ULONGLONG nWhole = nHeld - nHeld % nBlockAlign;
    m_nHeldEnd = m_wavFile.m_nDataOffset + nHeld;
    m_map.Start(m_wavFile.m_nDataOffset, nWhole, nBlockAlign, m_wavFile.m_dwSampleRate,
                std::max(nWhole, PromisedBeyondFile(m_layout.HeaderDataSize(), nHeld)));
    m_status = ReadStatus();
    m_status.nBytesTotal = nHeld;
    m_status.nRetryPasses = m_options.nRetries;
}

BOOL CDeepRescue::ReadAudioData(const CString& strSourcePath, const CString& strDestPath,
                                BYTE* pBuffer, DWORD nBufferSize) {
    CFile file;
    if (!OpenAudioData(file, strSourcePath))
        return FALSE;
    m_nBytesRead = 0;
    m_bAnyFailed = FALSE;
    m_bMoved = FALSE;
    m_wavFile.BeginSalvagedFile(strDestPath, m_header->Bytes());
    DecideAudioRegion(file);
    m_nPosition = m_wavFile.m_nDataOffset;

    const auto nFullBuffers = static_cast<DWORD>(m_wavFile.m_nDataLength / nBufferSize);
    CString line;
    line.Format(" Number of full buffers to read: %u", nFullBuffers);
    m_view.AppendAndScroll(CRepairView::details, line);

    CPieceReader reader(file, m_map, *this);
    m_bReadOk = TRUE;
    for (DWORD k = 1; k <= nFullBuffers; ++k) {
        BeforeRead(m_nPosition, 0);
        m_bReadOk = ReadBuffer(file, reader, pBuffer, nBufferSize);
        line.Format("  Buffer number: %3u%s", k, m_bReadOk ? " ...passed" : " ...failed");
        m_view.AppendAndScroll(CRepairView::details, line);
        m_view.RefreshDetails();
    }
    const auto nRemainder = static_cast<DWORD>(m_wavFile.m_nDataLength % nBufferSize);
    m_view.AppendAndScroll(CRepairView::details, "");
    line.Format("  Reading remainder of file: %s bytes",
                Grouped(nRemainder).operator const char*());
    m_view.AppendAndScroll(CRepairView::details, line);
    m_view.RefreshDetails();
    BeforeRead(m_nPosition, 0);
    m_bReadOk = ReadBuffer(file, reader, pBuffer, nRemainder);
    m_view.AppendAndScroll(CRepairView::details, m_bReadOk ? "     - passed" : "     - failed");
    m_view.RefreshDetails();

    reader.Retry(m_options.nRetries);
    m_status.phase = ReadStatus::finished;
    m_status.nRetryPass = 0;
    m_status.nBytesDone = m_status.nBytesTotal;
    m_status.nBytesLost = m_map.BytesLost();
    m_view.ShowReadStatus(m_status);
    file.Abort();

    MakeLostFramesSilent(pBuffer, nBufferSize);
    m_bAllRead = m_map.Lost().empty();
    LogRanges();
    return TRUE;
}

BOOL CDeepRescue::ReadBuffer(CFile& file, CPieceReader& reader, BYTE* pBuffer, UINT nCount) {
    const ULONGLONG nStart = m_nPosition;
    m_nPosition += nCount;
    UINT nGot = 0;
    int nCause = 0;
    try {
        if (m_bMoved) {
            file.Seek(static_cast<LONGLONG>(nStart), CFile::begin);
            m_bMoved = FALSE;
        }
        // A short read met the end of the file or a failure the bytes before it hid.
        while (nGot < nCount) {
            const UINT nMore = file.Read(pBuffer + nGot, nCount - nGot);
            if (nMore == 0)
                break;
            nGot += nMore;
        }
    } catch (const CFileException& e) {
        nCause = e.m_cause;
    }
    TakeGood(nStart, pBuffer, nGot);
    // Bytes the file held when the run began and no longer gives are lost too.
    const ULONGLONG nSpanEnd = std::min(nStart + nCount, m_nHeldEnd);
    if (nCause == 0 && nStart + nGot < nSpanEnd)
        nCause = CFileException::endOfFile;
    if (nCause == 0)
        return TRUE;
    m_bAnyFailed = TRUE;
    reader.ReadRest(nStart + nGot, nSpanEnd, nCause);
    m_bMoved = TRUE;
    return FALSE;
}

void CDeepRescue::TakeGood(ULONGLONG nOffset, const BYTE* pBytes, UINT nCount) {
    m_nBytesRead += nCount;
    CSalvagedFile* pNew = m_wavFile.SalvagedFile();
    const ULONGLONG nAt = nOffset - m_map.AudioOffset();
    if (!pNew || nAt >= m_map.AudioBytes())
        return;
    // The bytes of a frame the end of the file cuts stay out. Every byte is read into its
    // place once, and silence is written only after the reads.
    const auto nKept = static_cast<UINT>(std::min<ULONGLONG>(nCount, m_map.AudioBytes() - nAt));
    pNew->WriteFreshAt(nAt, pBytes, nKept);
}

void CDeepRescue::BeforeRead(ULONGLONG nOffset, unsigned nPass) {
    m_view.PumpMessages();
    m_status.phase = nPass ? ReadStatus::retrying : ReadStatus::reading;
    m_status.nRetryPass = nPass;
    m_status.nBytesDone = nPass ? m_status.nBytesTotal
                                : std::min(nOffset - m_map.AudioOffset(), m_status.nBytesTotal);
    m_status.nBytesLost = m_map.BytesLost();
    m_view.ShowReadStatus(m_status);
}

void CDeepRescue::MakeLostFramesSilent(BYTE* pBuffer, DWORD nBufferSize) {
    CSalvagedFile* pNew = m_wavFile.SalvagedFile();
    if (!pNew)
        return;
    std::memset(pBuffer, m_bySilence, nBufferSize);
    const WORD nBlockAlign = m_map.BlockAlign();
    for (const CRescueMap::Range& range : m_map.Lost()) {
        ULONGLONG nAt = range.nStartFrame * nBlockAlign;
        const ULONGLONG nEnd = nAt + range.nFrames * nBlockAlign;
        while (nAt < nEnd) {
            const auto nPiece = static_cast<UINT>(std::min<ULONGLONG>(nEnd - nAt, nBufferSize));
            pNew->WriteAt(nAt, pBuffer, nPiece);
            nAt += nPiece;
        }
    }
}

void CDeepRescue::LogRanges() {
    CString line;
    for (const CRescueMap::Range& range : m_map.WonBack()) {
        line.Format("  %s", WonBackText(m_map, range).operator const char*());
        m_view.AppendAndScroll(CRepairView::details, line);
    }
    const std::vector<CRescueMap::Range> lost = m_map.Lost();
    for (const CRescueMap::Range& range : lost) {
        line.Format("  %s", LostText(m_map, range).operator const char*());
        m_view.AppendAndScroll(CRepairView::details, line);
    }
    for (const CRescueMap::Range& range : lost) {
        line.Format("File Error number: %d", range.nCause);
        m_view.AppendAndScroll(CRepairView::results, line);
    }
    // Without a failure the lists are those of the default run.
    if (lost.empty())
        LogAllRead(!m_bAnyFailed);
    m_view.RefreshDetails();
}

ULONGLONG CDeepRescue::RegionLength() const {
    return m_map.FramesTotal();
}

RunTally CDeepRescue::Tally() const {
    RunTally tally = CRepairRun::Tally();
    tally.bHeaderLost = FALSE; // the layout decided the header, and refused a lost one itself
    tally.bReadFailed = m_bAnyFailed;
    tally.nHeaderDataBytes = m_layout.HeaderDataSize();
    if (!m_map.IsStarted() || m_map.BlockAlign() == 0)
        return tally;
    tally.nFramesHeld = m_map.FramesTotal();
    tally.nFramesLost = m_map.FramesLost();
    tally.nFramesRescued = tally.nFramesHeld - tally.nFramesLost;
    tally.nFramesPromised = m_map.PromisedBytes() / m_map.BlockAlign();
    tally.nFramesBehind = tally.nFramesHeld;
    return tally;
}

BOOL CDeepRescue::WriteNewFile(const CString& strDestPath, ULONGLONG nRegionLength,
                               BOOL& bWritten) {
    if (CSalvagedFile* pNew = m_wavFile.SalvagedFile())
        pNew->AppendChunks(
            m_carried.AfterAudio(nRegionLength, m_map.FramesLost(), LostMarkers(m_map)));
    const BOOL bEnded = !WriteWithProgress(
        [&] {
            return m_wavFile.FinishSalvagedFile(
                strDestPath,
                [this](CFile& out, ULONGLONG, ULONGLONG nFrames) { WriteSizes(out, nFrames); },
                &m_view.Progress());
        },
        bWritten);
    if (bEnded)
        return FALSE;
    if (bWritten && m_bAnyFailed)
        LogSummary();
    return TRUE;
}

void CDeepRescue::WriteSizes(CFile& out, ULONGLONG nFrames) const {
    if (m_carried.RescueLineRoom() > 0) {
        const std::vector<BYTE> line = m_carried.RescueLine(nFrames, m_map.FramesLost());
        out.Seek(static_cast<LONGLONG>(m_header->BeforeDataOffset() + m_carried.RescueLineOffset()),
                 CFile::begin);
        out.Write(line.data(), static_cast<UINT>(line.size()));
    }
    m_header->Finish(out, nFrames * m_map.BlockAlign(), nFrames);
}

void CDeepRescue::LogSummary() {
    m_view.AppendAndScroll(CRepairView::results, SummaryText(m_map));
}
