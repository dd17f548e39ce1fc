// How a header's "data" size stands against the file, for the hint after a default run:
// the run reads what the size gives (or to the end of the file), and a user should know
// where that is not the take's audio alone.
#pragma once

#include "CFile.h"
#include "RunTally.h"

/// The standing of the data size nDataSize at nDataOffset in the open file; the file's
/// position is left anywhere. A read that fails says nothing against the size.
DataSizeStanding CheckDataSize(CFile& file, ULONGLONG nDataOffset, ULONGLONG nDataSize);
