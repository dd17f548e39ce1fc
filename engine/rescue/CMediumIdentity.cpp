/*
 * Takes a fingerprint of a medium while it answers and later tells whether the same medium is at a
 * path. Of() records size, header CRC and, for a block device, a serial; IsAt() measures a path
 * afresh and compares, adding the audio pieces given since. FindBack() runs IsAt() on the recorded
 * path first and then on block devices of equal size. File errors while comparing count as "not
 * this medium", so a caller can simply ask again later.
 */
#include "CMediumIdentity.h"

#include "CFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// A file that is missing or can't be read gives "", the same as an empty one, so callers need no
// separate check.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n'))
        line.pop_back();
    return line;
}

// The name of the block device at path, as /sys/class/block lists it; "" for anything else.
std::string BlockNameOf(const CString& strPath) {
    struct stat st {};
    if (::stat(strPath, &st) != 0 || !S_ISBLK(st.st_mode))
        return "";
    char link[64];
    // The link is named by device number, so a path that is itself a symlink still ends at the
    // kernel's name: 8:16 resolves to a folder ending in "sdb".
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
    char resolved[4096];
    if (::realpath(link, resolved) == nullptr)
        return "";
    const std::string full = resolved;
    return full.substr(full.rfind('/') + 1);
}

} // namespace

CMediumIdentity CMediumIdentity::Of(const CString& strPath, ULONGLONG nHeaderBytes) {
    CMediumIdentity identity;
    identity.m_strPath = strPath;
    SizeAt(strPath, identity.m_nSize);
    // At most 1 MiB (1048576 bytes) is summed; the capped count is stored because IsAt() must read
    // the same length for the CRCs to match.
    identity.m_nHeaderBytes = std::min<ULONGLONG>(nHeaderBytes, 1 << 20);
    try {
        identity.m_dwHeaderCrc = FileCrc32(strPath, 0, identity.m_nHeaderBytes, TRUE);
    } catch (const CFileException&) {
    }
    const std::string name = BlockNameOf(strPath);
    identity.m_bBlockDevice = !name.empty();
    if (identity.m_bBlockDevice)
        identity.m_strSerial = SerialOf("/sys/class/block", name);
    return identity;
}

// Built from the numbers alone and left unresolved, so the watch can test later whether the entry
// still exists.
std::string CMediumIdentity::SysEntryOf(const CString& strPath) {
    struct stat st {};
    if (::stat(strPath, &st) != 0 || !S_ISBLK(st.st_mode))
        return "";
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
    return link;
}

// On failure nSize keeps the value the caller gave it.
BOOL CMediumIdentity::SizeAt(const CString& strPath, ULONGLONG& nSize) {
    CFile file;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyNone))
        return FALSE;
    try {
        nSize = file.Seek(0, CFile::end); // a block device's size too, which stat gives as 0
    } catch (const CFileException&) {
        return FALSE;
    }
    return TRUE;
}

std::string CMediumIdentity::SerialOf(const std::string& sysBlock, const std::string& name) {
    return FirstLine(sysBlock + "/" + name + "/device/serial");
}

// Cheap tests come first: size, then serial, and only then the reads for the CRCs.
BOOL CMediumIdentity::IsAt(const CString& strPath) const {
    ULONGLONG nSize = 0;
    if (!SizeAt(strPath, nSize) || nSize != m_nSize)
        return FALSE;
    if (!m_strSerial.empty()) {
        const std::string name = BlockNameOf(strPath);
        const std::string serial = name.empty() ? "" : SerialOf("/sys/class/block", name);
        // A serial missing on either side decides nothing; only two different ones rule the medium
        // out.
        if (!serial.empty() && serial != m_strSerial)
            return FALSE;
    }
    try {
        if (FileCrc32(strPath, 0, m_nHeaderBytes, TRUE) != m_dwHeaderCrc)
            return FALSE;
        for (const MapfileFacts::AudioPiece& piece : m_pieces)
            if (FileCrc32(strPath, piece.nPos, piece.nSize) != piece.dwCrc)
                return FALSE;
    } catch (const CFileException&) {
        return FALSE; // not answering yet
    }
    return TRUE;
}

CString CMediumIdentity::FindBack(const std::string& sysBlock) const {
    if (IsAt(m_strPath))
        return m_strPath;
    if (!m_bBlockDevice)
        return CString();
    DIR* dir = ::opendir(sysBlock.c_str());
    if (dir == nullptr)
        return CString();
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the first match predictable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // /sys gives the size in 512-byte units whatever the device's sectors.
        const std::string sectors = FirstLine(sysBlock + "/" + name + "/size");
        // A size of 2048 means 1048576 bytes. Comparing here spares opening devices that can't
        // match.
        if (sectors.empty() || std::strtoull(sectors.c_str(), nullptr, 10) * 512 != m_nSize)
            continue;
        const CString strDevice = ("/dev/" + name).c_str();
        if (!(strDevice == m_strPath) && IsAt(strDevice))
            return strDevice;
    }
    return CString();
}
