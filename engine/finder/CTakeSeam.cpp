#include "CTakeSeam.h"

#include "CFormatFinder.h"
#include "FormatCode.h"
#include "LittleEndian.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Frames on each side of the seam that it is measured against: a few milliseconds, near
// enough that the sound has not changed, far enough for its largest steps to show.
constexpr ULONGLONG kWindow = 128;
constexpr ULONGLONG kMinWindow = 16;
// Steps of a sample or two are what dither and the quietest sound make: no jump is measured
// against less.
constexpr double kLeastStep = 2;
// The bytes each side is rated on for its format, and how much better another reading must
// explain a cluster to be its format: the finder's right readings beat the wrong ones by more.
constexpr size_t kRatedBytes = CAudioSample::kBlockBytes;
constexpr double kOtherFormatGain = 0.2;

double Sample(const SampleEncoding& e, const BYTE* p) {
    switch (e.kind) {
    case SampleEncoding::unsignedInt:
        return double(int(p[0]) - 128);
    case SampleEncoding::aLaw:
    case SampleEncoding::muLaw:
        return CodePlace(e.kind, p[0]);
    case SampleEncoding::signedInt: {
        std::uint32_t u = 0;
        for (unsigned i = 0; i < e.nBytes; ++i)
            u |= std::uint32_t(p[i]) << (8 * i);
        const unsigned nShift = 32 - 8u * e.nBytes;
        return double(std::int32_t(u << nShift) >> nShift);
    }
    case SampleEncoding::ieeeFloat: {
        float f;
        std::memcpy(&f, p, sizeof f);
        // At the resolution of a 24-bit converter; a value no sound has counts as none.
        return std::isfinite(f) && std::fabs(f) <= 4 ? double(f) * double(1u << 23) : 0;
    }
    }
    return 0;
}

// The bytes [nFrom, nTo) of bytes, lying at nAt in the take, as a sample to rate formats on.
CAudioSample Rated(const std::vector<BYTE>& bytes, size_t nFrom, size_t nTo, ULONGLONG nAt) {
    CAudioSample sample;
    for (size_t i = nFrom; i < nTo; i += kRatedBytes) {
        const size_t n = std::min(kRatedBytes, nTo - i);
        sample.Add(nAt + i,
                   std::vector<BYTE>(bytes.begin() + long(i), bytes.begin() + long(i + n)));
    }
    return sample;
}

} // namespace

double CTakeSeam::SampleValue(const SampleEncoding& e, const BYTE* p) {
    return Sample(e, p);
}

double CTakeSeam::FullScale(const SampleEncoding& e) {
    switch (e.kind) {
    case SampleEncoding::unsignedInt:
    case SampleEncoding::aLaw: // in places of its codes, as a level's order tells them
    case SampleEncoding::muLaw:
        return 128;
    case SampleEncoding::signedInt:
        return double(1ull << (8 * e.nBytes - 1));
    case SampleEncoding::ieeeFloat:
        return double(1u << 23);
    }
    return 1;
}

std::string CTakeSeam::Format::Text() const {
    return std::string(pEncoding->name) + ", " + std::to_string(nChannels) +
           (nChannels == 1 ? " channel" : " channels");
}

CTakeSeam::Format CTakeSeam::FromHeader(const std::vector<BYTE>& head) {
    Format format;
    if (head.size() < 12 || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return format;
    const SampleEncoding* pEncoding = nullptr;
    unsigned nChannels = 0;
    for (size_t at = 12; at + 8 <= head.size();) {
        const BYTE* chunk = head.data() + at;
        const ULONGLONG nSize = ReadLE32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && nSize >= 16 && at + 8 + 16 <= head.size()) {
            WORD wTag = ReadLE16(chunk + 8);
            if (wTag == kFormatExtensible && nSize >= 40 &&
                at + 8 + kSubFormatOffset + 2 <= head.size())
                wTag = ReadLE16(chunk + 8 + kSubFormatOffset);
            nChannels = ReadLE16(chunk + 10);
            pEncoding = SampleEncoding::Of(wTag, ReadLE16(chunk + 22));
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (pEncoding && nChannels > 0) {
                format.pEncoding = pEncoding;
                format.nChannels = nChannels;
                format.nDataOffset = at + 8;
            }
            break;
        }
        at += 8 + nSize + (nSize & 1);
    }
    return format;
}

