#include "RateFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <vector>

namespace {

constexpr double kMinStepsPerPlace = 16;
// How many standard errors a place's mean step may lie above the others by chance.
constexpr double kChanceSpread = 4;
// Fewer frames than this tell nothing: such a reading explains no byte and scores 0.
constexpr double kMinFrames = 256;
// A float sample outside these magnitudes (or not finite) is no sound a recorder makes;
// each such sample costs a whole sample's bits.
constexpr double kMaxFloat = 4.0;
constexpr double kMinFloat = 1.0 / (1ull << 48);
// A float sample is told at the resolution of a 24-bit converter.
constexpr double kFloatScale = double(1u << 23);
// What every sample costs besides its step: of two readings that explain the bytes alike,
// the one with fewer, wider samples wins.
constexpr double kSampleBits = 0.05;

// A frame's place in a group of every size from 1 to 8 / nChannels (the readings with more
// channels that it could be mistaken for): the least common multiple of those sizes.
unsigned PlacesFor(unsigned nChannels) {
    unsigned nPlaces = 1;
    for (unsigned n = 2; n <= kMaxFoundChannels / nChannels; ++n)
        nPlaces = std::lcm(nPlaces, n);
    return nPlaces;
}

struct ChannelSums {
    double sum = 0, sumSquares = 0, count = 0;
    std::uint32_t nBitsSet = 0; // every bit set in some sample: the low bits never set are no sound
    std::vector<double> absSteps, squaredSteps; // by place
};

struct Sums {
    explicit Sums(unsigned nChannels)
        : nPlaces(PlacesFor(nChannels)), channels(nChannels), stepCounts(nPlaces) {
        for (ChannelSums& s : channels) {
            s.absSteps.assign(nPlaces, 0);
            s.squaredSteps.assign(nPlaces, 0);
        }
    }
    unsigned nPlaces;
    std::vector<ChannelSums> channels;
    std::vector<double> stepCounts; // by place
    double samples = 0;
    double invalid = 0; // float samples that are no sound
};

// Each byte's place among the codes of a companded kind, looked up as every sample is.
template <SampleEncoding::Kind kind>
const std::array<double, 256> kCodePlaces = [] {
    std::array<double, 256> places{};
    for (unsigned b = 0; b < 256; ++b)
        places[b] = CodePlace(kind, static_cast<BYTE>(b));
    return places;
}();

// Every frame at some place of a group of 2 to nMaxGroup frames the same as the one before
// it, while the frames move by a level every few steps on the whole: each frame read is
// half (or less) of a real one whose channels are the same. Sound in the right format never
// holds still that way, and the steps of sound that moves this much are not all nought at
// any place by chance.
constexpr double kLeastMeanStep = 0.25;

BOOL FramesRepeat(const Sums& sums, unsigned nMaxGroup) {
    double nAll = 0, aAll = 0;
    for (unsigned i = 0; i < sums.nPlaces; ++i)
        nAll += sums.stepCounts[i];
    for (const ChannelSums& s : sums.channels)
        for (const double a : s.absSteps)
            aAll += a;
    if (aAll < kLeastMeanStep * nAll * double(sums.channels.size()))
        return FALSE;
    for (unsigned nGroup = 2; nGroup <= nMaxGroup; ++nGroup) {
        for (unsigned r = 0; r < nGroup; ++r) {
            double n = 0, a = 0;
            for (unsigned i = r; i < sums.nPlaces; i += nGroup) {
                n += sums.stepCounts[i];
                for (const ChannelSums& s : sums.channels)
                    a += s.absSteps[i];
            }
            if (n >= kMinFrames / nGroup && a == 0)
                return TRUE;
        }
    }
    return FALSE;
}

// Decodes one sample; FALSE for a float that is no sound.
template <SampleEncoding::Kind kind, unsigned nBytes>
inline BOOL Decode(const BYTE* p, double& value) {
    if constexpr (kind == SampleEncoding::unsignedInt) {
        value = double(int(p[0]) - 128);
    } else if constexpr (kind == SampleEncoding::aLaw || kind == SampleEncoding::muLaw) {
        value = kCodePlaces<kind>[p[0]];
    } else if constexpr (kind == SampleEncoding::signedInt) {
        std::uint32_t u = 0;
        for (unsigned i = 0; i < nBytes; ++i)
            u |= std::uint32_t(p[i]) << (8 * i);
        const unsigned nShift = 32 - 8 * nBytes;
        value = double(std::int32_t(u << nShift) >> nShift);
    } else {
        const std::uint32_t u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        float f;
        std::memcpy(&f, &u, sizeof f);
        const double a = std::fabs(double(f));
        if (!std::isfinite(f) || a > kMaxFloat || (a != 0 && a < kMinFloat))
            return FALSE;
        value = double(f) * kFloatScale;
    }
    return TRUE;
}

template <SampleEncoding::Kind kind, unsigned nBytes>
void Accumulate(const CAudioSample::Block& block, const FormatCandidate& c, Sums& sums) {
    const unsigned nAlign = nBytes * c.nChannels;
    const ULONGLONG nFirst = (c.nPhase + nAlign - block.nOffset % nAlign) % nAlign;
    std::array<double, kMaxFoundChannels> previous{};
    std::array<BOOL, kMaxFoundChannels> hasPrevious{};
    const BYTE* const pEnd = block.bytes.data() + block.bytes.size();
    auto nPlace = static_cast<unsigned>((block.nOffset + nFirst) / nAlign % sums.nPlaces);
    for (const BYTE* p = block.bytes.data() + nFirst; p + nAlign <= pEnd;
         p += nAlign, nPlace = nPlace + 1 == sums.nPlaces ? 0 : nPlace + 1) {
        sums.stepCounts[nPlace] += 1;
        for (unsigned ch = 0; ch < c.nChannels; ++ch) {
            double x;
            sums.samples += 1;
            if (!Decode<kind, nBytes>(p + ch * nBytes, x)) {
                sums.invalid += 1;
                hasPrevious[ch] = FALSE;
                continue;
            }
            ChannelSums& s = sums.channels[ch];
            if constexpr (kind != SampleEncoding::ieeeFloat)
                s.nBitsSet |= static_cast<std::uint32_t>(static_cast<std::int64_t>(x));
            s.sum += x;
            s.sumSquares += x * x;
            s.count += 1;
            // A step that can't be taken counts as none: the invalid sample has its cost.
            const double d = hasPrevious[ch] ? x - previous[ch] : 0;
            s.absSteps[nPlace] += std::fabs(d);
            s.squaredSteps[nPlace] += d * d;
            previous[ch] = x;
            hasPrevious[ch] = TRUE;
        }
    }
}

template <SampleEncoding::Kind kind, unsigned nBytes>
void AccumulateAll(const CAudioSample& sample, const FormatCandidate& c, Sums& sums) {
    for (const CAudioSample::Block& block : sample.Blocks())
        Accumulate<kind, nBytes>(block, c, sums);
}

// The bits a step of mean size b costs, coded as a two-sided exponential distribution.
double StepBits(double b) {
    return std::log2(1 + 2 * std::numbers::e * b);
}

} // namespace

