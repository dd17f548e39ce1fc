/*
 * Turns a read's offset, or a count of bytes left, into the bytes a phase has done. StartSweep or
 * StartSettling sets the total and the way of counting, and DoneAt then answers in that mode until
 * the next start.
 */
#include "CPhaseProgress.h"

#include <algorithm>

void CPhaseProgress::StartSweep(Spans spans, BOOL bBack) {
    m_spans = std::move(spans);
    m_before.clear();
    m_nTotal = 0;
    for (const auto& [nStart, nEnd] : m_spans) {
        m_before.push_back(m_nTotal);
        m_nTotal += nEnd - nStart;
    }
    m_bBack = bBack;
    m_bSettling = FALSE;
    m_nDone = 0;
}

void CPhaseProgress::StartSettling(ULONGLONG nLeft) {
    m_spans.clear();
    m_before.clear();
    m_nTotal = nLeft;
    m_bSettling = TRUE;
    m_nDone = 0;
}

ULONGLONG CPhaseProgress::DoneAt(ULONGLONG nOffset, ULONGLONG nLeft) {
    ULONGLONG nDone = 0;
    if (m_bSettling) {
        nDone = m_nTotal - std::min(nLeft, m_nTotal);
    } else {
        // The bytes of the spans before nOffset: those of every span that ends by it, and
        // the part of the one it lies in.
        const auto it =
            std::upper_bound(m_spans.begin(), m_spans.end(), nOffset,
                             [](ULONGLONG nAt, const std::pair<ULONGLONG, ULONGLONG>& span) {
                                 return nAt < span.second;
                             });
        const auto nIndex = static_cast<std::size_t>(it - m_spans.begin());
        // With spans [100, 200) and [300, 400), offset 350 gives 100 + 50 = 150 going forward and
        // 200 - 150 = 50 going back; offset 250, in the gap, gives 100.
        ULONGLONG nBefore = nIndex < m_spans.size() ? m_before[nIndex] : m_nTotal;
        if (it != m_spans.end() && nOffset > it->first)
            nBefore += nOffset - it->first;
        nDone = m_bBack ? m_nTotal - nBefore : nBefore;
    }
    m_nDone = std::max(m_nDone, nDone);
    return m_nDone;
}
