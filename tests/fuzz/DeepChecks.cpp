#include "DeepChecks.h"

#include "FormatCode.h"
#include "LittleEndian.h"
#include "LostMarkers.h"
#include "RescueMapfile.h"
#include "SilenceByte.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Aborts rather than returning a result, so a fuzzer sees a crash and keeps the input, and code
// after a call may rely on ok.
void Check(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "repair fuzzer, deep run: %s\n", what);
    std::abort();
}

constexpr std::uint64_t kPiece = 4096;

// Rounds up to a whole piece and leaves a multiple as it is: 4096 stays 4096, 4097 becomes 8192.
std::uint64_t AlignUp(std::uint64_t offset) {
    return (offset + kPiece - 1) / kPiece * kPiece;
}

// Whether [from, to) lies inside the lost ranges, wholly.
bool AllLost(const std::vector<CRescueMap::Range>& lost, std::uint64_t from, std::uint64_t to) {
    // Moves from forward over each range that covers it, so the ranges must come in ascending
    // order. With [0, 100) and [100, 200) lost, the span 50 to 150 moves to 100, then to 200, and
    // is covered; a range that starts past from leaves a gap.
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
    // Without this marker the outputs stay untouched; with it they are zeroed first, since digits
    // are added to what they hold.
    const std::size_t at = line.find(", bytes ");
    if (at == std::string::npos)
        return false;
    std::uint64_t* target = from;
    *from = *to = 0;
    bool digits = false;
    // Starts behind the eight characters of the marker and stops at a bracket, so figures given in
    // brackets are not read. Other characters are skipped: "1,234 to 5,678 (" gives 1234 and 5678.
    for (std::size_t i = at + 8; i < line.size() && line[i] != '('; ++i) {
        const char c = line[i];
        if (c >= '0' && c <= '9') {
            *target = *target * 10 + std::uint64_t(c - '0');
            digits = true;
        } else if (line.compare(i, 4, " to ") == 0) {
            target = to;
            // The loop's own step adds the fourth character of " to ".
            i += 3;
        }
    }
    return digits && target == to;
}

// The bodies of the chunks named id among those the layout found whole, in file order.
std::vector<Bytes> Bodies(const Bytes& source, const CSourceLayout& layout, const char* id) {
    // Takes the layout's word that each chunk is whole, so nothing here checks the bounds; the 8
    // skips the id and the size.
    std::vector<Bytes> bodies;
    for (const CSourceLayout::Chunk& chunk : layout.Chunks())
        if (chunk.IsA(id))
            bodies.emplace_back(source.begin() + std::ptrdiff_t(chunk.nOffset + 8),
                                source.begin() + std::ptrdiff_t(chunk.nOffset + 8 + chunk.nSize));
    return bodies;
}

// Readers take a LIST item of such an id for the chunk itself.
bool IsTopLevelId(const std::string& id) {
    for (const char* top : {"data", "fmt ", "fact", "LIST", "RIFF", "ds64"})
        if (id == top)
            return true;
    return false;
}

