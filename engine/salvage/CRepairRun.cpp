#include "CRepairRun.h"

#include "CCaseFolding.h"
#include "CCopyBuffer.h"
#include "CFileSystem.h"
#include "CRunPaths.h"
#include "DataSizeCheck.h"
#include "FormatGroupedNumber.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kSeparatorLength = 40;
constexpr ULONGLONG kLargestSource = 0xFFFFFFFFull; // RIFF sizes and offsets are 32-bit

// Messages and pumps of the source-file object go to the run's view while it runs.
class CHooksScope {
public:
    explicit CHooksScope(CAppHooks& hooks) : m_previous(CAppHooks::Install(&hooks)) {}
    ~CHooksScope() { CAppHooks::Install(m_previous); }
    CHooksScope(const CHooksScope&) = delete;
    CHooksScope& operator=(const CHooksScope&) = delete;

private:
    CAppHooks* m_previous;
};

// However a run ends, a new file it began and did not put in place is removed with it.
struct CSalvagedFileScope {
    CWavFile& wav;
    ~CSalvagedFileScope() { wav.DiscardSalvagedFile(); }
};

CString Line(const char* fmt, ULONGLONG nValue) {
    CString line;
    line.Format(fmt, FormatGroupedNumber(nValue).operator const char*());
    return line;
}

} // namespace

CRepairRun::CRepairRun(CRepairView& view, CWavFile& wavFile, BOOL& bReadOk)
    : m_view(view), m_wavFile(wavFile), m_bReadOk(bReadOk) {}

DWORD CRepairRun::BufferSizeFromText(const CString& text) {
    auto nSize = static_cast<DWORD>(std::atol(text));
    if (nSize > kMaxBufferSize)
        nSize = kMaxBufferSize;
    if (nSize < kMinBufferSize)
        nSize = kMinBufferSize;
    return nSize;
}

RepairOutcome CRepairRun::Execute(const CString& strSourcePath, const CString& strDestPath) {
    m_bAllRead = TRUE;
    m_nBytesRead = 0;
    m_nSourceBytes = 0;
    m_bAudioOpened = FALSE;
    m_nBytesHeld = 0;
    m_nBytesBehind = 0;
    m_dataSize = DataSizeStanding();
    m_nWriteError = 0;
    m_nErrorCause = 0;
    m_lOsError = -1;
    RepairOutcome outcome = Run(strSourcePath, strDestPath);
    outcome.tally = Tally();
    return outcome;
}

RepairOutcome CRepairRun::Run(const CString& strSourcePath, const CString& strDestPath) {
    RepairOutcome outcome;
    CHooksScope hooks(m_view);
    const CSalvagedFileScope salvaged{m_wavFile};
    m_strSeparator = CString('=', kSeparatorLength);

    CCopyBuffer buffer(BufferSizeFromText(m_view.TakeBufferSizeText()), kFallbackBufferSize);
    if (!buffer.Data()) {
        m_view.ShowMessage("Can't allocate memory");
        return outcome;
    }
    const DWORD nBufferSize = buffer.Size();

    m_view.ClearList(CRepairView::details);
    m_view.ClearList(CRepairView::results);
    m_view.EnableRepair(FALSE);
    m_view.EnableQuit(FALSE);

    m_view.AppendLine(CRepairView::details, "Opening file");
    if (RefuseSource(strSourcePath, strDestPath)) {
        EndWithProblem();
        return outcome;
    }
    try {
        ScanSource(strSourcePath);
    } catch (const CFileException& e) {
        EndWithFileError(e);
        return outcome;
    }
    m_view.AppendLine(CRepairView::details, "Checking Header");
    if (!CheckHeader(strSourcePath, strDestPath))
        return outcome;

    CString line;
    m_view.AppendAndScroll(CRepairView::details,
                           Line(" Sample Rate: %s Hz", m_wavFile.m_dwSampleRate));
    line.Format(" No Tracks: %d", m_wavFile.m_wChannels);
    m_view.AppendAndScroll(CRepairView::details, line);
    line.Format(" Resolution: %d", m_wavFile.m_wBitsPerSample);
    m_view.AppendAndScroll(CRepairView::details, line);
    line.Format(" Bytes per sample: %d", m_wavFile.m_wBlockAlign);
    m_view.AppendAndScroll(CRepairView::details, line);
    m_view.AppendAndScroll(CRepairView::details,
                           Line(" Data Length: %s bytes", m_wavFile.m_nDataLength));
    m_view.AppendAndScroll(CRepairView::details, Line(" Copy buffer size: %s bytes", nBufferSize));
    m_view.AppendLine(CRepairView::details, m_strSeparator);
    m_view.AppendLine(CRepairView::details, "Attempting to read data...");
    m_view.AppendAndScroll(CRepairView::details,
                           Line(" Data offset in file: %s", m_wavFile.m_nDataOffset));

    if (!ReadAudioData(strSourcePath, strDestPath, buffer.Data(), nBufferSize))
        return outcome;
    buffer.Free(); // one copy buffer at a time: the writer allocates its own

    m_view.AppendAndScroll(CRepairView::details, "");
    m_view.AppendAndScroll(CRepairView::details,
                           Line("  Bytes read successfully: %s", m_nBytesRead));
    m_view.AppendAndScroll(CRepairView::details, "");
    m_view.AppendAndScroll(CRepairView::details, m_strSeparator);
    m_view.RefreshDetails();

    const ULONGLONG nRegionLength = RegionLength();
    m_view.AppendAndScroll(CRepairView::details,
                           Line("Creating new file: %s (region length)", nRegionLength));

    BOOL bWritten = FALSE;
    if (!WriteNewFile(strDestPath, nRegionLength, bWritten))
        return outcome;

    m_view.AppendAndScroll(CRepairView::details, m_strSeparator);
    m_view.AppendAndScroll(CRepairView::details, bWritten
                                                     ? "New file created succesfully."
                                                     : "Problem encountered creating new file.");
    m_view.RefreshDetails();
    m_view.EnableRepair(TRUE);
    m_view.EnableQuit(TRUE);

    outcome.bWritten = bWritten;
    outcome.bAllRead = m_bAllRead;
    return outcome;
}

