// Small WAV files built byte by byte in tests, and the folders they live in.
#pragma once

#include "Types.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline void PutLE16(Bytes& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

inline void PutLE32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

inline std::uint32_t GetLE32(const Bytes& in, std::size_t at) {
    return std::uint32_t(in[at]) | std::uint32_t(in[at + 1]) << 8 |
           std::uint32_t(in[at + 2]) << 16 | std::uint32_t(in[at + 3]) << 24;
}

/// n bytes of a repeatable pattern that differs from block to block, so misplaced
/// copies show.
inline Bytes AudioPattern(std::size_t n, std::uint32_t seed = 1) {
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = std::uint8_t(x >> 16);
    }
    return out;
}

// The new file as it must be: the source's RIFF id and form, its "fmt " chunk whole,
// and a "data" chunk with the region; sizes that match the file.
inline Bytes ExpectedFile(const Bytes& source, const Bytes& fmtBody, const Bytes& region) {
    Bytes out(source.begin(), source.begin() + 4);
    PutLE32(out, std::uint32_t(20 + fmtBody.size() + region.size()));
    out.insert(out.end(), source.begin() + 8, source.begin() + 12);
    out.insert(out.end(), {'f', 'm', 't', ' '});
    PutLE32(out, std::uint32_t(fmtBody.size()));
    out.insert(out.end(), fmtBody.begin(), fmtBody.end());
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLE32(out, std::uint32_t(region.size()));
    out.insert(out.end(), region.begin(), region.end());
    return out;
}

/// A file's chunks from offset from on, top level, as (id, body), up to one that runs past
/// the end.
inline std::vector<std::pair<std::string, Bytes>> TopChunks(const Bytes& file, std::size_t from) {
    std::vector<std::pair<std::string, Bytes>> chunks;
    for (std::size_t pos = from; pos + 8 <= file.size();) {
        const std::uint32_t size = GetLE32(file, pos + 4);
        if (size > file.size() - pos - 8)
            break;
        chunks.emplace_back(std::string(file.begin() + pos, file.begin() + pos + 4),
                            Bytes(file.begin() + pos + 8, file.begin() + pos + 8 + size));
        pos += 8 + size + (size & 1);
    }
    return chunks;
}

/// Builds a RIFF file chunk by chunk; the RIFF size is filled in unless set.
class WavBuilder {
public:
    explicit WavBuilder(const char* riffId = "RIFF", const char* form = "WAVE") {
        m_bytes.insert(m_bytes.end(), riffId, riffId + 4);
        PutLE32(m_bytes, 0);
        m_bytes.insert(m_bytes.end(), form, form + 4);
    }

    /// A PCM "fmt " chunk (or of the format tag given); extra bytes follow the 16 standard
    /// ones (size 16 + extra).
    WavBuilder& Fmt(std::uint16_t channels = 2, std::uint32_t rate = 44100, std::uint16_t bits = 16,
                    std::size_t extra = 0, std::optional<std::uint16_t> blockAlign = {},
                    std::uint16_t tag = 1) {
        Bytes body;
        const std::uint16_t align = blockAlign.value_or(std::uint16_t(channels * ((bits + 7) / 8)));
        PutLE16(body, tag);
        PutLE16(body, channels);
        PutLE32(body, rate);
        PutLE32(body, rate * align);
        PutLE16(body, align);
        PutLE16(body, bits);
        for (std::size_t i = 0; i < extra; ++i)
            body.push_back(std::uint8_t(0xE0 + i % 16));
        return Chunk("fmt ", body);
    }

