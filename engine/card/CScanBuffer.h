// A buffer for the scan's reads that starts at a page, so that a read of it reaches a
// medium read without a cache (a FUSE mount with direct I/O) as one request, not two.
#pragma once

#include "Types.h"

#include <cstddef>
#include <vector>

class CScanBuffer {
public:
    explicit CScanBuffer(size_t nLength) : m_bytes(nLength + kPage) {}
    BYTE* Data();

private:
    static constexpr size_t kPage = 4096;
    std::vector<BYTE> m_bytes;
};
