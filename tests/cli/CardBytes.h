// Little-endian fields of the card images the tests build and edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads and writes numbers lowest byte first at a byte offset in a string, whatever the host's own
// byte order. The string must already hold all the bytes touched, as operator[] neither checks nor
// grows it.
inline std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

inline std::uint16_t Le16(const std::string& bytes, std::size_t at) {
    // Without the casts a byte of 0x80 or more could be sign-extended: FF 00 would read as 0xFFFF,
    // not 0x00FF.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

inline void PutLe16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

inline void PutLe64(std::string& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}
