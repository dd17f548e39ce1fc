// Reading and writing the little-endian integers of RIFF headers.
#pragma once

#include "Types.h"

inline DWORD ReadLE32(const BYTE* p) {
    // Each byte is widened before its shift: as a plain int, 0x80 << 24 would not fit.
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// Bytes 0x34, 0x12 give 0x1234 whatever the host's byte order.
inline WORD ReadLE16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }

inline void WriteLE16(BYTE* p, WORD value) {
    p[0] = BYTE(value);
    p[1] = BYTE(value >> 8);
}

inline void WriteLE32(BYTE* p, DWORD value) {
    p[0] = BYTE(value);
    p[1] = BYTE(value >> 8);
    p[2] = BYTE(value >> 16);
    p[3] = BYTE(value >> 24);
}
