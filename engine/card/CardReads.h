// The card's own reads, through the installed file system and past the library's cache:
// a read at an offset that tells how much it got, and a read of a long span that a bad
// sector costs only the piece that holds it.
#pragma once

#include "CCardFaults.h"
#include "CFile.h"

#include <cstddef>
#include <vector>

constexpr ULONGLONG kSector = 512;

// The scan reads the card this much at a time, in the order of its offsets.
constexpr size_t kScanRead = 1 << 20;

/// nLength bytes at nAt, as many as there are; FALSE with the error when a read fails.
BOOL ReadAt(CFile& file, ULONGLONG nAt, char* buf, size_t nLength, size_t& nGot,
            CFileException& error);

/// nLength bytes at nAt in one read; where that fails, in halves and halves of them down to
/// pieces of nPiece bytes, so that a bad sector costs its piece and a few reads only.
/// pieceRead[i] tells whether piece i read whole; a piece whose read failed is noted.
void ReadSpan(CFile& file, ULONGLONG nAt, BYTE* buf, size_t nLength, size_t nPiece,
              std::vector<bool>& pieceRead, CCardFaults& faults);
