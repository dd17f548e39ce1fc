// An 8-bit text string: paths, log lines and the buffer-size text.
#pragma once

#include "Types.h"

#include <string>
#include <string_view>

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(std::string text) : m_text(std::move(text)) {}
    CString(char ch, int count) : m_text(count > 0 ? static_cast<size_t>(count) : 0, ch) {}

    /// Replaces the text with printf-style output of fmt and its arguments.
    void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    /// Replaces the text with string id of the string table; FALSE (text unchanged) if absent.
    BOOL LoadString(UINT id);

    BOOL IsEmpty() const { return m_text.empty(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    void Empty() { m_text.clear(); }

    operator const char*() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }

    CString& operator+=(const CString& other) {
        m_text += other.m_text;
        return *this;
    }
    CString& operator+=(const char* other) {
        m_text += other;
        return *this;
    }
    friend CString operator+(CString a, const CString& b) { return a += b; }

    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == b; }
    friend bool operator<(const CString& a, const CString& b) { return a.m_text < b.m_text; }

private:
    std::string m_text;
};
