#include "CPassTakeEnds.h"

#include "NeverWritten.h"

#include <algorithm>

void CPassTakeEnds::StartTake(ULONGLONG nAt) {
    EndBeforeHeader();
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
            m_blankFill = m_piece.front();
        }
        m_nBlank = bBlank ? m_nBlank + 1 : 0;
        if (m_nBlank * kPiece >= kLongestBlank) {
            if (m_sound)
                EndBefore(*m_sound, m_nSoundEnd, BlankWhy(m_blankFill));
            m_bJudging = FALSE;
            return;
        }
        if (!m_run) {
            m_run.emplace(m_piece);
        } else if (std::string why = m_run->WhyNot(m_piece); !why.empty()) {
            EndBefore(*m_run, m_nPieceAt, std::move(why));
            m_bJudging = FALSE;
            return;
        } else {
            m_run->Take(m_piece);
        }
        m_nPieceAt += kPiece;
        m_piece.clear();
    }
}

std::string CPassTakeEnds::BlankWhy(BYTE fill) {
    return fill == 0xFF ? "what follows was never written (all 0xFF bytes), not its sound"
                        : "what follows holds only zeros (never written, or silence at its very "
                          "end)";
}

void CPassTakeEnds::EndBefore(const CTakeRun& run, ULONGLONG nAt, std::string why) {
    // What is not the take's may start inside the piece before, in one of its sectors.
    const CTakeRun::End tail = run.EndInLast();
    m_ends[m_nStart] =
        tail.strWhy.empty() ? End{nAt, std::move(why)} : End{m_nStart + tail.nLength, tail.strWhy};
}

void CPassTakeEnds::EndBeforeHeader() {
    if (!m_bJudging || !m_run)
        return;
    // The bytes since the last whole piece lie before the header: the take's where they go
    // on with it, and its last piece is then judged by its sectors.
    const BOOL bBlank = !m_piece.empty() && IsNeverWritten(m_piece);
    if (m_nBlank > 0) {
        if (m_sound && (m_piece.empty() || bBlank))
            EndBefore(*m_sound, m_nSoundEnd, BlankWhy(m_blankFill));
    } else if (bBlank) {
        EndBefore(*m_run, m_nPieceAt, BlankWhy(m_piece.front()));
    } else if (std::string why = m_piece.empty() ? "" : m_run->WhyNot(m_piece); !why.empty()) {
        EndBefore(*m_run, m_nPieceAt, std::move(why));
    } else {
        CTakeRun run = *m_run;
        if (!m_piece.empty())
            run.Take(m_piece);
        const CTakeRun::End tail = run.EndInLast();
        if (!tail.strWhy.empty())
            m_ends[m_nStart] = {m_nStart + tail.nLength, tail.strWhy};
    }
}

CPassTakeEnds::End CPassTakeEnds::EndOf(ULONGLONG nStart) const {
    const auto it = m_ends.find(nStart);
    return it == m_ends.end() ? End() : it->second;
}
