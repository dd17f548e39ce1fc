#include "CWavFile.h"

#include "CAppHooks.h"
#include "CBlockProgress.h"
#include "CCopyBuffer.h"
#include "CFileSystem.h"
#include "CReplacementFile.h"
#include "FindChunk.h"
#include "LittleEndian.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr DWORD kBlockSize = 614400;
constexpr DWORD kFallbackBlockSize = 20224;
constexpr ULONGLONG kFirstChunk = 12;     // behind the RIFF id, size and form type
constexpr DWORD kMinFormatSize = 16;      // the fields every "fmt " body starts with
constexpr DWORD kBextTimeRefOffset = 338; // in the "bext" body

// Reads exactly nCount bytes or raises: a header that came short can't be copied truthfully.
void ReadExactly(CFile& file, BYTE* pBuf, UINT nCount) {
    if (file.Read(pBuf, nCount) != nCount)
        throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
}

void Refuse(const char* fmt, const CString& strPath, ULONGLONG nValue = 0) {
    CString strMessage;
    strMessage.Format(fmt, strPath.operator const char*(), static_cast<unsigned long long>(nValue));
    AfxMessageBox(strMessage);
}

// Moves to nOffset and reads the chunk id there; TRUE when it is id.
BOOL IsChunkAt(CFile& file, ULONGLONG nOffset, const char* id) {
    file.Seek(static_cast<LONGLONG>(nOffset), CFile::begin);
    BYTE found[4] = {};
    file.Read(found, 4);
    return std::memcmp(found, id, 4) == 0;
}

// Closes the source on every way out of a scope, returned or raised.
struct SourceCloser {
    CWavFile& wav;
    ~SourceCloser() { wav.Close(); }
};

// Drops the new file begun for a write on every way out of it: one that was not finished
// must not stay behind as a hidden temporary file until the next run.
struct SalvagedDropper {
    CWavFile& wav;
    ~SalvagedDropper() { wav.DiscardSalvagedFile(); }
};

} // namespace

struct CWavFile::FormatChunkPlace {
    DWORD nOffset = 0;
    DWORD nSize = 0;
};

void CWavFile::SetPath(const CString& strPath) {
    m_pSalvaged.reset(); // a new file begun for the previous scan is not this one's
    m_bHeaderUnusable = FALSE;
    CAudioFile::SetPath(strPath);
    ScanHeader(TRUE);
}

void CWavFile::ScanHeader(BOOL bClose) {
    if (!Open(CFile::modeRead | CFile::shareDenyNone))
        return;
    // A file without its "fmt " or "data" chunk has no format or audio of its own: the
    // fields of an earlier scan are another file's, and a run would read and write this one
    // by them. Every scan that reads the file starts from a new object's fields, as a run of
    // quorvane-cli does.
    m_wFormatTag = 0;
    m_wChannels = 0;
    m_wBlockAlign = 0;
    m_wBitsPerSample = 0;
    m_dwSampleRate = 0;
    m_dwAvgBytesPerSec = 0;
    m_nDataLength = 0;
    m_nDataOffset = 0;
    try {
        ReadFormatChunk(FindChunk(m_file, kFirstChunk, "fmt "));
        const DWORD nBext = FindChunk(m_file, kFirstChunk, "bext");
        m_dwBextTimeRef = nBext ? ReadBextChunk(nBext) : 0;
        m_nRegnOffset = FindChunk(m_file, kFirstChunk, "regn");
        ReadDataChunk(FindChunk(m_file, kFirstChunk, "data"));
        m_nCueOffset = FindChunk(m_file, kFirstChunk, "cue ");
        m_bHasCue = m_nCueOffset != 0;
    } catch (...) {
        Close(); // a failed scan leaves nothing open behind it
        throw;
    }
    if (bClose)
        Close();
}

BOOL CWavFile::ReadFormatChunk(ULONGLONG nOffset) {
    if (!IsChunkAt(m_file, nOffset, "fmt "))
        return FALSE;
    BYTE size[4];
    m_file.Read(size, 4);
    // Zeroed, so a body cut short by the end of the file gives zeros, not stale bytes.
    BYTE body[kMinFormatSize] = {};
    m_file.Read(body, kMinFormatSize);
    m_wFormatTag = ReadLE16(body);
    m_wChannels = ReadLE16(body + 2);
    m_dwSampleRate = ReadLE32(body + 4);
    m_dwAvgBytesPerSec = ReadLE32(body + 8);
    m_wBlockAlign = ReadLE16(body + 12);
    m_wBitsPerSample = ReadLE16(body + 14);
    return TRUE;
}

