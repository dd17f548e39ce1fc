/*
 * Reads spans of the source into one aligned buffer and hands the bytes that came to the client.
 * The caller asks MayRead first, which also notes the phase that ReadAt passes to the watch; Read
 * does not ask by itself. Read tries the direct handle through ReadDirect and falls back to the
 * source's own handle, while ReadInto goes straight to that handle with the caller's buffer.
 */
#include "CPieceReader.h"

#include "CMediumWatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kLargestSector = 4096;

} // namespace

// The longest read is rounded up to whole 4096-byte sectors, so 70000 becomes 73728. That keeps
// the buffer's size a multiple of its alignment, as aligned_alloc asks, and the two extra sectors
// hold what ReadDirect adds when it widens a span at both ends. m_nLongest must stay declared
// before m_pBlock, whose size is made from it.
CPieceReader::CPieceReader(CFile& source, Client& client, CFile* pDirect, UINT nLongest)
    : m_source(source), m_client(client),
      m_pDirect(pDirect && pDirect->IsOpen() ? pDirect : nullptr),
      m_nLongest((std::max(nLongest, kBlockSize) + kLargestSector - 1) / kLargestSector *
                 kLargestSector),
      m_pBlock(
          static_cast<BYTE*>(std::aligned_alloc(kLargestSector, m_nLongest + 2 * kLargestSector))) {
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
    m_phase = phase;
    // Once stopped, the client is not asked again.
    if (!Stopped() && !m_client.BeforeRead(nOffset, phase, nPass))
        m_bStopped = TRUE;
    return !Stopped();
}

BOOL CPieceReader::Stopped() const {
    return m_bStopped || (m_pWatch && m_pWatch->GaveUp());
}

UINT CPieceReader::ReadAt(CFile& file, ULONGLONG nOffset, BYTE* pBuf, UINT nCount, int& nCause,
                          long& nOsError) {
    if (m_pWatch)
        return m_pWatch->Read(file, nOffset, pBuf, nCount, nCause, nOsError, m_phase);
    file.Seek(static_cast<LONGLONG>(nOffset), CFile::begin);
    return file.ReadUntilFailure(pBuf, nCount, nCause, &nOsError);
}

double CPieceReader::SecondsSince(std::chrono::steady_clock::time_point start,
                                  unsigned nGoneBefore) const {
    // A read that waited for the medium to come back tells nothing of its pace.
    if (m_pWatch && m_pWatch->TimesGone() != nGoneBefore)
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

UINT CPieceReader::ReadInto(ULONGLONG nFrom, BYTE* pBuf, UINT nCount, int& nCause) {
    long nOsError = 0;
    nCause = 0;
    const auto start = std::chrono::steady_clock::now();
    const unsigned nGoneBefore = m_pWatch ? m_pWatch->TimesGone() : 0;
    UINT nGot = 0;
    try {
        nGot = ReadAt(m_source, nFrom, pBuf, nCount, nCause, nOsError);
    } catch (const CFileException& e) {
        nCause = e.m_cause;
    }
    m_dLastReadSeconds = SecondsSince(start, nGoneBefore);
    return nGot;
}

// With 512-byte pieces, [1000, 1500) is read as [512, 1536). If 512 bytes come, they end at 1024,
// so nAt is 1024 and the 24 good bytes move from 488 to the buffer's front, where Read expects
// them.
BOOL CPieceReader::ReadDirect(ULONGLONG nFrom, ULONGLONG nTo, ULONGLONG& nAt, int& nCause) {
    // Offset, length and buffer on sector boundaries; the bytes around the span are dropped.
    const ULONGLONG nAlignedFrom = PieceStart(nFrom);
    const ULONGLONG nAlignedTo = PieceStart(nTo + m_nPieceSize - 1);
    UINT nGot = 0;
    long nOsError = 0;
    try {
        nGot = ReadAt(*m_pDirect, nAlignedFrom, m_pBlock,
                      static_cast<UINT>(nAlignedTo - nAlignedFrom), nCause, nOsError);
    } catch (const CFileException& e) {
        nCause = e.m_cause;
    }
    if (nGot == 0 && nOsError == EINVAL)
        return FALSE;
    const ULONGLONG nEnd = std::min(nTo, nAlignedFrom + nGot);
    // A read that broke off in the padding before nFrom gave nothing of the span, so nAt stays at
    // nFrom.
    nAt = std::max(nFrom, nEnd);
    if (nAt > nFrom)
        std::memmove(m_pBlock, m_pBlock + (nFrom - nAlignedFrom), static_cast<size_t>(nAt - nFrom));
    if (nAt < nTo && nCause == 0)
        nCause = CFileException::endOfFile; // the source shrank since its scan
    return TRUE;
}

ULONGLONG CPieceReader::Read(ULONGLONG nFrom, ULONGLONG nTo, int& nCause) {
    nCause = 0;
    nTo = std::min<ULONGLONG>(nTo, nFrom + m_nLongest);
    ULONGLONG nAt = nFrom;
    const auto start = std::chrono::steady_clock::now();
    const unsigned nGoneBefore = m_pWatch ? m_pWatch->TimesGone() : 0;
    // The refusal holds for the reader's life, and the piece size goes back to 4096 with it, so a
    // caller must not keep piece boundaries across a Read. The same span is then read again below,
    // with the refusal's cause cleared.
    if (m_pDirect && !ReadDirect(nFrom, nTo, nAt, nCause)) {
        m_pDirect = nullptr;
        m_nPieceSize = kPieceSize;
        nCause = 0;
    }
    if (!m_pDirect) {
        try {
            long nOsError = 0;
            nAt +=
                ReadAt(m_source, nFrom, m_pBlock, static_cast<UINT>(nTo - nFrom), nCause, nOsError);
            if (nAt < nTo && nCause == 0)
                nCause = CFileException::endOfFile; // the source shrank since its scan
        } catch (const CFileException& e) {
            nCause = e.m_cause;
        }
    }
    m_dLastReadSeconds = SecondsSince(start, nGoneBefore);
    // The client gets the reader's own buffer, which the next Read overwrites.
    if (nAt > nFrom)
        m_client.TakeGood(nFrom, m_pBlock, static_cast<UINT>(nAt - nFrom));
    return nAt;
}
