// Finds the format of a take from its audio alone: every row of the encodings' table, with
// 1 to 8 channels and every byte phase, is rated on the same blocks of the take, and the
// one that explains them best wins. Its score says how sure the guess is; noise, which has
// no format to find, scores near 0.
#pragma once

#include "CAudioSample.h"
#include "RateFormat.h"

#include <vector>

class CFormatFinder {
public:
    struct Guess {
        FormatCandidate candidate;
        FormatRating rating;
        /// How sure the guess is: the rating's score, lowered as far as a reading with a
        /// channel count that this one is no multiple of, or of another encoding of the
        /// same width, explains the bytes nearly as well (sound whose channels can't be told
        /// apart, such as noise under a hum; A-law or 8-bit PCM).
        double score = 0;
        BOOL IsFound() const { return candidate.pEncoding != nullptr; }
    };

    /// Below this score a guess is not to be gone by.
    static constexpr double kMinScore = 0.5;

    explicit CFormatFinder(const CAudioSample& sample) : m_sample(sample) {}

    /// The best candidate over the whole table; none found when the sample is empty. Every
    /// candidate is rated on a part of each block first, and the best few on the whole.
    Guess Best() const;
    /// Text (a log, notes, a list), which is no sound however smooth its repeated lines read:
    /// in sound of any of the encodings no more than about half the bytes are printable.
    static BOOL IsText(const CAudioSample& sample);
    /// The best of the given encoding and channel count, over every phase.
    Guess BestOf(const SampleEncoding& encoding, unsigned nChannels) const;

private:
    const CAudioSample& m_sample;
};
