// The first bytes of a take as the card's scan tells them: a WAV header, and the length of
// the file it announces.
#pragma once

#include "Types.h"

#include <string>

// The first bytes of a take: its header's id and sizes, and "ds64" with the 64-bit sizes.
constexpr UINT kHeadSize = 32;

BOOL IsWavHeader(const BYTE* p);
/// The length of the file a header at head announces, or 0 where it promises nothing (the
/// sizes of a recorder that could not finish it: 0, a placeholder, or no more than the
/// header itself).
ULONGLONG AnnouncedLength(const BYTE* head);
BOOL IsWavName(const std::string& name);
