#include "ForeignBytes.h"

#include "CFormatFinder.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

BOOL StartsWith(const std::vector<BYTE>& bytes, size_t nAt, std::string_view magic) {
    return bytes.size() >= nAt + magic.size() &&
           std::memcmp(bytes.data() + nAt, magic.data(), magic.size()) == 0;
}

// The files a recorder, a camera or a phone leaves on a card, by the bytes they start with.
const char* FileKind(const std::vector<BYTE>& bytes) {
    static const struct {
        size_t nAt;
        std::string_view magic;
        const char* kind;
    } kinds[] = {
        {0, "\x89PNG\r\n\x1A\n", "a PNG picture"},
        {0, "GIF87a", "a GIF picture"},
        {0, "GIF89a", "a GIF picture"},
        {0, std::string_view("II*\0", 4), "a TIFF picture or a camera's raw photo"},
        {0, std::string_view("MM\0*", 4), "a TIFF picture or a camera's raw photo"},
        {4, "ftyp", "a video (MP4 or MOV)"},
        {0, "%PDF-", "a PDF document"},
        {0, "PK\x03\x04", "a ZIP archive"},
        {0, "fLaC", "a FLAC recording"},
        {0, "OggS", "an Ogg recording"},
    };
    for (const auto& k : kinds) {
        if (StartsWith(bytes, k.nAt, k.magic))
            return k.kind;
    }
    // Three bytes alone a loud sound may start a cluster with now and then: a JPEG's are
    // followed by the marker of its first segment, an MP3's tag by its version and size.
    if (StartsWith(bytes, 0, "\xFF\xD8\xFF") && bytes.size() > 3 &&
        ((bytes[3] >= 0xE0 && bytes[3] <= 0xEF) || bytes[3] == 0xDB || bytes[3] == 0xC0 ||
         bytes[3] == 0xC4 || bytes[3] == 0xFE))
        return "a JPEG picture";
    if (StartsWith(bytes, 0, "ID3") && bytes.size() >= 10 && bytes[3] >= 2 && bytes[3] <= 4 &&
        bytes[4] == 0 && (bytes[5] & 0x0F) == 0 &&
        std::all_of(bytes.begin() + 6, bytes.begin() + 10, [](BYTE b) { return b < 0x80; }))
        return "an MP3 recording";
    return nullptr;
}

// A JPEG's coded picture: every 0xFF is followed by 0x00 (or a restart marker), and these
// pairs lie anywhere, where a sound's bytes that come in such pairs (a zero low byte after a
// negative sample's high one) keep to the place of a byte in the sample.
BOOL IsJpegData(const std::vector<BYTE>& bytes) {
    constexpr size_t kMinMarks = 16;
    size_t nMarks = 0, nStuffed = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF)
            continue;
        ++nMarks;
        const BYTE next = bytes[i + 1];
        nStuffed += next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xD9;
    }
    if (nMarks < kMinMarks || nStuffed * 20 < nMarks * 19)
        return FALSE;
    for (size_t m = 2; m <= 8; ++m) {
        std::vector<size_t> byPlace(m, 0);
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            byPlace[i % m] += bytes[i] == 0xFF;
        if (*std::max_element(byPlace.begin(), byPlace.end()) * 4 >= nMarks * 3)
            return FALSE;
    }
    return TRUE;
}

// The 32-byte entries of a FAT folder: 8.3 names with their attributes, long-name pieces,
// and the zeros after the last entry.
BOOL IsFatFolder(const std::vector<BYTE>& bytes) {
    size_t nEntries = 0;
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        const BYTE* e = bytes.data() + at;
        if (std::all_of(e, e + 32, [](BYTE b) { return b == 0; }))
            continue;
        const BOOL bLongName = e[11] == 0x0F && e[12] == 0 && e[26] == 0 && e[27] == 0;
        const BOOL bShortName =
            (e[11] & 0xC0) == 0 && (e[12] & ~0x18) == 0 &&
            std::all_of(e + 1, e + 11, [](BYTE b) { return b >= 0x20 && b < 0x7F; }) &&
            (e[0] == 0xE5 || e[0] == 0x05 || (e[0] > 0x20 && e[0] < 0x7F));
        if (!bLongName && !bShortName)
            return FALSE;
        ++nEntries;
    }
    return nEntries >= 2 && bytes[0] != 0;
}

// The entries of an exFAT folder, each of whose first byte tells its kind.
BOOL IsExFatFolder(const std::vector<BYTE>& bytes) {
    static const BYTE kTypes[] = {0x00, 0x05, 0x40, 0x41, 0x81, 0x82, 0x83, 0x85,
                                  0xA0, 0xA1, 0xA2, 0xC0, 0xC1, 0x01, 0x02, 0x03};
    BOOL bFile = FALSE;
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        const BYTE type = bytes[at];
        if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes))
            return FALSE;
        // A file's set: its entry, the stream's and at least one of its name's.
        bFile = bFile || (type == 0x85 && bytes[at + 1] >= 2 && at + 96 <= bytes.size() &&
                          bytes[at + 32] == 0xC0 && bytes[at + 64] == 0xC1);
    }
    return bFile && bytes[0] != 0;
}

} // namespace

std::string ForeignBytes(const std::vector<BYTE>& cluster, BOOL bAtClusterStart) {
    if (cluster.empty())
        return "";
    if (const char* kind = bAtClusterStart ? FileKind(cluster) : nullptr)
        return kind;
    if (IsJpegData(cluster))
        return "the middle of a JPEG picture";
    if (IsFatFolder(cluster) || IsExFatFolder(cluster))
        return "a folder of the card's file system";
    CAudioSample sample;
    sample.Add(0, cluster);
    if (CFormatFinder::IsText(sample))
        return "text";
    return "";
}
