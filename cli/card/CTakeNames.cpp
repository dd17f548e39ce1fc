#include "CTakeNames.h"

#include "CCaseFolding.h"
#include "CDeepRescue.h"
#include "CFile.h"
#include "CFileException.h"
#include "CFileSystem.h"
#include "CTakeFileSystem.h"
#include "LittleEndian.h"
#include "RescueMapfile.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Something is at path: a file, a folder, a link (to nothing too).
bool Present(const std::string& path) {
    CFileSystem& fs = CFileSystem::Current();
    FileIdentity info;
    std::string link;
    return fs.StatPath(path.c_str(), &info) == 0 || fs.ReadLink(path.c_str(), &link) == 0;
}

// name with text put before its extension.
std::string WithSuffix(const std::string& name, const std::string& text) {
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name + text
                                                : name.substr(0, dot) + text + name.substr(dot);
}

// Where the audio of a WAV file starts, by its chunks in its first 64 KiB, and its frame.
struct AudioStart {
    ULONGLONG nOffset = 0;
    WORD wBlockAlign = 0;
    WORD wBits = 0;
};

bool FindAudio(CFile& file, AudioStart& start) {
    constexpr UINT kHead = 64 * 1024;
    std::vector<BYTE> head(kHead);
    file.SeekToBegin();
    int nCause = 0;
    head.resize(file.ReadUntilFailure(head.data(), kHead, nCause));
    if (head.size() < 12 || std::memcmp(&head[8], "WAVE", 4) != 0 ||
        (std::memcmp(&head[0], "RIFF", 4) != 0 && std::memcmp(&head[0], "RF64", 4) != 0 &&
         std::memcmp(&head[0], "BW64", 4) != 0))
        return false;
    for (std::size_t at = 12; at + 8 <= head.size();) {
        const DWORD nSize = ReadLE32(&head[at + 4]);
        if (std::memcmp(&head[at], "fmt ", 4) == 0 && at + 24 <= head.size()) {
            start.wBlockAlign = ReadLE16(&head[at + 20]);
            start.wBits = ReadLE16(&head[at + 22]);
        }
        if (std::memcmp(&head[at], "data", 4) == 0) {
            start.nOffset = at + 8;
            return start.wBlockAlign > 0;
        }
        at += 8 + static_cast<std::size_t>(nSize) + (nSize & 1);
    }
    return false;
}

// A frame of silence as a rescue makes lost frames: zeros, or 0x80 for 8-bit sound.
bool IsSilence(const BYTE* frame, WORD wBlockAlign, WORD wBits) {
    const BYTE silence = wBits == 8 ? 0x80 : 0x00;
    return std::all_of(frame, frame + wBlockAlign, [silence](BYTE b) { return b == silence; });
}

// The take at strPath reads as its extents of the card while the scope lasts.
class CTakeScope {
public:
    CTakeScope(const std::string& strCard, int nSpoolFd, const std::string& strPath,
               const CardTake& take)
        : m_fs(CFileSystem::Current(), strCard) {
        m_fs.AddTake(strPath, take.extents, take.kept);
        m_fs.SetSpool(nSpoolFd);
        m_previous = CFileSystem::Install(&m_fs);
    }
    ~CTakeScope() { CFileSystem::Install(m_previous); }
    CTakeScope(const CTakeScope&) = delete;
    CTakeScope& operator=(const CTakeScope&) = delete;

private:
    CTakeFileSystem m_fs;
    CFileSystem* m_previous = nullptr;
};

} // namespace

CTakeNames::CTakeNames(std::string strCard, std::string strOutDir, int nSpoolFd)
    : m_strCard(std::move(strCard)), m_strOutDir(std::move(strOutDir)), m_nSpoolFd(nSpoolFd) {}

