// The walk over a RIFF file's top-level chunks.
#pragma once

#include "CFile.h"

/// The offset of the first top-level chunk id equal to strId (four characters),
/// walking from nStart; 0 when there is none. Leaves the file where the walk stopped.
DWORD FindChunk(CFile& file, ULONGLONG nStart, const CString& strId);
