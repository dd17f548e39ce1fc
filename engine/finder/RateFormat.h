// The one scoring function: how well a candidate format (encoding, channels, and the byte
// at which its frames start) explains the same blocks of a take. Sound changes little from
// one frame to the next in each channel; bytes read in a wrong format do not.
#pragma once

#include "CAudioSample.h"
#include "SampleEncoding.h"

struct FormatCandidate {
    const SampleEncoding* pEncoding = nullptr;
    unsigned nChannels = 0;
    unsigned nPhase = 0; // the offset of a frame's first byte, modulo the frame's size

    UINT BlockAlign() const { return pEncoding->nBytes * nChannels; }
};

struct FormatRating {
    /// What coding each byte costs when every sample is told by its step from the one
    /// before in its channel: the lower, the better the candidate explains the bytes.
    double bitsPerByte = 0;
    /// How alike neighbouring frames are, from 0 (noise) to 1: the candidate's score.
    double score = 0;
};

/// Rates candidate on the blocks of sample. Each channel's steps are also taken apart by
/// the frame's place in a group of 2 to 8 frames and the worst group counts, so that a
/// reading with too few channels, whose steps alternate between two channels, can't win
/// over the right one.
FormatRating RateFormat(const CAudioSample& sample, const FormatCandidate& candidate);
