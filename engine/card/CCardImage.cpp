#include "CCardImage.h"

#include "CardReads.h"

#include <algorithm>
#include <cstring>

// The memory of an image of our own, which the library frees on its close: exported by
// the library, but declared only in its internal headers.
extern "C" void* tsk_img_malloc(size_t len);
extern "C" void tsk_img_free(void* img);

namespace {

// The bytes of buf, read at nOff, that a stand-in copy replaces, read from the copy.
BOOL ReadStandIns(CCardImage& card, ULONGLONG nOff, char* buf, size_t len) {
    for (const CCardFaults::Mirror& standIn : card.pFaults->standIns) {
        const ULONGLONG nFrom = std::max(nOff, standIn.nOffset);
        const ULONGLONG nTo = std::min(nOff + len, standIn.nOffset + standIn.nLength);
        if (nFrom >= nTo)
            continue;
        if (!standIn.bytes.empty()) {
            std::memcpy(buf + (nFrom - nOff), standIn.bytes.data() + (nFrom - standIn.nOffset),
                        static_cast<size_t>(nTo - nFrom));
            continue;
        }
        size_t nGot = 0;
        CFileException error;
        if (!ReadAt(*card.pFile, standIn.nCopy + (nFrom - standIn.nOffset), buf + (nFrom - nOff),
                    static_cast<size_t>(nTo - nFrom), nGot, error) ||
            nGot < nTo - nFrom) {
            tsk_error_reset();
            tsk_error_set_errno(TSK_ERR_IMG_READ);
            tsk_error_set_errstr("File Error number: %d", error.m_cause);
            return FALSE;
        }
    }
    return TRUE;
}

// Returns the count of bytes placed in buf, which may be short, or -1 with the library's error
// set.
ssize_t ReadCard(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
    CCardImage& card = CCardImage::Of(img);
    CFile& file = *card.pFile;
    const auto nOff = static_cast<ULONGLONG>(off);
    size_t nGot = 0;
    CFileException error;
    if (ReadAt(file, nOff, buf, len, nGot, error))
        return ReadStandIns(card, nOff, buf, nGot) ? static_cast<ssize_t>(nGot) : -1;
    size_t nDone = 0;
    while (nDone < len) {
        const ULONGLONG nAt = nOff + nDone;
        // The first piece stops at a sector boundary (24 bytes from offset 1,000 with 512-byte
        // sectors), so that each failure is pinned to one sector.
        const size_t nPiece =
            static_cast<size_t>(std::min<ULONGLONG>(len - nDone, kSector - nAt % kSector));
        if (ReadAt(file, nAt, buf + nDone, nPiece, nGot, error)) {
            nDone += nGot;
            if (nGot < nPiece)
                break;
            continue;
        }
        // Noted before the copy is tried, so the sector is told of even where its copy reads.
        CCardFaults::Failure& failure = card.pFaults->failures[nAt / kSector * kSector];
        failure.lOsError = error.m_lOsError;
        failure.nCause = error.m_cause;
        const CCardFaults::Mirror* pMirror = card.pFaults->MirrorOf(nAt);
        // Kept apart so that the error reported stays that of the sector itself.
        CFileException copyError;
        if (!pMirror ||
            !ReadAt(file, pMirror->nCopy + (nAt - pMirror->nOffset), buf + nDone, nPiece, nGot,
                    copyError) ||
            nGot < nPiece) {
            tsk_error_reset();
            tsk_error_set_errno(TSK_ERR_IMG_READ);
            tsk_error_set_errstr("File Error number: %d", error.m_cause);
            return -1;
        }
        failure.pMirror = pMirror;
        nDone += nPiece;
    }
    // Comes last, as the loop above fills buf with the card's own bytes.
    return ReadStandIns(card, nOff, buf, nDone) ? static_cast<ssize_t>(nDone) : -1;
}

void CloseCard(TSK_IMG_INFO* img) {
    tsk_img_free(img);
}

void StatCard(TSK_IMG_INFO*, FILE*) {}

} // namespace

TSK_IMG_INFO* CCardImage::Open(CFile& file, ULONGLONG nSize, CCardFaults& faults, CScanSpool& spool,
                               BOOL& bOutOfMemory) {
    bOutOfMemory = FALSE;
    // Must come from the library's allocator, as CloseCard gives it back there. No constructor
    // runs, so the members have to stay plain data.
    auto* card = static_cast<CCardImage*>(tsk_img_malloc(sizeof(CCardImage)));
    if (!card) {
        bOutOfMemory = TRUE;
        return nullptr;
    }
    card->pFile = &file;
    card->pFaults = &faults;
    card->pSpool = &spool;
    TSK_IMG_INFO* img = tsk_img_open_external(card, static_cast<TSK_OFF_T>(nSize), 512, ReadCard,
                                              CloseCard, StatCard);
    // A refused image is still ours to free.
    if (!img)
        tsk_img_free(card);
    return img;
}
