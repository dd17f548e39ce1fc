#include "CTakeSound.h"

#include <algorithm>
#include <cmath>

namespace {

// The frames on each side of the seam the take's sound is measured on: tens of
// milliseconds, near enough that a recording has not changed, many enough to tell noise.
constexpr size_t kSideBytes = 8192;
constexpr size_t kLeastFrames = 256;
// Below this a channel is silent; a frame foretold by less than this gain is noise.
constexpr double kSilentDb = -100;
constexpr double kNoiseGainDb = 3;
// Random bytes are uniform to full scale: -4.8 dB of it, their peaks at it.
constexpr double kRandomLevelDb = -7;
constexpr double kRandomPeak = 0.97;
// How far one recording's noise moves from one side of a seam to the other: a tenth of a
// decibel for hiss, up to ten for rain that comes in gusts. Noise that comes in over the take's
// sound is as loud as its unforetold part at most this much more; a take's noise that stops at once
// leaves less than this much below it.
constexpr double kNoiseMoveDb = 12;
constexpr double kNoiseRiseDb = 10;
constexpr double kNoiseFallDb = 12;
// Frames of digital silence at the end of a take that it must go on from, and how loud its
// first frame after them may be, of full scale and in the encoding's steps: sound that
// starts from silence starts low (8-bit sound that fades rounds to silence a few steps up).
// Where the piece after is a whole cluster (judged by its levels), the silence must go on
// into its first frame, but for those few steps: a take's own silence ends exactly at a
// cluster's first frame once in thousands, where an older recording's middle behind it is
// sound from its first frame on, and as often as one in fifty that frame is as low as a
// start from silence.
constexpr size_t kSilentFrames = 16;
constexpr double kLeastStart = 1.0 / 256;
constexpr double kLeastStartSteps = 8;

double Db(double power) {
    return 10 * std::log10(std::max(power, 1e-30));
}

// The offset in bytes of the first whole frame of a piece at nAt in the take.
size_t FirstFrame(const CTakeSeam::Format& format, ULONGLONG nAt) {
    const UINT nAlign = format.BlockAlign();
    if (nAt < format.nDataOffset)
        return static_cast<size_t>(format.nDataOffset - nAt);
    return static_cast<size_t>((nAlign - (nAt - format.nDataOffset) % nAlign) % nAlign);
}

// The bytes of a piece before its end of 0x00 or 0xFF bytes (never written, or silence):
// what is measured of the sound it holds.
size_t Written(const std::vector<BYTE>& piece) {
    size_t n = piece.size();
    if (n == 0 || (piece.back() != 0x00 && piece.back() != 0xFF))
        return n;
    while (n > 0 && piece[n - 1] == piece.back())
        --n;
    return n;
}

} // namespace

BOOL CTakeSound::Stats::IsNoise() const {
    if (!bKnown)
        return FALSE;
    BOOL bSound = FALSE;
    for (size_t ch = 0; ch < level.size(); ++ch) {
        if (level[ch] <= kSilentDb)
            continue;
        if (level[ch] - noise[ch] >= kNoiseGainDb)
            return FALSE;
        bSound = TRUE;
    }
    return bSound;
}

BOOL CTakeSound::Stats::IsRandom() const {
    if (!IsNoise())
        return FALSE;
    for (size_t ch = 0; ch < level.size(); ++ch) {
        if (level[ch] < kRandomLevelDb || peak[ch] < kRandomPeak)
            return FALSE;
    }
    return TRUE;
}

