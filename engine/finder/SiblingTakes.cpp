/*
 * Decides from the path strings alone whether two takes belong together: the folders must be
 * equal, the names only by their pattern.
 */
#include "SiblingTakes.h"

#include <cctype>
#include <string>

namespace {

size_t NameStart(const std::string& path) {
    const size_t nSlash = path.rfind('/');
    return nSlash == std::string::npos ? 0 : nSlash + 1;
}

} // namespace

CString FolderOf(const CString& strPath) {
    const std::string& path = strPath.str();
    return CString(path.substr(0, NameStart(path)));
}

CString NamePattern(const CString& strPath) {
    const std::string& path = strPath.str();
    std::string pattern;
    for (size_t i = NameStart(path); i < path.size(); ++i) {
        // isdigit and tolower are undefined for a negative char, which a byte of a non-ASCII name
        // may be.
        const auto c = static_cast<unsigned char>(path[i]);
        if (std::isdigit(c)) {
            // A digit adds '#' only where none ends the pattern yet, so "mic12_03.wav" gives
            // "mic#_#.wav".
            if (pattern.empty() || pattern.back() != '#')
                pattern += '#';
            continue;
        }
        pattern += static_cast<char>(std::tolower(c));
    }
    return CString(pattern);
}

BOOL IsSiblingTake(const CString& strTake, const CString& strOther) {
    return !(strTake == strOther) && FolderOf(strTake) == FolderOf(strOther) &&
           NamePattern(strTake) == NamePattern(strOther);
}
