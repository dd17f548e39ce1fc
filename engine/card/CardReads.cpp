#include "CardReads.h"

BOOL ReadAt(CFile& file, ULONGLONG nAt, char* buf, size_t nLength, size_t& nGot,
            CFileException& error) {
    nGot = 0;
    try {
        file.Seek(static_cast<LONGLONG>(nAt), CFile::begin);
        while (nGot < nLength) {
            const UINT nMore = file.Read(buf + nGot, static_cast<UINT>(nLength - nGot));
            if (nMore == 0)
                break;
            nGot += nMore;
        }
        return TRUE;
    } catch (const CFileException& e) {
        error = e;
        return FALSE;
    }
}

// Bytes [nFrom, nTo) of pieces of nPiece at nAt (nFrom at the start of one): read at once,
// and where that fails, from the first piece it did not read whole on, each half, down to
// the pieces that do not read, which are noted in pieceRead and, where the
// read failed (rather than ended with the card), in faults.
static void ReadHalves(CFile& file, ULONGLONG nAt, BYTE* buf, size_t nFrom, size_t nTo,
                       size_t nPiece, std::vector<bool>& pieceRead, CCardFaults& faults) {
    size_t nGot = 0;
    CFileException error;
    const BOOL bRead =
        ReadAt(file, nAt + nFrom, reinterpret_cast<char*>(buf + nFrom), nTo - nFrom, nGot, error);
    if (bRead && nGot == nTo - nFrom)
        return;
    // The whole pieces that came before the failure (or the card's end) are not read again.
    if (const size_t nGood = nGot / nPiece * nPiece; nGood > 0) {
        ReadHalves(file, nAt, buf, nFrom + nGood, nTo, nPiece, pieceRead, faults);
        return;
    }
    const size_t nFirst = nFrom / nPiece, nEnd = (nTo + nPiece - 1) / nPiece;
    if (nEnd - nFirst <= 1) {
        pieceRead[nFirst] = false;
        if (!bRead)
            faults.unread[nAt + nFrom] = {nTo - nFrom, error.m_lOsError, error.m_cause};
        return;
    }
    const size_t nHalf = (nFirst + (nEnd - nFirst) / 2) * nPiece;
    ReadHalves(file, nAt, buf, nFrom, nHalf, nPiece, pieceRead, faults);
    ReadHalves(file, nAt, buf, nHalf, nTo, nPiece, pieceRead, faults);
}

void ReadSpan(CFile& file, ULONGLONG nAt, BYTE* buf, size_t nLength, size_t nPiece,
              std::vector<bool>& pieceRead, CCardFaults& faults) {
    pieceRead.assign((nLength + nPiece - 1) / nPiece, true);
    ReadHalves(file, nAt, buf, 0, nLength, nPiece, pieceRead, faults);
}