DWORD CWavFile::ReadBextChunk(ULONGLONG nOffset) {
    if (!IsChunkAt(m_file, nOffset, "bext"))
        return 0;
    // A body too short to hold the time reference has none.
    BYTE size[4] = {};
    if (m_file.Read(size, 4) < 4 || ReadLE32(size) < kBextTimeRefOffset + 4)
        return 0;
    m_file.Seek(kBextTimeRefOffset, CFile::current);
    BYTE value[4] = {};
    if (m_file.Read(value, 4) < 4)
        return 0;
    return ReadLE32(value);
}

BOOL CWavFile::ReadDataChunk(ULONGLONG nOffset) {
    if (!IsChunkAt(m_file, nOffset, "data"))
        return FALSE;
    BYTE size[4] = {};
    m_file.Read(size, 4);
    m_nDataLength = ReadLE32(size);
    m_nDataOffset = m_file.GetPosition();
    return TRUE;
}

// The writer copies the "fmt " chunk and the "data" header of the open source; both must
// be there and whole, and frames need a size, or the new file would lie. With bReport the
// reason is shown.
BOOL CWavFile::CheckSourceLayout(FormatChunkPlace& place, BOOL bReport) {
    m_bHeaderUnusable = FALSE;
    auto refuse = [&](const char* fmt, ULONGLONG nValue = 0) {
        m_bHeaderUnusable = TRUE;
        if (bReport)
            Refuse(fmt, m_strPath, nValue);
        return FALSE;
    };
    const ULONGLONG nLength = m_file.GetLength();
    place.nOffset = FindChunk(m_file, kFirstChunk, "fmt ");
    if (place.nOffset == 0)
        return refuse("File %s has no \"fmt \" chunk, so the format of its audio is unknown.");
    m_file.Seek(place.nOffset + 4, CFile::begin);
    BYTE size[4] = {};
    m_file.Read(size, 4);
    place.nSize = ReadLE32(size);
    if (place.nSize < kMinFormatSize)
        return refuse(
            "The \"fmt \" chunk of file %s holds %llu bytes, too few to describe its audio.",
            place.nSize);
    if (ULONGLONG(place.nOffset) + 8 + place.nSize > nLength)
        return refuse("The \"fmt \" chunk of file %s runs past the end of the file.");
    if (m_wBlockAlign == 0)
        return refuse(
            "File %s gives 0 bytes per sample frame, so its audio can't be cut into frames.");
    const DWORD nData = FindChunk(m_file, kFirstChunk, "data");
    if (nData == 0 || ULONGLONG(nData) + 8 != m_nDataOffset)
        return refuse("File %s has no \"data\" chunk.");
    return TRUE;
}

// Renaming the new file over the source would destroy it; links and other spellings of
// the same path are caught by comparing identities.
static BOOL IsSameFile(const CFile& source, const CString& strPath) {
    FileIdentity src, other;
    CFileSystem& fs = CFileSystem::Current();
    return fs.StatHandle(source.GetHandle(), &src) == 0 && fs.StatPath(strPath, &other) == 0 &&
           src.device == other.device && src.inode == other.inode;
}

// TRUE, after saying so, when strDest is the open source.
static BOOL RefusedAsTheSource(const CFile& source, const CString& strDest) {
    if (!IsSameFile(source, strDest))
        return FALSE;
    Refuse("The new file %s would replace the source file. Choose another destination.", strDest);
    return TRUE;
}

// Writes the new file's header from the open source: its RIFF id and form type, its
// "fmt " chunk whole (in pieces of the buffer) and the "data" header, with sizes for
// nRegionBytes of audio. Returns the offset of the "data" size field.
ULONGLONG CWavFile::WriteHeader(CFile& out, const FormatChunkPlace& fmt, DWORD nRegionBytes,
                                BYTE* pBuf, DWORD nBufSize) {
    m_file.SeekToBegin();
    ReadExactly(m_file, pBuf, 12);
    // The sizes of an RF64 source live in its "ds64" chunk, which is not copied; a region
    // under 4 GiB is plain RIFF, which every reader opens.
    if (std::memcmp(pBuf, "RF64", 4) == 0 || std::memcmp(pBuf, "BW64", 4) == 0)
        std::memcpy(pBuf, "RIFF", 4);
    WriteLE32(pBuf + 4, 36 + nRegionBytes);
    out.Write(pBuf, 12);
    m_file.Seek(fmt.nOffset, CFile::begin);
    ReadExactly(m_file, pBuf, 8);
    out.Write(pBuf, 8);
    for (DWORD nLeft = fmt.nSize; nLeft > 0;) {
        const DWORD nPiece = nLeft < nBufSize ? nLeft : nBufSize;
        ReadExactly(m_file, pBuf, nPiece);
        out.Write(pBuf, nPiece);
        nLeft -= nPiece;
    }
    // An odd body gets its pad byte, or readers that honour pads lose step before "data".
    const DWORD nPad = fmt.nSize & 1;
    if (nPad) {
        pBuf[0] = 0;
        out.Write(pBuf, 1);
    }
    m_file.Seek(static_cast<LONGLONG>(m_nDataOffset - 8), CFile::begin);
    ReadExactly(m_file, pBuf, 8);
    WriteLE32(pBuf + 4, nRegionBytes);
    out.Write(pBuf, 8);
    return 24 + ULONGLONG(fmt.nSize) + nPad;
}

