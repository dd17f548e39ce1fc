// File names as the batch's table and headings show them: on one line, and measured in
// the columns a terminal gives them, so that a name with a newline or wide characters
// keeps the columns straight.
#pragma once

#include <cstddef>
#include <string>

/// name with each control character written out ("\n", "\t", "\x1b"), so it stays on one line.
std::string OneLineName(const std::string& name);

/// text padded with spaces to nColumns columns (as ColumnsOf counts them), on the right
/// (bAlignRight: on the left).
std::string Padded(const std::string& text, std::size_t nColumns, bool bAlignRight = false);
