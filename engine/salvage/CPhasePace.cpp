/*
 * Feeds a run's reports to a rate meter restarted at each phase or pass, and divides what is left
 * by its rate.
 */
#include "CPhasePace.h"

#include "ReadStatusText.h"

void CPhasePace::Reset() {
    m_meter.Reset();
    m_bStarted = FALSE;
    m_dRate = -1;
    m_dSecondsLeft = -1;
}

BOOL CPhasePace::Take(const ReadStatus& status, double dSeconds) {
    const BOOL bNewPhase = !m_bStarted || status.phase != m_phase || status.nPass != m_nPass;
    m_bStarted = TRUE;
    m_phase = status.phase;
    m_nPass = status.nPass;
    if (bNewPhase) {
        m_meter.Reset();
        m_dRate = -1;
        m_dSecondsLeft = -1;
    }
    // A new phase is sampled at once, as m_dLastSample still holds the old phase's time.
    if (!bNewPhase && dSeconds - m_dLastSample < kSampleSeconds)
        return bNewPhase;
    const PhaseCount count = PhaseCountOf(status);
    m_meter.Add(dSeconds, count.nDone);
    m_dLastSample = dSeconds;
    m_dRate = m_meter.BytesPerSecond();
    // A count past its total leaves the time unknown; 8000 bytes left at 1000 a second give 8.
    m_dSecondsLeft = m_dRate > 0 && count.nTotal >= count.nDone
                         ? static_cast<double>(count.nTotal - count.nDone) / m_dRate
                         : -1;
    return bNewPhase;
}
