// How fast a medium usually reads, drawn from the good reads of a deep run's copying
// passes, and which reads are slow beside that pace: a dying card's area that retries
// inside takes seconds a read, and the copying passes skip past it as past a failure, so
// that the good audio behind it is read first. The pace is the medium's own, so a card
// slow everywhere has no slow areas; and a read that comes back sooner than kFloorSeconds
// is never slow, so the page cache's pace does not make every read of the medium slow.
#pragma once

#include "Types.h"

#include <deque>

class CReadPace {
public:
    /// The slowest rate a read may have, in bytes a second, as the user gives it: kAuto
    /// takes a tenth of the medium's own pace; kOff has no read slow.
    static constexpr double kAuto = 0;
    static constexpr double kOff = -1;
    /// Reads as fast as this fraction of the pace and no slower are not slow.
    static constexpr double kAutoShare = 0.1;
    /// With kAuto, a read that takes less than this is never slow.
    static constexpr double kFloorSeconds = 0.25;
    /// With a rate given, only a read that takes longer than this is judged: shorter ones
    /// tell the scheduler's pace more than the medium's.
    static constexpr double kGivenFloorSeconds = 0.02;
    /// The good reads the pace is drawn from: the last ones, and at least this many.
    static constexpr std::size_t kReadsKept = 64;
    static constexpr std::size_t kReadsBeforeJudging = 4;

    explicit CReadPace(double dMinRate = kAuto) : m_dMinRate(dMinRate) {}

    /// A read of nBytes, all of which came, in dSeconds: TRUE when it was slow. It counts
    /// into the pace either way; one of 0 seconds was not timed (it waited for the medium
    /// to come back) and counts for nothing.
    BOOL Took(ULONGLONG nBytes, double dSeconds);
    /// FALSE when no read is ever slow.
    BOOL Judges() const { return m_dMinRate != kOff; }

    /// "--slow" text as a rate: "off", or a number of bytes a second with an optional k, M
    /// or G (thousands, millions, billions), as in "500k"; FALSE for anything else.
    static BOOL ParseRate(const char* pszText, double& dRate);

private:
    /// The median of kept, and the median seconds per read.
    double MedianRate() const;
    double MedianSeconds() const;

    double m_dMinRate;
    struct Read {
        double dRate = 0; // bytes a second
        double dSeconds = 0;
    };
    std::deque<Read> m_reads;
};
