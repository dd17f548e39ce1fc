#include "WavHead.h"

#include "LittleEndian.h"

#include <cstring>
#include <strings.h>

BOOL IsWavHeader(const BYTE* p) {
    return (std::memcmp(p, "RIFF", 4) == 0 || std::memcmp(p, "RF64", 4) == 0 ||
            std::memcmp(p, "BW64", 4) == 0) &&
           std::memcmp(p + 8, "WAVE", 4) == 0;
}

ULONGLONG AnnouncedLength(const BYTE* head) {
    if (std::memcmp(head, "RIFF", 4) == 0) {
        const DWORD nSize = ReadLE32(head + 4);
        return nSize == 0 || nSize >= 0x7FFFF000 ? 0 : nSize + 8ull;
    }
    if (std::memcmp(head + 12, "ds64", 4) != 0)
        return 0;
    const ULONGLONG nSize = ReadLE32(head + 20) | static_cast<ULONGLONG>(ReadLE32(head + 24)) << 32;
    return nSize == 0 || nSize >= (~0ull >> 1) ? 0 : nSize + 8;
}

BOOL IsWavName(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".wav") == 0;
}
