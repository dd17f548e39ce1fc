// The walk over a RIFF file's top-level chunks.
#pragma once

#include "CFile.h"

/// The offset of the first top-level chunk id equal to strId (four characters),
/// walking from nStart; 0 when there is none. Odd chunks are followed by their pad byte;
/// where that walk finds nothing, the file is walked again with a pad after "data" alone.
/// Leaves the file where the walk stopped.
DWORD FindChunk(CFile& file, ULONGLONG nStart, const CString& strId);

/// Four printable ASCII bytes: what every chunk id the recorders write looks like, and what
/// silence and most audio don't.
BOOL IsChunkId(const BYTE* p);
/// Reads up to nCount bytes at nOffset; what came. A failed read raises CFileException.
UINT ReadAt(CFile& file, ULONGLONG nOffset, BYTE* pBuf, UINT nCount);
/// Whether the bytes from nFrom to nTo are all 0x00 or all 0xFF (erased flash, or zeros a
/// recorder left); a spot that can't be read is not fill.
BOOL IsFill(CFile& file, ULONGLONG nFrom, ULONGLONG nTo);
