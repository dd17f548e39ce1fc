// A source WAV file: the header scan and the writer of the salvaged file.
#pragma once

#include "CAudioFile.h"
#include "CProgressCtrl.h"
#include "CSalvagedFile.h"

#include <functional>
#include <memory>
#include <vector>

class CWavFile : public CAudioFile {
public:
    /// Takes the path and rescans the header.
    void SetPath(const CString& strPath) override;
    /// Opens the source, fills the format and data fields from its chunks and, with
    /// bClose, closes it again. File errors pass to the caller.
    void ScanHeader(BOOL bClose);
    BOOL ReadFormatChunk(ULONGLONG nOffset);
    DWORD ReadBextChunk(ULONGLONG nOffset);
    BOOL ReadDataChunk(ULONGLONG nOffset);
    /// Writes a WAV file at strDest holding frames nStartFrame up to nEndFrame of the
    /// source's audio. The file appears at strDest only once it is complete, so on any
    /// failure, reported (FALSE) or raised (CFileException), nothing at strDest changes.
    /// With frames from 0 and a new file begun for strDest, it finishes that file instead of
    /// copying: its header fields are set and it is renamed into place.
    BOOL WriteSalvagedFile(const CString& strDest, DWORD nStartFrame, DWORD nEndFrame,
                           CProgressCtrl* pProgress);

    /// Starts the new file for strDest before the audio is read, so that the read loop hands
    /// it every good buffer (AppendSalvagedAudio) and the medium is read once. Reports
    /// nothing: whatever goes wrong is reported by WriteSalvagedFile, where a copy would have
    /// met it. pBuf (nBufSize bytes) is the caller's copy buffer, lent for the header.
    void BeginSalvagedFile(const CString& strDest, BYTE* pBuf, DWORD nBufSize);
    /// Starts the new file for strDest with the bytes of a header made elsewhere, up to and
    /// with the "data" chunk's header: a deep run's, which doesn't copy the source's. The
    /// audio that follows is written at its place (CSalvagedFile::WriteAt).
    void BeginSalvagedFile(const CString& strDest, const std::vector<BYTE>& header);
    /// Writes the sizes into a new file that holds its header, nFrames frames of audio from
    /// nAudioStart and what follows them.
    using SizeWriter = std::function<void(CFile& out, ULONGLONG nAudioStart, ULONGLONG nFrames)>;
    /// Finishes the new file begun for strDest with writeSizes, as WriteSalvagedFile finishes
    /// one: what failed on the way is reported now, and the file goes into place only whole.
    BOOL FinishSalvagedFile(const CString& strDest, const SizeWriter& writeSizes,
                            CProgressCtrl* pProgress);
    /// As FinishSalvagedFile, for a source that no longer opens (its medium went away):
    /// the new file already holds everything it takes from it.
    BOOL FinishSalvagedFileWithoutSource(const CString& strDest, const SizeWriter& writeSizes,
                                         CProgressCtrl* pProgress = nullptr);
    /// Hands the new file audio bytes that a read returned, in the order of the data.
    void AppendSalvagedAudio(const BYTE* pData, UINT nCount);
    /// The new file begun and not yet finished, or nullptr.
    CSalvagedFile* SalvagedFile() { return m_pSalvaged.get(); }
    /// Drops a new file that was begun and not finished.
    void DiscardSalvagedFile() { m_pSalvaged.reset(); }

    DWORD m_dwBextTimeRef = 0;
    ULONGLONG m_nRegnOffset = 0;
    ULONGLONG m_nCueOffset = 0;
    BOOL m_bHasCue = FALSE;
    /// The writer's last look at the header found no usable "fmt " or "data" chunk.
    BOOL m_bHeaderUnusable = FALSE;

private:
    struct FormatChunkPlace;
    BOOL CheckSourceLayout(FormatChunkPlace& place, BOOL bReport);
    ULONGLONG WriteHeader(CFile& out, const FormatChunkPlace& fmt, DWORD nRegionBytes, BYTE* pBuf,
                          DWORD nBufSize);
    BOOL FinishOpenSalvagedFile(const CString& strDest, const SizeWriter& writeSizes,
                                CProgressCtrl* pProgress);

    std::unique_ptr<CSalvagedFile> m_pSalvaged;
};
