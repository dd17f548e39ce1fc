// Reading the bytes of a RIFF file's chunk headers where the file may be damaged.
#pragma once

#include "FindChunk.h" // IsChunkId, ReadAt

/// One of the chunks that recorders and taggers put after the audio, or an odd one
/// before it that a chain may hold.
BOOL IsTrailingKind(const BYTE* p);
