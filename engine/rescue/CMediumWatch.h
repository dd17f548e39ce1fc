// The reads of a medium that may go away: a card that drops off its reader, a reader that
// resets, an image on a file system that is unmounted. Such a medium fails every read, the
// good areas too, and a run that took those failures for a bad area would scrape and retry
// thousands of good pieces. Each read is made within a time limit (CTimedRead), and each
// failure is judged: the medium went away where the read failed as a device gone does
// (ENODEV, ENXIO, ENOMEDIUM, ENOTCONN), did not return in time, the device's /sys entry is
// gone, or a small read of the last bytes that read well fails too. Then the run waits for
// the same medium (CMediumIdentity) to come back, opens it again and the read goes on, so
// the caller sees none of those failures. Where the wait ends without it, the read returns
// its failure and GaveUp() tells the run that it is no loss: the run stops as a stop does.
#pragma once

#include "CMediumIdentity.h"
#include "CTimedRead.h"
#include "ReadStatus.h"

#include <chrono>
#include <optional>
#include <vector>

/// Bytes of a read that failed, and the phase it was made in.
struct CMediumWatchSpan {
    ULONGLONG nFrom = 0;
    ULONGLONG nTo = 0;
    ReadStatus::Phase phase = ReadStatus::reading;
};

class CMediumWatch {
public:
    /// The run around the reads.
    class Listener {
    public:
        /// The medium went away: the run keeps its state and says so, and gives the pieces
        /// of audio it read so far, as it holds them, to know the medium by.
        virtual std::vector<MapfileFacts::AudioPiece> MediumGone() = 0;
        /// Asked often while the wait lasts: FALSE ends it (a stop asked for).
        virtual BOOL KeepWaiting() = 0;
        /// The medium is back at strPath, opened again; the reads go on.
        virtual void MediumBack(const CString& strPath) = 0;
        /// The wait ended without it (bStopped: a stop ended it, else its time was up).
        virtual void MediumNotBack(BOOL bStopped) = 0;
        /// The medium answers each time it is looked for, yet its reads still take longer
        /// than limit: the run is to stop, with nothing of it lost.
        virtual void ReadsTooSlow(std::chrono::milliseconds limit) = 0;
        /// Reads that failed and were returned as failures before the medium was found
        /// gone, with nothing read after them: the going's, so no losses.
        virtual void NotLost(const std::vector<CMediumWatchSpan>& spans) = 0;

    protected:
        ~Listener() = default;
    };

    struct Limits {
        /// A read still out after this long: the medium went away.
        std::chrono::milliseconds readTimeout = std::chrono::seconds(30);
        /// How long to wait for it to come back; max: no bound, zero: not at all.
        std::chrono::steady_clock::duration waitFor = std::chrono::steady_clock::duration::max();
        /// How often to look for it meanwhile.
        std::chrono::milliseconds lookEvery = std::chrono::milliseconds(500);
    };

    /// Watches the reads of the medium identity describes (taken while it answers).
    CMediumWatch(Listener& listener, CMediumIdentity identity, Limits limits);
    CMediumWatch(const CMediumWatch&) = delete;
    CMediumWatch& operator=(const CMediumWatch&) = delete;

    /// file, open on the source with nOpenFlags, is opened again (the first one watched also
    /// serves the reads that tell a medium gone from a bad area) where the medium comes
    /// back (without CFile::modeDirect where that no longer opens). It must outlive this.
    void Watch(CFile& file, UINT nOpenFlags);

    /// Reads up to nCount bytes of file at nOffset, as CFile::ReadUntilFailure does, in
    /// phase; where the medium went away, waits for it and reads on once it is back.
    UINT Read(CFile& file, ULONGLONG nOffset, void* pBuf, UINT nCount, int& nCause, long& nOsError,
              ReadStatus::Phase phase);

    /// The wait ended without the medium, or its reads keep taking longer than the limit:
    /// the run is to stop, and the failure of the read that met it (GoneRead) is no loss.
    BOOL GaveUp() const { return m_goneRead.has_value(); }
    using Span = CMediumWatchSpan;
    const std::optional<Span>& GoneRead() const { return m_goneRead; }
    /// How often the medium went away, and where it is now.
    unsigned TimesGone() const { return m_nTimesGone; }
    const CString& SourcePath() const { return m_strSourcePath; }

    /// TRUE for the errors of a device that is no longer there.
    static BOOL IsGoneError(long nOsError);

private:
    /// TRUE when the failed read (o) in phase is the medium's going, not a bad area.
    BOOL WentAway(const CTimedRead::Outcome& o, ReadStatus::Phase phase);
    /// TRUE when the bytes that read well last read again (or there are none to tell by).
    BOOL ProbeReads();
    /// Waits for the medium and opens the watched files on it again: FALSE where it did not
    /// come back. The nRead bytes at pRead, at nOffset, read before it went.
    BOOL WaitForIt(ULONGLONG nOffset, const BYTE* pRead, UINT nRead);

    struct Watched {
        CFile* pFile;
        UINT nFlags;
    };
    Listener& m_listener;
    CMediumIdentity m_identity;
    CString m_strSourcePath;
    std::string m_strSysEntry; // of a block device, "" otherwise
    Limits m_limits;
    CTimedRead m_reads;
    std::vector<Watched> m_watched;
    // The last bytes that read well, for the probe after a failure: where, how many.
    ULONGLONG m_nGoodAt = 0;
    UINT m_nGoodBytes = 0;
    unsigned m_nFruitless = 0;      // comings back in a row after which nothing read
    unsigned m_nFailuresInARow = 0; // in the copying passes, since the last probe
    std::vector<Span> m_suspects;   // failed reads since the last bytes that read
    unsigned m_nTimesGone = 0;
    std::optional<Span> m_goneRead;
};
