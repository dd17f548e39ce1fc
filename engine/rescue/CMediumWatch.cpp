#include "CMediumWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// The probe reads this much at most, on a sector boundary as a direct read needs.
constexpr UINT kProbeBytes = 4096;
// A medium that comes back this often in a row and still fails a read, with nothing read
// in between, is there: its failures are its own (a bad area that makes the next read
// fail too), not its going.
constexpr unsigned kMostFruitless = 3;
// Failed reads in a row in the copying passes, with nothing read between them, after which
// the bytes that read well last are read again to tell a medium gone from a bad area.
constexpr unsigned kFailuresToProbe = 8;
// How long the wait sleeps at a time, so that a stop acts at once.
constexpr std::chrono::milliseconds kNap(50);

} // namespace

CMediumWatch::CMediumWatch(Listener& listener, CMediumIdentity identity, Limits limits)
    : m_listener(listener), m_identity(std::move(identity)), m_strSourcePath(m_identity.Path()),
      m_strSysEntry(CMediumIdentity::SysEntryOf(m_strSourcePath)), m_limits(limits),
      m_reads(limits.readTimeout) {}

void CMediumWatch::Watch(CFile& file, UINT nOpenFlags) {
    if (file.IsOpen())
        m_watched.push_back({&file, nOpenFlags});
}

BOOL CMediumWatch::IsGoneError(long nOsError) {
    return nOsError == ENODEV || nOsError == ENXIO || nOsError == ENOMEDIUM || nOsError == ENOTCONN;
}

UINT CMediumWatch::Read(CFile& file, ULONGLONG nOffset, void* pBuf, UINT nCount, int& nCause,
                        long& nOsError, ReadStatus::Phase phase) {
    auto* pBytes = static_cast<BYTE*>(pBuf);
    UINT nGot = 0;
    for (;;) {
        const CTimedRead::Outcome o =
            m_reads.Read(file, nOffset + nGot, pBytes + nGot, nCount - nGot);
        if (o.nGot > 0) {
            m_nGoodAt = nOffset + nGot;
            m_nGoodBytes = std::min(o.nGot, kProbeBytes);
            m_nFruitless = 0;
            m_nFailuresInARow = 0;
            m_suspects.clear();
        }
        nGot += o.nGot;
        nCause = o.nCause;
        nOsError = o.nOsError;
        // Back again and again, and its reads still out: the medium is there but slower
        // than the limit. What it did not give in time is not read yet, not lost.
        if (o.bTimedOut && m_nFruitless >= kMostFruitless) {
            if (!m_suspects.empty())
                m_listener.NotLost(m_suspects);
            m_suspects.clear();
            m_listener.ReadsTooSlow(m_limits.readTimeout);
            m_goneRead = Span{nOffset + nGot, nOffset + nCount, phase};
            return nGot;
        }
        if (o.nCause == 0 || !WentAway(o, phase)) {
            // A copying pass's failure may yet prove the going's, once a run of them does.
            if (o.nCause != 0 && phase == ReadStatus::reading)
                m_suspects.push_back({nOffset + nGot, nOffset + nCount, phase});
            return nGot;
        }
        // The failures before this one in the run were the going's too: no losses.
        if (!m_suspects.empty())
            m_listener.NotLost(m_suspects);
        m_suspects.clear();
        if (!WaitForIt(nOffset, pBytes, nGot)) {
            m_goneRead = Span{nOffset + nGot, nOffset + nCount, phase};
            return nGot;
        }
        ++m_nFruitless;
    }
}

