// How a take sounds where it meets the piece of a card that may go on with it: in each
// channel the level, the level of what two frames before do not foretell (its noise), and
// the peak. The piece is judged against the take itself, not against "any sound": random
// bytes (a compressed or deleted file) read as noise to full scale, which no recording of
// speech, music or field sound holds; another recording's noise has a level of its own; and
// a take whose last frames are digital silence goes on only from silence. The seam
// (CTakeSeam) tells a jump between two recordings; noise has none to tell, so this does.
#pragma once

#include "CTakeSeam.h"

#include <string>
#include <vector>

class CTakeSound {
public:
    /// What some frames of a take sound like, one entry a channel.
    struct Stats {
        std::vector<double> level; // dB of full scale, about the mean
        std::vector<double> noise; // dB of full scale: what two frames before do not foretell
        std::vector<double> peak;  // of full scale
        BOOL bKnown = FALSE;       // there were frames enough to tell

        /// Every channel that is not silent is noise (no frame foretells the next), and one is.
        BOOL IsNoise() const;
        /// Noise to full scale in every channel, as bytes that are no sound read.
        BOOL IsRandom() const;
    };

    /// The frames of nLength bytes at bytes, which lie nAt bytes into a take of format.
    static Stats Measure(const CTakeSeam::Format& format, const BYTE* bytes, size_t nLength,
                         ULONGLONG nAt);

    explicit CTakeSound(const CTakeSeam::Format& format) : m_format(format) {}

    /// Why after, the piece that follows before (nBeforeAt bytes into the take), is not the
    /// take's sound going on ("what follows is random bytes..."); "" where it may be.
    /// bAfterGap: pieces not read lie between, so the seam itself is not judged; bLevels
    /// FALSE: after is too small to measure (a sector), only whether silence goes on is
    /// judged, and silence that ends just at the seam may end in a start from it; TRUE: after
    /// is a whole cluster, into whose first frame the take's silence must go on.
    std::string WhyNot(const std::vector<BYTE>& before, ULONGLONG nBeforeAt,
                       const std::vector<BYTE>& after, BOOL bAfterGap, BOOL bLevels = TRUE) const;

    /// How much worse the frames of after just past the seam are foretold from the take's
    /// frames before it than the take's own frames there are (1: as well; another track's
    /// cluster, tens): the take a cluster goes on with foretells it best.
    double SeamMisfit(const std::vector<BYTE>& before, ULONGLONG nBeforeAt,
                      const std::vector<BYTE>& after) const;

private:
    CTakeSeam::Format m_format;
};
