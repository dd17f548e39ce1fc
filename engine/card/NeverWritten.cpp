#include "NeverWritten.h"

#include <cstring>

BOOL IsNeverWritten(const BYTE* bytes, std::size_t nLength) {
    // Every byte is the one after it: all are the first.
    return nLength > 0 && (bytes[0] == 0x00 || bytes[0] == 0xFF) &&
           std::memcmp(bytes, bytes + 1, nLength - 1) == 0;
}
