// How long the phase a run is in will still take, from how fast that phase's own count
// moves: each phase (and pass) is timed on its own, since a pass over good audio runs at
// the medium's rate and one that presses bad pieces at the pace of their failures. The
// terminal's line, the dialog's and the card window's rows all time a run by it.
#pragma once

#include "CRateMeter.h"
#include "ReadStatus.h"

class CPhasePace {
public:
    /// Forgets the run: the next report starts a phase.
    void Reset();
    /// Takes the run's report at dSeconds (any monotonic clock); TRUE when it began a new
    /// phase or pass.
    BOOL Take(const ReadStatus& status, double dSeconds);
    /// Seconds the phase will still take; below 0 while not known.
    double SecondsLeft() const { return m_dSecondsLeft; }
    /// How fast the phase's count moves, in bytes a second; below 0 while not known.
    double BytesPerSecond() const { return m_dRate; }

    /// The count is sampled this often at most: enough to follow a medium that slows.
    static constexpr double kSampleSeconds = 0.1;

private:
    CRateMeter m_meter;
    BOOL m_bStarted = FALSE;
    ReadStatus::Phase m_phase = ReadStatus::reading;
    unsigned m_nPass = 0;
    double m_dLastSample = 0;
    double m_dRate = -1;
    double m_dSecondsLeft = -1;
};
