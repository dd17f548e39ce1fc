// A table row's name as a test name: every character that is not a letter or digit is '_'.
#pragma once

#include <cctype>
#include <string>

inline std::string RowName(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}
