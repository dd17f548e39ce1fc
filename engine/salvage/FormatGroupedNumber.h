// Decimal text of a count with the user's thousands separator between groups of three.
#pragma once

#include "CString.h"

#include <functional>

/// "1,234,567" for 1234567 under the default separator; values below 1000 read no separator.
CString FormatGroupedNumber(ULONGLONG nValue);

/// Where FormatGroupedNumber takes its separator from, asked afresh on every call that needs it.
using SeparatorSource = std::function<CString()>;
/// Installs source (empty: the user's locale) and returns the one it replaces.
SeparatorSource SetSeparatorSource(SeparatorSource source);

/// The thousands separator of the LC_NUMERIC locale that LC_ALL, LC_NUMERIC and LANG
/// select, cut to its first character; "," for C or POSIX, or when the locale has none.
CString LocaleThousandsSeparator();
/// The first whole UTF-8 character of text (empty for empty text).
CString FirstCharacter(const char* text);