    /// An ADPCM "fmt " chunk (tag 2, or 0x11 for IMA ADPCM) of 4-bit samples in blocks of
    /// align bytes, with the samples per block such a block holds (and MS ADPCM's seven
    /// standard coefficient pairs), as readers need it.
    WavBuilder& AdpcmFmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                         std::uint16_t align) {
        const bool ms = tag == 2;
        const std::uint16_t perBlock =
            ms ? 2 * (align - 6 * channels) / channels : 2 * (align - 4 * channels) / channels + 1;
        Bytes body;
        PutLE16(body, tag);
        PutLE16(body, channels);
        PutLE32(body, rate);
        PutLE32(body, rate * align / perBlock);
        PutLE16(body, align);
        PutLE16(body, 4);
        PutLE16(body, ms ? 32 : 2);
        PutLE16(body, perBlock);
        if (ms) {
            PutLE16(body, 7);
            for (const int coef : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232})
                PutLE16(body, std::uint16_t(coef));
        }
        return Chunk("fmt ", body);
    }

    /// A chunk with its body; size overrides the size field; pad adds one zero byte after it.
    WavBuilder& Chunk(const char* id, const Bytes& body, std::optional<std::uint32_t> size = {},
                      bool pad = false) {
        m_bytes.insert(m_bytes.end(), id, id + 4);
        PutLE32(m_bytes, size.value_or(std::uint32_t(body.size())));
        m_bytes.insert(m_bytes.end(), body.begin(), body.end());
        if (pad)
            m_bytes.push_back(0);
        return *this;
    }

    WavBuilder& Data(const Bytes& audio, std::optional<std::uint32_t> size = {}, bool pad = false) {
        return Chunk("data", audio, size, pad);
    }

    /// Raw bytes appended as they are.
    WavBuilder& Raw(const Bytes& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    WavBuilder& RiffSize(std::uint32_t size) {
        m_riffSize = size;
        return *this;
    }

    Bytes Build() const {
        Bytes out = m_bytes;
        const std::uint32_t size = m_riffSize.value_or(std::uint32_t(out.size() - 8));
        for (int i = 0; i < 4; ++i)
            out[4 + i] = std::uint8_t(size >> (8 * i));
        return out;
    }

private:
    Bytes m_bytes;
    std::optional<std::uint32_t> m_riffSize;
};

/// A take as a recorder that lost power leaves it, at 48 kHz: a 44-byte header whose sizes
/// are 0, then the audio.
inline Bytes UnfinishedTake(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                            const Bytes& audio) {
    return WavBuilder().Fmt(channels, 48000, bits, 0, {}, tag).Data(audio, 0).RiffSize(0).Build();
}

/// The nSize bytes of bytes from piece k on (fewer at its end, none past it): a cluster.
inline Bytes Piece(const Bytes& bytes, std::size_t nSize, std::size_t k) {
    const std::size_t at = std::min(bytes.size(), k * nSize);
    return Bytes(bytes.begin() + long(at),
                 bytes.begin() + long(std::min(bytes.size(), at + nSize)));
}

/// A "ds64" body: the RIFF and data sizes and the sample count, then its table of chunk ids
/// and 64-bit sizes.
inline Bytes Ds64Body(std::uint64_t riffSize, std::uint64_t dataSize, std::uint64_t frames,
                      const std::vector<std::pair<std::string, std::uint64_t>>& table = {}) {
    Bytes body;
    const auto put64 = [&](std::uint64_t v) {
        PutLE32(body, std::uint32_t(v));
        PutLE32(body, std::uint32_t(v >> 32));
    };
    for (const std::uint64_t v : {riffSize, dataSize, frames})
        put64(v);
    PutLE32(body, std::uint32_t(table.size()));
    for (const auto& [id, size] : table) {
        body.insert(body.end(), id.begin(), id.begin() + 4);
        put64(size);
    }
    return body;
}

/// An RF64 take of 24-bit stereo audio whose "ds64" gives the "JUNK" chunk before it, marked
/// 0xFFFFFFFF, a size of 2^64 - 8: a walk that adds it to its place stays there.
inline Bytes Rf64WithAWrappingSize(const Bytes& audio) {
    return WavBuilder("RF64")
        .Chunk("ds64", Ds64Body(0, audio.size(), audio.size() / 6, {{"JUNK", ~std::uint64_t(7)}}))
        .Fmt(2, 48000, 24)
        .Chunk("JUNK", Bytes(8, 0), 0xFFFFFFFF)
        .Data(audio, 0xFFFFFFFF)
        .RiffSize(0xFFFFFFFF)
        .Build();
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A folder made for one test under $TMPDIR (or /tmp) and removed with everything in it.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvane-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            m_path = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};
