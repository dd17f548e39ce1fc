#include "CBatchProgressBar.h"

#include "ReadStatusText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kBarWidth = 30;
constexpr auto kMinRedrawInterval = std::chrono::milliseconds(100);
constexpr int kWaitForReaderMs = 2000;

// One scale for both figures, so that "1.2 of 3.4 GiB" reads at a glance.
std::string Amounts(ULONGLONG nDone, ULONGLONG nTotal) {
    static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int nUnit = 0;
    double dScale = 1;
    // The unit grows only once the total reaches ten of the next one: 5000 bytes stay bytes, 12288
    // become "12.0 KiB". The limit of 4 keeps nUnit inside kUnits.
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

// A line to the reader of the figures. A pipe write this short is whole or not at all; a
// longer one (a file's JSON) may go in parts. Without bWait a line the reader has no room
// for is dropped; with it the reader is given a while to make room.
BOOL WriteWhole(int fd, const std::string& line, BOOL bWait) {
    std::size_t nSent = 0;
    while (nSent < line.size()) {
        const ssize_t n = ::write(fd, line.data() + nSent, line.size() - nSent);
        if (n > 0) {
            nSent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd writable = {fd, POLLOUT, 0};
        if (!bWait || n == 0 || errno != EAGAIN || ::poll(&writable, 1, kWaitForReaderMs) <= 0)
            return FALSE; // a line cut short spoils the next one only, which the reader drops
    }
    return TRUE;
}

} // namespace

CBatchProgressBar::CBatchProgressBar(std::FILE* stream, BOOL bEnabled, int nFd)
    : m_line(stream), m_bEnabled(bEnabled), m_nFd(nFd) {
    // A reader that is busy elsewhere must not hold the batch up: its lines are dropped.
    if (m_nFd >= 0)
        ::fcntl(m_nFd, F_SETFL, ::fcntl(m_nFd, F_GETFL) | O_NONBLOCK);
}

std::string CBatchProgressBar::Line(std::size_t nFilesDone, std::size_t nFiles,
                                    ULONGLONG nBytesDone, ULONGLONG nBytes) {
    // A source may yield more bytes than its recorded size. Without the limit the percentage could
    // pass 100 and kBarWidth - nFilled turn negative, which std::string would take as a huge
    // count.
    nBytesDone = std::min(nBytesDone, nBytes);
    // With no bytes to count, as when no size is known, the bar stays at 0 until the last file is
    // done and then jumps to 100.
    const int nPercent =
        nBytes > 0 ? static_cast<int>(nBytesDone * 100 / nBytes) : (nFilesDone == nFiles) * 100;
    // Rounded down: 35% fills 35 * 30 / 100 = 10 of the 30 places.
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
    const auto now = std::chrono::steady_clock::now();
    // Sent before the m_bEnabled test, so a batch without a terminal bar still reports to its
    // descriptor.
    if (m_nFd >= 0)
        Send(nFilesDone, nFiles, nBytesDone, nBytes, now, bForce);
    if (!m_bEnabled)
        return;
    // After Erase the line is not drawn, so the next Update restores it without waiting for the
    // interval.
    if (!bForce && m_line.IsDrawn() && now - m_lastDraw < kMinRedrawInterval)
        return;
    // An unchanged line is not drawn again, and so does not hold back the next change.
    if (m_line.Draw(Line(nFilesDone, nFiles, nBytesDone, nBytes)))
        m_lastDraw = now;
}

void CBatchProgressBar::Send(std::size_t nFilesDone, std::size_t nFiles, ULONGLONG nBytesDone,
                             ULONGLONG nBytes, std::chrono::steady_clock::time_point now,
                             BOOL bForce) {
    const std::string line =
        "progress " + std::to_string(nFilesDone) + " " + std::to_string(nFiles) + " " +
        std::to_string(std::min(nBytesDone, nBytes)) + " " + std::to_string(nBytes) + "\n";
    if (line == m_strSent || (!bForce && now - m_lastSent < kMinRedrawInterval))
        return;
    if (WriteWhole(m_nFd, line, FALSE)) {
        m_strSent = line;
        m_lastSent = now;
    }
}

void CBatchProgressBar::SendFile(std::size_t nIndex, const std::string& strJson) {
    if (m_nFd >= 0)
        WriteWhole(m_nFd, "file " + std::to_string(nIndex) + " " + strJson + "\n", TRUE);
}

void CBatchProgressBar::SendRun(std::size_t nIndex, const ReadStatus& status, BOOL bForce) {
    if (m_nFd < 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    const std::string line =
        "run " + std::to_string(nIndex) + " " + ReadStatusFigures(status) + "\n";
    RunSent& sent = m_runsSent[nIndex];
    if (line == sent.strLine || (!bForce && now - sent.when < kMinRedrawInterval))
        return;
    if (WriteWhole(m_nFd, line, FALSE))
        sent = {line, now};
}

void CBatchProgressBar::Erase() {
    m_line.Erase();
}
