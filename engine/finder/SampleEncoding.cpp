/*
 * Keeps the encodings in one static table, which All exposes whole and Of searches by format tag
 * and bit depth together.
 */
#include "SampleEncoding.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr WORD kTagPcm = 1;
constexpr WORD kTagFloat = 3;

constexpr SampleEncoding kEncodings[] = {
    {"8-bit PCM", SampleEncoding::unsignedInt, kTagPcm, 1, 8},
    {"16-bit PCM", SampleEncoding::signedInt, kTagPcm, 2, 16},
    {"24-bit PCM", SampleEncoding::signedInt, kTagPcm, 3, 24},
    {"32-bit PCM", SampleEncoding::signedInt, kTagPcm, 4, 32},
    {"32-bit float", SampleEncoding::ieeeFloat, kTagFloat, 4, 32},
};

} // namespace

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
