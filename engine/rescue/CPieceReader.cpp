#include "CPieceReader.h"

#include <algorithm>

CPieceReader::CPieceReader(CFile& source, Client& client, UINT nPieceSize)
    : m_source(source), m_client(client), m_nPieceSize(nPieceSize), m_block(new BYTE[kBlockSize]) {}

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

ULONGLONG CPieceReader::Read(ULONGLONG nFrom, ULONGLONG nTo, int& nCause) {
    nCause = 0;
    nTo = std::min<ULONGLONG>(nTo, nFrom + kBlockSize);
    ULONGLONG nAt = nFrom;
    try {
        m_source.Seek(static_cast<LONGLONG>(nFrom), CFile::begin);
        nAt += m_source.ReadUntilFailure(m_block.get(), static_cast<UINT>(nTo - nFrom), nCause);
        if (nAt < nTo && nCause == 0)
            nCause = CFileException::endOfFile; // the source shrank since its scan
    } catch (const CFileException& e) {
        nCause = e.m_cause;
    }
    if (nAt > nFrom)
        m_client.TakeGood(nFrom, m_block.get(), static_cast<UINT>(nAt - nFrom));
    return nAt;
}
