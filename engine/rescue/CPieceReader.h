// The deep rescue's reads of the source past the first pass: a span in one read, handing
// on what reads, and the piece (the unit the medium fails in) a failure lies in. Before
// every read the client hears where it is and may stop the run there.
#pragma once

#include "CFile.h"
#include "ReadStatus.h"

#include <memory>

class CPieceReader {
public:
    static constexpr UINT kPieceSize = 4096;  // where the medium's own sector is not known
    static constexpr UINT kBlockSize = 65536; // the longest read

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

    /// Reads source in pieces of nPieceSize (a power of two) for client; both must outlive it.
    CPieceReader(CFile& source, Client& client, UINT nPieceSize = kPieceSize);

    UINT PieceSize() const { return m_nPieceSize; }
    /// The first piece boundary after nOffset, and the one at or before it.
    ULONGLONG PieceEnd(ULONGLONG nOffset) const;
    ULONGLONG PieceStart(ULONGLONG nOffset) const;

    /// Asks the client before a read at nOffset; FALSE (and from then on Stopped) when it
    /// stops the run.
    BOOL MayRead(ULONGLONG nOffset, ReadStatus::Phase phase, unsigned nPass = 0);
    BOOL Stopped() const { return m_bStopped; }

    /// Reads [nFrom, nTo), at most kBlockSize bytes, and hands on the bytes that read;
    /// returns where they end (nTo when all read), with nCause set when they fell short:
    /// a read that starts there failed.
    ULONGLONG Read(ULONGLONG nFrom, ULONGLONG nTo, int& nCause);

private:
    CFile& m_source;
    Client& m_client;
    UINT m_nPieceSize;
    BOOL m_bStopped = FALSE;
    std::unique_ptr<BYTE[]> m_block;
};
