// Reading the bytes of a RIFF file's chunk headers where the file may be damaged.
#pragma once

#include "CFile.h"

/// Four printable ASCII bytes: what every chunk id the recorders write looks like, and what
/// silence and most audio don't.
BOOL IsChunkId(const BYTE* p);
/// One of the chunks that recorders and taggers put after the audio, or an odd one
/// before it that a chain may hold.
BOOL IsTrailingKind(const BYTE* p);
/// Reads up to nCount bytes at nOffset; what came. A failed read raises CFileException.
UINT ReadAt(CFile& file, ULONGLONG nOffset, BYTE* pBuf, UINT nCount);
