#include "CCaseFolding.h"

#include "CFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>
#include <wctype.h>

namespace {

// The signals that end a run are held back while the object lives, then delivered.
class CSignalsHeld {
public:
    CSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&held, sig);
        pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    ~CSignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    CSignalsHeld(const CSignalsHeld&) = delete;
    CSignalsHeld& operator=(const CSignalsHeld&) = delete;

private:
    sigset_t m_before;
};

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The parts of an absolute path, empty ones aside.
std::vector<std::string> Parts(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start < path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A path names something: a file, a folder, or a link (one to nothing too).
bool Present(const std::string& path) {
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity info;
    std::string link;
    return fs.StatPath(path.c_str(), &info) == 0 || fs.ReadLink(path.c_str(), &link) == 0;
}

std::string SwappedAsciiCase(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// The code point of the UTF-8 sequence at text[i] and its length; 0 bytes for a byte that
// starts none.
char32_t DecodeUtf8(const std::string& text, std::size_t i, std::size_t& nBytes) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    nBytes = lead < 0x80         ? 1
             : (lead >> 5) == 6  ? 2
             : (lead >> 4) == 14 ? 3
             : (lead >> 3) == 30 ? 4
                                 : 0;
    if (nBytes == 0 || i + nBytes > text.size()) {
        nBytes = 0;
        return 0;
    }
    char32_t code = nBytes == 1 ? lead : lead & (0x7F >> nBytes);
    for (std::size_t k = 1; k < nBytes; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            nBytes = 0;
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    return code;
}

void EncodeUtf8(char32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Unicode's case mapping, whatever locale the user runs in (0 where there is none).
locale_t Utf8Locale() {
    static const locale_t locale = [] {
        locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return made != static_cast<locale_t>(0)
                   ? made
                   : ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    }();
    return locale;
}

} // namespace

std::string CCaseFolding::Folded(const std::string& strName) {
    const locale_t locale = Utf8Locale();
    std::string folded;
    folded.reserve(strName.size());
    for (std::size_t i = 0; i < strName.size();) {
        std::size_t nBytes = 0;
        const char32_t code = DecodeUtf8(strName, i, nBytes);
        if (nBytes == 0) {
            folded += strName[i++];
            continue;
        }
        char32_t lower = code;
        if (code >= 'A' && code <= 'Z')
            lower = code - 'A' + 'a';
        else if (code >= 0x80 && locale != static_cast<locale_t>(0))
            lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code), locale));
        EncodeUtf8(lower, folded);
        i += nBytes;
    }
    return folded;
}

bool CCaseFolding::MayBeOneFile(const std::string& strPlace1, const std::string& strPlace2,
                                std::string* pFolder) {
    if (strPlace1.empty() || strPlace2.empty() || strPlace1 == strPlace2 ||
        Folded(strPlace1) != Folded(strPlace2))
        return false;
    const std::vector<std::string> parts1 = Parts(strPlace1), parts2 = Parts(strPlace2);
    if (parts1.size() != parts2.size())
        return false;
    // Folder by folder from the root: each part spelled otherwise is one folder or file
    // only where the folder it lies in does not tell the spellings apart.
    CFileSystem& fs = CFileSystem::Current();
    std::string folder = "/";
    for (std::size_t i = 0; i < parts1.size(); ++i) {
        if (parts1[i] != parts2[i]) {
            if (Folded(parts1[i]) != Folded(parts2[i]) || !fs.MayFoldCase(folder.c_str()) ||
                ShownApart(folder, parts1[i], parts2[i]))
                return false;
            if (pFolder)
                *pFolder = folder;
        }
        folder = Joined(folder, parts1[i]);
    }
    return true;
}

bool CCaseFolding::ShownApart(const std::string& strFolder, const std::string& strName1,
                              const std::string& strName2) {
    const bool bFound1 = Present(Joined(strFolder, strName1));
    const bool bFound2 = Present(Joined(strFolder, strName2));
    if (bFound1 != bFound2)
        return true; // a folder that folds case finds one spelling by the other
    if (!bFound1)
        return MatchesExactly(strFolder);
    // Both are found: two files only where the folder lists both names.
    std::vector<std::string> names;
    if (CFileSystem::Current().ListFolder(strFolder.c_str(), &names) != 0)
        return false;
    return std::count(names.begin(), names.end(), strName1) > 0 &&
           std::count(names.begin(), names.end(), strName2) > 0;
}

bool CCaseFolding::MatchesExactly(const std::string& strFolder) {
    CFileSystem& fs = CFileSystem::Current();
    std::vector<std::string> names;
    if (fs.ListFolder(strFolder.c_str(), &names) != 0)
        return false;
    for (const std::string& name : names) {
        const std::string other = SwappedAsciiCase(name);
        if (other == name || std::count(names.begin(), names.end(), other) > 0)
            continue;
        return !Present(Joined(strFolder, other));
    }
    // No name to ask by: a hidden file of this process's for a moment. A Ctrl-C or a kill
    // meanwhile waits until it is gone, so that none is left in the user's folder.
    CSignalsHeld held;
    for (int n = 0; n < 100; ++n) {
        const std::string name =
            ".quorvane-case-probe-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        const std::string probe = Joined(strFolder, name);
        const int handle = fs.Open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle == -EEXIST)
            continue;
        if (handle < 0)
            return false;
        fs.Close(handle);
        const bool bExact = !Present(Joined(strFolder, SwappedAsciiCase(name)));
        fs.Unlink(probe.c_str());
        return bExact;
    }
    return false;
}
