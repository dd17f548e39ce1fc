// What the card's scan read of the clusters of takes, kept in a file of the run's (the
// spool), so that each take's rescue reads those bytes there and not from the card a
// second time: a dying card is read once. Bytes go in one after another as they are read;
// the card's offsets of each run of them are noted. A write that fails stops the keeping
// for good, and what was kept before it stays as it was: the rescue reads the rest from
// the card. So does a spool that would take more than half the room its folder had: the
// new files need about as much room as the takes it holds, and the spool never fills the
// folder's disk.
#pragma once

#include "CardTake.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class CScanSpool {
public:
    /// Keeps into fd, an empty file open for writing (-1: keeps nothing).
    explicit CScanSpool(int fd = -1);

    /// Keeps nLength bytes read at nOffset of the card; nothing where some of them are
    /// kept already, or once a write has failed.
    void Keep(ULONGLONG nOffset, const BYTE* bytes, std::size_t nLength);
    /// What the spool holds of the bytes of extents, in their order.
    std::vector<KeptBytes> KeptOf(const std::vector<CardExtent>& extents) const;
    /// Why the keeping stopped, for the log; "" while it works.
    const std::string& Problem() const { return m_strProblem; }

private:
    int m_fd;
    ULONGLONG m_nSize = 0;                 // bytes in the spool
    ULONGLONG m_nLimit = ~0ull;            // the most it may hold
    std::map<ULONGLONG, KeptBytes> m_kept; // by their first byte on the card
    std::string m_strProblem;
};