CTakeSeam::Judgement CTakeSeam::Judge(const std::vector<BYTE>& before, ULONGLONG nBeforeAt,
                                      const std::vector<BYTE>& after) const {
    Judgement judgement;
    if (!m_format.IsKnown())
        return judgement;
    const UINT nAlign = m_format.BlockAlign();
    const ULONGLONG nSeam = nBeforeAt + before.size();
    const ULONGLONG nData = m_format.nDataOffset;
    if (nSeam < nData + nAlign * kMinWindow)
        return judgement;
    // A frame whose bytes lie on both sides is left out: the seam then spans two steps.
    const ULONGLONG nCut = (nSeam - nData) % nAlign;
    const ULONGLONG nLag = nCut ? 2 : 1;
    const ULONGLONG nLast = nSeam - nCut - nAlign;     // in the take
    const ULONGLONG nFirst = (nAlign - nCut) % nAlign; // in after
    const ULONGLONG nLow = std::max(nData, nBeforeAt);
    if (nSeam < nLow + nCut + nAlign)
        return judgement;
    const ULONGLONG nFramesBefore = (nLast - nLow) / nAlign + 1;
    const ULONGLONG nFramesAfter = after.size() > nFirst ? (after.size() - nFirst) / nAlign : 0;
    const ULONGLONG nWindow = std::min({kWindow, nFramesBefore, nFramesAfter});
    if (nWindow < kMinWindow)
        return judgement;

    // The frames on a line of time: the last one before the seam at -1, the first after it
    // at nLag - 1; the one left out, if any, at 0.
    const SampleEncoding& e = *m_format.pEncoding;
    const BYTE* const pLast = before.data() + (nLast - nBeforeAt);
    const BYTE* const pFirst = after.data() + nFirst;
    const auto nWin = static_cast<long>(nWindow);
    const long nFirstAt = static_cast<long>(nLag) - 1;
    const auto isFrame = [&](long t) {
        return (t < 0 && t >= -nWin) || (t >= nFirstAt && t < nFirstAt + nWin);
    };
    const auto frame = [&](long t) {
        return t < 0 ? pLast + (t + 1) * long(nAlign) : pFirst + (t - nFirstAt) * long(nAlign);
    };
    // Each order of step: the change from the frame before (1), and what the curve through
    // the frames before does not foretell (2, 3), which smooth sound follows far more
    // closely, so that a jump stands out in it. The seam's steps are those that take frames
    // from both sides; of those, the smallest counts, so that one click at the seam is no
    // break.
    static const std::vector<std::vector<double>> kOrders = {{1, -1}, {1, -2, 1}, {1, -3, 3, -1}};
    for (const std::vector<double>& weights : kOrders) {
        const long nSpan = long(weights.size() - 1) * long(nLag);
        std::vector<double> largest(m_format.nChannels, 0);
        double seam = -1;
        for (long t = -nWin + nSpan; t < nFirstAt + nWin; ++t) {
            BOOL bFrames = TRUE;
            for (size_t k = 0; k < weights.size(); ++k)
                bFrames = bFrames && isFrame(t - long(k) * long(nLag));
            if (!bFrames)
                continue;
            const BOOL bAcross = t >= 0 && t - nSpan < 0;
            double across = 0;
            for (unsigned ch = 0; ch < m_format.nChannels; ++ch) {
                double step = 0;
                for (size_t k = 0; k < weights.size(); ++k)
                    step += weights[k] * Sample(e, frame(t - long(k) * long(nLag)) + ch * e.nBytes);
                if (bAcross)
                    across += step * step;
                else
                    largest[ch] = std::max(largest[ch], std::fabs(step));
            }
            if (bAcross)
                seam = seam < 0 ? across : std::min(seam, across);
        }
        double reference = 0;
        for (const double step : largest)
            reference += step * step;
        if (seam >= 0)
            judgement.jump = std::max(judgement.jump,
                                      std::sqrt(seam) / std::max(std::sqrt(reference), kLeastStep));
    }
    if (judgement.jump > kBreak) {
        judgement.verdict = breaks;
        return judgement;
    }

    // Sound before that reads as noise after, in the take's format: the cluster may be sound
    // of another format, which the finder then tells clearly. It rates no more channels
    // than it finds.
    if (m_format.nChannels > kMaxFoundChannels)
        return judgement;
    const FormatCandidate ours{m_format.pEncoding, m_format.nChannels,
                               static_cast<unsigned>(nData % nAlign)};
    const size_t nFromBefore = static_cast<size_t>(
        std::max<ULONGLONG>(nData, nSeam - std::min<ULONGLONG>(kRatedBytes, before.size())) -
        nBeforeAt);
    // Sound that goes on smooth, the most common, is told by the cluster after alone.
    if (RateFormat(Rated(after, 0, std::min(after.size(), kRatedBytes), nSeam), ours).score >=
            CFormatFinder::kMinScore ||
        RateFormat(Rated(before, nFromBefore, before.size(), nBeforeAt), ours).score <
            CFormatFinder::kMinScore)
        return judgement;
    const CAudioSample whole = Rated(after, 0, after.size(), nSeam);
    const CFormatFinder::Guess guess = CFormatFinder(whole).Best();
    if (!guess.IsFound() || guess.score < CFormatFinder::kMinScore)
        return judgement;
    const FormatCandidate& found = guess.candidate;
    const BOOL bSame = found.pEncoding == ours.pEncoding && found.nChannels == ours.nChannels &&
                       found.nPhase == ours.nPhase;
    if (!bSame &&
        guess.rating.bitsPerByte + kOtherFormatGain < RateFormat(whole, ours).bitsPerByte) {
        judgement.verdict = otherFormat;
        judgement.other.pEncoding = found.pEncoding;
        judgement.other.nChannels = found.nChannels;
    }
    return judgement;
}
