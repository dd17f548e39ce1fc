/*
 * Replays the text on a grid of cells, one string per cell, then joins each row into a line.
 */
#include "ScreenLines.h"

std::vector<std::string> ScreenLines(const std::string& text) {
    std::vector<std::vector<std::string>> lines(1); // each line as its cells
    size_t column = 0;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            column = 0;
            if (c == '\n')
                lines.emplace_back();
            ++i;
            continue;
        }
        // A UTF-8 character takes one cell, with its continuation bytes.
        size_t length = 1;
        // Continuation bytes have the form 10xxxxxx, so the two bytes C3 A9 fill one cell.
        while (i + length < text.size() &&
               (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
            ++length;
        std::vector<std::string>& cells = lines.back();
        // Cells already there are overwritten one by one: "abc\rX" shows as "Xbc".
        if (cells.size() <= column)
            cells.resize(column + 1, " ");
        cells[column++] = text.substr(i, length);
        i += length;
    }
    std::vector<std::string> screen;
    for (const std::vector<std::string>& cells : lines) {
        std::string line;
        for (const std::string& cell : cells)
            line += cell;
        // For a blank line the search gives npos, and npos + 1 is 0, so the whole line goes.
        line.erase(line.find_last_not_of(' ') + 1);
        screen.push_back(line);
    }
    if (!screen.empty() && screen.back().empty())
        screen.pop_back();
    return screen;
}
