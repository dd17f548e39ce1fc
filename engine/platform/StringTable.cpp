/*
 * Finds fixed texts by id with a linear scan and fills their placeholders. AfxFormatString2
 * assigns its result last, so an argument may point into rString's own text.
 */
#include "StringTable.h"

#include <string>

namespace {

struct StringEntry {
    UINT id;
    const char* text;
};

constexpr StringEntry kStringTable[] = {
    {IDS_ABOUT_MENU, "&About Quorvane..."},
    {IDS_FILE_OPEN_FAILED, "File %1 could not be opened - code: %2"},
};

} // namespace

const char* FindResourceString(UINT id) {
    for (const StringEntry& entry : kStringTable) {
        if (entry.id == id)
            return entry.text;
    }
    return nullptr;
}

void AfxFormatString2(CString& rString, UINT id, const char* lpsz1, const char* lpsz2) {
    const char* pattern = FindResourceString(id);
    if (!pattern) {
        rString.Empty();
        return;
    }
    // One pass over the pattern, so a "%2" inside the first argument (a path, say)
    // stays as it is.
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        // Reading p[1] stays in bounds: after the last character it is the NUL, so a closing "%"
        // is copied as it is.
        if (p[0] == '%' && (p[1] == '1' || p[1] == '2')) {
            const char* arg = p[1] == '1' ? lpsz1 : lpsz2;
            out += arg ? arg : "";
            // Steps over the digit; the loop's own step passes the "%".
            ++p;
            continue;
        }
        out += *p;
    }
    rString = CString(std::move(out));
}
