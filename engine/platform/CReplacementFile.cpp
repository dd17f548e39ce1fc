#include "CReplacementFile.h"

#include "CFileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<unsigned> g_tempCounter{0};

// The temporary files being written, kept where a signal handler can read them safely: the
// new file and, while a run saves its state beside it, that state's next version.
constexpr int kSlots = 2;
char g_unfinished[kSlots][4096];
volatile std::sig_atomic_t g_hasUnfinished[kSlots] = {};

// What Commit may replace once LimitReplacing was called.
bool g_bLimited = false;
bool g_bReplaceable = false;
FileIdentity g_replaceable;
bool g_bAlsoReplaceable = false;
FileIdentity g_alsoReplaceable;
// Files Commit put in place while limited: they are this process's own to replace again.
std::vector<FileIdentity> g_placed;

// Puts from at to as Commit may: over anything, or only over the one file allowed.
int PutInPlace(CFileSystem& fs, const char* from, const char* to) {
    if (!g_bLimited)
        return fs.Rename(from, to);
    FileIdentity there;
    if (fs.StatPath(to, &there) != 0)
        return fs.RenameNoReplace(from, to);
    const auto allowed = [&there](bool bAllowed, const FileIdentity& file) {
        return bAllowed && there.device == file.device && there.inode == file.inode;
    };
    if (allowed(g_bReplaceable, g_replaceable) || allowed(g_bAlsoReplaceable, g_alsoReplaceable) ||
        std::any_of(g_placed.begin(), g_placed.end(),
                    [&](const FileIdentity& placed) { return allowed(true, placed); }))
        return fs.Rename(from, to);
    return -EEXIST;
}

// The slot a signal handler finds path in, -1 where none is free or the path too long.
int NoteUnfinished(const std::string& path) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (g_hasUnfinished[slot] || path.size() >= sizeof g_unfinished[slot])
            continue;
        std::memcpy(g_unfinished[slot], path.c_str(), path.size() + 1);
        g_hasUnfinished[slot] = 1;
        return slot;
    }
    return -1;
}

void ForgetUnfinished(int& nSlot) {
    if (nSlot >= 0)
        g_hasUnfinished[nSlot] = 0;
    nSlot = -1;
}

// The file a link at strPath names, or strPath where nothing is there yet.
std::string TargetOf(CFileSystem& fs, const CString& strPath, FileIdentity* pOld = nullptr) {
    FileIdentity old;
    return fs.StatPath(strPath, pOld ? pOld : &old) == 0 ? fs.ResolvePath(strPath) : strPath.str();
}

// The folder part of path with its slash ("" for a bare name) and the name part.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
        return;
    }
    folder = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
}

} // namespace

CReplacementFile::~CReplacementFile() {
    Discard();
}

BOOL CReplacementFile::Create(const CString& strPath, CFileException* pError) {
    Discard();
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity old;
    const bool bReplacing = fs.StatPath(strPath, &old) == 0;
    // Only a regular file is replaced: a rename over a device or a FIFO would put a
    // file in its place.
    if (bReplacing && !old.isRegular) {
        if (pError)
            *pError = CFileException(CFileException::invalidFile, old.isDirectory ? EISDIR : EINVAL,
                                     strPath);
        return FALSE;
    }
    // A link at the path stays a link: the file it names is the one replaced.
    const std::string target = TargetOf(fs, strPath);
    std::string folder, name;
    SplitPath(target, folder, name);
    if (name.empty()) {
        if (pError)
            *pError = CFileException(CFileException::badPath, ENOENT, strPath);
        return FALSE;
    }
    // A hidden name in the same folder, so the rename stays on one file system.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp =
            folder + TempPrefix(name, ::getpid()) + std::to_string(g_tempCounter++);
        CFileException error;
        if (m_file.Open(temp.c_str(), CFile::modeCreateNew | CFile::modeWrite, &error)) {
            // The file replaced keeps who may read it: a private recording stays private.
            if (bReplacing)
                fs.CopyOwnership(m_file.GetHandle(), old);
            // Held while it is written, so that a later run tells it from one a run that
            // ended left; where the file system holds nothing, the process id still tells.
            fs.HoldWhileOpen(m_file.GetHandle());
            m_strPath = target.c_str();
            m_strTempPath = temp;
            m_bKept = FALSE;
            m_nSlot = NoteUnfinished(temp);
            return TRUE;
        }
        if (error.m_lOsError != EEXIST) {
            if (pError)
                *pError = error;
            return FALSE;
        }
    }
    if (pError)
        *pError = CFileException(CFileException::genericException, EEXIST, strPath);
    return FALSE;
}

void CReplacementFile::Commit() {
    // No fsync: it would cost four times the copy itself, and the source is never at
    // risk, so a rescue lost to a power cut is only run again.
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity placed;
    const bool bKnown = m_file.IsOpen() && fs.StatHandle(m_file.GetHandle(), &placed) == 0;
    m_file.Close();
    const int rc = PutInPlace(fs, m_strTempPath, m_strPath);
    if (rc < 0) {
        Discard();
        CFileException::ThrowOsError(-rc, m_strPath);
    }
    if (g_bLimited && bKnown)
        g_placed.push_back(placed);
    ForgetUnfinished(m_nSlot);
    m_strTempPath.Empty();
    m_bKept = FALSE;
}