// What is wrong with rest, which follows LIST/INFO, as the carrier of the source's "cue "
// body cue: without points inside the frames, rest is exactly the map's markers; with them,
// a "cue " chunk whose first points are those, byte for byte, and whose others mark the lost
// ranges, and a LIST/adtl whose labels name those points; nothing else. nullptr when right.
const char* CueFault(const Bytes& rest, const Bytes& cue, const CRescueMap& map) {
    const std::vector<BYTE> markers = LostMarkerChunks(map);
    std::vector<Bytes> kept; // the source's points inside the frames
    std::vector<std::uint32_t> ids;
    const std::uint32_t nPoints = cue.size() >= 4 ? GetLE32(cue, 0) : 0;
    for (std::uint64_t i = 0; i < nPoints && 4 + (i + 1) * 24 <= cue.size(); ++i) {
        const Bytes point(cue.begin() + std::ptrdiff_t(4 + i * 24),
                          cue.begin() + std::ptrdiff_t(4 + (i + 1) * 24));
        ids.push_back(GetLE32(point, 0));
        if (GetLE32(point, 20) < map.FramesTotal())
            kept.push_back(point);
    }
    // Markers take ids of their own apart from the source's points, also from those that
    // lie past the frames and are not carried: then only the general check below holds.
    if (kept.empty() && (ids.empty() || markers.empty()))
        return rest == Bytes(markers.begin(), markers.end()) ? nullptr
                                                             : "the markers are not the map's";
    const std::vector<std::pair<std::string, Bytes>> chunks = TopChunks(rest, 0);
    if (chunks.empty() || chunks[0].first != "cue ")
        return "the source's cue points are not carried";
    const Bytes& points = chunks[0].second;
    std::vector<CRescueMap::Range> lost;
    for (const CRescueMap::Range& range : map.Lost())
        if (range.nFrames > 0 && range.nStartFrame <= 0xFFFFFFFFull)
            lost.push_back(range);
    if (points.size() != 4 + 24 * (kept.size() + lost.size()) ||
        GetLE32(points, 0) != kept.size() + lost.size())
        return "not one cue point for each point inside the frames and each lost range";
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (!std::equal(kept[i].begin(), kept[i].end(),
                        points.begin() + std::ptrdiff_t(4 + 24 * i)))
            return "a carried cue point is not the source's";
    std::vector<std::uint32_t> markerIds;
    for (std::size_t j = 0; j < lost.size(); ++j) {
        const std::size_t at = 4 + 24 * (kept.size() + j);
        const std::uint32_t id = GetLE32(points, at);
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            return "a marker takes the id of a source's point";
        if (GetLE32(points, at + 20) != lost[j].nStartFrame)
            return "a marker is not at the start of its lost range";
        markerIds.push_back(id);
    }
    // Every label names a point, and each marker has its own.
    std::size_t markerLabels = 0;
    if (chunks.size() > 1) {
        const Bytes& adtl = chunks[1].second;
        if (chunks[1].first != "LIST" || adtl.size() < 4 ||
            !std::equal(adtl.begin(), adtl.begin() + 4, "adtl"))
            return "something other than the labels follows the cue points";
        for (const auto& [id, body] : TopChunks(adtl, 4)) {
            if (IsTopLevelId(id))
                return "a label with the id of a top-level chunk";
            if (body.size() < 4)
                return "a label without its point";
            const std::uint32_t point = GetLE32(body, 0);
            const bool marker =
                std::find(markerIds.begin(), markerIds.end(), point) != markerIds.end();
            markerLabels += marker;
            if (!marker && std::none_of(kept.begin(), kept.end(),
                                        [&](const Bytes& p) { return GetLE32(p, 0) == point; }))
                return "a label names no carried point";
        }
    }
    if (markerLabels != lost.size())
        return "not one label for each marker";
    std::uint64_t length = 0;
    for (const auto& chunk : chunks)
        length += 8 + chunk.second.size() + (chunk.second.size() & 1);
    if (chunks.size() > 2 || length != rest.size())
        return "something other than INFO and the cue points follows the audio";
    return nullptr;
}

// The first "cue " chunk found whole is carried; where reads of the source may fail, it may
// be left out, and a later one carried.
void CheckCuePoints(const Bytes& rest, const Bytes& source, const CSourceLayout& layout,
                    const CRescueMap& map, bool readsMayFail) {
    const std::vector<Bytes> cues = Bodies(source, layout, "cue ");
    const char* fault = CueFault(rest, cues.empty() ? Bytes() : cues[0], map);
    // Tries every cue body in turn, then an empty one for the case that none was carried, and
    // stops at the first that fits.
    for (std::size_t i = 0; fault && readsMayFail && i <= cues.size(); ++i)
        fault = CueFault(rest, i < cues.size() ? cues[i] : Bytes(), map);
    Check(fault == nullptr, fault ? fault : "");
}

// Accepts four printable ASCII characters; the caller must make sure that four bytes are there.
bool IsChunkId(const Bytes& bytes, std::size_t at) {
    return std::all_of(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at) + 4,
                       [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// Whether a "bext" before the audio at dataAt has a coding history, the rescue's note's place,
// and in *noted whether the note is there.
bool BextWithHistory(const Bytes& file, std::uint64_t dataAt, bool* noted) {
    constexpr std::uint64_t kBextFixed = 602; // the fields before the coding history
    const std::string note = "T=Rescued by Quorvane ";
    const std::uint32_t n = GetLE32(file, 16);
    for (std::uint64_t at = 20ull + n + (n & 1); at + 8 <= dataAt;) {
        const std::uint32_t size = GetLE32(file, at + 4);
        if (std::equal(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at) + 4,
                       "bext") &&
            size >= kBextFixed && at + 8 + size <= dataAt) {
            const auto history = file.begin() + std::ptrdiff_t(at + 8 + kBextFixed);
            const auto end = history + std::ptrdiff_t(size - kBextFixed);
            *noted = std::search(history, end, note.begin(), note.end()) != end;
            return true;
        }
        at += 8ull + size + (size & 1);
    }
    return false;
}

} // namespace

