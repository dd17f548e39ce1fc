#include "CRateMeter.h"

void CRateMeter::Add(double dSeconds, ULONGLONG nBytes) {
    if (!m_samples.empty() && nBytes < m_samples.back().nBytes)
        m_samples.clear();
    m_samples.push_back({dSeconds, nBytes});
    // The oldest sample kept is the last one at least a window old, so the span stays whole.
    while (m_samples.size() > 2 && dSeconds - m_samples[1].dSeconds >= kWindowSeconds)
        m_samples.pop_front();
}

double CRateMeter::BytesPerSecond() const {
    if (m_samples.size() < 2)
        return -1;
    const double dSpan = m_samples.back().dSeconds - m_samples.front().dSeconds;
    if (dSpan < kMinSpanSeconds)
        return -1;
    return static_cast<double>(m_samples.back().nBytes - m_samples.front().nBytes) / dSpan;
}
