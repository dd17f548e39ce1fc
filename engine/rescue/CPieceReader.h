// The deep rescue's reads of the source past the first pass: a span in one read, handing
// on what reads, and the piece (the unit the medium fails in) a failure lies in. Where the
// source opens for direct reads the pieces are the medium's logical sectors, read past the
// page cache, so a bad 512-byte sector costs 512 bytes; elsewhere they are 4096 bytes.
// Before every read the client hears where it is and may stop the run there.
#pragma once

#include "CFile.h"
#include "ReadStatus.h"

#include <chrono>

class CMediumWatch;

class CPieceReader {
public:
    static constexpr UINT kPieceSize = 4096;  // where the medium's own sector is not known
    static constexpr UINT kBlockSize = 65536; // the longest read of the phases that press

    /// Who takes the bytes read and hears of every read before it is made.
    class Client {
    public:
        /// nCount bytes that read, from offset nOffset of the source.
        virtual void TakeGood(ULONGLONG nOffset, const BYTE* pBytes, UINT nCount) = 0;
        /// A read at nOffset is about to be made in phase (nPass: the retry pass, from 1);
        /// FALSE stops the run before it.
        virtual BOOL BeforeRead(ULONGLONG nOffset, ReadStatus::Phase phase, unsigned nPass) = 0;

    protected:
        ~Client() = default;
    };

    /// Reads source for client, both of which must outlive it: through pDirect, the source
    /// opened with CFile::modeDirect, in pieces of its alignment, when given and open; no
    /// read longer than nLongest (at least kBlockSize).
    CPieceReader(CFile& source, Client& client, CFile* pDirect = nullptr,
                 UINT nLongest = kBlockSize);
    ~CPieceReader();
    CPieceReader(const CPieceReader&) = delete;
    CPieceReader& operator=(const CPieceReader&) = delete;

    /// TRUE while the reads go past the page cache.
    BOOL IsDirect() const { return m_pDirect != nullptr; }

    UINT PieceSize() const { return m_nPieceSize; }
    /// The first piece boundary after nOffset, and the one at or before it.
    ULONGLONG PieceEnd(ULONGLONG nOffset) const;
    ULONGLONG PieceStart(ULONGLONG nOffset) const;

    /// Asks the client before a read at nOffset; FALSE (and from then on Stopped) when it
    /// stops the run.
    BOOL MayRead(ULONGLONG nOffset, ReadStatus::Phase phase, unsigned nPass = 0);
    /// TRUE once the client stopped the run, or the medium went away and did not come back.
    BOOL Stopped() const;

    /// Makes every read through pWatch (which must outlive the reader), so that one the
    /// medium's going failed waits for it and goes on; nullptr: plain reads.
    void SetWatch(CMediumWatch* pWatch) { m_pWatch = pWatch; }

    /// Reads nCount bytes at nFrom through the source's handle into pBuf, past nothing and
    /// handing nothing on (the first pass, which keeps its own buffer): how many read, with
    /// nCause set where a read failed.
    UINT ReadInto(ULONGLONG nFrom, BYTE* pBuf, UINT nCount, int& nCause);

    /// Reads [nFrom, nTo), at most LongestRead() bytes, and hands on the bytes that read;
    /// returns where they end (nTo when all read), with nCause set when they fell short:
    /// a read that starts there failed.
    ULONGLONG Read(ULONGLONG nFrom, ULONGLONG nTo, int& nCause);
    UINT LongestRead() const { return m_nLongest; }
    /// How long the last Read or ReadInto took, in seconds: what tells a slow area; 0 for
    /// one that waited for the medium to come back, which tells nothing of its pace.
    double LastReadSeconds() const { return m_dLastReadSeconds; }

private:
    /// Read through the direct handle: the sectors around [nFrom, nTo). FALSE when the
    /// handle refuses direct reads after all; the reader then goes on without it.
    BOOL ReadDirect(ULONGLONG nFrom, ULONGLONG nTo, ULONGLONG& nAt, int& nCause);
    /// The seconds since start, for LastReadSeconds: 0 where the medium went away since
    /// nGoneBefore.
    double SecondsSince(std::chrono::steady_clock::time_point start, unsigned nGoneBefore) const;
    /// One read of file at nOffset, through the watch where there is one.
    UINT ReadAt(CFile& file, ULONGLONG nOffset, BYTE* pBuf, UINT nCount, int& nCause,
                long& nOsError);

    CFile& m_source;
    Client& m_client;
    CFile* m_pDirect;
    UINT m_nLongest;
    UINT m_nPieceSize = kPieceSize;
    BOOL m_bStopped = FALSE;
    double m_dLastReadSeconds = 0;
    CMediumWatch* m_pWatch = nullptr;
    ReadStatus::Phase m_phase = ReadStatus::reading; // of the read asked for last
    BYTE* m_pBlock; // aligned for direct reads, m_nLongest and a sector on either side
};