// Returns the offset of the chunk's header, not of its audio. When there is no such chunk the
// result leaves no room for a header before the end, so callers must test it against the file's
// size.
std::uint64_t DataChunkAt(const Bytes& file) {
    // The chunks carried before the audio ("bext", "iXML") stand between "fmt " and "data".
    const std::uint32_t n = GetLE32(file, 16);
    // The sum is 64 bits wide, so a huge size can't wrap round. An odd size is padded: 16 leads to
    // 36, and 17 to 38.
    std::uint64_t at = 20ull + n + (n & 1);
    while (at + 8 <= file.size() && std::string(file.begin() + std::ptrdiff_t(at),
                                                file.begin() + std::ptrdiff_t(at) + 4) != "data") {
        const std::uint32_t size = GetLE32(file, at + 4);
        at += 8ull + size + (size & 1);
    }
    return at;
}

void CheckDeepFile(const Bytes& file, const Bytes& source, const CWavFile& wav,
                   const CRescueMap& map, const CSourceLayout& layout, bool readsMayFail) {
    Check(file.size() >= 28, "new file shorter than a header");
    const std::uint32_t n = GetLE32(file, 16);
    Check(n >= 16 && file.size() >= 28ull + n, "fmt size disagrees with the length");
    Check(GetLE32(file, 4) == file.size() - 8, "RIFF size is not length - 8");
    const std::uint64_t dataAt = DataChunkAt(file);
    Check(dataAt + 8 <= file.size(), "no data chunk");
    const std::uint64_t align = wav.m_wBlockAlign;
    const std::uint32_t r = GetLE32(file, dataAt + 4);
    // The map counts frames; the new file holds whole blocks of the block align, each of
    // FramesPerBlock frames (ADPCM: its samples per block).
    const std::uint64_t perBlock = map.FramesPerBlock();
    const std::uint64_t blocks = map.FramesTotal() / perBlock;
    Check(map.FramesTotal() % perBlock == 0, "the map's frames are not whole blocks");
    Check(r == blocks * align, "data size is not the map's whole frames");
    const std::uint64_t start = dataAt + 8;
    Check(file.size() >= start + r, "audio runs past the end of the file");
    Check(map.AudioOffset() == wav.m_nDataOffset && map.AudioOffset() + r <= source.size(),
          "the map's audio is not the source's");

    const BYTE* pGuid =
        n >= kSubFormatOffset + kSubFormatSize ? &file[20 + kSubFormatOffset] : nullptr;
    const BYTE silence = SilenceByte(ReadLE16(&file[20]), ReadLE16(&file[34]), pGuid);
    // A header that audio readers open: a format they know, a rate, up to 1,024 channels,
    // and a block that holds a sample of each.
    const unsigned channels = ReadLE16(&file[22]);
    const unsigned bits = ReadLE16(&file[34]);
    const std::uint32_t rate = GetLE32(file, 24);
    const WORD code = FormatCode(ReadLE16(&file[20]), pGuid);
    Check(IsKnownFormat(code), "the new file's format is one audio readers do not know");
    Check(rate > 0 && rate < 0x80000000u, "the new file's sample rate is one readers refuse");
    Check(channels >= 1 && channels <= 1024 && bits > 0,
          "the new file's channels or bits are ones readers refuse");
    Check(HasKnownSilence(code) ? align >= channels * ((bits + 7) / 8)
                                : align * 8 >= channels * bits,
          "the new file's block cannot hold a sample of each channel");
    std::vector<bool> lost(blocks, false);
    for (const CRescueMap::Range& range : map.Lost()) {
        Check(range.nStartFrame % perBlock == 0 && range.nFrames % perBlock == 0,
              "a lost range is not whole blocks");
        std::fill(lost.begin() + std::ptrdiff_t(range.nStartFrame / perBlock),
                  lost.begin() + std::ptrdiff_t((range.nStartFrame + range.nFrames) / perBlock),
                  true);
    }
    for (std::uint64_t f = 0; f < blocks; ++f) {
        const auto at = file.begin() + std::ptrdiff_t(start + f * align);
        if (lost[f])
            Check(std::all_of(at, at + std::ptrdiff_t(align), [&](BYTE b) { return b == silence; }),
                  "a lost frame is not whole silence");
        else
            Check(std::equal(at, at + std::ptrdiff_t(align),
                             source.begin() + std::ptrdiff_t(map.AudioOffset() + f * align)),
                  "a frame is not the source's at its place");
    }

    // The rescue's note goes into the coding history of a "bext" with room for it, or else
    // into the comment of a LIST/INFO behind the audio; the source's INFO items stand there
    // too. Then the cue points and their labels.
    const std::uint64_t infoAt = start + r + r % 2;
    bool noted = false;
    const bool bext = BextWithHistory(file, dataAt, &noted);
    const bool hasInfo = file.size() >= infoAt + 12 &&
                         std::equal(file.begin() + std::ptrdiff_t(infoAt),
                                    file.begin() + std::ptrdiff_t(infoAt) + 4, "LIST") &&
                         std::equal(file.begin() + std::ptrdiff_t(infoAt) + 8,
                                    file.begin() + std::ptrdiff_t(infoAt) + 12, "INFO");
    Check(!bext || noted, "the bext's coding history lacks the rescue's note");
    Check(bext || hasInfo, "no LIST/INFO chunk follows the audio");
    std::uint64_t restAt = infoAt;
    if (hasInfo) {
        const std::uint32_t info = GetLE32(file, infoAt + 4);
        Check(file.size() >= infoAt + 8 + info, "the LIST/INFO chunk runs past the end");
        // Readers refuse a LIST whose items don't fill it exactly, each whole.
        const Bytes items(file.begin() + std::ptrdiff_t(infoAt + 8),
                          file.begin() + std::ptrdiff_t(infoAt + 8 + info));
        std::uint64_t filled = 4;
        bool commented = false;
        const std::string note = "Rescued by Quorvane ";
        for (const auto& [id, body] : TopChunks(items, 4)) {
            Check(IsChunkId(Bytes(id.begin(), id.end()), 0), "a LIST/INFO item without an id");
            Check(!IsTopLevelId(id), "a LIST/INFO item with the id of a top-level chunk");
            filled += 8 + body.size() + (body.size() & 1);
            commented =
                commented || (id == "ICMT" && std::search(body.begin(), body.end(), note.begin(),
                                                          note.end()) != body.end());
        }
        Check(filled == items.size(), "the LIST/INFO items don't fill their LIST");
        Check(bext || commented, "the LIST/INFO comment lacks the rescue's note");
        restAt = infoAt + 8ull + info + (info & 1);
    }
    CheckCuePoints(
        Bytes(file.begin() + std::ptrdiff_t(std::min<std::uint64_t>(restAt, file.size())),
              file.end()),
        source, layout, map, readsMayFail);
}

