#include "FindChunk.h"

#include "CFileException.h"

#include "LittleEndian.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr UINT kZeroRunBlock = 65536;

// The walk from nPos over zero bytes: each 8 of them read as a chunk with an empty id and
// size 0, so the walk would take one step per 8 bytes. A recorder that never finished its
// header leaves "data" with size 0 in front of its audio, and silence there is all zeros:
// the steps are taken a block at a time instead. Returns where the first header holding a
// non-zero byte starts, or how far the zeros that could be read go; the walk goes on there
// exactly as it would have.
ULONGLONG SkipZeroHeaders(CFile& file, ULONGLONG nPos, ULONGLONG nLength) {
    std::vector<BYTE> block(kZeroRunBlock);
    while (nPos + 8 <= nLength) {
        file.Seek(static_cast<LONGLONG>(nPos), CFile::begin);
        const UINT nGot = file.Read(block.data(), kZeroRunBlock);
        const auto nonZero =
            std::find_if(block.begin(), block.begin() + nGot, [](BYTE b) { return b != 0; });
        const auto nZeros = static_cast<ULONGLONG>(nonZero - block.begin());
        nPos += nZeros / 8 * 8;
        if (nZeros < nGot || nGot < kZeroRunBlock)
            break;
    }
    return nPos;
}

// One walk from nStart. With bPadAll every odd chunk is followed by its pad byte, as RIFF
// has it; without, only "data" is, as some writers have it. bPadTaken tells whether the
// walk stepped over a pad that the other walk would not have.
DWORD WalkTo(CFile& file, ULONGLONG nStart, const CString& strId, bool bPadAll, bool& bPadTaken) {
    const ULONGLONG nLength = file.Seek(0, CFile::end);
    ULONGLONG nPos = file.Seek(static_cast<LONGLONG>(nStart), CFile::begin);
    while (nPos + 4 <= nLength) {
        BYTE id[4] = {};
        if (file.Read(id, 4) < 4)
            return 0;
        if (strId.GetLength() == 4 && std::memcmp(id, strId.str().data(), 4) == 0)
            // An offset past the 32-bit range can't be handed on; such files are refused.
            return nPos > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(nPos);
        BYTE size[4] = {};
        if (file.Read(size, 4) < 4)
            return 0;
        ULONGLONG nSize = ReadLE32(size);
        if ((nSize & 1) && std::memcmp(id, "data", 4) == 0) {
            ++nSize;
        } else if ((nSize & 1) && bPadAll) {
            ++nSize;
            bPadTaken = true;
        }
        static constexpr BYTE kZeros[4] = {};
        if (nSize == 0 && std::memcmp(id, kZeros, 4) == 0) {
            const ULONGLONG nNext = SkipZeroHeaders(file, nPos, nLength);
            if (nNext > nPos) {
                nPos = file.Seek(static_cast<LONGLONG>(nNext), CFile::begin);
                continue;
            }
        }
        nPos = file.Seek(static_cast<LONGLONG>(nSize), CFile::current);
    }
    return 0;
}

} // namespace

DWORD FindChunk(CFile& file, ULONGLONG nStart, const CString& strId) {
    // A file whose writer left the pad bytes out loses step in the padded walk and finds
    // nothing there; the walk without them still finds its chunks.
    bool bPadTaken = false;
    const DWORD nOffset = WalkTo(file, nStart, strId, true, bPadTaken);
    if (nOffset || !bPadTaken)
        return nOffset; // without a pad of its own the other walk is this one
    return WalkTo(file, nStart, strId, false, bPadTaken);
}

BOOL IsChunkId(const BYTE* p) {
    return std::all_of(p, p + 4, [](BYTE c) { return c >= 0x20 && c <= 0x7E; });
}

UINT ReadAt(CFile& file, ULONGLONG nOffset, BYTE* pBuf, UINT nCount) {
    file.Seek(static_cast<LONGLONG>(nOffset), CFile::begin);
    UINT nGot = 0;
    while (nGot < nCount) {
        const UINT n = file.Read(pBuf + nGot, nCount - nGot);
        if (n == 0)
            break;
        nGot += n;
    }
    return nGot;
}

// Whether the bytes from nFrom to nTo are all 0x00 or all 0xFF; a spot that can't be read
// tells nothing, so it is not fill.
BOOL IsFill(CFile& file, ULONGLONG nFrom, ULONGLONG nTo) {
    std::vector<BYTE> block(65536);
    int value = -1;
    try {
        for (ULONGLONG nPos = nFrom; nPos < nTo;) {
            const UINT nWant = static_cast<UINT>(std::min<ULONGLONG>(block.size(), nTo - nPos));
            const UINT nGot = ReadAt(file, nPos, block.data(), nWant);
            if (nGot == 0)
                return FALSE;
            if (value < 0)
                value = block[0];
            if ((value != 0x00 && value != 0xFF) ||
                std::any_of(block.begin(), block.begin() + nGot,
                            [value](BYTE b) { return b != value; }))
                return FALSE;
            nPos += nGot;
        }
    } catch (const CFileException&) {
        return FALSE;
    }
    return value >= 0 ? TRUE : FALSE;
}
