#include "CFormatFinder.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The first look rates every candidate on this much of each block; this many go on.
constexpr UINT kFirstLookBytes = 1024;
constexpr size_t kKeptAfterFirstLook = 24;
// A channel count stands out clearly when every reading it can't be mistaken for costs
// this many bits per byte more.
constexpr double kClearGap = 0.05;

// a explains the bytes better than b. Readings that explain them exactly alike go to the
// wider frame.
BOOL Explains(const CFormatFinder::Guess& a, const CFormatFinder::Guess& b) {
    constexpr double kAlike = 1e-9;
    if (std::fabs(a.rating.bitsPerByte - b.rating.bitsPerByte) <= kAlike * b.rating.bitsPerByte)
        return a.candidate.BlockAlign() > b.candidate.BlockAlign();
    return a.rating.bitsPerByte < b.rating.bitsPerByte;
}

// Text (a log, notes, a list) is no sound, though lines that repeat read as smooth as
// audio; in sound of any of the encodings no more than about half the bytes are printable.
constexpr double kTextShare = 0.9;

} // namespace

BOOL CFormatFinder::IsText(const CAudioSample& sample) {
    static const std::array<BYTE, 256> kPrintable = [] {
        std::array<BYTE, 256> printable{};
        for (int b = 0x20; b <= 0x7E; ++b)
            printable[b] = 1;
        printable['\t'] = printable['\n'] = printable['\r'] = 1;
        return printable;
    }();
    const ULONGLONG nAll = sample.Bytes();
    // Sound shows itself in its first bytes that are not printable: no need to count on.
    const ULONGLONG nMostOther =
        nAll - static_cast<ULONGLONG>(std::ceil(kTextShare * double(nAll)));
    ULONGLONG nOther = 0;
    for (const CAudioSample::Block& block : sample.Blocks()) {
        for (const BYTE b : block.bytes) {
            nOther += 1 - kPrintable[b];
            if (nOther > nMostOther)
                return FALSE;
        }
    }
    return nAll > 0;
}

CFormatFinder::Guess CFormatFinder::BestOf(const SampleEncoding& encoding,
                                           unsigned nChannels) const {
    Guess best;
    if (m_sample.Blocks().empty())
        return best;
    FormatCandidate candidate{&encoding, nChannels, 0};
    for (candidate.nPhase = 0; candidate.nPhase < candidate.BlockAlign(); ++candidate.nPhase) {
        const FormatRating rating = RateFormat(m_sample, candidate);
        if (!best.IsFound() || Explains({candidate, rating}, best))
            best = {candidate, rating, rating.score};
    }
    return best;
}

CFormatFinder::Guess CFormatFinder::Best() const {
    const CAudioSample first = m_sample.Thinned(kFirstLookBytes);
    std::vector<Guess> guesses;
    for (const SampleEncoding& encoding : SampleEncoding::All()) {
        for (unsigned nChannels = 1; nChannels <= kMaxFoundChannels; ++nChannels) {
            FormatCandidate c{&encoding, nChannels, 0};
            for (c.nPhase = 0; c.nPhase < c.BlockAlign(); ++c.nPhase)
                guesses.push_back({c, RateFormat(first, c)});
        }
    }
    const auto nKept = std::min<size_t>(kKeptAfterFirstLook, guesses.size());
    std::partial_sort(guesses.begin(), guesses.begin() + nKept, guesses.end(), Explains);
    Guess best;
    for (size_t i = 0; i < nKept; ++i) {
        const FormatRating rating = RateFormat(m_sample, guesses[i].candidate);
        const Guess guess{guesses[i].candidate, rating, rating.score};
        if (!best.IsFound() || Explains(guess, best))
            best = guess;
    }
    if (!best.IsFound())
        return best;
    // The first look rated every reading on the same bytes: the gap is taken there. Its
    // rivals are the readings of the found encoding with a channel count the found one is
    // no multiple of, and those of another encoding of the same width (A-law read as 8-bit
    // PCM plays as noise). A count that divides the found one is no rival (a stereo take
    // whose channels are the same reads nearly as well as mono), nor is a sample of another
    // width that keeps the sound (32-bit samples whose low 16 bits are 0 read as well as
    // 16-bit stereo with a silent channel).
    const FormatCandidate& found = best.candidate;
    const auto same = [&](const FormatCandidate& c) {
        return c.pEncoding == found.pEncoding && c.nChannels == found.nChannels &&
               c.nPhase == found.nPhase;
    };
    const auto rival = [&](const FormatCandidate& c) {
        if (c.pEncoding == found.pEncoding)
            return found.nChannels % c.nChannels != 0;
        return c.pEncoding->nBytes == found.pEncoding->nBytes;
    };
    const auto firstLook = std::find_if(guesses.begin(), guesses.end(),
                                        [&](const Guess& g) { return same(g.candidate); });
    double gap = kClearGap;
    for (const Guess& g : guesses) {
        if (rival(g.candidate))
            gap = std::min(gap, g.rating.bitsPerByte - firstLook->rating.bitsPerByte);
    }
    best.score = best.rating.score * std::clamp(gap / kClearGap, 0.0, 1.0);
    if (IsText(m_sample))
        best.score = 0;
    return best;
}