void CReplacementFile::Discard() {
    m_file.Abort();
    if (m_strTempPath.IsEmpty())
        return;
    ForgetUnfinished(m_nSlot);
    if (!m_bKept)
        CFileSystem::Current().Unlink(m_strTempPath);
    m_strTempPath.Empty();
    m_bKept = FALSE;
}

void CReplacementFile::Keep(BOOL bKeep) {
    if (bKeep) {
        ForgetUnfinished(m_nSlot);
        m_bKept = !m_strTempPath.IsEmpty();
        return;
    }
    // Nothing names it after all: it goes with the run again.
    if (m_bKept && m_nSlot < 0)
        m_nSlot = NoteUnfinished(m_strTempPath.str());
    m_bKept = FALSE;
}

CString CReplacementFile::Beside(const CString& strPath, const std::string& name) {
    std::string folder, ignored;
    SplitPath(TargetOf(CFileSystem::Current(), strPath), folder, ignored);
    return (folder + name).c_str();
}

std::string CReplacementFile::TempPrefix(const std::string& name, long pid) {
    return HiddenName(name, ".quorvane-" + std::to_string(pid) + "-", kCounterDigits);
}

std::string CReplacementFile::HiddenName(const std::string& name, const std::string& tail,
                                         std::size_t nRoomAfter) {
    // The hidden name must fit wherever the name itself fits: a long name keeps its start
    // and gets a hash of the whole in place of the rest.
    const std::size_t nRoom = kLongestName - 1 - tail.size() - nRoomAfter;
    if (name.size() <= nRoom)
        return "." + name + tail;
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    std::size_t nKeep = nRoom - 1 - 16;
    // Not through a UTF-8 character: its continuation bytes go with it.
    while (nKeep > 0 && (static_cast<unsigned char>(name[nKeep]) & 0xC0) == 0x80)
        --nKeep;
    return "." + name.substr(0, nKeep) + "~" + hex + tail;
}

void CReplacementFile::LimitReplacing(const FileIdentity* pReplaceable, const FileIdentity* pAlso) {
    g_bLimited = true;
    g_bReplaceable = pReplaceable != nullptr;
    g_replaceable = pReplaceable ? *pReplaceable : FileIdentity{};
    g_bAlsoReplaceable = pAlso != nullptr;
    g_alsoReplaceable = pAlso ? *pAlso : FileIdentity{};
}

void CReplacementFile::LiftReplacingLimit() {
    g_bLimited = false;
    g_placed.clear();
}

void CReplacementFile::RemoveUnfinished() noexcept {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (g_hasUnfinished[slot])
            ::unlink(g_unfinished[slot]);
        g_hasUnfinished[slot] = 0;
    }
}

std::vector<CReplacementFile::Left> CReplacementFile::LeftByEndedRuns(const CString& strPath) {
    CFileSystem& fs = CFileSystem::Current();
    std::string folder, name;
    SplitPath(TargetOf(fs, strPath), folder, name);
    std::vector<std::string> names;
    std::vector<Left> left;
    if (name.empty() || fs.ListFolder(folder.empty() ? "." : folder.c_str(), &names) != 0)
        return left;
    const std::string kMark = ".quorvane-";
    for (const std::string& entry : names) {
        // NAME's temporary name of a process: its prefix, then the counter.
        const std::string::size_type nMark = entry.rfind(kMark);
        if (entry.empty() || entry[0] != '.' || nMark == std::string::npos)
            continue;
        const std::string rest = entry.substr(nMark + kMark.size());
        const std::string::size_type nDash = rest.find('-');
        const auto digits = [](const std::string& text) {
            return !text.empty() && text.size() <= 19 &&
                   std::all_of(text.begin(), text.end(),
                               [](char c) { return c >= '0' && c <= '9'; });
        };
        if (nDash == std::string::npos || !digits(rest.substr(0, nDash)) ||
            !digits(rest.substr(nDash + 1)))
            continue;
        const long pid = std::strtol(rest.substr(0, nDash).c_str(), nullptr, 10);
        if (pid <= 0 || entry != TempPrefix(name, pid) + rest.substr(nDash + 1))
            continue;
        // Only a file of this user's, which no process holds, of a process that is gone: a
        // process of that id that runs may be the run itself (between its last write and
        // the rename), and one whose hold can't be told is left too.
        const std::string path = folder + entry;
        FileIdentity info;
        if (fs.StatPath(path.c_str(), &info) != 0 || !info.isRegular ||
            info.owner != static_cast<std::uint32_t>(::geteuid()) || fs.IsHeld(path.c_str()) != 0)
            continue;
        if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        left.push_back({path.c_str(), pid, info.size});
    }
    return left;
}
