/*
 * Turns a rescue map and the facts of its run into mapfile text, parses such text back, and
 * computes the CRC-32 sums that the facts carry. Writing gathers the areas that are not read,
 * sorts them and fills the gaps between them with "+" areas; reading goes line by line and picks a
 * branch by the tag a line starts with. Both directions share the tags below, so the format of a
 * line must change in the writer and the reader together. Lines that add to an earlier one, such
 * as the chunks of a found end, have to follow it, because the reader drops them otherwise.
 */
#include "RescueMapfile.h"

#include "CReplacementFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The "#" makes other mapfile tools skip these lines. The colon after the last word keeps any tag
// from being the start of another: "# Quorvane end search:" does not match a line of "# Quorvane
// end search read:". A new tag must keep to this, since the reader compares beginnings only. The
// two tags that end in a space are followed by text that is taken back exactly as it stands.
constexpr const char* kFactsTag = "# Quorvane:";
constexpr const char* kCauseTag = "# Quorvane lost:";
constexpr const char* kAudioTag = "# Quorvane audio:";
constexpr const char* kPartialTag = "# Quorvane unfinished:";
constexpr const char* kBeforeTag = "# Quorvane before: ";
constexpr const char* kSourceFileTag = "# Quorvane source file:";
constexpr const char* kWonBackTag = "# Quorvane won back:";
constexpr const char* kEndTag = "# Quorvane take end:";
constexpr const char* kEndChunkTag = "# Quorvane take end chunk:";
constexpr const char* kFoundTag = "# Quorvane found format:";
constexpr const char* kFoundDetailTag = "# Quorvane found format detail: ";
constexpr const char* kSearchTag = "# Quorvane end search:";
constexpr const char* kSearchReadTag = "# Quorvane end search read:";
constexpr const char* kSearchFailedTag = "# Quorvane end search failed:";
constexpr const char* kSlowTag = "# Quorvane slow:";

// A chunk id as eight hex digits: ids may hold spaces, and a chain's may hold any byte.
std::string IdHex(const std::array<char, 4>& id) {
    // Eight digits and the closing zero. The casts to BYTE matter where char is signed: a byte of
    // 0xE9 would otherwise be widened to FFFFFFE9 and push the later digits out. The id "fmt "
    // becomes 666D7420.
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", BYTE(id[0]), BYTE(id[1]), BYTE(id[2]),
                  BYTE(id[3]));
    return text;
}

