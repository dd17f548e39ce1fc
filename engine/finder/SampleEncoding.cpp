#include "SampleEncoding.h"

#include "SilenceByte.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr WORD kTagFloat = 3;

constexpr SampleEncoding kEncodings[] = {
    {"8-bit PCM", SampleEncoding::unsignedInt, kFormatPcm, 1, 8},
    {"8-bit A-law", SampleEncoding::aLaw, kFormatALaw, 1, 8},
    {"8-bit mu-law", SampleEncoding::muLaw, kFormatMuLaw, 1, 8},
    {"16-bit PCM", SampleEncoding::signedInt, kFormatPcm, 2, 16},
    {"24-bit PCM", SampleEncoding::signedInt, kFormatPcm, 3, 24},
    {"32-bit PCM", SampleEncoding::signedInt, kFormatPcm, 4, 32},
    {"32-bit float", SampleEncoding::ieeeFloat, kTagFloat, 4, 32},
};

} // namespace

BYTE SampleEncoding::Silence() const {
    return SilenceByte(wFormatTag, nBits, nullptr);
}

std::span<const SampleEncoding> SampleEncoding::All() {
    return kEncodings;
}

const SampleEncoding* SampleEncoding::Of(WORD wFormatTag, WORD nBitsPerSample) {
    // Both fields must match, as 32 bits stands under tag 1 and tag 3: tag 3 with 32 gives the
    // float row, tag 3 with 16 gives nullptr.
    const auto it = std::find_if(std::begin(kEncodings), std::end(kEncodings), [&](const auto& e) {
        return e.wFormatTag == wFormatTag && e.nBits == nBitsPerSample;
    });
    return it == std::end(kEncodings) ? nullptr : &*it;
}

int CodePlace(SampleEncoding::Kind kind, BYTE code) {
    if (kind == SampleEncoding::aLaw) {
        // Every other bit inverted; the top bit set for the positive levels. The two
        // levels nearest silence, one each side, are a step apart as every level is.
        const int c = code ^ 0x55;
        return c & 0x80 ? c & 0x7F : -1 - (c & 0x7F);
    }
    // mu-law: every bit inverted; the top bit set for the negative levels, and both zeros
    // are silence.
    const int c = static_cast<BYTE>(~code);
    return c & 0x80 ? -(c & 0x7F) : c;
}
