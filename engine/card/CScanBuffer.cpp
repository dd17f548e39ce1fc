/*
 * Skips to the buffer's first page boundary; the spare page covers that.
 */
#include "CScanBuffer.h"

#include <cstdint>

BYTE* CScanBuffer::Data() {
    const auto nAt = reinterpret_cast<std::uintptr_t>(m_bytes.data());
    return m_bytes.data() + (kPage - nAt % kPage) % kPage;
}
