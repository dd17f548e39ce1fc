// The byte that fills a lost frame so that it plays as silence.
#pragma once

#include "FormatCode.h"
#include "Types.h"

/// The silence byte for audio of wFormatTag with wBitsPerSample: 0x80 for 8-bit PCM (its
/// samples are unsigned), the byte that decodes to 0 for A-law and mu-law, and 0 for the
/// rest. An extensible format is decided by the code in pSubFormat (its 16 GUID bytes, or
/// nullptr when the "fmt " body is too short to hold them).
BYTE SilenceByte(WORD wFormatTag, WORD wBitsPerSample, const BYTE* pSubFormat);
