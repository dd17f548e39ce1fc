#include "CDeepRunStatus.h"

#include "CRunMessages.h"
#include "ReadStatusText.h"

#include <algorithm>
#include <chrono>

namespace {

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CDeepRunStatus::CDeepRunStatus(Clock clock) : m_clock(clock ? std::move(clock) : SteadySeconds) {}

void CDeepRunStatus::Start(WORD nBlockAlign, DWORD dwSampleRate) {
    m_nBlockAlign = nBlockAlign;
    m_dwSampleRate = dwSampleRate;
    m_bShown = FALSE;
    m_meter.Reset();
    m_dSecondsLeft = -1;
    m_strText.clear();
    m_nPermille = 0;
}

QString CDeepRunStatus::LostText(ULONGLONG nBytesLost, WORD nBlockAlign, DWORD dwSampleRate) {
    if (nBytesLost == 0)
        return QStringLiteral("nothing");
    // Every frame a lost byte touches is silence; a count within a frame or two is enough here.
    const ULONGLONG nFrames = nBlockAlign ? (nBytesLost + nBlockAlign - 1) / nBlockAlign : 0;
    if (dwSampleRate == 0 || nBlockAlign == 0)
        return QString::fromUtf8(CRunMessages::Duration(nFrames, 0).str());
    const double dSeconds = static_cast<double>(nFrames) / dwSampleRate;
    // A bad sector is a few milliseconds: "0.0 s" would say nothing was lost.
    return dSeconds < 1 ? QString::asprintf("%.3f s", dSeconds)
                        : QString::fromUtf8(CRunMessages::Duration(nFrames, dwSampleRate).str());
}

BOOL CDeepRunStatus::Take(const ReadStatus& status) {
    const BOOL bNewPhase = !m_bShown || status.phase != m_phase || status.nPass != m_nPass;
    m_bShown = TRUE;
    m_phase = status.phase;
    m_nPass = status.nPass;
    const ULONGLONG nDone = status.nPhaseTotal > 0 ? status.nPhaseDone : status.nBytesDone;
    const ULONGLONG nTotal = status.nPhaseTotal > 0 ? status.nPhaseTotal : status.nBytesTotal;
    // Each phase has a pace of its own: a pass over good audio runs at the medium's rate, one
    // that presses bad pieces at the pace of their failures.
    const double dNow = m_clock();
    if (bNewPhase) {
        m_meter.Reset();
        m_dSecondsLeft = -1;
    }
    if (bNewPhase || dNow - m_dLastSample >= kSampleSeconds) {
        m_meter.Add(dNow, nDone);
        m_dLastSample = dNow;
        const double dRate = m_meter.BytesPerSecond();
        m_dSecondsLeft =
            dRate > 0 && nTotal >= nDone ? static_cast<double>(nTotal - nDone) / dRate : -1;
    }

    const int nPercent = PhasePercent(status);
    QString text = QStringLiteral("%1: %2%, %3 lost so far")
                       .arg(QString::fromStdString(PhaseText(status, TRUE)))
                       .arg(nPercent)
                       .arg(LostText(status.nBytesLost, m_nBlockAlign, m_dwSampleRate));
    if (m_dSecondsLeft >= 0)
        text += QStringLiteral(", ") + QString::fromStdString(TimeLeftText(m_dSecondsLeft));
    const int nPermille =
        nTotal == 0 ? 1000 : static_cast<int>(std::min(nDone, nTotal) * 1000 / nTotal);
    if (text == m_strText && nPermille == m_nPermille)
        return FALSE;
    m_strText = std::move(text);
    m_nPermille = nPermille;
    return TRUE;
}
