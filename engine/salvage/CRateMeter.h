// The read rate over the last few seconds, from samples of a growing byte count.
#pragma once

#include "Types.h"

#include <deque>

class CRateMeter {
public:
    /// Forgets every sample: the count starts over (a new pass).
    void Reset() { m_samples.clear(); }
    /// nBytes had been done at dSeconds (any monotonic clock). A count that went back
    /// starts the meter over.
    void Add(double dSeconds, ULONGLONG nBytes);
    /// Bytes per second over the samples kept; below 0 until they span long enough.
    double BytesPerSecond() const;

    /// Samples older than this are dropped: the rate follows a medium that slows down.
    static constexpr double kWindowSeconds = 5;
    /// A rate over less than this would mostly show the buffers' granularity.
    static constexpr double kMinSpanSeconds = 0.5;

private:
    struct Sample {
        double dSeconds;
        ULONGLONG nBytes;
    };
    std::deque<Sample> m_samples;
};
