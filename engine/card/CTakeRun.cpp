#include "CTakeRun.h"

#include "CAudioSample.h"
#include "CTakeSound.h"
#include "ForeignBytes.h"
#include "NeverWritten.h"

#include <algorithm>

namespace {

// The card's sector: the least a recorder writes, so the least a cluster's bytes change
// hands in.
constexpr size_t kSector = 512;
// Bytes that read as text in a row, more than sound of samples wider than a byte makes: a
// printable byte in every byte of 16 samples of 16 bits.
constexpr size_t kLeastText = 32;
// The least of a cluster its format and a picture's middle are told by, as a card read whole
// is judged.
constexpr size_t kLeastRest = 4096;

BOOL IsTextByte(BYTE b) {
    return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r';
}

} // namespace

CTakeRun::CTakeRun(std::vector<BYTE> first)
    : m_format(CTakeSeam::FromHeader(first)), m_last(std::move(first)) {}

CTakeRun::CTakeRun(const CTakeSeam::Format& format, std::vector<BYTE> first)
    : m_format(format), m_last(std::move(first)) {}

std::string CTakeRun::WhyNot(const std::vector<BYTE>& next, BOOL bAfterGap) const {
    return WhyNot(next, ForeignBytes(next), bAfterGap, TRUE, TRUE);
}

std::string CTakeRun::WhyNot(const std::vector<BYTE>& next, const std::string& foreign,
                             BOOL bAfterGap, BOOL bFormat, BOOL bLevels) const {
    if (!foreign.empty())
        return "what follows is " + foreign + ", not its sound";
    const CTakeSeam::Judgement judgement = CTakeSeam(m_format).Judge(m_last, m_nLastAt, next);
    if (judgement.verdict == CTakeSeam::breaks && !bAfterGap)
        return "its sound breaks off there, and what follows does not go on from it (another "
               "recording, or older data)";
    if (judgement.verdict == CTakeSeam::otherFormat && bFormat)
        return "what follows is sound of another format (" + judgement.other.Text() +
               "), not this take's " + m_format.Text();
    return CTakeSound(m_format).WhyNot(m_last, m_nLastAt, next, bAfterGap, bLevels);
}

double CTakeRun::Misfit(const std::vector<BYTE>& next) const {
    return CTakeSound(m_format).SeamMisfit(m_last, m_nLastAt, next);
}

void CTakeRun::Take(std::vector<BYTE> next) {
    TakeAt(std::move(next), m_nLastAt + m_last.size());
}

void CTakeRun::TakeAt(std::vector<BYTE> next, ULONGLONG nAt) {
    m_before = std::move(m_last);
    m_nBeforeAt = m_nLastAt;
    m_nLastAt = nAt;
    m_last = std::move(next);
    ++m_nClusters;
}

BOOL CTakeRun::StartsSilent(const std::vector<BYTE>& next) const {
    const size_t nFrame = m_format.IsKnown() ? 2 * m_format.BlockAlign() : 16;
    return next.size() >= nFrame &&
           std::all_of(next.begin(), next.begin() + long(nFrame), [](BYTE b) { return b == 0; });
}

CTakeRun CTakeRun::Before(size_t nAt) const {
    // As much as a cluster's format is rated on, from the cluster before where it lies next.
    const size_t nWant = CAudioSample::kBlockBytes;
    CTakeRun before(*this);
    before.m_last.assign(m_last.begin() + long(nAt - std::min(nAt, nWant)),
                         m_last.begin() + long(nAt));
    before.m_nLastAt = m_nLastAt + nAt - before.m_last.size();
    if (before.m_last.size() < nWant && m_nClusters > 1 &&
        m_nBeforeAt + m_before.size() == m_nLastAt) {
        const size_t nMore = std::min(m_before.size(), nWant - before.m_last.size());
        before.m_last.insert(before.m_last.begin(), m_before.end() - long(nMore), m_before.end());
        before.m_nLastAt -= nMore;
    }
    return before;
}

