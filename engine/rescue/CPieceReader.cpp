#include "CPieceReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kLargestSector = 4096;

} // namespace

CPieceReader::CPieceReader(CFile& source, Client& client, CFile* pDirect)
    : m_source(source), m_client(client),
      m_pDirect(pDirect && pDirect->IsOpen() ? pDirect : nullptr),
      m_pBlock(
          static_cast<BYTE*>(std::aligned_alloc(kLargestSector, kBlockSize + 2 * kLargestSector))) {
    if (m_pDirect) {
        const UINT nAlign = m_pDirect->DirectAlignment();
        // An alignment this reader can't serve: the page cache it is.
        if (nAlign == 0 || nAlign > kLargestSector || (nAlign & (nAlign - 1)) != 0)
            m_pDirect = nullptr;
        else
            m_nPieceSize = nAlign;
    }
}

CPieceReader::~CPieceReader() {
    std::free(m_pBlock);
}

ULONGLONG CPieceReader::PieceEnd(ULONGLONG nOffset) const {
    return PieceStart(nOffset) + m_nPieceSize;
}

ULONGLONG CPieceReader::PieceStart(ULONGLONG nOffset) const {
    return nOffset / m_nPieceSize * m_nPieceSize;
}

BOOL CPieceReader::MayRead(ULONGLONG nOffset, ReadStatus::Phase phase, unsigned nPass) {
    if (!m_bStopped && !m_client.BeforeRead(nOffset, phase, nPass))
        m_bStopped = TRUE;
    return !m_bStopped;
}

BOOL CPieceReader::ReadDirect(ULONGLONG nFrom, ULONGLONG nTo, ULONGLONG& nAt, int& nCause) {
    // Offset, length and buffer on sector boundaries; the bytes around the span are dropped.
    const ULONGLONG nAlignedFrom = PieceStart(nFrom);
    const ULONGLONG nAlignedTo = PieceStart(nTo + m_nPieceSize - 1);
    UINT nGot = 0;
    long nOsError = 0;
    try {
        m_pDirect->Seek(static_cast<LONGLONG>(nAlignedFrom), CFile::begin);
        nGot = m_pDirect->ReadUntilFailure(m_pBlock, static_cast<UINT>(nAlignedTo - nAlignedFrom),
                                           nCause, &nOsError);
    } catch (const CFileException& e) {
        nCause = e.m_cause;
    }
    if (nGot == 0 && nOsError == EINVAL)
        return FALSE;
    const ULONGLONG nEnd = std::min(nTo, nAlignedFrom + nGot);
    nAt = std::max(nFrom, nEnd);
    if (nAt > nFrom)
        std::memmove(m_pBlock, m_pBlock + (nFrom - nAlignedFrom), static_cast<size_t>(nAt - nFrom));
    if (nAt < nTo && nCause == 0)
        nCause = CFileException::endOfFile; // the source shrank since its scan
    return TRUE;
}

ULONGLONG CPieceReader::Read(ULONGLONG nFrom, ULONGLONG nTo, int& nCause) {
    nCause = 0;
    nTo = std::min<ULONGLONG>(nTo, nFrom + kBlockSize);
    ULONGLONG nAt = nFrom;
    const auto start = std::chrono::steady_clock::now();
    if (m_pDirect && !ReadDirect(nFrom, nTo, nAt, nCause)) {
        m_pDirect = nullptr;
        m_nPieceSize = kPieceSize;
        nCause = 0;
    }
    if (!m_pDirect) {
        try {
            m_source.Seek(static_cast<LONGLONG>(nFrom), CFile::begin);
            nAt += m_source.ReadUntilFailure(m_pBlock, static_cast<UINT>(nTo - nFrom), nCause);
            if (nAt < nTo && nCause == 0)
                nCause = CFileException::endOfFile; // the source shrank since its scan
        } catch (const CFileException& e) {
            nCause = e.m_cause;
        }
    }
    m_dLastReadSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (nAt > nFrom)
        m_client.TakeGood(nFrom, m_pBlock, static_cast<UINT>(nAt - nFrom));
    return nAt;
}
