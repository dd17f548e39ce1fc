/*
 * Fills the temporary file with audio behind a header the caller writes, either in sequence
 * through Append or by position through WriteAt and WriteFreshAt. The first failure is kept in
 * m_failure and turns the later writing calls into no-ops. Positions count from m_nAudioStart, so
 * MarkAudioStart has to come before any call that seeks. Append doesn't seek: it goes on from
 * wherever the file stands.
 */
#include "CSalvagedFile.h"

#include <algorithm>
#include <cstring>

// nBlockAlign must be at least 1, since frame counts are divided by it.
CSalvagedFile::CSalvagedFile(const CString& strDest, WORD nBlockAlign)
    : m_strDest(strDest), m_nBlockAlign(nBlockAlign), m_partial(new BYTE[nBlockAlign]) {
    if (!m_file.Create(strDest, &m_error))
        m_failure = createFailed;
}

void CSalvagedFile::Fail(const CFileException& e) {
    m_failure = fileError;
    m_error = e;
    m_file.Discard();
}

void CSalvagedFile::Append(const BYTE* pData, UINT nCount) {
    if (m_failure != none || nCount == 0)
        return;
    try {
        // With 4-byte frames, a read of 10 bytes writes 8 and keeps 2; the next read of 6
        // completes that frame with its first 2 and writes the other 4 directly.
        if (m_nPartial > 0) {
            const UINT nTake = std::min<UINT>(nCount, m_nBlockAlign - m_nPartial);
            std::memcpy(m_partial.get() + m_nPartial, pData, nTake);
            m_nPartial += nTake;
            pData += nTake;
            nCount -= nTake;
            if (m_nPartial < m_nBlockAlign)
                return;
            Write(m_partial.get(), m_nBlockAlign);
            m_nPartial = 0;
        }
        const UINT nWhole = nCount - nCount % m_nBlockAlign;
        Write(pData, nWhole);
        m_nPartial = nCount - nWhole;
        std::memcpy(m_partial.get(), pData + nWhole, m_nPartial);
    } catch (const CFileException& e) {
        Fail(e);
    }
}

void CSalvagedFile::Write(const BYTE* pData, UINT nCount) {
    if (nCount == 0)
        return;
    m_file.File().Write(pData, nCount);
    m_nFrames += nCount / m_nBlockAlign;
}

void CSalvagedFile::WriteAt(ULONGLONG nAudioByte, const BYTE* pData, UINT nCount) {
    if (m_failure != none || nCount == 0)
        return;
    try {
        m_file.File().Seek(static_cast<LONGLONG>(m_nAudioStart + nAudioByte), CFile::begin);
        m_file.File().Write(pData, nCount);
    } catch (const CFileException& e) {
        Fail(e);
        return;
    }
    // Rewriting an earlier place must not lower the count. With 4-byte frames, 10 bytes at byte 8
    // end at 18, which makes 4 whole frames.
    m_nFrames = std::max<ULONGLONG>(m_nFrames, (nAudioByte + nCount) / m_nBlockAlign);
}

void CSalvagedFile::WriteFreshAt(ULONGLONG nAudioByte, const BYTE* pData, UINT nCount) {
    // A first byte of zero and each byte equal to its neighbour mean all are zero. The count is
    // tested first, or nCount - 1 would wrap.
    const BOOL bZeros =
        nCount > 0 && pData[0] == 0 && std::memcmp(pData, pData + 1, nCount - 1) == 0;
    if (!bZeros) {
        WriteAt(nAudioByte, pData, nCount);
        return;
    }
    if (m_failure == none)
        m_nFrames = std::max<ULONGLONG>(m_nFrames, (nAudioByte + nCount) / m_nBlockAlign);
}

void CSalvagedFile::AppendChunks(const std::vector<BYTE>& chunks) {
    if (m_failure != none || chunks.empty())
        return;
    // Counted in whole frames, so bytes of an unfinished frame at the end are overwritten. Five
    // 3-byte frames make 15 bytes and get the pad.
    const ULONGLONG nAudioBytes = m_nFrames * m_nBlockAlign;
    const BYTE pad = 0;
    try {
        m_file.File().Seek(static_cast<LONGLONG>(m_nAudioStart + nAudioBytes), CFile::begin);
        if (nAudioBytes % 2)
            m_file.File().Write(&pad, 1);
        m_file.File().Write(chunks.data(), static_cast<UINT>(chunks.size()));
    } catch (const CFileException& e) {
        Fail(e);
    }
}

BOOL CSalvagedFile::Sync() {
    if (m_failure != none)
        return FALSE;
    try {
        m_file.File().Flush();
    } catch (const CFileException&) {
        return FALSE; // a write that fails later says why
    }
    return TRUE;
}

BOOL CSalvagedFile::Reach(ULONGLONG nAudioBytes) {
    if (m_failure != none)
        return FALSE;
    try {
        CFile& file = m_file.File();
        // One byte at the end is enough to lengthen the file, and only a shorter file gets it, so
        // written audio stays intact. With audio from 44 on, 1000 bytes put it at 1043.
        if (nAudioBytes > 0 && file.GetLength() < m_nAudioStart + nAudioBytes) {
            const BYTE zero = 0;
            file.Seek(static_cast<LONGLONG>(m_nAudioStart + nAudioBytes - 1), CFile::begin);
            file.Write(&zero, 1);
        }
    } catch (const CFileException& e) {
        Fail(e);
        return FALSE;
    }
    return TRUE;
}
