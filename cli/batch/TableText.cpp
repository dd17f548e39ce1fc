/*
 * Keeps table cells straight by writing control characters as visible escapes and by padding to
 * display columns instead of bytes.
 */
#include "TableText.h"

#include "FormatStatusLine.h"

#include <cstdio>

std::string OneLineName(const std::string& name) {
    std::string line;
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte above 0x7f would be negative and pass for a control
        // character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else if (c == '\t')
            line += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            line += escaped;
        } else
            line += c;
    }
    return line;
}

std::string Padded(const std::string& text, std::size_t nColumns, bool bAlignRight) {
    const auto nWidth = static_cast<std::size_t>(ColumnsOf(text));
    // Tested before subtracting, as the unsigned difference would wrap; text that is too wide
    // stays whole.
    const std::string fill(nWidth < nColumns ? nColumns - nWidth : 0, ' ');
    return bAlignRight ? fill + text : text + fill;
}
