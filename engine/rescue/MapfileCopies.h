// What the state of a rescue keeps of the other copies of its take, in comment lines of its
// own kind, so that a stopped run goes on over every copy and a copy that changed since is
// known: each copy's identity (size, header, the pieces its match was checked by), where
// the source's audio lies in it, what of its reading is left and lost, what it gave and
// where it differed from what was read before it.
#pragma once

#include "Types.h"

#include <string>
#include <utility>
#include <vector>

struct MapfileCopy {
    std::string strPath;   // as it was given
    ULONGLONG nSize = 0;   // of the copy file
    DWORD dwHeaderCrc = 0; // CRC-32 of its bytes before its audio, 1 MiB at most
    LONGLONG nDelta = 0;   // the source's byte at offset s lies at s + nDelta in the copy
    ULONGLONG nEnd = 0;    // where its audio ends in it
    unsigned nRetriesDone = 0;
    struct Piece {
        ULONGLONG nPos = 0; // offset in the copy
        ULONGLONG nSize = 0;
        DWORD dwCrc = 0;
    };
    std::vector<Piece> pieces; // equal in the source and the copy when it was matched
    struct Area {
        ULONGLONG nPos = 0; // offset in the source
        ULONGLONG nSize = 0;
        char cStatus = '-'; // as a mapfile's area: '-' lost in it, '?' '*' '/' 's' not read yet
    };
    std::vector<Area> areas;
    std::vector<std::pair<ULONGLONG, ULONGLONG>> given; // [pos, pos + size) in the source
    struct Differs {
        ULONGLONG nPos = 0;
        ULONGLONG nSize = 0;
        unsigned nKept = 0; // whose bytes are kept there: 0 the source, k the kth copy
    };
    std::vector<Differs> differs;
};

/// The lines that keep copies, the kth of them numbered k from 1.
std::string MapfileCopyLines(const std::vector<MapfileCopy>& copies);
/// Takes line into copies where it is a line of MapfileCopyLines; FALSE for any other line.
BOOL ReadMapfileCopyLine(const std::string& line, std::vector<MapfileCopy>& copies);