// Sources that a run must not touch, and destinations that would replace them or (when the
// front end asks) can't take the new file, refused before anything is scanned or created.
BOOL CRepairRun::RefuseSource(const CString& strSourcePath, const CString& strDestPath) {
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity source;
    const BOOL bSourceThere = fs.StatPath(strSourcePath, &source) == 0;
    m_nSourceBytes = bSourceThere ? source.size : 0;
    FileIdentity dest;
    CString message;
    std::string cause;
    if (bSourceThere && !source.isRegular) {
        message.Format("File %s is not a regular file, so it can't be repaired.",
                       strSourcePath.operator const char*());
    } else if (bSourceThere && source.size > LargestSource()) {
        message.Format("File %s is 4 GiB or larger, more than the 32-bit sizes of a WAV file "
                       "can describe, so it can't be repaired.",
                       strSourcePath.operator const char*());
    } else if (strSourcePath == strDestPath ||
               (bSourceThere && fs.StatPath(strDestPath, &dest) == 0 &&
                dest.device == source.device && dest.inode == source.inode) ||
               (bSourceThere &&
                CCaseFolding::MayBeOneFile(CRunPaths::PlaceOf(strSourcePath.str()),
                                           CRunPaths::PlaceOf(strDestPath.str())))) {
        message.Format("The new file %s would replace the source file. Choose another destination.",
                       strDestPath.operator const char*());
    } else if (m_bCheckDestinationFirst &&
               !(cause = CRunPaths::CantWrite(strDestPath.str())).empty()) {
        message.Format("The new file %s can't be written: %s.", strDestPath.operator const char*(),
                       cause.c_str());
    } else {
        return FALSE;
    }
    m_view.ShowMessage(message);
    return TRUE;
}