void CWavFile::BeginSalvagedFile(const CString& strDest, BYTE* pBuf, DWORD nBufSize) {
    m_pSalvaged.reset();
    // Opened without Open's messages: a source that can't be opened now is reported
    // by the writer, as it always was.
    CFileException openError;
    if (m_bOpen || !m_file.Open(m_strPath, CFile::modeRead | CFile::shareDenyNone, &openError))
        return;
    m_bOpen = TRUE;
    const SourceCloser closer{*this};
    try {
        FormatChunkPlace fmt;
        if (!CheckSourceLayout(fmt, FALSE) || IsSameFile(m_file, strDest))
            return; // the writer refuses such a source with its reason
        auto pNew = std::make_unique<CSalvagedFile>(strDest, m_wBlockAlign);
        if (pNew->GetFailure() == CSalvagedFile::none) {
            try {
                pNew->MarkAudioStart(WriteHeader(pNew->File(), fmt, 0, pBuf, nBufSize) + 4);
            } catch (const CFileException& e) {
                pNew->Fail(e);
            }
        }
        m_pSalvaged = std::move(pNew);
    } catch (const CFileException&) {
        // The header could not be looked at again; the writer will meet that itself.
        m_pSalvaged.reset();
    }
}

void CWavFile::AppendSalvagedAudio(const BYTE* pData, UINT nCount) {
    if (m_pSalvaged)
        m_pSalvaged->Append(pData, nCount);
}

void CWavFile::BeginSalvagedFile(const CString& strDest, const std::vector<BYTE>& header) {
    m_pSalvaged = std::make_unique<CSalvagedFile>(strDest, m_wBlockAlign);
    if (m_pSalvaged->GetFailure() != CSalvagedFile::none)
        return;
    try {
        m_pSalvaged->File().Write(header.data(), static_cast<UINT>(header.size()));
        m_pSalvaged->MarkAudioStart(header.size());
    } catch (const CFileException& e) {
        m_pSalvaged->Fail(e);
    }
}

BOOL CWavFile::FinishSalvagedFile(const CString& strDest, const SizeWriter& writeSizes,
                                  CProgressCtrl* pProgress) {
    const CString strDestCopy = strDest;
    if (!m_bOpen && !Open(CFile::modeRead | CFile::shareDenyNone)) {
        m_pSalvaged.reset(); // Open said why; the new file is not kept
        return FALSE;
    }
    const SourceCloser closer{*this};
    if (!m_pSalvaged) {
        AfxMessageBox("Problem creating the New File");
        return FALSE;
    }
    return FinishOpenSalvagedFile(strDestCopy, writeSizes, pProgress);
}

BOOL CWavFile::FinishSalvagedFileWithoutSource(const CString& strDest, const SizeWriter& writeSizes,
                                               CProgressCtrl* pProgress) {
    if (!m_pSalvaged) {
        AfxMessageBox("Problem creating the New File");
        return FALSE;
    }
    return FinishOpenSalvagedFile(CString(strDest), writeSizes, pProgress);
}

// Ends a new file that the read loop filled: what failed on the way is reported now, in the
// place where the copy would have met it; otherwise the sizes are set and it goes into place.
BOOL CWavFile::FinishOpenSalvagedFile(const CString& strDest, const SizeWriter& writeSizes,
                                      CProgressCtrl* pProgress) {
    const std::unique_ptr<CSalvagedFile> pNew = std::move(m_pSalvaged);
    if (pNew->GetFailure() == CSalvagedFile::createFailed) {
        m_fileException = pNew->Error();
        AfxMessageBox("Problem creating the New File");
        return FALSE;
    }
    if (pNew->GetFailure() == CSalvagedFile::fileError)
        throw pNew->Error();

    CBlockProgress progress(pProgress, 1);
    PumpMessages();
    progress.Block();
    writeSizes(pNew->File(), pNew->AudioStart(), pNew->Frames());
    progress.Finish();

    // The destination may have become the source while the audio was read.
    if (RefusedAsTheSource(m_file, strDest))
        return FALSE;
    pNew->Commit();
    return TRUE;
}

