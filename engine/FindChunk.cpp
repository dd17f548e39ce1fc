/*
 * Walks the chunks from nStart by their size fields and gives the file offset of the first id that
 * matches strId, or 0 when none is found or a read comes up short.
 */
#include "FindChunk.h"

#include "LittleEndian.h"

#include <cstring>

DWORD FindChunk(CFile& file, ULONGLONG nStart, const CString& strId) {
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
        if (std::memcmp(id, "data", 4) == 0 && (nSize & 1))
            ++nSize;
        // The size counts from behind the 8 header bytes: a chunk at 12 of size 16 leads to 36.
        nPos = file.Seek(static_cast<LONGLONG>(nSize), CFile::current);
    }
    return 0;
}