CTakeRun::End CTakeRun::EndInLast() const {
    End end;
    end.nLength = m_nLastAt + m_last.size();
    // The sectors are judged as a take of their own that goes on from the cluster before;
    // a take of one cluster from the sectors of its header.
    CTakeRun run(*this);
    size_t nFrom = 0;
    BOOL bGap = FALSE; // no seam to judge: the sector before was never written, or not read
    if (m_nClusters > 1) {
        run.m_last = m_before;
        run.m_nLastAt = m_nBeforeAt;
        bGap = m_nBeforeAt + m_before.size() != m_nLastAt || IsNeverWritten(m_before);
    } else {
        const ULONGLONG nHead = m_format.IsKnown() ? m_format.nDataOffset : 0;
        nFrom = static_cast<size_t>(std::min<ULONGLONG>(
            m_last.size(), std::max<ULONGLONG>(1, (nHead + kSector - 1) / kSector) * kSector));
        run.m_last.assign(m_last.begin(), m_last.begin() + long(nFrom));
        run.m_nLastAt = 0;
    }
    size_t nOwn = nFrom; // to the end of the last sector that was written and is the take's
    size_t nAt = nFrom;
    BOOL bText = FALSE; // the first sector that is not the take's is text
    for (; nAt < m_last.size(); nAt += kSector) {
        const size_t nEnd = std::min(m_last.size(), nAt + kSector);
        std::vector<BYTE> sector(m_last.begin() + long(nAt), m_last.begin() + long(nEnd));
        if (IsNeverWritten(sector)) {
            run.Take(std::move(sector));
            bGap = TRUE;
            continue;
        }
        // A sector is too small to tell a format by: that, and the middle of a picture,
        // are told by the rest of the cluster from it on, where that is large enough; its
        // text is the sector's own, as the rest may be the take's end and a log after it.
        // Inside the cluster no file starts: what an older file left there is its middle.
        const std::string foreign = ForeignBytes(sector, nAt == 0);
        bText = foreign == "text";
        end.strWhy = run.WhyNot(sector, foreign, bGap, FALSE, FALSE);
        if (end.strWhy.empty() && m_last.size() - nAt >= kLeastRest) {
            const std::vector<BYTE> rest(m_last.begin() + long(nAt), m_last.end());
            const std::string restForeign = ForeignBytes(rest, nAt == 0);
            end.strWhy = Before(nAt).WhyNot(rest, restForeign == "text" ? "" : restForeign, bGap,
                                            TRUE, FALSE);
        }
        if (!end.strWhy.empty())
            break;
        run.Take(std::move(sector));
        bGap = FALSE;
        nOwn = nEnd;
    }
    const size_t nWritten = nOwn; // before the bytes of an older file inside its last sector
    // What an older file left may start inside the last sector of the take's, where the
    // recorder wrote its last bytes and left the rest of the sector as it was: text, 0xFF
    // bytes before the sectors never written. Text that runs on into the next sector ends
    // the take where it starts; text at the end of the cluster, or before sectors never
    // written, where it is too long to be sound of samples wider than a byte.
    const size_t nLow = std::max(nFrom, nOwn >= kSector ? nOwn - kSector : 0);
    const auto trim = [&](auto isLeft) {
        const size_t nWas = nOwn;
        while (nOwn > nLow && isLeft(m_last[nOwn - 1]))
            --nOwn;
        return nWas - nOwn;
    };
    const BOOL bWide = m_format.IsKnown() && m_format.pEncoding->nBytes > 1;
    const BOOL bCutSector = !end.strWhy.empty();
    BOOL bTextCut = FALSE;
    if (bText && nAt == nOwn) {
        bTextCut = trim(IsTextByte) > 0;
    } else {
        const size_t nText = trim(IsTextByte);
        bTextCut = bWide && nText >= kLeastText;
        if (!bTextCut)
            nOwn += nText;
    }
    const BYTE fill = nWritten < m_last.size() ? m_last[nWritten] : 0x00;
    // Zeros there are silence, and kept, but where the take's silence is another byte
    // (unsigned bytes, A-law, mu-law): a zero is a loud sample there.
    const BOOL bZeroIsLoud = m_format.IsKnown() && m_format.pEncoding->Silence() != 0x00;
    if (!bTextCut && nWritten < m_last.size() && (fill == 0xFF || bZeroIsLoud))
        trim([fill](BYTE b) { return b == fill; });
    if (nOwn == m_last.size())
        return end;
    if (bTextCut && !bCutSector)
        end.strWhy = "what follows is text, not its sound";
    else if (!bCutSector)
        end.strWhy = fill == 0xFF
                         ? "the rest of its last cluster was never written (all 0xFF bytes)"
                         : "the rest of its last cluster holds only zeros (never written, or "
                           "silence at its very end)";
    end.nLength = m_nLastAt + nOwn;
    // A frame the cut leaves a part of is left out whole.
    if (m_format.IsKnown() && end.nLength > m_format.nDataOffset)
        end.nLength -= (end.nLength - m_format.nDataOffset) % m_format.BlockAlign();
    return end;
}