FormatRating RateFormat(const CAudioSample& sample, const FormatCandidate& c) {
    Sums sums(c.nChannels);
    const SampleEncoding& e = *c.pEncoding;
    switch (e.kind) {
    case SampleEncoding::unsignedInt:
        AccumulateAll<SampleEncoding::unsignedInt, 1>(sample, c, sums);
        break;
    case SampleEncoding::signedInt:
        if (e.nBytes == 2)
            AccumulateAll<SampleEncoding::signedInt, 2>(sample, c, sums);
        else if (e.nBytes == 3)
            AccumulateAll<SampleEncoding::signedInt, 3>(sample, c, sums);
        else
            AccumulateAll<SampleEncoding::signedInt, 4>(sample, c, sums);
        break;
    case SampleEncoding::ieeeFloat:
        AccumulateAll<SampleEncoding::ieeeFloat, 4>(sample, c, sums);
        break;
    case SampleEncoding::aLaw:
        AccumulateAll<SampleEncoding::aLaw, 1>(sample, c, sums);
        break;
    case SampleEncoding::muLaw:
        AccumulateAll<SampleEncoding::muLaw, 1>(sample, c, sums);
        break;
    }
    FormatRating rating;
    double nFrames = 0;
    for (const double n : sums.stepCounts)
        nFrames += n;
    if (nFrames < kMinFrames) {
        rating.bitsPerByte = 8;
        return rating;
    }

    const unsigned nMaxGroup = kMaxFoundChannels / c.nChannels;
    // Such a reading explains no byte: the reading with wider frames explains them all.
    if (FramesRepeat(sums, nMaxGroup)) {
        rating.bitsPerByte = 8;
        return rating;
    }
    double bitsPerFrame = 0, squaredSteps = 0, spread = 0;
    for (unsigned ch = 0; ch < c.nChannels; ++ch) {
        const ChannelSums& s = sums.channels[ch];
        // The worst place in any group of frames: its mean step, both sizes. A place counts
        // only where it lies above the mean beyond chance, or a reading with more places to
        // choose from (fewer channels) would pay for its luck with noise.
        double nAll = 0, aAll = 0, qAll = 0;
        for (unsigned i = 0; i < sums.nPlaces; ++i) {
            nAll += sums.stepCounts[i];
            aAll += s.absSteps[i];
            qAll += s.squaredSteps[i];
        }
        const double absMean = aAll / nAll;
        double absStep = absMean, squaredStep = qAll / nAll;
        for (unsigned nGroup = 2; nGroup <= nMaxGroup; ++nGroup) {
            for (unsigned r = 0; r < nGroup; ++r) {
                double n = 0, a = 0, q = 0;
                for (unsigned i = r; i < sums.nPlaces; i += nGroup) {
                    n += sums.stepCounts[i];
                    a += s.absSteps[i];
                    q += s.squaredSteps[i];
                }
                if (n < kMinStepsPerPlace)
                    continue;
                const double chance =
                    kChanceSpread * std::sqrt(std::max(0.0, q / n - (a / n) * (a / n)) / n);
                if (a / n - chance > absMean && a / n > absStep) {
                    absStep = a / n;
                    squaredStep = std::max(squaredStep, q / n);
                }
            }
        }
        // Samples of a narrower converter, in the top bits, cost only their own bits.
        const unsigned nUnused = s.nBitsSet == 0 ? 0 : std::countr_zero(s.nBitsSet);
        bitsPerFrame += StepBits(absStep / double(1ull << nUnused)) + kSampleBits;
        squaredSteps += squaredStep;
        if (s.count > 0) {
            const double mean = s.sum / s.count;
            spread += std::max(0.0, s.sumSquares / s.count - mean * mean);
        }
    }
    const double validShare = 1 - sums.invalid / sums.samples;
    bitsPerFrame += (1 - validShare) * c.nChannels * 8.0 * e.nBytes;
    rating.bitsPerByte = bitsPerFrame / c.BlockAlign();
    // 1 - the steps' energy against twice the spread: the neighbouring frames' correlation.
    const double correlation = spread > 0 ? 1 - squaredSteps / (2 * spread) : 0;
    rating.score = std::clamp(correlation, 0.0, 1.0) * validShare;
    return rating;
}
