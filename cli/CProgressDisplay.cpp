#include "CProgressDisplay.h"

#include <chrono>

namespace {

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CProgressDisplay::CProgressDisplay(std::FILE* stream, BOOL bEnabled, BOOL bUtf8, Clock clock)
    : m_bEnabled(bEnabled), m_bUtf8(bUtf8), m_clock(clock ? std::move(clock) : SteadySeconds),
      m_line(stream) {}

void CProgressDisplay::ShowRead(const ReadStatus& status) {
    if (!m_bEnabled)
        return;
    if (status.phase == ReadStatus::finished) {
        Remove();
        return;
    }
    const ReadStatus& shown = m_fields.status;
    const BOOL bNewPhase = !m_bShown || status.phase != shown.phase || status.nPass != shown.nPass;
    m_fields.status = status;
    // Once anything is lost, skipped or retried, the run is a deep one to its end.
    if ((IsReadPhase(status.phase) && status.phase != ReadStatus::reading) ||
        status.nBytesLost > 0 || status.nBytesUntried > 0 || status.nBytesSlow > 0)
        m_fields.bDeep = TRUE;

    const double dNow = m_clock();
    if (!bNewPhase && dNow - m_dLastDraw < 1 / kRedrawsPerSecond)
        return;
    // Each phase is timed on its own: the later ones press a few pieces for as long as they
    // take, so the time left is theirs, and a rate shows only for the first pass, which
    // moves through the audio at the medium's.
    m_pace.Take(status, dNow);
    m_fields.dBytesPerSecond = status.phase == ReadStatus::reading ? m_pace.BytesPerSecond() : -1;
    m_fields.dSecondsLeft = m_pace.SecondsLeft();
    m_dLastDraw = dNow;
    m_bShown = TRUE;
    Draw();
}

void CProgressDisplay::ShowWriting(int nPercent) {
    // A writer that runs along with the read is covered by the read's line.
    const ReadStatus::Phase shown = m_fields.status.phase;
    if (m_bShown && IsReadPhase(shown))
        return;
    ReadStatus status;
    status.phase = ReadStatus::writing;
    status.nBytesDone = nPercent > 0 ? static_cast<ULONGLONG>(nPercent) : 0;
    status.nBytesTotal = 100;
    ShowRead(status);
}

void CProgressDisplay::Erase() {
    m_line.Erase();
}

void CProgressDisplay::Restore() {
    if (m_bShown)
        Draw();
}

void CProgressDisplay::Remove() {
    m_line.Erase();
    m_bShown = FALSE;
}

void CProgressDisplay::Draw() {
    m_line.Draw(FormatStatusLine(m_fields, m_line.Columns(), m_bUtf8));
}
