#include "CTakeRun.h"

#include "ForeignBytes.h"

#include <algorithm>

CTakeRun::CTakeRun(std::vector<BYTE> first)
    : m_format(CTakeSeam::FromHeader(first)), m_last(std::move(first)) {}

std::string CTakeRun::WhyNot(const std::vector<BYTE>& next, BOOL bAfterGap) const {
    const std::string foreign = ForeignBytes(next);
    if (!foreign.empty())
        return "what follows is " + foreign + ", not its sound";
    const CTakeSeam::Judgement judgement = CTakeSeam(m_format).Judge(m_last, m_nLastAt, next);
    if (judgement.verdict == CTakeSeam::breaks && !bAfterGap)
        return "its sound breaks off there, and what follows does not go on from it (another "
               "recording, or older data)";
    if (judgement.verdict == CTakeSeam::otherFormat)
        return "what follows is sound of another format (" + judgement.other.Text() +
               "), not this take's " + m_format.Text();
    return "";
}

void CTakeRun::Take(std::vector<BYTE> next) {
    m_nLastAt += m_last.size();
    m_last = std::move(next);
    ++m_nClusters;
}

BOOL CTakeRun::StartsSilent(const std::vector<BYTE>& next) const {
    const size_t nFrame = m_format.IsKnown() ? 2 * m_format.BlockAlign() : 16;
    return next.size() >= nFrame &&
           std::all_of(next.begin(), next.begin() + long(nFrame), [](BYTE b) { return b == 0; });
}
