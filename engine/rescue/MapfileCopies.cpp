/*
 * Turns the list of copies into tagged text lines and back. The writer puts out one line for a
 * copy, then the lines of its pieces, areas, given ranges and differences, each carrying the
 * copy's number. The reader takes a single line per call and adds to the same list, so lines must
 * be fed in the order they were written, starting from an empty list. A number is nothing but the
 * position in the list plus one.
 */
#include "MapfileCopies.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The colon right after the word keeps this tag from matching the longer ones below, so no tag is
// a prefix of another and the reader may test them in any order.
constexpr const char* kCopyTag = "# Quorvane copy:";
constexpr const char* kPieceTag = "# Quorvane copy piece:";
constexpr const char* kAreaTag = "# Quorvane copy area:";
constexpr const char* kGaveTag = "# Quorvane copy gave:";
constexpr const char* kDiffersTag = "# Quorvane copy differs:";

using ull = unsigned long long;

std::string Line(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* pszFormat, ...) {
    // vsnprintf cuts whatever exceeds 511 characters, so text of unbounded length must not pass
    // through here; MapfileCopyLines appends the path outside for that reason too.
    char text[512];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(text, sizeof text, pszFormat, args);
    va_end(args);
    return text;
}

// The copy numbered nNumber (from 1); nullptr for a number no copy line gave yet.
MapfileCopy* Numbered(std::vector<MapfileCopy>& copies, unsigned nNumber) {
    // Without the lower bound, 0 would pass the size test and index far outside the list. The
    // pointer goes into the vector and is good only until the next copy is added.
    return nNumber >= 1 && nNumber <= copies.size() ? &copies[nNumber - 1] : nullptr;
}

} // namespace

std::string MapfileCopyLines(const std::vector<MapfileCopy>& copies) {
    std::string text;
    for (std::size_t k = 0; k < copies.size(); ++k) {
        const MapfileCopy& copy = copies[k];
        const unsigned n = static_cast<unsigned>(k + 1);
        // The path last: it may hold spaces.
        text += Line("%s %u size %llu header %08X delta %lld end %llu retries %u path ", kCopyTag,
                     n, static_cast<ull>(copy.nSize), static_cast<unsigned>(copy.dwHeaderCrc),
                     static_cast<long long>(copy.nDelta), static_cast<ull>(copy.nEnd),
                     copy.nRetriesDone) +
                copy.strPath + "\n";
        for (const MapfileCopy::Piece& piece : copy.pieces)
            text += Line("%s %u 0x%llX 0x%llX %08X\n", kPieceTag, n, static_cast<ull>(piece.nPos),
                         static_cast<ull>(piece.nSize), static_cast<unsigned>(piece.dwCrc));
        for (const MapfileCopy::Area& area : copy.areas)
            text += Line("%s %u 0x%llX 0x%llX %c\n", kAreaTag, n, static_cast<ull>(area.nPos),
                         static_cast<ull>(area.nSize), area.cStatus);
        // Held as start and end but written as start and size: 0x1000 to 0x1800 becomes "0x1000
        // 0x800", and the reader adds the two again.
        for (const auto& [nFrom, nTo] : copy.given)
            text += Line("%s %u 0x%llX 0x%llX\n", kGaveTag, n, static_cast<ull>(nFrom),
                         static_cast<ull>(nTo - nFrom));
        for (const MapfileCopy::Differs& differs : copy.differs)
            text += Line("%s %u 0x%llX 0x%llX %u\n", kDiffersTag, n, static_cast<ull>(differs.nPos),
                         static_cast<ull>(differs.nSize), differs.nKept);
    }
    return text;
}

// TRUE says only that the tag was recognised: a tagged line with malformed fields or an unknown
// number is consumed and leaves copies as they were.
BOOL ReadMapfileCopyLine(const std::string& line, std::vector<MapfileCopy>& copies) {
    const auto tagged = [&](const char* pszTag) { return line.rfind(pszTag, 0) == 0; };
    const auto after = [&](const char* pszTag) { return line.c_str() + std::strlen(pszTag); };
    unsigned n = 0;
    ull a = 0, b = 0, c = 0;
    unsigned h = 0, r = 0;
    long long d = 0;
    char status = 0;
    if (tagged(kPieceTag)) {
        if (std::sscanf(after(kPieceTag), " %u %llx %llx %x", &n, &a, &b, &h) == 4)
            if (MapfileCopy* copy = Numbered(copies, n))
                copy->pieces.push_back({a, b, h});
        return TRUE;
    }
    if (tagged(kAreaTag)) {
        if (std::sscanf(after(kAreaTag), " %u %llx %llx %c", &n, &a, &b, &status) == 4 &&
            std::strchr("-?*/s", status) != nullptr)
            if (MapfileCopy* copy = Numbered(copies, n))
                copy->areas.push_back({a, b, status});
        return TRUE;
    }
    if (tagged(kGaveTag)) {
        if (std::sscanf(after(kGaveTag), " %u %llx %llx", &n, &a, &b) == 3)
            if (MapfileCopy* copy = Numbered(copies, n))
                copy->given.push_back({a, a + b});
        return TRUE;
    }
    if (tagged(kDiffersTag)) {
        if (std::sscanf(after(kDiffersTag), " %u %llx %llx %u", &n, &a, &b, &r) == 4)
            if (MapfileCopy* copy = Numbered(copies, n))
                copy->differs.push_back({a, b, r});
        return TRUE;
    }
    if (!tagged(kCopyTag))
        return FALSE;
    // Set by %n, which sscanf does not count among its conversions, so six fields are a full
    // match. It stays 0 when the text breaks off before the path, which the test below catches.
    int nPath = 0;
    // Only the next number in turn is accepted: with two copies held, 3 is taken and 2 or 4 is
    // not, which keeps number and position equal for Numbered.
    if (std::sscanf(after(kCopyTag),
                    " %u size %llu header %x delta %lld end %llu retries %u path %n", &n, &a, &h,
                    &d, &c, &r, &nPath) >= 6 &&
        nPath > 0 && n == copies.size() + 1) {
        MapfileCopy copy;
        copy.strPath = line.substr(std::strlen(kCopyTag) + nPath);
        copy.nSize = a;
        copy.dwHeaderCrc = h;
        copy.nDelta = d;
        copy.nEnd = c;
        copy.nRetriesDone = r;
        copies.push_back(std::move(copy));
    }
    return TRUE;
}
