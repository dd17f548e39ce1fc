// Bytes of a card never written: a card leaves the factory and a format all 0x00 or all
// 0xFF, and a take's clusters or sectors like that hold none of its sound.
#pragma once

#include "Types.h"

#include <cstddef>
#include <vector>

BOOL IsNeverWritten(const BYTE* bytes, std::size_t nLength);
inline BOOL IsNeverWritten(const std::vector<BYTE>& bytes) {
    return IsNeverWritten(bytes.data(), bytes.size());
}
