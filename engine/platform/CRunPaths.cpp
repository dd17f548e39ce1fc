/*
 * Keeps lists of the files a run reads and writes, and answers two questions about them before the
 * run starts: would a write land on another listed file, and can a new file be made at the place
 * of each one written. Paths are added first, since FindClash and WriteProblem look only at the
 * entries present when they are called. FindClash compares paths by text, by identity from
 * TargetOf and by case-folded place from PlaceOf; WriteProblem hands each path to CantWrite. File
 * system queries go through CFileSystem::Current(), and their answers are not stored between
 * calls.
 */
#include "CRunPaths.h"

#include "CCaseFolding.h"
#include "CFileSystem.h"
#include "CReplacementFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kMostLinks = 40; // as the kernel follows them

// The folder part of path with its slash ("" for a bare name) and the name part.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    // "a/b" gives "a/" and "b"; "a/" gives an empty name, which callers take as naming no file.
    const std::string::size_type slash = path.rfind('/');
    folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part as it is looked at and named: "." for none, no slash at its end but
// the root's.
std::string FolderToLookAt(std::string folder) {
    // The size test keeps the root: "//" shrinks to "/", not to nothing, which would turn into
    // ".".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder.empty() ? "." : folder;
}

} // namespace

// A target that isn't known equals nothing, not even itself, so two paths that can't be looked at
// don't match here. For existing files strName is empty on both sides, so two hard links to one
// file are equal.
bool CRunPaths::Target::operator==(const Target& other) const {
    return bKnown && other.bKnown && bExists == other.bExists && nDevice == other.nDevice &&
           nInode == other.nInode && strName == other.strName;
}

CRunPaths::Target CRunPaths::TargetOf(const std::string& strPath) {
    CFileSystem& fs = CFileSystem::Current();
    Target target;
    FileIdentity info;
    if (fs.StatPath(strPath.c_str(), &info) == 0) {
        target.bKnown = target.bExists = true;
        target.nDevice = info.device;
        target.nInode = info.inode;
        return target;
    }
    // A link to nothing yet names the file that a rename through it would make.
    std::string folder, name;
    SplitPath(LinksFollowed(strPath), folder, name);
    if (name.empty() || fs.StatPath(FolderToLookAt(folder).c_str(), &info) != 0 ||
        !info.isDirectory)
        return target;
    // From here device and inode are the folder's; bExists stays false, so this can't equal the
    // folder itself taken as an existing target.
    target.bKnown = true;
    target.nDevice = info.device;
    target.nInode = info.inode;
    target.strName = name;
    return target;
}

std::string CRunPaths::LinksFollowed(const std::string& strPath) {
    CFileSystem& fs = CFileSystem::Current();
    std::string path = strPath, folder, name, link;
    // ReadLink fails on anything that is not a link, which ends the loop in the usual case; the
    // bound ends it for links that form a circle.
    for (int i = 0; i < kMostLinks && fs.ReadLink(path.c_str(), &link) == 0; ++i) {
        SplitPath(path, folder, name);
        // A relative link counts from the folder holding it: "/a/l" linking to "b/c" becomes
        // "/a/b/c".
        path = link.starts_with("/") ? link : folder + link;
    }
    return path;
}

std::string CRunPaths::PlaceOf(const std::string& strPath) {
    CFileSystem& fs = CFileSystem::Current();
    std::string folder, name;
    SplitPath(LinksFollowed(strPath), folder, name);
    if (name.empty() || name == "." || name == "..")
        return "";
    const std::string where = fs.ResolvePath(FolderToLookAt(folder).c_str());
    FileIdentity info;
    if (!where.starts_with("/") || fs.StatPath(where.c_str(), &info) != 0 || !info.isDirectory)
        return "";
    // Only the root comes with a slash at its end; adding another would give "//name".
    return where.back() == '/' ? where + name : where + "/" + name;
}

// Entries are only appended, so the order of the calls gives the indices that Clash reports.
void CRunPaths::Reads(std::string strWhat, std::string strPath) {
    m_reads.push_back({std::move(strWhat), std::move(strPath)});
}

void CRunPaths::Writes(std::string strWhat, std::string strPath) {
    m_writes.push_back({std::move(strWhat), std::move(strPath)});
}