CTakeSound::Stats CTakeSound::Measure(const CTakeSeam::Format& format, const BYTE* bytes,
                                      size_t nLength, ULONGLONG nAt) {
    Stats stats;
    if (!format.IsKnown())
        return stats;
    const UINT nAlign = format.BlockAlign();
    const size_t nFirst = FirstFrame(format, nAt);
    const size_t nFrames = nLength > nFirst ? (nLength - nFirst) / nAlign : 0;
    if (nFrames < kLeastFrames)
        return stats;
    const SampleEncoding& e = *format.pEncoding;
    const double scale = 1 / CTakeSeam::FullScale(e);
    const BYTE* const p = bytes + nFirst;
    std::vector<double> x(nFrames);
    for (unsigned ch = 0; ch < format.nChannels; ++ch) {
        double mean = 0, peak = 0;
        for (size_t i = 0; i < nFrames; ++i) {
            x[i] = CTakeSeam::SampleValue(e, p + i * nAlign + ch * e.nBytes) * scale;
            mean += x[i];
            peak = std::max(peak, std::fabs(x[i]));
        }
        mean /= double(nFrames);
        double r0 = 0, r1 = 0, r2 = 0;
        for (size_t i = 0; i < nFrames; ++i) {
            const double v = x[i] - mean;
            r0 += v * v;
            if (i >= 1)
                r1 += v * (x[i - 1] - mean);
            if (i >= 2)
                r2 += v * (x[i - 2] - mean);
        }
        // What the best guess from the two frames before leaves (the prediction's error).
        double error = r0;
        const double det = r0 * r0 - r1 * r1;
        if (r0 > 0 && det > 1e-9 * r0 * r0) {
            const double a1 = (r1 * r0 - r1 * r2) / det, a2 = (r2 * r0 - r1 * r1) / det;
            error = r0 - a1 * r1 - a2 * r2;
        } else if (r0 > 0) {
            error = r0 - r1 * r1 / r0;
        }
        error = std::max(error, r0 * 1e-9);
        stats.level.push_back(Db(r0 / double(nFrames)));
        stats.noise.push_back(Db(error / double(nFrames)));
        stats.peak.push_back(peak);
    }
    stats.bKnown = TRUE;
    return stats;
}

std::string CTakeSound::WhyNot(const std::vector<BYTE>& before, ULONGLONG nBeforeAt,
                               const std::vector<BYTE>& after, BOOL bAfterGap, BOOL bLevels) const {
    if (!m_format.IsKnown() || after.empty())
        return "";
    const UINT nAlign = m_format.BlockAlign();
    const ULONGLONG nSeam = nBeforeAt + before.size();
    const SampleEncoding& e = *m_format.pEncoding;
    const double fullScale = CTakeSeam::FullScale(e);
    const double loud = bLevels
                            ? kLeastStartSteps
                            : std::max(kLeastStart * fullScale,
                                       e.kind == SampleEncoding::ieeeFloat ? 0 : kLeastStartSteps);

    // A take that ends in digital silence goes on only from silence: sound that starts from
    // it starts low. Another recording starts at once where the cluster does.
    const size_t nAfterFirst = FirstFrame(m_format, nSeam);
    if (!bAfterGap && nSeam >= m_format.nDataOffset + kSilentFrames * nAlign &&
        nBeforeAt + kSilentFrames * nAlign <= nSeam && after.size() >= nAfterFirst + nAlign) {
        const size_t nTail = static_cast<size_t>((nSeam - m_format.nDataOffset) % nAlign);
        const size_t nLastEnd = before.size() - nTail; // after the last whole frame
        BOOL bSilent = nLastEnd >= kSilentFrames * nAlign;
        for (size_t i = 0; bSilent && i < kSilentFrames * nAlign; i += e.nBytes)
            bSilent =
                CTakeSeam::SampleValue(e, &before[nLastEnd - kSilentFrames * nAlign + i]) == 0;
        BOOL bLoud = FALSE;
        for (unsigned ch = 0; bSilent && ch < m_format.nChannels; ++ch)
            bLoud =
                bLoud ||
                std::fabs(CTakeSeam::SampleValue(e, &after[nAfterFirst + ch * e.nBytes])) > loud;
        if (bSilent && bLoud)
            return "its sound ends in digital silence there, and what follows does not start "
                   "from silence (another recording, or older data)";
    }

    // The take's sound just before the seam, and what follows just after it; each before
    // the silence or the bytes never written at its end, so that the sound a take ends in
    // zeros with is what the next piece is judged against, and a piece where the take ends
    // is judged by its sound.
    const size_t nBeforeEnd = Written(before);
    const size_t nBeforeFrom = nBeforeEnd - std::min(nBeforeEnd, kSideBytes);
    const Stats last = Measure(m_format, before.data() + nBeforeFrom, nBeforeEnd - nBeforeFrom,
                               nBeforeAt + nBeforeFrom);
    const Stats next = Measure(m_format, after.data(), std::min(Written(after), kSideBytes), nSeam);
    if (!bLevels || !last.bKnown || !next.bKnown)
        return "";
    const size_t nChannels = last.level.size();
    const auto any = [nChannels](auto test) {
        for (size_t ch = 0; ch < nChannels; ++ch) {
            if (test(ch))
                return TRUE;
        }
        return FALSE;
    };
    if (next.IsRandom() && !last.IsRandom())
        return "what follows is random bytes (a compressed file, or other data), not its sound";
    if (last.IsRandom() && next.IsNoise() && !next.IsRandom())
        return "what follows is noise at another level than its own (another recording), not "
               "its sound";
    if (next.IsNoise() && last.IsNoise() &&
        any([&](size_t ch) { return std::fabs(next.level[ch] - last.level[ch]) > kNoiseMoveDb; }))
        return "what follows is noise at another level than its own (another recording), not "
               "its sound";
    if (next.IsNoise() && !last.IsNoise() &&
        any([&](size_t ch) { return next.level[ch] > last.noise[ch] + kNoiseRiseDb; }))
        return "what follows is noise louder than any of its sound (another recording, or "
               "other data), not its sound";
    const BOOL bNextSilent = !any([&](size_t ch) { return next.level[ch] > kSilentDb; });
    if (last.IsNoise() && !next.IsNoise() && !bNextSilent &&
        !any([&](size_t ch) { return next.noise[ch] >= last.noise[ch] - kNoiseFallDb; }))
        return "its noise stops there, and what follows does not go on from it (another "
               "recording, or older data)";
    return "";
}

