/*
 * Appends the card bytes it is given to one spool file, back to back, and maps their card offsets
 * to their places there. The mapped runs never overlap on the card, which storing and lookup both
 * rely on. The text of the first problem also turns later calls to Keep away, while lookups go on
 * with what was mapped before.
 */
#include "CScanSpool.h"

#include "FormatGroupedNumber.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <sys/statvfs.h>
#include <unistd.h>

CScanSpool::CScanSpool(int fd) : m_fd(fd) {
    struct statvfs folder = {};
    if (m_fd >= 0 && ::fstatvfs(m_fd, &folder) == 0)
        m_nLimit = static_cast<ULONGLONG>(folder.f_bavail) * folder.f_frsize / 2;
}

void CScanSpool::Keep(ULONGLONG nOffset, const BYTE* bytes, std::size_t nLength) {
    if (m_fd < 0 || !m_strProblem.empty() || nLength == 0)
        return;
    const ULONGLONG nEnd = nOffset + nLength;
    // As kept runs never overlap, testing the two neighbours is enough. With bytes 4,096 to 8,191
    // kept, a run from 8,192 passes, while one from 8,000 is dropped whole.
    const auto after = m_kept.upper_bound(nOffset);
    if (after != m_kept.end() && after->first < nEnd)
        return;
    const auto before = after == m_kept.begin() ? m_kept.end() : std::prev(after);
    if (before != m_kept.end() && before->first + before->second.nLength > nOffset)
        return;
    const auto stop = [this, nOffset](const std::string& why) {
        m_strProblem = "From byte " + FormatGroupedNumber(nOffset).str() +
                       " of the card on, what was read of the takes can't be kept for their "
                       "rescues (" +
                       why + "): they read it from the card again.";
    };
    if (m_nSize + nLength > m_nLimit) {
        stop("it would take more than half the room its folder had");
        return;
    }
    for (std::size_t nDone = 0; nDone < nLength;) {
        const ssize_t n =
            ::pwrite(m_fd, bytes + nDone, nLength - nDone, static_cast<off_t>(m_nSize + nDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes is a full medium that says nothing more.
            stop(std::strerror(n < 0 ? errno : ENOSPC));
            return;
        }
        nDone += static_cast<std::size_t>(n);
    }
    // A run grows only where the new bytes follow it on the card and in the spool. Keeping 4,096
    // bytes at 0, then at 8,192, then at 4,096 gives three entries, as the last lies at 8,192 in
    // the spool.
    if (before != m_kept.end() && before->first + before->second.nLength == nOffset &&
        before->second.nSpoolOffset + before->second.nLength == m_nSize)
        before->second.nLength += nLength;
    else
        m_kept[nOffset] = {nOffset, nLength, m_nSize};
    // Moved on only once the whole run is written: what a failed write left lies past m_nSize,
    // where no entry points.
    m_nSize += nLength;
}

std::vector<KeptBytes> CScanSpool::KeptOf(const std::vector<CardExtent>& extents) const {
    std::vector<KeptBytes> kept;
    for (const CardExtent& extent : extents) {
        const ULONGLONG nEnd = extent.nOffset + extent.nLength;
        // The run before may reach into the extent, so the search starts one back; the test below
        // skips it where it ends too early.
        auto it = m_kept.upper_bound(extent.nOffset);
        if (it != m_kept.begin())
            --it;
        for (; it != m_kept.end() && it->first < nEnd; ++it) {
            const KeptBytes& run = it->second;
            const ULONGLONG nFrom = std::max(extent.nOffset, run.nOffset);
            const ULONGLONG nTo = std::min(nEnd, run.nOffset + run.nLength);
            if (nFrom >= nTo)
                continue;
            const ULONGLONG nSpoolAt = run.nSpoolOffset + (nFrom - run.nOffset);
            if (!kept.empty() && kept.back().nOffset + kept.back().nLength == nFrom &&
                kept.back().nSpoolOffset + kept.back().nLength == nSpoolAt)
                kept.back().nLength += nTo - nFrom;
            else
                kept.push_back({nFrom, nTo - nFrom, nSpoolAt});
        }
    }
    return kept;
}
