// Names on a folder that may match them in any letter case (FAT, exFAT, NTFS, SMB shares,
// FUSE file systems, casefold folders): two paths that differ only in case may be one file
// there, although each shows an identity of its own (many FUSE file systems give each
// spelling its own inode). Where a folder may fold case, it is asked whether it tells the
// two spellings apart: one spelling is found and the other not; or both are found and the
// folder lists both; or, where neither is there, another name it lists (else a hidden probe
// file made and removed at once) is not found when spelled in the other case.
#pragma once

#include <string>

class CCaseFolding {
public:
    /// The name with its letters in lower case (UTF-8; bytes that are no UTF-8 stay).
    static std::string Folded(const std::string& strName);

    /// TRUE when the places strPlace1 and strPlace2 (as CRunPaths::PlaceOf gives them) differ only
    /// in letter case, in folders that may fold case and that do not show the spellings to be two;
    /// *pFolder then names the (last) folder that does not tell them apart.
    static bool MayBeOneFile(const std::string& strPlace1, const std::string& strPlace2,
                             std::string* pFolder = nullptr);

private:
    /// Whether the folder shows that strName1 and strName2 (alike in any case) are two.
    static bool ShownApart(const std::string& strFolder, const std::string& strName1,
                           const std::string& strName2);
    /// Whether the folder shows that it matches names exactly, by a name in it (or a
    /// probe file) spelled in the other case.
    static bool MatchesExactly(const std::string& strFolder);
};