std::vector<std::string> CTakeNames::UniqueNames(const std::vector<CardTake>& takes) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const CardTake& take : takes) {
        std::string name = take.strName;
        if (name.empty() || name == "." || name == "..")
            name = "found-" + std::to_string(take.Offset()) + ".wav";
        if (taken.count(CCaseFolding::Folded(name))) {
            const std::string offset = "-" + std::to_string(take.Offset());
            std::string unique = WithSuffix(name, offset);
            for (int n = 2; taken.count(CCaseFolding::Folded(unique)); ++n)
                unique = WithSuffix(name, offset + "-" + std::to_string(n));
            name = unique;
        }
        taken.insert(CCaseFolding::Folded(name));
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> CTakeNames::Choose(const std::vector<CardTake>& takes,
                                            std::vector<std::string>& lost,
                                            std::vector<std::string>& notes) const {
    std::vector<std::string> names = UniqueNames(takes);
    lost.assign(takes.size(), "");
    std::set<std::string> taken;
    for (const std::string& name : names)
        taken.insert(CCaseFolding::Folded(name));
    for (std::size_t i = 0; i < takes.size(); ++i) {
        if (MayWrite(names[i], takes[i]))
            continue;
        // A free name, no other take's: nothing there, or what an earlier run of this
        // rescue wrote under it (the same command run again goes on there).
        std::string name;
        for (int n = 2;; ++n) {
            name = WithSuffix(names[i], "-" + std::to_string(n));
            if (!taken.count(CCaseFolding::Folded(name)) && MayWrite(name, takes[i]))
                break;
        }
        taken.insert(CCaseFolding::Folded(name));
        notes.push_back(Joined(m_strOutDir, names[i]) +
                        " is a file this rescue did not write, and no earlier rescue of the "
                        "take: it stays, and the take " +
                        names[i] + " is rescued as " + name + ".");
        lost[i] = names[i];
        names[i] = name;
    }
    return names;
}

bool CTakeNames::MayWrite(const std::string& strName, const CardTake& take) const {
    const std::string dest = Joined(m_strOutDir, strName);
    const std::string state = CDeepRescue::DefaultMapPath(dest.c_str()).str();
    const bool bDest = Present(dest), bState = Present(state);
    if (!bDest && !bState)
        return true;
    const std::string path = m_strCard + "@" + std::to_string(take.Offset());
    CTakeScope scope(m_strCard, m_nSpoolFd, path, take);
    // A state there is the run's own to go on from, whatever the new file beside it holds.
    if (bState)
        return StateIsOf(dest, path, take.Length());
    return IsRescueOf(dest, path);
}

bool CTakeNames::StateIsOf(const std::string& strDest, const std::string& strTake,
                           ULONGLONG nLength) {
    MapfileFacts facts;
    std::vector<MapfileArea> areas;
    try {
        // Its size and header; the pieces of audio it knows the take by are its run's to
        // check as it goes on, which then reads them once.
        return ReadMapfile(CDeepRescue::DefaultMapPath(strDest.c_str()), facts, areas) &&
               facts.nSourceSize == nLength &&
               FileCrc32(strTake.c_str(), 0, std::min<ULONGLONG>(facts.nAudioOffset, 1 << 20),
                         TRUE) == facts.dwHeaderCrc;
    } catch (const CFileException&) {
        return false; // no state of this program's, or none that reads
    }
}

bool CTakeNames::IsRescueOf(const std::string& strDest, const std::string& strTake) {
    constexpr ULONGLONG kPieces = 8, kPieceBytes = 4096;
    try {
        CFile dest, take;
        AudioStart destStart, takeStart;
        if (!dest.Open(strDest.c_str(), CFile::modeRead | CFile::shareDenyNone) ||
            !take.Open(strTake.c_str(), CFile::modeRead | CFile::shareDenyNone) ||
            !FindAudio(dest, destStart))
            return false;
        // A take without a header of its own (a tail found by its sound) is rescued from its
        // first byte in the format found for it.
        if (!FindAudio(take, takeStart))
            takeStart = {0, destStart.wBlockAlign, destStart.wBits};
        if (destStart.wBlockAlign != takeStart.wBlockAlign)
            return false;
        const WORD wAlign = destStart.wBlockAlign;
        const ULONGLONG nDestAudio =
            dest.GetLength() - std::min(dest.GetLength(), destStart.nOffset);
        const ULONGLONG nTakeAudio =
            take.GetLength() - std::min(take.GetLength(), takeStart.nOffset);
        const ULONGLONG nFrames = std::min(nDestAudio, nTakeAudio) / wAlign;
        const ULONGLONG nPieceFrames = std::max<ULONGLONG>(1, kPieceBytes / wAlign);
        if (nFrames == 0)
            return false;
        ULONGLONG nCompared = 0;
        std::vector<BYTE> a(nPieceFrames * wAlign), b(nPieceFrames * wAlign);
        // Pieces spread over the audio both hold, from its start to its end.
        for (ULONGLONG k = 0; k < kPieces; ++k) {
            const ULONGLONG nFrame =
                nFrames <= nPieceFrames ? 0 : (nFrames - nPieceFrames) * k / (kPieces - 1);
            const ULONGLONG nCount = std::min(nPieceFrames, nFrames - nFrame);
            const UINT nBytes = static_cast<UINT>(nCount * wAlign);
            dest.Seek(static_cast<LONGLONG>(destStart.nOffset + nFrame * wAlign), CFile::begin);
            take.Seek(static_cast<LONGLONG>(takeStart.nOffset + nFrame * wAlign), CFile::begin);
            int nCause = 0;
            const UINT nGotA = dest.ReadUntilFailure(a.data(), nBytes, nCause);
            const UINT nGotB = take.ReadUntilFailure(b.data(), nBytes, nCause);
            // Frames lost in the rescue are silence there; what the card no longer reads
            // tells nothing.
            for (UINT at = 0; at + wAlign <= std::min(nGotA, nGotB); at += wAlign) {
                if (IsSilence(&a[at], wAlign, destStart.wBits))
                    continue;
                if (std::memcmp(&a[at], &b[at], wAlign) != 0)
                    return false;
                ++nCompared;
            }
            if (nFrames <= nPieceFrames)
                break;
        }
        return nCompared > 0;
    } catch (const CFileException&) {
        return false;
    }
}
