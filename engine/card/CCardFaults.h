// The card's reads that failed, by sector, and the copies that stand in for them (the boot
// region of a FAT32 or exFAT volume and its backup, the first FAT and the second); the
// pieces the scan for takes could not read, by their first byte. Told in the log as lines.
#pragma once

#include "Types.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

class CCardFaults {
public:
    // A part of the card that the file system keeps a copy of elsewhere.
    struct Mirror {
        ULONGLONG nOffset = 0;
        ULONGLONG nLength = 0;
        ULONGLONG nCopy = 0;
        std::string strWhat;     // "the first FAT is read from the second FAT there"
        std::vector<BYTE> bytes; // read in place of those at nCopy, where there are any
    };

    // What became of a sector of the card that failed to read.
    struct Failure {
        long lOsError = 0;
        int nCause = 0;
        const Mirror* pMirror = nullptr; // where it was read from its copy instead
    };

    // A piece of the card that the scan for takes could not read whole.
    struct Unread {
        ULONGLONG nLength = 0;
        long lOsError = 0;
        int nCause = 0;
    };

    /// The copy that holds the card's byte nAt, or nullptr.
    const Mirror* MirrorOf(ULONGLONG nAt) const;
    /// The sectors that failed, a run of them with the same cause and the same copy a line.
    std::vector<std::string> Notes() const;

    std::deque<Mirror> mirrors; // a deque: a failure holds a pointer to its copy
    // Copies read in place of what they copy whether that reads or not: the backup of a
    // boot region whose own boot sector is not sound.
    std::vector<Mirror> standIns;
    std::map<ULONGLONG, Failure> failures;
    std::map<ULONGLONG, Unread> unread;
};
