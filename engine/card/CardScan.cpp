/*
 * Writes a scan as lines of a keyword, one space and the rest, and reads such lines back into the
 * same fields. Escaping keeps a line break within a text from ending its line, so getline alone
 * separates the items. A take spans several lines: its "take" line opens it, and the lines that
 * follow fill in the take opened last, so they are refused before the first one. Both directions
 * share the word tables, which are indexed by the enums of CardTake.
 */
#include "CardScan.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Indexed by CardTake::Found, so the words keep the order of that enum; the loop in FromText takes
// tail as the last of them.
constexpr const char* kFoundWords[] = {"listed", "deleted",  "short-chain", "short-no-chain",
                                       "carved", "unlisted", "tail"};
constexpr const char* kEvidenceWords[] = {"size", "chain", "sound"};

// The '%' is escaped as well, so that each one in the result starts an escape: "5%" becomes "5%25"
// and a line feed "%0A". The unsigned char keeps bytes from 0x80 on from counting as below 0x20;
// they pass as they are.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            // Room for '%', two hex digits and the closing zero.
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

BOOL Unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two characters after its '%': "%4" has size 2, which 0 + 2 reaches, and
        // is refused; "%41" has size 3 and gives "A".
        if (i + 2 >= text.size())
            return FALSE;
        const std::string hex = text.substr(i + 1, 2);
        char* end = nullptr;
        const unsigned long value = std::strtoul(hex.c_str(), &end, 16);
        // strtoul alone would also take a sign or a leading space, as in "+1", so both characters
        // must be hex digits.
        if (hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos || *end != '\0')
            return FALSE;
        out += static_cast<char>(value);
        i += 2;
    }
    return TRUE;
}

// "WORD rest": the word and the rest after one space.
BOOL Split(const std::string& line, std::string& word, std::string& rest) {
    const std::string::size_type space = line.find(' ');
    if (space == std::string::npos)
        return FALSE;
    word = line.substr(0, space);
    rest = line.substr(space + 1);
    return TRUE;
}

// The word is checked for digits first, because strtoull would accept "-1" and wrap it to a huge
// number.
BOOL ReadNumber(std::istringstream& in, ULONGLONG& value) {
    std::string word;
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return FALSE;
    value = std::strtoull(word.c_str(), nullptr, 10);
    return TRUE;
}

} // namespace

std::string CardScan::ToText() const {
    std::string text;
    if (!strProblem.empty())
        text += "problem " + Escaped(strProblem) + "\n";
    for (const std::string& volume : volumes)
        text += "volume " + Escaped(volume) + "\n";
    for (const std::string& note : notes)
        text += "note " + Escaped(note) + "\n";
    for (const CardTake& take : takes) {
        text += std::string("take ") + kFoundWords[take.found] + " " +
                std::to_string(take.nEntrySize) + " " + Escaped(take.strName) + "\n";
        if (take.bEndUncertain)
            text += "end uncertain\n";
        if (take.bHeaderUnread)
            text += "header unreadable\n";
        text += std::string("ended by ") + kEvidenceWords[take.evidence] + "\n";
        for (const CardExtent& extent : take.extents)
            text += "extent " + std::to_string(extent.nOffset) + " " +
                    std::to_string(extent.nLength) + "\n";
        for (const KeptBytes& kept : take.kept)
            text += KeptText(kept) + "\n";
    }
    return text;
}

// Starts from an empty scan, so nothing of an earlier one remains. On FALSE the items before the
// bad line stay in it, and the result is not to be used as a scan.
BOOL CardScan::FromText(const std::string& text) {
    *this = CardScan();
    std::istringstream lines(text);
    std::string line, word, rest, value;
    while (std::getline(lines, line)) {
        if (!Split(line, word, rest))
            return FALSE;
        if (word == "take") {
            std::string found;
            std::istringstream in(rest);
            CardTake take;
            if (!(in >> found) || !ReadNumber(in, take.nEntrySize))
                return FALSE;
            BOOL bKnown = FALSE;
            for (int i = 0; i <= CardTake::tail; ++i) {
                if (found == kFoundWords[i]) {
                    take.found = static_cast<CardTake::Found>(i);
                    bKnown = TRUE;
                }
            }
            // The name is what follows the size and its one space, spaces and all.
            const std::string::size_type nameAt = rest.find(' ', found.size() + 1);
            // An empty name still needs its space: in "carved 0 " the search starts at 7, past the
            // word and its space, finds the space at 8, and the name is the empty rest.
            if (!bKnown || nameAt == std::string::npos ||
                !Unescaped(rest.substr(nameAt + 1), take.strName))
                return FALSE;
            takes.push_back(std::move(take));
        } else if (word == "extent") {
            std::istringstream in(rest);
            CardExtent extent;
            std::string more;
            // The last extraction has to fail: a further word after the length makes the line
            // invalid.
            if (takes.empty() || !ReadNumber(in, extent.nOffset) ||
                !ReadNumber(in, extent.nLength) || (in >> more))
                return FALSE;
            takes.back().extents.push_back(extent);
        } else if (word == "kept") {
            KeptBytes kept;
            // The whole line is passed, not the rest, as KeptFromText checks the keyword itself.
            if (takes.empty() || !KeptFromText(line, kept))
                return FALSE;
            takes.back().kept.push_back(kept);
        } else if (word == "end" && rest == "uncertain" && !takes.empty()) {
            takes.back().bEndUncertain = TRUE;
        } else if (word == "header" && rest == "unreadable" && !takes.empty()) {
            takes.back().bHeaderUnread = TRUE;
        } else if (word == "ended" && !takes.empty()) {
            BOOL bKnown = FALSE;
            for (int i = 0; i <= CardTake::bySound; ++i) {
                if (rest == std::string("by ") + kEvidenceWords[i]) {
                    takes.back().evidence = static_cast<CardTake::Evidence>(i);
                    bKnown = TRUE;
                }
            }
            if (!bKnown)
                return FALSE;
        } else if (!Unescaped(rest, value)) {
            return FALSE;
        } else if (word == "problem") {
            strProblem = value;
        } else if (word == "volume") {
            volumes.push_back(value);
        } else if (word == "note") {
            notes.push_back(value);
        } else {
            // Lines such as "end" or "header" also come here when no take is open or other words
            // follow them, since their conditions above then fail.
            return FALSE;
        }
    }
    return TRUE;
}