BOOL CMediumWatch::WentAway(const CTimedRead::Outcome& o, ReadStatus::Phase phase) {
    if (m_nFruitless >= kMostFruitless)
        return FALSE;
    // A read that hangs would hang the probe too.
    if (o.bTimedOut)
        return TRUE;
    if (!m_strSysEntry.empty() && ::access(m_strSysEntry.c_str(), F_OK) != 0)
        return TRUE;
    // A bad area fails where it lies, a read or a few in a row in the copying passes, which
    // skip ahead after each; a medium gone fails every read. Only a failure as a device
    // gone gives, or a run of failures there, is worth a read more; the later phases press
    // a bad area piece by piece.
    const BOOL bGoneError = IsGoneError(o.nOsError);
    if (!bGoneError && (phase != ReadStatus::reading || ++m_nFailuresInARow < kFailuresToProbe))
        return FALSE;
    m_nFailuresInARow = 0;
    if (ProbeReads())
        return FALSE;
    return TRUE;
}

BOOL CMediumWatch::ProbeReads() {
    // The bytes that read well last, through the handle that reads past nothing aligned
    // (before anything read in this run, the header); a medium gone fails them too.
    const ULONGLONG nAt = m_nGoodBytes > 0 ? m_nGoodAt : 0;
    const auto nBytes = static_cast<UINT>(
        m_nGoodBytes > 0 ? m_nGoodBytes
                         : std::min<ULONGLONG>(m_identity.HeaderBytes(), kProbeBytes));
    if (m_watched.empty() || nBytes == 0)
        return TRUE; // nothing to tell by
    CFile& file = *m_watched.front().pFile;
    void* pProbe = std::aligned_alloc(kProbeBytes, kProbeBytes);
    const CTimedRead::Outcome probe = m_reads.Read(file, nAt, pProbe, nBytes);
    std::free(pProbe);
    if (probe.nCause != 0)
        return FALSE;
    m_suspects.clear(); // that run of failures is the medium's own
    return TRUE;
}

BOOL CMediumWatch::WaitForIt(ULONGLONG nOffset, const BYTE* pRead, UINT nRead) {
    ++m_nTimesGone;
    CMediumIdentity identity = m_identity;
    identity.SetAudioPieces(m_listener.MediumGone());
    // Bytes in hand that no piece of the map holds yet: the first read's, say.
    if (nRead > 0)
        identity.AddBytesRead(nOffset, pRead, std::min<UINT>(nRead, 65536));
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = m_limits.waitFor == std::chrono::steady_clock::duration::max()
                              ? std::chrono::steady_clock::time_point::max()
                              : start + m_limits.waitFor;
    // One look at a time, on a thread of its own: the medium's opens and reads may hang as
    // its reads did, and the wait must still end when it is to.
    struct Look {
        std::mutex mutex;
        BOOL bDone = FALSE;
        CString strFound;
    };
    std::shared_ptr<Look> look;
    auto nextLook = start;
    for (;;) {
        if (!m_listener.KeepWaiting()) {
            m_listener.MediumNotBack(TRUE);
            return FALSE;
        }
        const auto now = std::chrono::steady_clock::now();
        if (look) {
            std::unique_lock lock(look->mutex);
            if (look->bDone) {
                const CString strFound = look->strFound;
                lock.unlock();
                look.reset();
                if (!strFound.IsEmpty()) {
                    m_strSourcePath = strFound;
                    m_identity.MovedTo(strFound);
                    m_strSysEntry = CMediumIdentity::SysEntryOf(strFound);
                    for (const Watched& watched : m_watched)
                        if (!watched.pFile->Open(strFound, watched.nFlags) &&
                            (watched.nFlags & CFile::modeDirect))
                            watched.pFile->Open(strFound, watched.nFlags & ~CFile::modeDirect);
                    m_listener.MediumBack(strFound);
                    return TRUE;
                }
                nextLook = now + m_limits.lookEvery;
            }
        }
        if (now >= deadline) {
            m_listener.MediumNotBack(FALSE);
            return FALSE;
        }
        if (!look && now >= nextLook) {
            look = std::make_shared<Look>();
            std::thread([look, identity] {
                const CString strFound = identity.FindBack();
                std::lock_guard lock(look->mutex);
                look->strFound = strFound;
                look->bDone = TRUE;
            }).detach();
        }
        std::this_thread::sleep_for(kNap);
    }
}