void CheckDeepLosses(const CRescueMap& map, const CFuzzInput& input, bool bWritten) {
    const std::vector<CRescueMap::Range> lost = map.Lost();
    const std::uint64_t audioStart = map.AudioOffset();
    const std::uint64_t audioEnd = audioStart + map.AudioBytes();
    for (const CRescueMap::Range& range : lost)
        Check(range.nBytes > 0 && range.nStartByte >= audioStart &&
                  range.nStartByte + range.nBytes <= audioEnd,
              "a lost range outside the audio");
    if (!bWritten && !map.Pending().empty())
        return; // the new file failed, and the run read no more for it
    // A fault on any file hits the source too, so only the destination is ruled out.
    const bool readsOfSource = input.m_target != CFuzzInput::kDestination;
    const auto offset = static_cast<std::uint64_t>(input.m_offset);
    switch (input.m_mode) {
    case CFuzzInput::kReadsFrom:
        // For audio from 44 to 1044, an offset of 20 must lose all of it and an offset of 500 just
        // the bytes from 500 on, as one range. A fault elsewhere, or past the audio, falls through
        // to the test for no loss.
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
        // Only a bad range must lose its bytes; a marginal one may be won back by a later try, so
        // its loss is allowed but not demanded.
        if (input.m_mode == CFuzzInput::kBadRange && from < to)
            Check(AllLost(lost, from, to), "a bad byte was not lost");
        // The start is exact, but the end may run on to the end of a piece: offset 5000 with
        // length 641 ends at 5641, and losses may reach 8192. With the range past the audio, any
        // loss fails here.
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
    // Counts the lines that end in the mapfile's mark for a bad area. With the search for each
    // range below, this also rules out bad areas that the map doesn't have.
    for (std::size_t at = mapfile.find("  -\n"); at != std::string::npos;
         at = mapfile.find("  -\n", at + 1))
        ++badAreas;
    Check(badAreas == lost.size(), "the mapfile's bad areas are not the lost ranges");
    for (std::size_t i = 0; i < lost.size(); ++i) {
        std::uint64_t from = 0, to = 0;
        Check(ParseBytes(lostLines[i], &from, &to), "a \"Lost:\" line without its bytes");
        // The log names the last byte itself while the map keeps a length: 4096 bytes lost from
        // 4096 on read as 4096 to 8191.
        Check(from == lost[i].nStartByte && to + 1 == lost[i].nStartByte + lost[i].nBytes,
              "a \"Lost:\" line names other bytes than the map");
        char area[64];
        // Must match the mapfile's spacing and hex digits exactly, as it is searched for as text;
        // bytes 4096 to 8191 give "0x00001000  0x00001000  -".
        std::snprintf(area, sizeof area, "0x%08llX  0x%08llX  -\n",
                      static_cast<unsigned long long>(from),
                      static_cast<unsigned long long>(to + 1 - from));
        Check(mapfile.find(area) != std::string::npos, "the mapfile lacks a lost range");
    }
}
