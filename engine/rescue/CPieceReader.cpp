#include "CPieceReader.h"

#include <algorithm>

namespace {

// The first 4096-byte boundary after nOffset.
ULONGLONG NextBoundary(ULONGLONG nOffset) {
    return (nOffset / CPieceReader::kPieceSize + 1) * CPieceReader::kPieceSize;
}

} // namespace

CPieceReader::CPieceReader(CFile& source, CRescueMap& map, Client& client)
    : m_source(source), m_map(map), m_client(client) {}

void CPieceReader::ReadRest(ULONGLONG nFailedAt, ULONGLONG nEnd, int nCause) {
    if (nFailedAt >= nEnd)
        return;
    // The piece that just failed waits for the retries: reading it again now would press
    // the bad spot before the good areas behind it are safe.
    ULONGLONG nFrom = std::min(NextBoundary(nFailedAt), nEnd);
    Fail(nFailedAt, nFrom, nCause);
    while (nFrom < nEnd) {
        const ULONGLONG nTo = std::min(NextBoundary(nFrom), nEnd);
        m_client.BeforeRead(nFrom, 0);
        int nPieceCause = 0;
        const ULONGLONG nGood = ReadPiece({nFrom, nTo}, nPieceCause);
        if (nGood < nTo)
            Fail(nGood, nTo, nPieceCause);
        nFrom = nTo;
    }
}

void CPieceReader::Retry(unsigned nPasses) {
    for (unsigned nPass = 1; nPass <= nPasses && !m_failed.empty(); ++nPass) {
        m_stillFailing.clear();
        for (const Span& span : m_failed) {
            m_client.BeforeRead(span.first, nPass);
            int nCause = 0;
            const ULONGLONG nGood = ReadPiece(span, nCause);
            if (nGood > span.first)
                m_map.MarkWonBack(span.first, nGood - span.first);
            if (nGood < span.second) {
                m_map.MarkLost(nGood, span.second - nGood, nCause);
                m_stillFailing.push_back({nGood, span.second});
            }
        }
        m_failed.swap(m_stillFailing);
    }
}

ULONGLONG CPieceReader::ReadPiece(Span span, int& nCause) {
    ULONGLONG nAt = span.first;
    try {
        m_source.Seek(static_cast<LONGLONG>(span.first), CFile::begin);
        // A short read met the end of the file or a failure the bytes before it hid;
        // asking for the rest tells the two apart.
        while (nAt < span.second) {
            const UINT nGot =
                m_source.Read(m_piece + (nAt - span.first), static_cast<UINT>(span.second - nAt));
            if (nGot == 0) {
                nCause = CFileException::endOfFile; // the source shrank since its scan
                break;
            }
            nAt += nGot;
        }
    } catch (const CFileException& e) {
        nCause = e.m_cause;
    }
    if (nAt > span.first)
        m_client.TakeGood(span.first, m_piece, static_cast<UINT>(nAt - span.first));
    return nAt;
}

void CPieceReader::Fail(ULONGLONG nFrom, ULONGLONG nTo, int nCause) {
    m_map.MarkLost(nFrom, nTo - nFrom, nCause);
    m_failed.push_back({nFrom, nTo});
}
