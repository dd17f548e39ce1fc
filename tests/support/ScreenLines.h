// What a terminal shows after a program's output, for tests that check a line drawn in
// place never mixes with the text around it.
#pragma once

#include <string>
#include <vector>

/// What a terminal shows after text, top to bottom: '\r' goes back to the line's start,
/// '\n' to the next line, other characters overwrite the cell under the cursor. Trailing
/// spaces are cut and an empty last line is dropped. Knows no escape sequences.
std::vector<std::string> ScreenLines(const std::string& text);
