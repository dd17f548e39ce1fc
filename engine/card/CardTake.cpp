/*
 * Measures and cuts a take by its extents, words how it was found and what ends it, and turns kept
 * bytes and lists of named takes into text and back. The extents count as one run of bytes in
 * their order, so lengths and cuts walk them from the front. The "kept" line has one writer and
 * one parser, used by the list here and by the text of a scan. A parser that returns FALSE may
 * leave its output partly filled.
 */
#include "CardTake.h"

#include "FormatGroupedNumber.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

ULONGLONG CardTake::Length() const {
    ULONGLONG nLength = 0;
    for (const CardExtent& extent : extents)
        nLength += extent.nLength;
    return nLength;
}

// Takes the length of each extent passed from nLength until the rest fits into one. With two
// extents of 4,096 bytes, 5,000 leaves the first whole and cuts the second to 904. A length beyond
// the take changes nothing.
void CardTake::Truncate(ULONGLONG nLength) {
    for (std::size_t i = 0; i < extents.size(); ++i) {
        // With >= a cut at the very end of an extent stops there, so no extent of length 0 is left
        // after it; a cut to 0 drops them all.
        if (extents[i].nLength >= nLength) {
            extents[i].nLength = nLength;
            extents.resize(nLength == 0 ? i : i + 1);
            return;
        }
        nLength -= extents[i].nLength;
    }
}

std::string CardTake::FoundText() const {
    switch (found) {
    case listed:
        return "listed";
    case deleted:
        return "deleted";
    case shortChain:
        return nEntrySize == 0 ? "size 0, FAT chain" : "size too small, FAT chain";
    case shortNoChain:
        return nEntrySize == 0 ? "size 0, no chain" : "size too small, no chain";
    case carved:
        return "carved";
    case unlisted:
        return bHeaderUnread ? "no entry, FAT chain, header unreadable" : "no entry, FAT chain";
    case tail:
        return "no header";
    }
    return "";
}

std::string CardTake::EvidenceText() const {
    // Doubt about the end outweighs the evidence, which is then not named.
    if (bEndUncertain)
        return "uncertain";
    switch (evidence) {
    case bySize:
        return "size";
    case byChain:
        return "chain";
    case bySound:
        return "sound";
    }
    return "";
}

std::string CardTake::PlaceText() const {
    if (extents.empty())
        return "-";
    std::string text = "bytes " + FormatGroupedNumber(Offset()).str();
    // The second number is the byte after the last, unlike the ranges of CardBytesText.
    if (extents.size() == 1)
        return text + " to " + FormatGroupedNumber(Offset() + Length()).str();
    return text + " on, in " + std::to_string(extents.size()) + " pieces";
}

std::string CardBytesText(const std::vector<CardExtent>& pieces) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        text += i == 0 ? "bytes " : i + 1 == pieces.size() ? " and " : ", ";
        // The range names its last byte, so a piece must hold at least one: offset 1,024 and
        // length 1,024 end at 2,047.
        text += FormatGroupedNumber(pieces[i].nOffset).str() + " to " +
                FormatGroupedNumber(pieces[i].nOffset + pieces[i].nLength - 1).str();
    }
    return text.empty() ? text : text + " of the card";
}

std::string KeptText(const KeptBytes& kept) {
    return "kept " + std::to_string(kept.nOffset) + " " + std::to_string(kept.nLength) + " " +
           std::to_string(kept.nSpoolOffset);
}

BOOL KeptFromText(const std::string& line, KeptBytes& kept) {
    ULONGLONG* values[] = {&kept.nOffset, &kept.nLength, &kept.nSpoolOffset};
    const char* at = line.c_str();
    if (line.rfind("kept ", 0) != 0)
        return FALSE;
    // Stops on the space after "kept", so that the loop can ask for one space before each of the
    // three numbers.
    at += 4;
    for (ULONGLONG* value : values) {
        // The digit check refuses the signs and further spaces that strtoull would skip or accept.
        if (*at != ' ' || !std::isdigit(static_cast<unsigned char>(at[1])))
            return FALSE;
        char* end = nullptr;
        *value = std::strtoull(at + 1, &end, 10);
        at = end;
    }
    return *at == '\0' && kept.nLength > 0;
}

// Paths are written as they are, so a path must be neither empty nor hold a line break: a blank
// line ends a take.
std::string TakeListToText(const std::vector<NamedExtents>& takes) {
    std::string text;
    for (const NamedExtents& take : takes) {
        text += take.strPath + "\n";
        for (const CardExtent& extent : take.extents)
            text += std::to_string(extent.nOffset) + " " + std::to_string(extent.nLength) + "\n";
        for (const KeptBytes& kept : take.kept)
            text += KeptText(kept) + "\n";
        text += "\n";
    }
    return text;
}

BOOL TakeListFromText(const std::string& text, std::vector<NamedExtents>& takes) {
    takes.clear();
    std::istringstream in(text);
    std::string line;
    BOOL bInTake = FALSE;
    while (std::getline(in, line)) {
        // The first line of a take is its path whatever it looks like, so a path that starts with
        // "kept " is not mistaken for kept bytes.
        if (!bInTake) {
            if (line.empty())
                return FALSE;
            takes.push_back({line, {}, {}});
            bInTake = TRUE;
            continue;
        }
        if (line.empty()) {
            bInTake = FALSE;
            continue;
        }
        if (line.rfind("kept ", 0) == 0) {
            KeptBytes kept;
            if (!KeptFromText(line, kept))
                return FALSE;
            takes.back().kept.push_back(kept);
            continue;
        }
        CardExtent extent;
        char* end = nullptr;
        extent.nOffset = std::strtoull(line.c_str(), &end, 10);
        if (end == line.c_str() || *end != ' ')
            return FALSE;
        const char* length = end + 1;
        extent.nLength = std::strtoull(length, &end, 10);
        if (end == length || *end != '\0')
            return FALSE;
        takes.back().extents.push_back(extent);
    }
    // The last take needs its blank line too, which tells a list cut off within a take from a
    // whole one. Empty text is a valid list of no takes.
    return !bInTake;
}
