#include "CBatchProgressBar.h"

#include <algorithm>

namespace {

constexpr int kBarWidth = 30;
constexpr auto kMinRedrawInterval = std::chrono::milliseconds(100);

// One scale for both figures, so that "1.2 of 3.4 GiB" reads at a glance.
std::string Amounts(ULONGLONG nDone, ULONGLONG nTotal) {
    static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int nUnit = 0;
    double dScale = 1;
    while (nUnit < 4 && static_cast<double>(nTotal) >= dScale * 1024 * 10) {
        dScale *= 1024;
        ++nUnit;
    }
    char text[96];
    if (nUnit == 0)
        std::snprintf(text, sizeof text, "%llu of %llu bytes",
                      static_cast<unsigned long long>(nDone),
                      static_cast<unsigned long long>(nTotal));
    else
        std::snprintf(text, sizeof text, "%.1f of %.1f %s", static_cast<double>(nDone) / dScale,
                      static_cast<double>(nTotal) / dScale, kUnits[nUnit]);
    return text;
}

} // namespace

CBatchProgressBar::CBatchProgressBar(std::FILE* stream, BOOL bEnabled)
    : m_line(stream), m_bEnabled(bEnabled) {}

std::string CBatchProgressBar::Line(std::size_t nFilesDone, std::size_t nFiles,
                                    ULONGLONG nBytesDone, ULONGLONG nBytes) {
    nBytesDone = std::min(nBytesDone, nBytes);
    const int nPercent =
        nBytes > 0 ? static_cast<int>(nBytesDone * 100 / nBytes) : (nFilesDone == nFiles) * 100;
    const int nFilled = nPercent * kBarWidth / 100;
    return "Files " + std::to_string(nFilesDone) + " of " + std::to_string(nFiles) + ", " +
           Amounts(nBytesDone, nBytes) + " [" + std::string(nFilled, '#') +
           std::string(kBarWidth - nFilled, '-') + "] " +
           std::string(nPercent < 10    ? 2
                       : nPercent < 100 ? 1
                                        : 0,
                       ' ') +
           std::to_string(nPercent) + "%";
}

void CBatchProgressBar::Update(std::size_t nFilesDone, std::size_t nFiles, ULONGLONG nBytesDone,
                               ULONGLONG nBytes, BOOL bForce) {
    if (!m_bEnabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!bForce && m_line.IsDrawn() && now - m_lastDraw < kMinRedrawInterval)
        return;
    // An unchanged line is not drawn again, and so does not hold back the next change.
    if (m_line.Draw(Line(nFilesDone, nFiles, nBytesDone, nBytes)))
        m_lastDraw = now;
}

void CBatchProgressBar::Erase() {
    m_line.Erase();
}
