// The one copy buffer a long operation works through: zero-filled, and aligned to a page,
// since the kernel copies to and from a page-aligned buffer markedly faster.
#pragma once

#include "Types.h"

class CCopyBuffer {
public:
    /// Allocates nSize bytes, or nFallbackSize when that can't be had; Data() is null when
    /// neither can.
    CCopyBuffer(DWORD nSize, DWORD nFallbackSize);
    ~CCopyBuffer() { Free(); }
    CCopyBuffer(const CCopyBuffer&) = delete;
    CCopyBuffer& operator=(const CCopyBuffer&) = delete;

    BYTE* Data() const { return m_pData; }
    DWORD Size() const { return m_nSize; }
    /// Gives the memory back before the owner ends.
    void Free();

private:
    BYTE* m_pData = nullptr;
    DWORD m_nSize = 0;
};
