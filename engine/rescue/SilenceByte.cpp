#include "SilenceByte.h"

#include "LittleEndian.h"

#include <cstring>

namespace {

// Every subformat of the usual kind is the format code followed by these 14 bytes.
constexpr BYTE kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

} // namespace

BYTE SilenceByte(WORD wFormatTag, WORD wBitsPerSample, const BYTE* pSubFormat) {
    WORD wFormat = wFormatTag;
    if (wFormatTag == kFormatExtensible) {
        // An unknown subformat tells nothing about its samples: zero is the best guess.
        if (pSubFormat == nullptr || std::memcmp(pSubFormat + 2, kSubFormatTail, 14) != 0)
            return 0x00;
        wFormat = ReadLE16(pSubFormat);
    }
    switch (wFormat) {
    case kFormatPcm:
        return wBitsPerSample >= 1 && wBitsPerSample <= 8 ? 0x80 : 0x00;
    case kFormatALaw:
        return 0xD5;
    case kFormatMuLaw:
        return 0xFF;
    default:
        return 0x00;
    }
}
