// The deep rescue's reader past a failed read: the rest of the failed buffer's span in
// pieces aligned to the file's 4096-byte boundaries, and later passes over the pieces that
// failed. Every piece is read once in the first pass, so a failing medium gives up its good
// areas before its bad ones are pressed; the retries are bounded.
#pragma once

#include "CFile.h"
#include "CRescueMap.h"

#include <utility>
#include <vector>

class CPieceReader {
public:
    static constexpr UINT kPieceSize = 4096;

    /// Who takes the bytes read and hears of every read before it is made.
    class Client {
    public:
        /// nCount bytes that read, from offset nOffset of the source.
        virtual void TakeGood(ULONGLONG nOffset, const BYTE* pBytes, UINT nCount) = 0;
        /// A piece at nOffset is about to be read: in pass 0, the first pass, or in retry
        /// pass nPass (from 1).
        virtual void BeforeRead(ULONGLONG nOffset, unsigned nPass) = 0;

    protected:
        ~Client() = default;
    };

    /// Reads source, marks what fails and what a retry wins back in map; both must outlive it.
    CPieceReader(CFile& source, CRescueMap& map, Client& client);

    /// Carries on after a read at nFailedAt failed with nCause: the bytes up to the next
    /// 4096-byte boundary are lost without another read, then every piece up to nEnd is
    /// read once. What fails is lost and kept for Retry.
    void ReadRest(ULONGLONG nFailedAt, ULONGLONG nEnd, int nCause);
    /// Reads the kept pieces again, one pass over all of them at a time, up to nPasses
    /// passes or until none is left; what reads is won back.
    void Retry(unsigned nPasses);
    /// TRUE while pieces wait for a retry.
    BOOL HasFailedPieces() const { return !m_failed.empty(); }

private:
    using Span = std::pair<ULONGLONG, ULONGLONG>; // [first, second) of the source

    /// Reads the span, which lies in one piece, and hands on the bytes that read; returns
    /// where they end (span.second when all read) with nCause set when they fell short.
    ULONGLONG ReadPiece(Span span, int& nCause);
    /// Notes that [nFrom, nTo) did not read.
    void Fail(ULONGLONG nFrom, ULONGLONG nTo, int nCause);

    CFile& m_source;
    CRescueMap& m_map;
    Client& m_client;
    std::vector<Span> m_failed; // in file order
    std::vector<Span> m_stillFailing;
    BYTE m_piece[kPieceSize];
};
