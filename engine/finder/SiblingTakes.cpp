/*
 * Finds the takes in a take's own folder whose names differ from it only in letter case or digits,
 * and orders them by closeness. A listing of the folder is filtered by comparing folder and name
 * pattern, then sorted, and the result is gathered outward from the place the take itself would
 * have. Nothing is kept between calls.
 */
#include "SiblingTakes.h"

#include "CFileSystem.h"

#include <algorithm>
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
        const auto c = static_cast<unsigned char>(path[i]);
        if (std::isdigit(c)) {
            // A digit right after a '#' adds nothing, so "take0012" gives "take#" but "t1b22"
            // gives "t#b#".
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

std::vector<CString> SiblingsBeside(const CString& strTake, std::size_t nMost) {
    const CString strFolder = FolderOf(strTake);
    CFileSystem& fs = CFileSystem::Current();
    std::vector<std::string> listed;
    // A bare name has "" as its folder, which is listed as "."; the paths below still join to "",
    // so that FolderOf gives the same for both.
    if (fs.ListFolder(strFolder.IsEmpty() ? "." : strFolder.operator const char*(), &listed) != 0)
        return {};
    std::vector<std::string> names;
    for (const std::string& name : listed) {
        const CString strPath = strFolder + name.c_str();
        FileIdentity info;
        // The name test comes first, so only matching entries cost a stat.
        if (IsSiblingTake(strTake, strPath) && fs.StatPath(strPath, &info) == 0 && info.isRegular)
            names.push_back(strPath.str());
    }
    std::sort(names.begin(), names.end());
    const std::string& take = strTake.str();
    const auto at = std::lower_bound(names.begin(), names.end(), take) - names.begin();
    std::vector<CString> nearest;
    for (auto nBefore = at - 1, nAfter = at; nearest.size() < nMost;) {
        const bool bBefore = nBefore >= 0;
        const bool bAfter = nAfter < std::ssize(names);
        if (!bBefore && !bAfter)
            break;
        // Distance counts places in the sorted list, and a tie goes to the later name: for take5
        // among take3, take4, take6 and take7 the order is 6, 4, 7, 3.
        if (bAfter && (!bBefore || nAfter - at <= at - 1 - nBefore))
            nearest.push_back(names[nAfter++].c_str());
        else
            nearest.push_back(names[nBefore--].c_str());
    }
    return nearest;
}
