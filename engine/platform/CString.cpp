/*
 * Fills a CString from a printf format or the string table.
 */
#include "CString.h"

#include "StringTable.h"

#include <cstdarg>
#include <cstdio>

void CString::Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // Measuring uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        m_text.clear();
        return;
    }
    // One byte more for the NUL; built apart, since an argument may point into m_text.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    va_end(again);
    text.resize(static_cast<size_t>(length));
    m_text = std::move(text);
}

BOOL CString::LoadString(UINT id) {
    const char* text = FindResourceString(id);
    if (!text)
        return FALSE;
    m_text = text;
    return TRUE;
}