// Reads the audio data buffer by buffer up to its end or the first failed read, handing
// every good byte to the new file as it comes. FALSE when the run ended here.
BOOL CRepairRun::ReadAudioData(const CString& strSourcePath, const CString& strDestPath,
                               BYTE* pBuffer, DWORD nBufferSize) {
    CFile file;
    if (!OpenAudioData(file, strSourcePath))
        return FALSE;
    m_nBytesRead = 0;
    m_wavFile.BeginSalvagedFile(strDestPath, pBuffer, nBufferSize);

    const auto nFullBuffers = static_cast<DWORD>(m_wavFile.m_nDataLength / nBufferSize);
    CString line;
    line.Format(" Number of full buffers to read: %u", nFullBuffers);
    m_view.AppendAndScroll(CRepairView::details, line);

    // What a display counts against: the data as far as the file holds it.
    ReadStatus status;
    status.nBytesTotal = AudioBytesHeld(file);
    m_nBytesHeld = status.nBytesTotal;

    m_bReadOk = TRUE;
    for (DWORD k = 1; k <= nFullBuffers; ++k) {
        m_view.PumpMessages();
        status.nBytesDone = m_nBytesRead;
        m_view.ShowReadStatus(status);
        ReadPiece(file, pBuffer, nBufferSize);
        line.Format("  Buffer number: %3u%s", k, m_bReadOk ? " ...passed" : " ...failed");
        m_view.AppendAndScroll(CRepairView::details, line);
        m_view.RefreshDetails();
        if (!m_bReadOk)
            break;
    }

    if (m_bReadOk) {
        const auto nRemainder = static_cast<DWORD>(m_wavFile.m_nDataLength % nBufferSize);
        m_view.AppendAndScroll(CRepairView::details, "");
        m_view.AppendAndScroll(CRepairView::details,
                               Line("  Reading remainder of file: %s bytes", nRemainder));
        m_view.RefreshDetails();
        m_view.PumpMessages();
        status.nBytesDone = m_nBytesRead;
        m_view.ShowReadStatus(status);
        ReadPiece(file, pBuffer, nRemainder);
        m_view.AppendAndScroll(CRepairView::details, m_bReadOk ? "     - passed" : "     - failed");
        m_view.RefreshDetails();
    }

    status.phase = ReadStatus::finished;
    status.nBytesDone = m_nBytesRead;
    m_view.ShowReadStatus(status);

    if (m_bAllRead)
        LogAllRead(TRUE);
    m_dataSize = CheckDataSize(file, m_wavFile.m_nDataOffset, m_wavFile.m_nDataLength);
    file.Abort();
    return TRUE;
}

BOOL CRepairRun::OpenAudioData(CFile& file, const CString& strSourcePath) {
    CFileException openError;
    if (!file.Open(strSourcePath, CFile::modeRead | CFile::shareDenyNone, &openError)) {
        m_view.AppendAndScroll(CRepairView::details, "Problem reopening file");
        m_view.EnableRepair(TRUE);
        m_view.EnableQuit(TRUE);
        return FALSE;
    }
    m_bAudioOpened = TRUE;
    try {
        file.Seek(static_cast<LONGLONG>(m_wavFile.m_nDataOffset), CFile::begin);
    } catch (const CFileException& e) {
        EndWithFileError(e);
        return FALSE;
    }
    return TRUE;
}

ULONGLONG CRepairRun::AudioBytesHeld(const CFile& file) {
    ULONGLONG nFileLength = 0;
    try {
        nFileLength = file.GetLength();
    } catch (const CFileException&) {
        // Only a count to show against: the reads meet whatever the file's trouble is.
        return m_wavFile.m_nDataLength;
    }
    const ULONGLONG nHeld =
        nFileLength > m_wavFile.m_nDataOffset ? nFileLength - m_wavFile.m_nDataOffset : 0;
    m_nBytesBehind = nHeld;
    return m_wavFile.m_nDataLength < nHeld ? m_wavFile.m_nDataLength : nHeld;
}

void CRepairRun::LogAllRead(BOOL bNoErrors) {
    m_view.AppendAndScroll(CRepairView::details, m_strSeparator);
    m_view.AppendAndScroll(CRepairView::details, "All audio data in file read succesfully");
    if (bNoErrors)
        m_view.AppendAndScroll(CRepairView::results, "No errors detected in audio data.");
    m_view.RefreshDetails();
}

ULONGLONG CRepairRun::RegionLength() const {
    // Without a frame size there are no frames; the writer refuses such a source.
    const WORD nBlockAlign = m_wavFile.m_wBlockAlign;
    return nBlockAlign ? static_cast<DWORD>(m_nBytesRead) / nBlockAlign : 0;
}