std::optional<CRunPaths::Clash> CRunPaths::FindClash() const {
    struct Known {
        Target target;
        std::string strPlace;
        std::string strFolded; // the place with case folded, looked at for every pair
    };
    const auto know = [](const std::vector<Entry>& entries) {
        std::vector<Known> known;
        for (const Entry& entry : entries) {
            std::string place = PlaceOf(entry.strPath);
            // Folded before place is moved from on the next line.
            std::string folded = CCaseFolding::Folded(place);
            known.push_back({TargetOf(entry.strPath), std::move(place), std::move(folded)});
        }
        return known;
    };
    const std::vector<Known> reads = know(m_reads), writes = know(m_writes);
    // "" where they are not one file; else why they are, after the files' names.
    const auto oneFile = [](const Entry& entry1, const Known& known1, const Entry& entry2,
                            const Known& known2) -> std::optional<std::string> {
        // Equal text settles it even where neither target could be looked at.
        if (entry1.strPath == entry2.strPath || known1.target == known2.target)
            return "";
        std::string folder;
        // Comparing the folded places first spares the folder check for pairs that differ in more
        // than case.
        if (known1.strFolded == known2.strFolded &&
            CCaseFolding::MayBeOneFile(known1.strPlace, known2.strPlace, &folder))
            return " (names in the folder " + folder + " may match in any case)";
        return std::nullopt;
    };
    for (std::size_t w = 0; w < m_writes.size(); ++w) {
        const Entry& written = m_writes[w];
        for (std::size_t r = 0; r < m_reads.size(); ++r) {
            const std::optional<std::string> why =
                oneFile(written, writes[w], m_reads[r], reads[r]);
            // Tests whether there is a value, not whether it is empty: "" is a clash that needs no
            // further explanation.
            if (!why)
                continue;
            return Clash{w, r, false,
                         "The " + written.strWhat + " " + written.strPath + " would replace the " +
                             m_reads[r].strWhat + " " + m_reads[r].strPath + *why +
                             ", which is read."};
        }
        // Only earlier writes are compared, so each pair is seen once and no file is compared with
        // itself.
        for (std::size_t o = 0; o < w; ++o) {
            const std::optional<std::string> why =
                oneFile(written, writes[w], m_writes[o], writes[o]);
            if (!why)
                continue;
            return Clash{w, o, true,
                         "The " + m_writes[o].strWhat + " " + m_writes[o].strPath + " and the " +
                             written.strWhat + " " + written.strPath + " would be one file" + *why +
                             ": one would replace the other."};
        }
    }
    return std::nullopt;
}

std::string CRunPaths::WriteProblem() const {
    for (const Entry& entry : m_writes) {
        const std::string cause = CantWrite(entry.strPath);
        // The cause is a clause without capital or full stop, so that it fits into this sentence.
        if (!cause.empty())
            return "The " + entry.strWhat + " " + entry.strPath + " can't be written: " + cause +
                   ".";
    }
    return "";
}

// Checks run from what is at the path, through the lengths of name and path, to the folder; the
// first that fails gives the cause. Nothing is created here.
std::string CRunPaths::CantWrite(const std::string& strPath) {
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity info;
    std::string target = strPath;
    if (fs.StatPath(strPath.c_str(), &info) == 0) {
        if (info.isDirectory)
            return "it is a folder";
        if (!info.isRegular)
            return "it is not a regular file";
        // A link there stays: the new file goes beside the file it names.
        target = fs.ResolvePath(strPath.c_str());
    }
    std::string folder, name;
    SplitPath(target, folder, name);
    if (name.empty())
        return "it names a folder, not a file";
    if (name.size() > CReplacementFile::kLongestName)
        return "its name is longer than " + std::to_string(CReplacementFile::kLongestName) +
               " bytes";
    // The temporary name can be longer than the final one, so its path is what is measured, with
    // ten zeros standing for the longest counter.
    const std::string temp = folder + CReplacementFile::TempPrefix(name, ::getpid()) +
                             std::string(CReplacementFile::kCounterDigits, '0');
    // PATH_MAX counts the terminating NUL, so the longest usable path has PATH_MAX - 1 bytes.
    if (temp.size() >= PATH_MAX)
        return "its path is longer than " + std::to_string(PATH_MAX - 1) + " bytes";
    const std::string where = FolderToLookAt(folder);
    if (fs.StatPath(where.c_str(), &info) == 0 && !info.isDirectory)
        return where + " is not a folder";
    // CanCreateIn returns a negative errno value, turned positive here for the cases and strerror.
    const int nError = -fs.CanCreateIn(where.c_str());
    switch (nError) {
    case 0:
        return "";
    case ENOENT:
        return "the folder " + where + " does not exist";
    case ENOTDIR:
        return where + " is not a folder";
    case EACCES:
    case EPERM:
        return "the folder " + where + " may not be written to";
    case EROFS:
        return "the folder " + where + " is on a read-only file system";
    default:
        return "the folder " + where + " can't be used: " + std::strerror(nError);
    }
}
