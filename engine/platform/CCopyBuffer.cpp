/*
 * Owns one page-aligned block, trying the wanted size first and then the fallback.
 */
#include "CCopyBuffer.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPageSize = 4096;

// Rounding up turns 5000 into 8192, and a size of 0 still gets one page.
BYTE* AllocateAligned(DWORD nSize) {
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t nRounded = (std::size_t(nSize) + kPageSize - 1) / kPageSize * kPageSize;
    return static_cast<BYTE*>(std::aligned_alloc(kPageSize, nRounded ? nRounded : kPageSize));
}

} // namespace

CCopyBuffer::CCopyBuffer(DWORD nSize, DWORD nFallbackSize) {
    m_pData = AllocateAligned(nSize);
    m_nSize = nSize;
    if (!m_pData) {
        m_pData = AllocateAligned(nFallbackSize);
        m_nSize = nFallbackSize;
    }
    if (!m_pData) {
        m_nSize = 0;
        return;
    }
    std::memset(m_pData, 0, m_nSize);
}

// free accepts null, so the destructor may run this again after an early call.
void CCopyBuffer::Free() {
    std::free(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
}
