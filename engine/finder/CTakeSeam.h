// Whether a cluster of a card goes on with the take whose last cluster lies before it. In
// the take's format, the first frames after the seam must go on from the last frames before
// it: the step across the seam, in every channel, no larger than a few of the largest steps
// on either side. Two recordings put end to end jump there; one recording does not. Noise
// (wind, rain, hiss), whose steps are as large as its samples, and digital silence go on
// across any seam, so they never end a take. A cluster that reads as sound only in another
// format (an older take of a different recorder setting) does not go on either.
#pragma once

#include "SampleEncoding.h"

#include <string>
#include <vector>

class CTakeSeam {
public:
    /// A take's format as its header gives it, and where its frames start in the take.
    struct Format {
        const SampleEncoding* pEncoding = nullptr;
        unsigned nChannels = 0;
        ULONGLONG nDataOffset = 0;

        BOOL IsKnown() const { return pEncoding != nullptr && nChannels > 0; }
        UINT BlockAlign() const { return pEncoding->nBytes * nChannels; }
        /// "24-bit PCM, 1 channel"
        std::string Text() const;
    };
    /// The format a WAV header at the start of head gives ("fmt " and "data" both within
    /// head); not known where it gives none the encodings' table holds.
    static Format FromHeader(const std::vector<BYTE>& head);

    enum Verdict {
        goesOn,      // nothing tells the two clusters apart
        breaks,      // the sound jumps at the seam
        otherFormat, // the cluster is sound of another format, or frames at other bytes
    };
    struct Judgement {
        Verdict verdict = goesOn;
        double jump = 0; // the step across the seam against the largest beside it
        Format other;    // for otherFormat, what the cluster reads as
    };

    /// A jump above this many times the largest step beside the seam is a break: across
    /// the seams of whole recordings (speech, music, tones, wind, rain, noise, silence) it
    /// came to 1.2 at most.
    static constexpr double kBreak = 2.5;

    explicit CTakeSeam(const Format& format) : m_format(format) {}

    /// The sample at p as a number, on the scale of its encoding, whose full scale is
    /// FullScale(e): a float at a 24-bit converter's resolution, A-law and mu-law as the
    /// places of their codes (silence 0).
    static double SampleValue(const SampleEncoding& e, const BYTE* p);
    static double FullScale(const SampleEncoding& e);

    /// before: a cluster of the take at nBeforeAt bytes into it; after: the cluster that
    /// may follow it in the take.
    Judgement Judge(const std::vector<BYTE>& before, ULONGLONG nBeforeAt,
                    const std::vector<BYTE>& after) const;

private:
    Format m_format;
};