RunTally CRepairRun::Tally() const {
    RunTally tally;
    tally.bAudioRead = m_bAudioOpened;
    tally.bReadFailed = !m_bAllRead;
    tally.bHeaderLost = m_wavFile.m_bHeaderUnusable;
    tally.nSourceBytes = m_nSourceBytes;
    tally.nBlockAlign = m_wavFile.m_wBlockAlign;
    tally.dwSampleRate = m_wavFile.m_dwSampleRate;
    tally.nHeaderDataBytes = m_wavFile.m_nDataLength;
    tally.nWriteError = m_nWriteError;
    tally.nErrorCause = m_nErrorCause;
    tally.lOsError = m_lOsError;
    const WORD nBlockAlign = m_wavFile.m_wBlockAlign;
    if (!m_bAudioOpened || nBlockAlign == 0)
        return tally;
    tally.nFramesRescued = RegionLength();
    tally.nFramesHeld = m_nBytesHeld / nBlockAlign;
    tally.nFramesLost =
        tally.nFramesHeld > tally.nFramesRescued ? tally.nFramesHeld - tally.nFramesRescued : 0;
    tally.nFramesPromised =
        std::max(m_nBytesHeld, PromisedBeyondFile(m_wavFile.m_nDataLength, m_nBytesHeld)) /
        nBlockAlign;
    tally.nFramesBehind = m_nBytesBehind / nBlockAlign;
    tally.dataSize = m_dataSize;
    return tally;
}

void CRepairRun::ScanSource(const CString& strSourcePath) {
    m_wavFile.SetPath(strSourcePath);
}

BOOL CRepairRun::CheckHeader(const CString&, const CString&) {
    return TRUE;
}

ULONGLONG CRepairRun::LargestSource() const {
    return kLargestSource;
}

// One buffer's read, its bytes added to the total as they come. A read that comes back
// short met the end of the file or a failure that the bytes before it hid; asking for the
// rest once more tells the two apart, so the piece that holds a bad spot is the one that fails.
// A failed read is logged with its cause and ends the loop.
void CRepairRun::ReadPiece(CFile& file, BYTE* pBuffer, UINT nCount) {
    try {
        const UINT nGot = file.Read(pBuffer, nCount);
        m_nBytesRead += nGot;
        m_wavFile.AppendSalvagedAudio(pBuffer, nGot);
        if (nGot > 0 && nGot < nCount) {
            const UINT nMore = file.Read(pBuffer + nGot, nCount - nGot);
            m_nBytesRead += nMore;
            m_wavFile.AppendSalvagedAudio(pBuffer + nGot, nMore);
        }
    } catch (const CFileException& e) {
        m_view.AppendLine(CRepairView::results, FileErrorLine(e));
        m_bReadOk = FALSE;
        m_bAllRead = FALSE;
    }
}

// Step 23: the new file is written, or finished, while the bar shows. FALSE when a file
// error ended the run here.
BOOL CRepairRun::WriteNewFile(const CString& strDestPath, ULONGLONG nRegionLength, BOOL& bWritten) {
    // The default run's sources are under 4 GiB, so its frames fit 32 bits.
    return WriteWithProgress(
        [&] {
            return m_wavFile.WriteSalvagedFile(strDestPath, 0, static_cast<DWORD>(nRegionLength),
                                               &m_view.Progress());
        },
        bWritten);
}

BOOL CRepairRun::WriteWithProgress(const std::function<BOOL()>& write, BOOL& bWritten) {
    m_view.ShowProgress(TRUE);
    try {
        bWritten = write();
    } catch (const CFileException& e) {
        m_view.ShowProgress(FALSE);
        m_nWriteError = e.m_lOsError > 0 ? static_cast<int>(e.m_lOsError) : 0;
        EndWithFileError(e);
        return FALSE;
    }
    m_view.ShowProgress(FALSE);
    return TRUE;
}

void CRepairRun::EndWithFileError(const CFileException& e) {
    m_wavFile.DiscardSalvagedFile();
    m_wavFile.Close();
    m_view.AppendAndScroll(CRepairView::results, FileErrorLine(e));
    EndWithProblem();
}

CString CRepairRun::FileErrorLine(const CFileException& e) {
    if (m_nErrorCause == 0) {
        m_nErrorCause = e.m_cause;
        m_lOsError = e.m_lOsError;
    }
    CString line;
    line.Format("File Error number: %d", e.m_cause);
    return line;
}

// The end of a run that wrote nothing: the lists say so and the buttons come back.
void CRepairRun::EndWithProblem() {
    m_view.AppendAndScroll(CRepairView::details, m_strSeparator);
    m_view.AppendAndScroll(CRepairView::details, "Problem encountered creating new file.");
    m_view.RefreshDetails();
    m_view.EnableRepair(TRUE);
    m_view.EnableQuit(TRUE);
}
