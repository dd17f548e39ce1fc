/*
 * Sorts a header's "data" size into one of the DataSizeStanding kinds by where it ends in the file
 * and what bytes lie there. CheckDataSize settles the long forms first, then a size past the end,
 * then a short one, and returns the default standing once nothing speaks for a hint. StartsChunk
 * and IsFill judge the bytes behind the size.
 */
#include "DataSizeCheck.h"

#include "CFileException.h"
#include "FindChunk.h"
#include "LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kPlaceholders[] = {0xFFFFFFFF, 0x7FFFF000}; // sizes of a take never finished
constexpr ULONGLONG kTagSize = 128;                         // an ID3v1 tag
constexpr ULONGLONG kRiffSlackReach = 1u << 20;             // what may follow two sizes that agree

// Whether the 8 bytes at nPos of a file of nLength bytes start a chunk or an ID3v1 tag.
BOOL StartsChunk(const BYTE* header, ULONGLONG nPos, ULONGLONG nLength) {
    // The caller has made sure that at least 8 bytes follow nPos, so neither subtraction here
    // wraps.
    if (nLength - nPos == kTagSize && std::memcmp(header, "TAG", 3) == 0)
        return TRUE;
    return IsChunkId(header) && ReadLE32(header + 4) <= nLength - nPos - 8;
}

} // namespace

DataSizeStanding CheckDataSize(CFile& file, ULONGLONG nDataOffset, ULONGLONG nDataSize) {
    DataSizeStanding standing;
    try {
        const ULONGLONG nLength = file.GetLength();
        BYTE head[12] = {};
        if (ReadAt(file, 0, head, 12) < 12)
            return standing;
        if (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0) {
            standing.kind = DataSizeStanding::longForm;
            std::memcpy(standing.form, head, 4);
            return standing;
        }
        if (nDataOffset > nLength)
            return standing;
        if (nDataSize > nLength - nDataOffset) {
            if (std::find(std::begin(kPlaceholders), std::end(kPlaceholders), nDataSize) !=
                std::end(kPlaceholders))
                standing.kind = DataSizeStanding::placeholder;
            return standing;
        }
        // An odd size is followed by a pad byte: 1001 bytes from offset 44 end at 1046.
        const ULONGLONG nEnd = nDataOffset + nDataSize + (nDataSize & 1);
        if (nDataSize == 0 || nEnd + 8 > nLength)
            return standing;
        BYTE header[8] = {};
        if (ReadAt(file, nEnd, header, 8) < 8 || StartsChunk(header, nEnd, nLength))
            return standing;
        standing.nBytesBehind = nLength - nEnd;
        // The RIFF size leaves out its own 8-byte header: 1036 closes at 1044, as do 1000 bytes of
        // data from offset 44.
        const BOOL bRiffCloses = 8ull + ReadLE32(head + 4) == nEnd;
        standing.kind =
            bRiffCloses && standing.nBytesBehind <= kRiffSlackReach && IsFill(file, nEnd, nLength)
                ? DataSizeStanding::shortClosed
                : DataSizeStanding::shortOfAudio;
    } catch (const CFileException&) {
        standing = DataSizeStanding();
    }
    return standing;
}