BOOL CWavFile::WriteSalvagedFile(const CString& strDest, DWORD nStartFrame, DWORD nEndFrame,
                                 CProgressCtrl* pProgress) {
    // Taken now: the pump between blocks lets the caller change the path it passed.
    const CString strDestCopy = strDest;
    const SalvagedDropper dropper{*this};
    if (!m_bOpen && !Open(CFile::modeRead | CFile::shareDenyNone))
        return FALSE;
    // Every way out, returned or raised, leaves the source closed.
    const SourceCloser closer{*this};

    FormatChunkPlace fmt;
    if (!CheckSourceLayout(fmt, TRUE))
        return FALSE;
    if (RefusedAsTheSource(m_file, strDestCopy))
        return FALSE;

    if (m_pSalvaged && nStartFrame == 0 && m_pSalvaged->Dest() == strDestCopy &&
        (m_pSalvaged->GetFailure() != CSalvagedFile::none || m_pSalvaged->Frames() == nEndFrame))
        return FinishOpenSalvagedFile(
            strDestCopy,
            [this](CFile& out, ULONGLONG nAudioStart, ULONGLONG nFrames) {
                BYTE field[4];
                out.Seek(static_cast<LONGLONG>(nAudioStart - 4), CFile::begin);
                WriteLE32(field, static_cast<DWORD>(nFrames) * m_wBlockAlign);
                out.Write(field, 4);
                out.Seek(4, CFile::begin);
                WriteLE32(field, static_cast<DWORD>(out.GetLength() - 8));
                out.Write(field, 4);
            },
            pProgress);
    m_pSalvaged.reset();

    CReplacementFile newFile;
    if (!newFile.Create(strDestCopy, &m_fileException)) {
        AfxMessageBox("Problem creating the New File");
        return FALSE;
    }
    CFile& out = newFile.File();

    const DWORD nStartBytes = nStartFrame * m_wBlockAlign;
    const DWORD nRegionBytes = (nEndFrame - nStartFrame) * m_wBlockAlign;

    const CCopyBuffer buffer(kBlockSize, kFallbackBlockSize);
    if (!buffer.Data()) {
        AfxMessageBox("Can't allocate memory - Err #RF001");
        return FALSE;
    }
    BYTE* pBuf = buffer.Data();
    const DWORD nBlock = buffer.Size();

    const ULONGLONG nDataSizeField = WriteHeader(out, fmt, nRegionBytes, pBuf, nBlock);

    const ULONGLONG nAudioStart = m_file.GetPosition();
    if (nStartBytes > 0)
        m_file.Seek(static_cast<LONGLONG>(nAudioStart + nStartBytes), CFile::begin);

    const DWORD nFullBlocks = nRegionBytes / nBlock;
    const DWORD nRest = nRegionBytes % nBlock;
    CBlockProgress progress(pProgress, ULONGLONG(nFullBlocks) + 1);
    // Only what the reads returned is written: the source may have shrunk since it was read.
    DWORD nCopied = 0;
    for (DWORD k = 0; k < nFullBlocks; ++k) {
        PumpMessages();
        const UINT nGot = m_file.Read(pBuf, nBlock);
        out.Write(pBuf, nGot);
        nCopied += nGot;
        progress.Block();
    }
    PumpMessages();
    progress.Block();
    const UINT nGot = m_file.Read(pBuf, nRest);
    out.Write(pBuf, nGot);
    nCopied += nGot;

    BYTE field[4];
    if (nCopied != nRegionBytes) {
        out.Seek(static_cast<LONGLONG>(nDataSizeField), CFile::begin);
        WriteLE32(field, nCopied);
        out.Write(field, 4);
    }
    const ULONGLONG nNewLength = out.GetLength();
    out.Seek(4, CFile::begin);
    WriteLE32(field, static_cast<DWORD>(nNewLength - 8));
    out.Write(field, 4);
    progress.Finish();

    // The destination may have become the source while the blocks were copied.
    if (RefusedAsTheSource(m_file, strDestCopy))
        return FALSE;
    newFile.Commit();
    if (nCopied != nRegionBytes) {
        CString strMessage;
        strMessage.Format("File %s became shorter while the new file was written: the new file "
                          "holds %u of the %u audio bytes that were read.",
                          m_strPath.operator const char*(), nCopied, nRegionBytes);
        AfxMessageBox(strMessage);
    }
    return TRUE;
}