double CTakeSound::SeamMisfit(const std::vector<BYTE>& before, ULONGLONG nBeforeAt,
                              const std::vector<BYTE>& after) const {
    constexpr size_t kOrder = 8, kFit = 1024;
    if (!m_format.IsKnown())
        return 1;
    const SampleEncoding& e = *m_format.pEncoding;
    const UINT nAlign = m_format.BlockAlign();
    const ULONGLONG nSeam = nBeforeAt + before.size();
    const size_t nTail = static_cast<size_t>((nSeam - std::min(nSeam, m_format.nDataOffset)) %
                                             nAlign); // bytes of a frame cut by the seam
    const size_t nAfterFirst = FirstFrame(m_format, nSeam);
    if (nTail != (nAlign - nAfterFirst) % nAlign || before.size() < nTail + kFit * nAlign ||
        nSeam < m_format.nDataOffset + kFit * nAlign ||
        after.size() < nAfterFirst + kOrder * nAlign)
        return 1;
    const size_t nFrom = before.size() - nTail - kFit * nAlign;
    double inside = 0, across = 0;
    for (unsigned ch = 0; ch < m_format.nChannels; ++ch) {
        // The take's last frames and the first after the seam, one line of time.
        std::vector<double> x;
        for (size_t i = 0; i < kFit; ++i)
            x.push_back(CTakeSeam::SampleValue(e, &before[nFrom + i * nAlign + ch * e.nBytes]));
        for (size_t i = 0; i < kOrder; ++i)
            x.push_back(
                CTakeSeam::SampleValue(e, &after[nAfterFirst + i * nAlign + ch * e.nBytes]));
        // The best foretelling of kOrder frames before, fitted on the take's frames alone
        // (Levinson's recursion over their autocorrelation).
        std::vector<double> r(kOrder + 1, 0);
        for (size_t lag = 0; lag <= kOrder; ++lag)
            for (size_t i = lag; i < kFit; ++i)
                r[lag] += x[i] * x[i - lag];
        if (r[0] <= 0)
            continue;
        r[0] *= 1 + 1e-9;
        std::vector<double> a(kOrder + 1, 0), prev;
        a[0] = 1;
        double err = r[0];
        for (size_t m = 1; m <= kOrder; ++m) {
            double acc = r[m];
            for (size_t j = 1; j < m; ++j)
                acc += a[j] * r[m - j];
            const double k = -acc / err;
            prev = a;
            for (size_t j = 1; j < m; ++j)
                a[j] = prev[j] + k * prev[m - j];
            a[m] = k;
            err *= 1 - k * k;
        }
        const auto residual = [&](size_t n) {
            double v = x[n];
            for (size_t j = 1; j <= kOrder; ++j)
                v += a[j] * x[n - j];
            return v * v;
        };
        for (size_t n = kOrder; n < kFit; ++n)
            inside += residual(n) / double(kFit - kOrder);
        for (size_t n = kFit; n < kFit + kOrder; ++n)
            across += residual(n) / double(kOrder);
    }
    return inside > 0 ? across / inside : 1;
}
