#include "CReadPace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

double CReadPace::MedianRate() const {
    std::vector<double> rates;
    for (const Read& read : m_reads)
        rates.push_back(read.dRate);
    return Median(std::move(rates));
}

double CReadPace::MedianSeconds() const {
    std::vector<double> seconds;
    for (const Read& read : m_reads)
        seconds.push_back(read.dSeconds);
    return Median(std::move(seconds));
}

BOOL CReadPace::Took(ULONGLONG nBytes, double dSeconds) {
    if (!Judges() || nBytes == 0 || dSeconds <= 0)
        return FALSE;
    dSeconds = std::max(dSeconds, 1e-9);
    const double dRate = static_cast<double>(nBytes) / dSeconds;
    BOOL bSlow = FALSE;
    if (m_dMinRate > 0) {
        bSlow = dSeconds > kGivenFloorSeconds && dRate < m_dMinRate;
    } else if (m_reads.size() >= kReadsBeforeJudging && dSeconds > kFloorSeconds) {
        // A read takes the time its bytes take at the usual rate, but no less than a usual
        // read takes: a small read costs the medium's latency, not its bytes.
        const double dUsual = std::max(MedianSeconds(), static_cast<double>(nBytes) / MedianRate());
        bSlow = dSeconds * kAutoShare > dUsual;
    }
    // Slow reads count too: a medium that turns slow everywhere sets its own pace.
    m_reads.push_back({dRate, dSeconds});
    if (m_reads.size() > kReadsKept)
        m_reads.pop_front();
    return bSlow;
}

BOOL CReadPace::ParseRate(const char* pszText, double& dRate) {
    if (std::strcmp(pszText, "off") == 0) {
        dRate = kOff;
        return TRUE;
    }
    // A number starts with a digit: no sign, no blanks, no "inf".
    if (*pszText < '0' || *pszText > '9')
        return FALSE;
    char* pEnd = nullptr;
    errno = 0;
    double dValue = std::strtod(pszText, &pEnd);
    if (errno != 0 || pEnd == pszText)
        return FALSE;
    static const struct {
        char c;
        double dScale;
    } kUnits[] = {{'k', 1e3}, {'K', 1e3}, {'M', 1e6}, {'G', 1e9}};
    for (const auto& unit : kUnits)
        if (*pEnd == unit.c) {
            dValue *= unit.dScale;
            ++pEnd;
            break;
        }
    if (*pEnd != '\0' || !std::isfinite(dValue) || dValue < 1)
        return FALSE;
    dRate = dValue;
    return TRUE;
}
