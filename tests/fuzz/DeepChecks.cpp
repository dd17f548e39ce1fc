#include "DeepChecks.h"

#include "LittleEndian.h"
#include "LostMarkers.h"
#include "RescueMapfile.h"
#include "SilenceByte.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "repair fuzzer, deep run: %s\n", what);
    std::abort();
}

constexpr std::uint64_t kPiece = 4096;

std::uint64_t AlignUp(std::uint64_t offset) {
    return (offset + kPiece - 1) / kPiece * kPiece;
}

// Whether [from, to) lies inside the lost ranges, wholly.
bool AllLost(const std::vector<CRescueMap::Range>& lost, std::uint64_t from, std::uint64_t to) {
    for (const CRescueMap::Range& range : lost) {
        if (range.nStartByte > from)
            return false;
        if (range.nStartByte + range.nBytes > from)
            from = range.nStartByte + range.nBytes;
        if (from >= to)
            return true;
    }
    return from >= to;
}

// The number after "bytes " and the one after " to " behind it, whatever the separator.
bool ParseBytes(const std::string& line, std::uint64_t* from, std::uint64_t* to) {
    const std::size_t at = line.find(", bytes ");
    if (at == std::string::npos)
        return false;
    std::uint64_t* target = from;
    *from = *to = 0;
    bool digits = false;
    for (std::size_t i = at + 8; i < line.size() && line[i] != '('; ++i) {
        const char c = line[i];
        if (c >= '0' && c <= '9') {
            *target = *target * 10 + std::uint64_t(c - '0');
            digits = true;
        } else if (line.compare(i, 4, " to ") == 0) {
            target = to;
            i += 3;
        }
    }
    return digits && target == to;
}

} // namespace

std::uint64_t DataChunkAt(const Bytes& file) {
    // The chunks carried before the audio ("bext", "iXML") stand between "fmt " and "data".
    const std::uint32_t n = GetLE32(file, 16);
    std::uint64_t at = 20ull + n + (n & 1);
    while (at + 8 <= file.size() && std::string(file.begin() + std::ptrdiff_t(at),
                                                file.begin() + std::ptrdiff_t(at) + 4) != "data") {
        const std::uint32_t size = GetLE32(file, at + 4);
        at += 8ull + size + (size & 1);
    }
    return at;
}

void CheckDeepFile(const Bytes& file, const Bytes& source, const CWavFile& wav,
                   const CRescueMap& map) {
    Check(file.size() >= 28, "new file shorter than a header");
    const std::uint32_t n = GetLE32(file, 16);
    Check(n >= 16 && file.size() >= 28ull + n, "fmt size disagrees with the length");
    Check(GetLE32(file, 4) == file.size() - 8, "RIFF size is not length - 8");
    const std::uint64_t dataAt = DataChunkAt(file);
    Check(dataAt + 8 <= file.size(), "no data chunk");
    const std::uint64_t align = wav.m_wBlockAlign;
    const std::uint32_t r = GetLE32(file, dataAt + 4);
    Check(r == map.FramesTotal() * align, "data size is not the map's whole frames");
    const std::uint64_t start = dataAt + 8;
    Check(file.size() >= start + r, "audio runs past the end of the file");
    Check(map.AudioOffset() == wav.m_nDataOffset && map.AudioOffset() + r <= source.size(),
          "the map's audio is not the source's");

    const BYTE* pGuid =
        n >= kSubFormatOffset + kSubFormatSize ? &file[20 + kSubFormatOffset] : nullptr;
    const BYTE silence = SilenceByte(ReadLE16(&file[20]), ReadLE16(&file[34]), pGuid);
    std::vector<bool> lost(map.FramesTotal(), false);
    for (const CRescueMap::Range& range : map.Lost())
        std::fill(lost.begin() + std::ptrdiff_t(range.nStartFrame),
                  lost.begin() + std::ptrdiff_t(range.nStartFrame + range.nFrames), true);
    for (std::uint64_t f = 0; f < map.FramesTotal(); ++f) {
        const auto at = file.begin() + std::ptrdiff_t(start + f * align);
        if (lost[f])
            Check(std::all_of(at, at + std::ptrdiff_t(align), [&](BYTE b) { return b == silence; }),
                  "a lost frame is not whole silence");
        else
            Check(std::equal(at, at + std::ptrdiff_t(align),
                             source.begin() + std::ptrdiff_t(map.AudioOffset() + f * align)),
                  "a frame is not the source's at its place");
    }

    // Behind the audio a LIST/INFO chunk (the source's, or the rescue's comment), then exactly
    // the map's markers.
    const std::vector<BYTE> markers = LostMarkerChunks(map);
    const std::uint64_t infoAt = start + r + r % 2;
    Check(file.size() >= infoAt + 12 &&
              std::string(file.begin() + std::ptrdiff_t(infoAt),
                          file.begin() + std::ptrdiff_t(infoAt) + 4) == "LIST",
          "no LIST/INFO chunk follows the audio");
    const std::uint32_t info = GetLE32(file, infoAt + 4);
    const std::uint64_t tail = 8ull + info + (info & 1) + markers.size();
    Check(file.size() == infoAt + tail,
          "something other than INFO and the markers follows the audio");
    Check(std::equal(markers.begin(), markers.end(), file.end() - std::ptrdiff_t(markers.size())),
          "the markers are not the map's");
}

