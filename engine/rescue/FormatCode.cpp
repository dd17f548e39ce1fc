/*
 * Reduces a format tag, and for an extensible one its subformat, to a single code, then sorts and
 * names such codes by plain comparison with the header's constants, keeping no state.
 */
#include "FormatCode.h"

#include "LittleEndian.h"

#include <cstring>

namespace {

// Every subformat of the usual kind is the format code followed by these 14 bytes.
constexpr BYTE kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

} // namespace

WORD FormatCode(WORD wFormatTag, const BYTE* pSubFormat) {
    if (wFormatTag != kFormatExtensible)
        return wFormatTag;
    // The null test must come first, since memcmp would read through the pointer. The comparison
    // starts at byte 2 because the first two bytes hold the code itself.
    if (pSubFormat == nullptr || std::memcmp(pSubFormat + 2, kSubFormatTail, 14) != 0)
        return kFormatExtensible;
    return ReadLE16(pSubFormat);
}

BOOL HasKnownSilence(WORD wCode) {
    return wCode == kFormatPcm || wCode == kFormatFloat || wCode == kFormatALaw ||
           wCode == kFormatMuLaw;
}

BOOL IsKnownFormat(WORD wCode) {
    // Built on HasKnownSilence, so a format added there counts as known here too.
    return HasKnownSilence(wCode) || wCode == kFormatAdpcm || wCode == kFormatImaAdpcm;
}

CString FormatName(WORD wCode) {
    const char* name = wCode == kFormatAdpcm      ? "ADPCM "
                       : wCode == kFormatImaAdpcm ? "IMA ADPCM "
                       : wCode == kFormatALaw     ? "A-law "
                       : wCode == kFormatMuLaw    ? "mu-law "
                                                  : "";
    CString text;
    text.Format("%s%sformat tag 0x%04X%s", name, *name ? "(" : "", unsigned(wCode),
                *name ? ")" : "");
    return text;
}