// Leaves id untouched unless all four pairs of digits parse, so a caller can drop the whole line
// on FALSE.
BOOL IdFromHex(const char* text, std::array<char, 4>& id) {
    unsigned b[4] = {};
    if (std::sscanf(text, "%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3]) != 4)
        return FALSE;
    for (int k = 0; k < 4; ++k)
        id[k] = static_cast<char>(b[k]);
    return TRUE;
}

// The lines of what the searches of the source found: its end, and a lost header's format.
void AddFoundLines(CString& text, const MapfileFacts& facts) {
    CString line;
    // The name ends its line, so a line break in it would split the record in two; such a search
    // is left out together with its read and failed lines.
    if (facts.search && facts.search->strName.find('\n') == std::string::npos) {
        const MapfileFacts::Search& search = *facts.search;
        // The name comes last because it may hold blanks: the reader takes the five numbers and
        // then the whole rest of the line.
        line.Format("%s %llu 0x%llX 0x%llX 0x%llX 0x%llX %s\n", kSearchTag,
                    static_cast<unsigned long long>(search.nInode),
                    static_cast<unsigned long long>(search.nFrom),
                    static_cast<unsigned long long>(search.tail.nOffset),
                    static_cast<unsigned long long>(search.nTailEnd),
                    static_cast<unsigned long long>(search.tail.nCovered), search.strName.c_str());
        text += line;
        for (const auto& [nFrom, nTo] : search.tail.good) {
            line.Format("%s 0x%llX 0x%llX\n", kSearchReadTag,
                        static_cast<unsigned long long>(nFrom),
                        static_cast<unsigned long long>(nTo));
            text += line;
        }
        for (const auto& [nPos, nCause] : search.tail.failed) {
            line.Format("%s 0x%llX %d\n", kSearchFailedTag, static_cast<unsigned long long>(nPos),
                        nCause);
            text += line;
        }
    }
    // The line of the end goes before those of its chunks, since the reader appends a chunk to the
    // end it already has. The chunks keep their order in the list.
    if (facts.end) {
        const CSourceLayout::FoundEnd& end = *facts.end;
        line.Format("%s 0x%llX 0x%llX %c %s\n", kEndTag, static_cast<unsigned long long>(end.nFrom),
                    static_cast<unsigned long long>(end.nFound), end.cStart,
                    IdHex(end.firstId).c_str());
        text += line;
        for (const CSourceLayout::Chunk& chunk : end.chunks) {
            line.Format("%s %s 0x%llX 0x%llX\n", kEndChunkTag, IdHex(chunk.id).c_str(),
                        static_cast<unsigned long long>(chunk.nOffset),
                        static_cast<unsigned long long>(chunk.nSize));
            text += line;
        }
    }
    // A detail that would not stay one line is not kept: the next run looks again.
    if (facts.found && facts.found->strDetail.str().find('\n') == std::string::npos) {
        const CFormatForLostHeader::Found& found = *facts.found;
        std::string fmt;
        // Two digits a byte without separators, so the reader can check the length and split the
        // text by pairs.
        for (BYTE b : found.fmtChunk) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", b);
            fmt += hex;
        }
        line.Format("%s 0x%llX %u %u %s\n", kFoundTag,
                    static_cast<unsigned long long>(found.nAudioOffset),
                    static_cast<unsigned>(found.dwRateAssumed),
                    static_cast<unsigned>(facts.dwRateGiven), fmt.c_str());
        text += line;
        text += kFoundDetailTag + found.strDetail + "\n";
    }
}

void AddArea(CString& text, ULONGLONG nPos, ULONGLONG nSize, char status) {
    // Callers pass the gap before an area without testing it; where two areas touch, the gap is 0
    // bytes and gets no line.
    if (nSize == 0)
        return;
    CString line;
    line.Format("0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(nPos),
                static_cast<unsigned long long>(nSize), status);
    text += line;
}

// Eight bytes a step, with a table for each place (slicing by 8): the whole new file of
// every take is summed when its state is kept, so the sum must not cost more than its read.
DWORD Crc32(DWORD crc, const BYTE* p, std::size_t n) {
    using Tables = std::array<std::array<DWORD, 256>, 8>;
    // Built once, at the first call. tables[0] is the usual table for one byte; tables[k][i] is
    // the effect of byte i once k zero bytes have followed it, which is why each further table is
    // made from the one before.
    static const Tables tables = [] {
        Tables t{};
        for (DWORD i = 0; i < 256; ++i) {
            DWORD c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (std::size_t k = 1; k < 8; ++k)
            for (DWORD i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        return t;
    }();
    // Inverting on entry and again on return lets calls be chained: the result for one block,
    // passed as crc with the next block, gives the sum of both together. FileCrc32 relies on this.
    // Zero bytes return crc unchanged, and "123456789" from 0 gives CBF43926.
    crc = ~crc;
    for (; n >= 8; p += 8, n -= 8) {
        // The words are put together byte by byte, so p needs no alignment and the machine's byte
        // order has no effect. The running sum goes into the first four bytes only.
        const DWORD lo =
            crc ^ (DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24);
        const DWORD hi = DWORD(p[4]) | DWORD(p[5]) << 8 | DWORD(p[6]) << 16 | DWORD(p[7]) << 24;
        // The first byte of a step has seven more behind it and so goes through tables[7]; the
        // last has none and goes through tables[0].
        crc = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
              tables[4][lo >> 24] ^ tables[3][hi & 0xFF] ^ tables[2][(hi >> 8) & 0xFF] ^
              tables[1][(hi >> 16) & 0xFF] ^ tables[0][hi >> 24];
    }
    // The up to seven bytes left over go one at a time through the plain table.
    for (; n > 0; ++p, --n)
        crc = tables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace

CString MapfileText(const CRescueMap& map, const MapfileFacts* pFacts) {
    CString text = "# Mapfile. Created by Quorvane " QUORVANE_VERSION "\n"
                   "# The audio region of the source; positions are offsets in the source file.\n";
    // Holds only what is not read: first the lost ranges, then the pending areas. Read areas are
    // not listed, as they follow from the gaps.
    std::vector<MapfileArea> areas;
    for (const CRescueMap::Range& lost : map.Lost())
        areas.push_back({lost.nStartByte, lost.nBytes, '-', lost.nCause});
    // A slow area not read yet is one not tried as far as the mapfile's letters go; the facts
    // name the slow areas, read or not.
    for (const CRescueMap::Area& area : map.Pending()) {
        const BOOL bSlow = area.status == CRescueMap::slow;
        const char cStatus = static_cast<char>(bSlow ? CRescueMap::nonTried : area.status);
        // Neighbours with the same letter become one line. A not tried area at 0x1000 of 0x1000
        // bytes and a slow one at 0x2000 of 0x800 give a single "?" area at 0x1000 of 0x1800
        // bytes.
        if (!areas.empty() && areas.back().cStatus == cStatus &&
            areas.back().nPos + areas.back().nSize == area.nStartByte)
            areas.back().nSize += area.nBytes;
        else
            areas.push_back({area.nStartByte, area.nBytes, cStatus, 0});
    }
    // Lost and pending areas were added one list after the other, but the walk that writes the
    // area lines needs rising positions: with an earlier area after a later one, its unsigned gap
    // would wrap to a huge size.
    std::sort(areas.begin(), areas.end(),
              [](const MapfileArea& a, const MapfileArea& b) { return a.nPos < b.nPos; });
    CString line;
    // Without facts the text is still a mapfile for other tools, but ReadMapfileText answers FALSE
    // for it, because it has no facts line.
    if (pFacts) {
        // The reader scans this line with one pattern and wants all eight values, so words, order
        // and number bases have to match there.
        line.Format("%s source %llu audio 0x%llX 0x%llX header %08X dest %llu %08X audio 0x%llX "
                    "retries %u\n",
                    kFactsTag, static_cast<unsigned long long>(pFacts->nSourceSize),
                    static_cast<unsigned long long>(pFacts->nAudioOffset),
                    static_cast<unsigned long long>(pFacts->nAudioLength),
                    static_cast<unsigned>(pFacts->dwHeaderCrc),
                    static_cast<unsigned long long>(pFacts->nDestSize),
                    static_cast<unsigned>(pFacts->dwDestCrc),
                    static_cast<unsigned long long>(pFacts->nDestAudioOffset),
                    pFacts->nRetriesDone);
        text += line;
        // An unknown modification time gets no line; on reading, device, inode and time then stay
        // 0, which again means not known.
        if (pFacts->nSourceMtimeNs != 0) {
            line.Format("%s %llu %llu %lld\n", kSourceFileTag,
                        static_cast<unsigned long long>(pFacts->nSourceDevice),
                        static_cast<unsigned long long>(pFacts->nSourceInode),
                        static_cast<long long>(pFacts->nSourceMtimeNs));
            text += line;
        }
        AddFoundLines(text, *pFacts);
        for (const MapfileFacts::AudioPiece& piece : pFacts->audioPieces) {
            line.Format(
                "%s 0x%llX 0x%llX %08X\n", kAudioTag, static_cast<unsigned long long>(piece.nPos),
                static_cast<unsigned long long>(piece.nSize), static_cast<unsigned>(piece.dwCrc));
            text += line;
        }
        if (!pFacts->strPartial.empty()) {
            line.Format("%s %llu %s\n", kPartialTag,
                        static_cast<unsigned long long>(pFacts->nPartialInode),
                        pFacts->strPartial.c_str());
            text += line;
        }
        // The won back ranges, and the slow ones after them, come from the map itself; the lists
        // of the same names in pFacts are not looked at here.
        for (const CRescueMap::Range& won : map.WonBack()) {
            line.Format("%s 0x%llX 0x%llX\n", kWonBackTag,
                        static_cast<unsigned long long>(won.nStartByte),
                        static_cast<unsigned long long>(won.nBytes));
            text += line;
        }
        for (const CRescueMap::Range& slow : map.Slow()) {
            line.Format("%s 0x%llX 0x%llX\n", kSlowTag,
                        static_cast<unsigned long long>(slow.nStartByte),
                        static_cast<unsigned long long>(slow.nBytes));
            text += line;
        }
        text += MapfileCopyLines(pFacts->copies).c_str();
        // A cause is tied to its area by the start position alone. Lost areas are never merged
        // above, so each start written here is also the start of a "-" line below.
        for (const MapfileArea& area : areas) {
            if (area.cStatus != '-')
                continue;
            line.Format("%s 0x%llX %d\n", kCauseTag, static_cast<unsigned long long>(area.nPos),
                        area.nCause);
            text += line;
        }
        // Each line of the earlier map gets the tag in front, so its facts and areas cannot be
        // mistaken for those of this map. A last line without a line break is kept too, and comes
        // back with one: "a\nb" is read as "a\nb\n".
        if (!pFacts->strPartial.empty()) {
            const std::string& before = pFacts->strBefore;
            for (std::size_t at = 0; at < before.size();) {
                std::size_t end = before.find('\n', at);
                end = end == std::string::npos ? before.size() : end;
                text += (kBeforeTag + before.substr(at, end - at) + "\n").c_str();
                at = end + 1;
            }
        }
    }
    text += "# current_pos  current_status  current_pass\n";
    // A finished rescue has no position to go on from: the region's start stands there.
    line.Format("0x%08llX     %c               %u\n",
                static_cast<unsigned long long>(pFacts ? pFacts->nPosition : map.AudioOffset()),
                pFacts ? pFacts->cPhase : '+', pFacts ? pFacts->nPass : 1u);
    text += line;
    text += "#      pos        size  status\n";
    // nPos is the end of what has been written so far; whatever lies between it and the next area
    // was read. For a region at 0x2C of 0x1000 bytes with 0x400 lost at 0x100, the lines are 0x2C
    // size 0xD4 "+", 0x100 size 0x400 "-" and 0x500 size 0xB2C "+". The areas must lie inside the
    // region and not overlap, or the subtraction wraps.
    ULONGLONG nPos = map.AudioOffset();
    for (const MapfileArea& area : areas) {
        AddArea(text, nPos, area.nPos - nPos, '+');
        AddArea(text, area.nPos, area.nSize, area.cStatus);
        nPos = area.nPos + area.nSize;
    }
    // The rest up to the region's end. With no areas at all this is the whole region in a single
    // "+" line.
    AddArea(text, nPos, map.AudioOffset() + map.AudioBytes() - nPos, '+');
    return text;
}

void WriteMapfile(const CRescueMap& map, const CString& strPath, const MapfileFacts* pFacts,
                  BOOL bSync) {
    CReplacementFile file;
    CFileException error;
    if (!file.Create(strPath, &error))
        throw error;
    const CString text = MapfileText(map, pFacts);
    file.File().Write(text.operator const char*(), static_cast<UINT>(text.GetLength()));
    // Must come before Commit, so that the contents are on the medium before the file takes its
    // place at strPath.
    if (bSync)
        file.File().Flush();
    file.Commit();
}

BOOL ReadMapfile(const CString& strPath, MapfileFacts& facts, std::vector<MapfileArea>& areas,
                 std::string* pText) {
    CFile file;
    CFileException error;
    if (!file.Open(strPath, CFile::modeRead, &error))
        throw error;
    // A mapfile of this program is small: a line per area.
    std::string text;
    char chunk[65536];
    for (UINT n; (n = file.Read(chunk, sizeof chunk)) > 0;)
        text.append(chunk, n);
    // Filled before parsing, so the caller has the text even when the answer is FALSE.
    if (pText)
        *pText = text;
    return ReadMapfileText(text, facts, areas);
}

BOOL ReadMapfileText(const std::string& text, MapfileFacts& facts,
                     std::vector<MapfileArea>& areas) {
    // Lists are appended to and optional lines may be absent, so values from an earlier map must
    // go first. The fields not reset here are set by the facts line and the position line, and
    // TRUE needs both. After FALSE, facts and areas may be partly filled and are not to be used.
    areas.clear();
    facts.audioPieces.clear();
    facts.wonBack.clear();
    facts.slow.clear();
    facts.strPartial.clear();
    facts.nPartialInode = 0;
    facts.strBefore.clear();
    facts.nSourceDevice = facts.nSourceInode = 0;
    facts.nSourceMtimeNs = 0;
    facts.end.reset();
    facts.found.reset();
    facts.search.reset();
    facts.dwRateGiven = 0;
    std::string foundDetail;
    BOOL bFoundDetail = FALSE;
    facts.copies.clear();
    BOOL bFacts = FALSE;
    BOOL bStatusLine = FALSE;
    // Cause lines stand before the area lines, so they are kept here and matched once all areas
    // are known.
    std::vector<std::pair<ULONGLONG, int>> causes;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        unsigned long long a = 0, b = 0, c = 0, d = 0, e = 0;
        unsigned h = 0, dc = 0, r = 0;
        int nCause = 0;
        char status = 0;
        if (line.rfind(kBeforeTag, 0) == 0) {
            // Takes off one tag only, which gives back the line as the earlier map had it, even
            // where that line begins with this tag itself.
            facts.strBefore += line.substr(std::strlen(kBeforeTag)) + "\n";
        } else if (line.rfind(kSearchReadTag, 0) == 0) {
            // If the search line was missing or refused, its read and failed lines are ignored as
            // well. Empty or reversed ranges are dropped.
            if (facts.search &&
                std::sscanf(line.c_str() + std::strlen(kSearchReadTag), " %llx %llx", &a, &b) ==
                    2 &&
                a < b)
                facts.search->tail.good.push_back({a, b});
        } else if (line.rfind(kSearchFailedTag, 0) == 0) {
            if (facts.search && std::sscanf(line.c_str() + std::strlen(kSearchFailedTag),
                                            " %llx %d", &a, &nCause) == 2)
                facts.search->tail.failed.push_back({a, nCause});
        } else if (line.rfind(kSearchTag, 0) == 0) {
            MapfileFacts::Search search;
            int nName = 0;
            // The closing %n stores how many characters were used, which is where the name begins,
            // and does not count towards the 5. The covered position must lie between the tail's
            // offset and its end. A line that fails here only costs the saved search, not the map.
            if (std::sscanf(line.c_str() + std::strlen(kSearchTag), " %llu %llx %llx %llx %llx %n",
                            &a, &b, &c, &d, &e, &nName) == 5 &&
                nName > 0 && c <= e && e <= d) {
                search.nInode = a;
                search.nFrom = b;
                search.tail.nOffset = c;
                search.nTailEnd = d;
                search.tail.nCovered = e;
                // The least length of three asked for below rules out "." and "..".
                search.strName = line.substr(std::strlen(kSearchTag) + nName);
                // A hidden name beside DEST, never a path or a folder.
                if (search.strName.size() >= 3 && search.strName[0] == '.' &&
                    search.strName.find('/') == std::string::npos)
                    facts.search = std::move(search);
            }
        } else if (line.rfind(kEndTag, 0) == 0) {
            CSourceLayout::FoundEnd end;
            char idText[9] = {};
            if (std::sscanf(line.c_str() + std::strlen(kEndTag), " %llx %llx %c %8s", &a, &b,
                            &status, idText) == 4 &&
                std::strchr("ctx", status) != nullptr && IdFromHex(idText, end.firstId)) {
                end.nFrom = a;
                end.nFound = b;
                end.cStart = status;
                // Replaces any end read before, with an empty chunk list that the following chunk
                // lines fill.
                facts.end = end;
            }
        } else if (line.rfind(kEndChunkTag, 0) == 0) {
            CSourceLayout::Chunk chunk;
            char idText[9] = {};
            if (facts.end &&
                std::sscanf(line.c_str() + std::strlen(kEndChunkTag), " %8s %llx %llx", idText, &a,
                            &b) == 3 &&
                IdFromHex(idText, chunk.id)) {
                chunk.nOffset = a;
                chunk.nSize = b;
                facts.end->chunks.push_back(chunk);
            }
        } else if (line.rfind(kFoundDetailTag, 0) == 0) {
            foundDetail = line.substr(std::strlen(kFoundDetailTag));
            bFoundDetail = TRUE;
        } else if (line.rfind(kFoundTag, 0) == 0) {
            CFormatForLostHeader::Found found;
            int nHex = 0;
            if (std::sscanf(line.c_str() + std::strlen(kFoundTag), " %llx %u %u %n", &a, &h, &r,
                            &nHex) == 3 &&
                nHex > 0) {
                const std::string fmt = line.substr(std::strlen(kFoundTag) + nHex);
                // Whole pairs of digits, and at least 24 bytes of them.
                BOOL bHex = fmt.size() % 2 == 0 && fmt.size() >= 2 * 24;
                for (std::size_t k = 0; bHex && k < fmt.size(); k += 2) {
                    unsigned byte = 0;
                    // The digits are tested first because sscanf would also accept a blank or a
                    // sign in a pair, such as "+5".
                    bHex = std::isxdigit(BYTE(fmt[k])) && std::isxdigit(BYTE(fmt[k + 1])) &&
                           std::sscanf(fmt.c_str() + k, "%2x", &byte) == 1;
                    found.fmtChunk.push_back(static_cast<BYTE>(byte));
                }
                // Offset, rates and format are taken over together or not at all, so one bad digit
                // leaves no half-read format behind.
                if (bHex) {
                    found.nAudioOffset = a;
                    found.dwRateAssumed = h;
                    facts.dwRateGiven = r;
                    facts.found = std::move(found);
                }
            }
        } else if (line.rfind(kFactsTag, 0) == 0) {
            // The values are stored even when fewer than eight were read; bFacts then makes the
            // final answer FALSE.
            bFacts = std::sscanf(line.c_str() + std::strlen(kFactsTag),
                                 " source %llu audio %llx %llx header %x dest %llu %x audio %llx "
                                 "retries %u",
                                 &a, &b, &c, &h, &d, &dc, &e, &r) == 8;
            facts.nSourceSize = a;
            facts.nAudioOffset = b;
            facts.nAudioLength = c;
            facts.dwHeaderCrc = h;
            facts.nDestSize = d;
            facts.dwDestCrc = dc;
            facts.nDestAudioOffset = e;
            facts.nRetriesDone = r;
        } else if (line.rfind(kSourceFileTag, 0) == 0) {
            long long nMtime = 0;
            if (std::sscanf(line.c_str() + std::strlen(kSourceFileTag), " %llu %llu %lld", &a, &b,
                            &nMtime) == 3) {
                facts.nSourceDevice = a;
                facts.nSourceInode = b;
                facts.nSourceMtimeNs = nMtime;
            }
        } else if (line.rfind(kWonBackTag, 0) == 0) {
            if (std::sscanf(line.c_str() + std::strlen(kWonBackTag), " %llx %llx", &a, &b) == 2)
                facts.wonBack.push_back({a, b});
        } else if (line.rfind(kSlowTag, 0) == 0) {
            if (std::sscanf(line.c_str() + std::strlen(kSlowTag), " %llx %llx", &a, &b) == 2)
                facts.slow.push_back({a, b});
        } else if (line.rfind(kAudioTag, 0) == 0) {
            if (std::sscanf(line.c_str() + std::strlen(kAudioTag), " %llx %llx %x", &a, &b, &h) ==
                3)
                facts.audioPieces.push_back({a, b, h});
        } else if (line.rfind(kPartialTag, 0) == 0) {
            int nName = 0;
            // Unlike a bad search line, a bad name here fails the whole map: the "+" areas lie in
            // that unfinished file, so without its name they would point at nothing.
            if (std::sscanf(line.c_str() + std::strlen(kPartialTag), " %llu %n", &a, &nName) < 1 ||
                nName == 0)
                return FALSE;
            facts.nPartialInode = a;
            facts.strPartial = line.substr(std::strlen(kPartialTag) + nName);
            // A hidden name beside DEST, never a path or a folder.
            const std::string& name = facts.strPartial;
            if (name.size() < 3 || name[0] != '.' || name.find('/') != std::string::npos)
                return FALSE;
        } else if (line.rfind(kCauseTag, 0) == 0) {
            if (std::sscanf(line.c_str() + std::strlen(kCauseTag), " %llx %d", &a, &nCause) == 2)
                causes.push_back({a, nCause});
        } else if (ReadMapfileCopyLine(line, facts.copies)) {
            continue;
        } else if (line.empty() || line[0] == '#') {
            // Headings and comments with no known tag are passed over, so extra comment lines do
            // no harm.
            continue;
        } else if (!bStatusLine) {
            if (std::sscanf(line.c_str(), "%llx %c %u", &a, &status, &r) != 3)
                return FALSE;
            facts.nPosition = a;
            facts.cPhase = status;
            facts.nPass = r;
            bStatusLine = TRUE;
        } else {
            // strchr also finds the closing zero of its string, hence the separate test for status
            // 0. One unreadable area line fails the whole map, since a skipped one would leave a
            // hole in the region.
            if (std::sscanf(line.c_str(), "%llx %llx %c", &a, &b, &status) != 3 ||
                std::strchr("+-?*/", status) == nullptr || status == 0)
                return FALSE;
            areas.push_back({a, b, status, 0});
        }
    }
    // The format is kept only with the words that say how it was found.
    if (facts.found && bFoundDetail)
        facts.found->strDetail = foundDetail.c_str();
    else
        facts.found.reset();
    // A cause counts only for a "-" area that starts exactly at its position; a lost area without
    // one keeps cause 0.
    for (MapfileArea& area : areas)
        for (const auto& [nPos, nCause] : causes)
            if (area.cStatus == '-' && area.nPos == nPos)
                area.nCause = nCause;
    return bFacts && bStatusLine;
}

BOOL MapfileAllRead(const std::vector<MapfileArea>& areas) {
    // An empty list gives TRUE as well, so a caller that has to tell a map without areas apart
    // must test for that itself.
    return std::all_of(areas.begin(), areas.end(),
                       [](const MapfileArea& area) { return area.cStatus == '+'; });
}

DWORD BytesCrc32(const BYTE* p, std::size_t nCount) {
    return Crc32(0, p, nCount);
}

DWORD FileCrc32(const CString& strPath, ULONGLONG nFrom, ULONGLONG nLength, BOOL bUpToFailure) {
    CFile file;
    CFileException error;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyNone, &error))
        throw error;
    file.Seek(static_cast<LONGLONG>(nFrom), CFile::begin);
    // Read in steps of 1 MiB, from the heap because that is much for a stack.
    const auto buffer = std::make_unique<BYTE[]>(1 << 20);
    DWORD crc = 0;
    while (nLength > 0) {
        // The smaller value is chosen in 64 bits and only then narrowed, so the default length of
        // ~0 becomes 1 MiB a step and the loop runs until the file ends.
        const auto nWant = static_cast<UINT>(std::min<ULONGLONG>(nLength, 1 << 20));
        int nCause = 0;
        const UINT nGot = file.ReadUntilFailure(buffer.get(), nWant, nCause);
        // With bUpToFailure the bytes that arrived before the failure still go into the sum, and
        // the loop ends after them.
        if (nCause != 0 && !bUpToFailure)
            throw CFileException(nCause, 0, strPath);
        crc = Crc32(crc, buffer.get(), nGot);
        if (nGot == 0 || nCause != 0)
            break;
        // Counts what came, not what was asked for, so a short read just leads to another one;
        // only a read of 0 bytes means the end.
        nLength -= nGot;
    }
    return crc;
}
