#include "SilenceByte.h"

BYTE SilenceByte(WORD wFormatTag, WORD wBitsPerSample, const BYTE* pSubFormat) {
    // An unknown subformat tells nothing about its samples: zero is the best guess.
    switch (FormatCode(wFormatTag, pSubFormat)) {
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
