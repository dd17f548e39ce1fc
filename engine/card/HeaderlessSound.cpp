#include "HeaderlessSound.h"

#include "CFormatFinder.h"
#include "ForeignBytes.h"
#include "NeverWritten.h"

#include <array>

namespace {

// The bytes the finder is asked about: as much as it rates in a block.
constexpr size_t kLooked = CAudioSample::kBlockBytes;

// How far the spread of byte values may come from an even one and still be random bytes:
// the chi-square of 256 values, whose mean is 255 and spread 23 for random bytes; sound of
// any encoding keeps its high bytes near a few values, many times further from even.
constexpr double kFlatSpread = 400;

BOOL IsFlat(const BYTE* p, size_t n) {
    std::array<size_t, 256> counts = {};
    for (size_t i = 0; i < n; ++i)
        ++counts[p[i]];
    const double expected = double(n) / 256;
    double spread = 0;
    for (const size_t count : counts)
        spread += (double(count) - expected) * (double(count) - expected) / expected;
    return spread < kFlatSpread;
}

} // namespace

CTakeSeam::Format HeaderlessSound(const std::vector<BYTE>& bytes, double* pScore) {
    if (bytes.empty() || IsNeverWritten(bytes) || !ForeignBytes(bytes).empty())
        return {};
    const size_t n = std::min(bytes.size(), kLooked);
    if (IsFlat(bytes.data(), n))
        return {};
    CAudioSample sample;
    sample.Add(0, std::vector<BYTE>(bytes.begin(), bytes.begin() + long(n)));
    if (CFormatFinder::IsText(sample))
        return {};
    const CFormatFinder::Guess guess = CFormatFinder(sample).Best();
    if (!guess.IsFound() || guess.score < CFormatFinder::kMinScore)
        return {};
    CTakeSeam::Format format;
    format.pEncoding = guess.candidate.pEncoding;
    format.nChannels = guess.candidate.nChannels;
    format.nDataOffset = guess.candidate.nPhase;
    if (pScore)
        *pScore = guess.score;
    return format;
}
