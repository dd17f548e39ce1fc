#include "RiffBytes.h"

#include <algorithm>
#include <cstring>

BOOL IsChunkId(const BYTE* p) {
    return std::all_of(p, p + 4, [](BYTE c) { return c >= 0x20 && c <= 0x7E; });
}

BOOL IsTrailingKind(const BYTE* p) {
    static const char* const kKinds[] = {"LIST", "id3 ", "ID3 ", "cue ", "iXML", "_PMX", "bext",
                                         "JUNK", "junk", "PAD ", "FLLR", "smpl", "inst", "acid",
                                         "fact", "PEAK", "umid", "axml", "cart", "DISP", "plst",
                                         "SyLp", "ResU", "minf", "elm1", "regn", "MD5 ", "levl"};
    return std::any_of(std::begin(kKinds), std::end(kKinds),
                       [p](const char* kind) { return std::memcmp(p, kind, 4) == 0; });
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
