// A take found on a card: where the file system (or a header, for a carved one) says its
// bytes lie, as extents of the card in the order they are read.
#pragma once

#include "Types.h"

#include <string>
#include <vector>

struct CardExtent {
    ULONGLONG nOffset = 0; // bytes from the start of the card
    ULONGLONG nLength = 0;
};

/// Bytes of the card that the scan read and kept in its spool, so that the take's rescue
/// reads them there and not from the card a second time.
struct KeptBytes {
    ULONGLONG nOffset = 0; // bytes from the start of the card
    ULONGLONG nLength = 0;
    ULONGLONG nSpoolOffset = 0; // where they lie in the spool
    bool operator==(const KeptBytes&) const = default;
};

struct CardTake {
    enum Found {
        listed,       // a file the directory lists, with its size
        deleted,      // a deleted entry whose clusters are still free
        shortChain,   // an entry whose size is 0 or too small; its FAT chain gives the take
        shortNoChain, // the same without a chain: the free clusters after its first one
        carved,       // a header at the start of a free cluster, with no entry
        unlisted,     // a FAT chain no entry reaches (its entry unreadable), from a header
        tail,         // free clusters of sound that no header heads: a take's first cluster
                      // written over
    };

    /// What ends the take where it ends.
    enum Evidence {
        bySize,  // a size the card bears out: its header's, or a deleted entry's
        byChain, // its FAT chain (or exFAT run), with which the entry's size agrees
        bySound, // its own sound, followed until what follows is not its sound going on
    };

    Found found = listed;
    Evidence evidence = bySound;
    std::string strName;        // the file system's name; "" for a carved take
    ULONGLONG nEntrySize = 0;   // the size the entry gives
    BOOL bEndUncertain = FALSE; // carved where another take's clusters may run through it
    BOOL bHeaderUnread = FALSE; // its header's sector did not read: its format is found
    std::vector<CardExtent> extents;
    std::vector<KeptBytes> kept; // what the spool holds of the extents, in the take's order

    /// Bytes in all extents.
    ULONGLONG Length() const;
    /// Drops what lies beyond nLength bytes of the take.
    void Truncate(ULONGLONG nLength);
    /// Where the take starts on the card.
    ULONGLONG Offset() const { return extents.empty() ? 0 : extents.front().nOffset; }
    /// How the table and the JSON name the way it was found.
    std::string FoundText() const;
    /// How they name what ends it: "size", "chain", "sound", or "uncertain" where the
    /// evidence ran out before the card did.
    std::string EvidenceText() const;
    /// "12,345,678 to 23,456,789" or, for a take in pieces, the first and the count.
    std::string PlaceText() const;
};

/// "bytes 1,024 to 2,047 of the card", or for bytes in pieces "bytes 1,024 to 2,047 and
/// 8,192 to 8,703 of the card" (each range to its last byte); "" for none.
std::string CardBytesText(const std::vector<CardExtent>& pieces);

/// "kept OFFSET LENGTH SPOOL-OFFSET", and back: FALSE for a line that is not one.
std::string KeptText(const KeptBytes& kept);
BOOL KeptFromText(const std::string& line, KeptBytes& kept);

/// A take named for a run of another process, which sees it as a file of that name.
struct NamedExtents {
    std::string strPath;
    std::vector<CardExtent> extents;
    std::vector<KeptBytes> kept;
};

/// Named takes as text, a name and then "OFFSET LENGTH" a line, and "kept OFFSET LENGTH
/// SPOOL-OFFSET" for each of its kept bytes, each take ended by a blank line; and back,
/// FALSE for text that is not such a list.
std::string TakeListToText(const std::vector<NamedExtents>& takes);
BOOL TakeListFromText(const std::string& text, std::vector<NamedExtents>& takes);
