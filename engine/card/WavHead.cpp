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
        // A size that ends before the audio could start (36: a "fmt " of 16 bytes and a
        // "data" chunk of none) is what a recorder writes before the first frame.
        const ULONGLONG nHeader =
            std::memcmp(head + 12, "fmt ", 4) == 0 ? 12 + 8 + ReadLE32(head + 16) + 8ull : 0;
        return nSize == 0 || nSize >= 0x7FFFF000 || nSize + 8ull <= nHeader ? 0 : nSize + 8ull;
    }
    if (std::memcmp(head + 12, "ds64", 4) != 0)
        return 0;
    const ULONGLONG nSize = ReadLE32(head + 20) | static_cast<ULONGLONG>(ReadLE32(head + 24)) << 32;
    return nSize == 0 || nSize >= (~0ull >> 1) ? 0 : nSize + 8;
}

BOOL IsWavName(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".wav") == 0;
}