void CheckDeepLosses(const CRescueMap& map, const CFuzzInput& input) {
    const std::vector<CRescueMap::Range> lost = map.Lost();
    const std::uint64_t audioStart = map.AudioOffset();
    const std::uint64_t audioEnd = audioStart + map.AudioBytes();
    for (const CRescueMap::Range& range : lost)
        Check(range.nBytes > 0 && range.nStartByte >= audioStart &&
                  range.nStartByte + range.nBytes <= audioEnd,
              "a lost range outside the audio");
    const bool readsOfSource = input.m_target != CFuzzInput::kDestination;
    const auto offset = static_cast<std::uint64_t>(input.m_offset);
    switch (input.m_mode) {
    case CFuzzInput::kReadsFrom:
        if (readsOfSource && offset < audioEnd) {
            const std::uint64_t from = std::max(offset, audioStart);
            Check(lost.size() == 1 && lost[0].nStartByte == from &&
                      lost[0].nStartByte + lost[0].nBytes == audioEnd,
                  "reads failing from an offset on lose more or less than the rest");
            break;
        }
        Check(lost.empty(), "a loss without a fault in the audio");
        break;
    case CFuzzInput::kBadRange:
    case CFuzzInput::kMarginal: {
        const std::uint64_t from = std::max(offset, audioStart);
        const std::uint64_t to = std::min(offset + input.m_length, audioEnd);
        if (input.m_mode == CFuzzInput::kBadRange && from < to)
            Check(AllLost(lost, from, to), "a bad byte was not lost");
        for (const CRescueMap::Range& range : lost)
            Check(range.nStartByte >= offset &&
                      range.nStartByte + range.nBytes <= AlignUp(offset + input.m_length),
                  "lost bytes outside the pieces a bad range touches");
        break;
    }
    default:
        // One failing call, or none: a retry gets past any one failure.
        Check(lost.empty(), "a single failure lost bytes that a retry would have won back");
    }
}

void CheckDeepLog(const CRescueMap& map, const std::vector<std::string>& lostLines) {
    const std::vector<CRescueMap::Range> lost = map.Lost();
    Check(lostLines.size() == lost.size(), "not one \"Lost:\" line per lost range");
    const std::string mapfile = MapfileText(map).str();
    std::size_t badAreas = 0;
    for (std::size_t at = mapfile.find("  -\n"); at != std::string::npos;
         at = mapfile.find("  -\n", at + 1))
        ++badAreas;
    Check(badAreas == lost.size(), "the mapfile's bad areas are not the lost ranges");
    for (std::size_t i = 0; i < lost.size(); ++i) {
        std::uint64_t from = 0, to = 0;
        Check(ParseBytes(lostLines[i], &from, &to), "a \"Lost:\" line without its bytes");
        Check(from == lost[i].nStartByte && to + 1 == lost[i].nStartByte + lost[i].nBytes,
              "a \"Lost:\" line names other bytes than the map");
        char area[64];
        std::snprintf(area, sizeof area, "0x%08llX  0x%08llX  -\n",
                      static_cast<unsigned long long>(from),
                      static_cast<unsigned long long>(to + 1 - from));
        Check(mapfile.find(area) != std::string::npos, "the mapfile lacks a lost range");
    }
}
