#include "CPassTakeEnds.h"

#include "NeverWritten.h"

#include <algorithm>

void CPassTakeEnds::StartTake(ULONGLONG nAt) {
    m_run.reset();
    m_sound.reset();
    m_bJudging = TRUE;
    m_nStart = m_nPieceAt = nAt;
    m_nBlank = 0;
    m_piece.clear();
}

void CPassTakeEnds::Feed(const BYTE* p, size_t n, ULONGLONG nAt, BOOL bRead) {
    if (!m_bJudging || n == 0 || nAt != m_nPieceAt + m_piece.size())
        return;
    if (!bRead) {
        m_bJudging = FALSE;
        return;
    }
    while (n > 0) {
        const size_t nMore = std::min(n, kPiece - m_piece.size());
        m_piece.insert(m_piece.end(), p, p + nMore);
        p += nMore;
        n -= nMore;
        if (m_piece.size() < kPiece)
            return;
        // A card read whole ends a take at 64 KiB never written: no need to judge on. Its
        // sound ends before the pieces never written, in the last piece before them where
        // that piece's sectors say so.
        const BOOL bBlank = IsNeverWritten(m_piece);
        if (bBlank && m_nBlank == 0 && m_run) {
            m_sound = m_run;
            m_nSoundEnd = m_nPieceAt;
        }
        m_nBlank = bBlank ? m_nBlank + 1 : 0;
        if (m_nBlank * kPiece >= kLongestBlank) {
            if (m_sound) {
                const CTakeRun::End tail = m_sound->EndInLast();
                m_ends[m_nStart] =
                    tail.strWhy.empty()
                        ? End{m_nSoundEnd, m_piece.front() == 0xFF
                                               ? "what follows was never written (all 0xFF "
                                                 "bytes), not its sound"
                                               : "what follows holds only zeros (never written, "
                                                 "or silence at its very end)"}
                        : End{m_nStart + tail.nLength, tail.strWhy};
            }
            m_bJudging = FALSE;
            return;
        }
        if (!m_run) {
            m_run.emplace(m_piece);
        } else if (std::string why = m_run->WhyNot(m_piece); !why.empty()) {
            // What is not the take's may start inside the piece before, in one of its sectors.
            const CTakeRun::End tail = m_run->EndInLast();
            m_ends[m_nStart] = tail.strWhy.empty() ? End{m_nPieceAt, std::move(why)}
                                                   : End{m_nStart + tail.nLength, tail.strWhy};
            m_bJudging = FALSE;
            return;
        } else {
            m_run->Take(m_piece);
        }
        m_nPieceAt += kPiece;
        m_piece.clear();
    }
}

CPassTakeEnds::End CPassTakeEnds::EndOf(ULONGLONG nStart) const {
    const auto it = m_ends.find(nStart);
    return it == m_ends.end() ? End() : it->second;
}
