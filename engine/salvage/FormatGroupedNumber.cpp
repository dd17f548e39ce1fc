/*
 * Groups the decimal digits of a count in threes, counted from the right. The separator comes from
 * the one source the process shares, which SetSeparatorSource swaps, or from the user's locale
 * while that source is empty. Either way FirstCharacter cuts it to one whole UTF-8 character
 * before it goes between the groups.
 */
#include "FormatGroupedNumber.h"

#include <clocale>
#include <langinfo.h>
#include <locale.h>
#include <string>

namespace {

SeparatorSource& InstalledSource() {
    static SeparatorSource source;
    return source;
}

// How many bytes the UTF-8 character starting at text takes; 1 for a byte that starts none.
size_t CharacterLength(const unsigned char* text) {
    size_t length = 1;
    if ((text[0] & 0xE0) == 0xC0)
        length = 2;
    else if ((text[0] & 0xF0) == 0xE0)
        length = 3;
    else if ((text[0] & 0xF8) == 0xF0)
        length = 4;
    // The terminating zero is no continuation byte, so a character cut short ends the loop before
    // it reads past the text.
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

} // namespace

CString FirstCharacter(const char* text) {
    if (!text || !*text)
        return CString();
    return CString(std::string(text, CharacterLength(reinterpret_cast<const unsigned char*>(text))));
}

CString LocaleThousandsSeparator() {
    // A locale of our own, resolved from the environment as setlocale would, so the
    // process's own locale is never changed.
    locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (!locale)
        return ",";
    const char* separator = nl_langinfo_l(THOUSEP, locale);
    // The text belongs to the locale, so it is copied before freelocale.
    CString result = separator && *separator ? FirstCharacter(separator) : CString(",");
    freelocale(locale);
    return result;
}

SeparatorSource SetSeparatorSource(SeparatorSource source) {
    SeparatorSource previous = std::move(InstalledSource());
    InstalledSource() = std::move(source);
    return previous;
}

CString FormatGroupedNumber(ULONGLONG nValue) {
    const std::string digits = std::to_string(nValue);
    const size_t n = digits.size();
    if (n < 4)
        return CString(digits);

    const SeparatorSource& source = InstalledSource();
    const CString separator = FirstCharacter(source ? source() : LocaleThousandsSeparator());
    // The first group takes what the threes leave over: 1234567 has a lead of 1, while 123456 has
    // a lead of 3, not 0, so no separator comes first.
    const size_t lead = n % 3 == 0 ? 3 : n % 3;
    std::string result = digits.substr(0, lead);
    for (size_t pos = lead; pos < n; pos += 3) {
        result += separator.str();
        result += digits.substr(pos, 3);
    }
    return CString(std::move(result));
}
