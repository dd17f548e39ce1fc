// Puts a separator source in place for one test and the previous one back after it.
#pragma once

#include "FormatGroupedNumber.h"

#include <utility>

class SeparatorScope {
public:
    explicit SeparatorScope(SeparatorSource source)
        : m_previous(SetSeparatorSource(std::move(source))) {}
    ~SeparatorScope() { SetSeparatorSource(std::move(m_previous)); }
    SeparatorScope(const SeparatorScope&) = delete;
    SeparatorScope& operator=(const SeparatorScope&) = delete;

private:
    SeparatorSource m_previous;
};
