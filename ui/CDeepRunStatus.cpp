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
    m_pace.Reset();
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
    m_pace.Take(status, m_clock());
    const int nPercent = PhasePercent(status);
    QString text = QStringLiteral("%1: %2%, %3 lost so far")
                       .arg(QString::fromStdString(PhaseText(status, TRUE)))
                       .arg(nPercent)
                       .arg(LostText(status.nBytesLost, m_nBlockAlign, m_dwSampleRate));
    // Slow areas are no loss: they wait for their own pass, after the good audio.
    if (status.nBytesSlow > 0)
        text += QStringLiteral(", %1 slow (read last)")
                    .arg(LostText(status.nBytesSlow, m_nBlockAlign, m_dwSampleRate));
    if (m_pace.SecondsLeft() >= 0)
        text += QStringLiteral(", ") + QString::fromStdString(TimeLeftText(m_pace.SecondsLeft()));
    const PhaseCount count = PhaseCountOf(status);
    const int nPermille =
        count.nTotal == 0
            ? 1000
            : static_cast<int>(std::min(count.nDone, count.nTotal) * 1000 / count.nTotal);
    if (text == m_strText && nPermille == m_nPermille)
        return FALSE;
    m_strText = std::move(text);
    m_nPermille = nPermille;
    return TRUE;
}
