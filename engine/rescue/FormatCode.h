// What a "fmt " chunk's format tag says of its audio: which format it is, whether readers
// know it, and whether its silence is known.
#pragma once

#include "CString.h"
#include "Types.h"

inline constexpr WORD kFormatPcm = 1;
inline constexpr WORD kFormatAdpcm = 2;
inline constexpr WORD kFormatFloat = 3;
inline constexpr WORD kFormatALaw = 6;
inline constexpr WORD kFormatMuLaw = 7;
inline constexpr WORD kFormatImaAdpcm = 0x11;
inline constexpr WORD kFormatExtensible = 0xFFFE;
/// Bytes of the subformat GUID of a WAVE_FORMAT_EXTENSIBLE "fmt " body, and where it lies.
inline constexpr UINT kSubFormatSize = 16;
inline constexpr UINT kSubFormatOffset = 24;

/// The format of audio whose "fmt " gives wFormatTag: the tag itself, or for an extensible
/// one the code in pSubFormat (its 16 GUID bytes); kFormatExtensible where that is missing
/// (nullptr) or not of the usual kind, which tells nothing of the samples.
WORD FormatCode(WORD wFormatTag, const BYTE* pSubFormat);
/// Whether audio readers open a file of the format wCode: PCM, float, A-law, mu-law and
/// the two ADPCM formats.
BOOL IsKnownFormat(WORD wCode);
/// Whether the silence of the format wCode is known: PCM, float, A-law and mu-law.
BOOL HasKnownSilence(WORD wCode);
/// The format wCode for the log: "IMA ADPCM (format tag 0x0011)", "format tag 0x0201".
CString FormatName(WORD wCode);
