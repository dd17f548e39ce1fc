/*
 * Turns the raw bytes of a boot sector into a geometry in bytes and decides whether that geometry
 * can be relied on. The constructor refuses nothing: it stores whatever the fields give, guarding
 * only its own arithmetic. WhyBroken then tests those values against each other, and Judge adds
 * the room left on the card to reach a verdict. The reasons are worded to follow "The boot sector
 * at byte N" in a note.
 */
#include "CBootSector.h"

#include "FormatGroupedNumber.h"
#include "LittleEndian.h"

#include <cstring>

CBootSector::CBootSector(const BYTE* boot) {
    m_bBoot = boot[510] == 0x55 && boot[511] == 0xAA;
    m_bExFat = std::memcmp(boot + 3, "EXFAT   ", 8) == 0;
    m_bNtfs = std::memcmp(boot + 3, "NTFS    ", 8) == 0;
    if (m_bExFat) {
        // Shifts past these would size nothing the card could hold.
        m_bShiftsSane = boot[108] <= 12 && boot[109] <= 25;
        // Leaves the sizes at zero, as a shift of 64 or more would be undefined; WhyBroken tests
        // this flag first.
        if (!m_bShiftsSane)
            return;
        m_nSector = 1ull << boot[108];
        m_nSectorsPerCluster = 1ull << boot[109];
        m_nClusterSize = m_nSector << boot[109];
        m_nFats = boot[110];
        m_nFatOffset = ReadLE32(boot + 80) * m_nSector;
        m_nFatLength = ReadLE32(boot + 84) * m_nSector;
        m_nCluster2 = ReadLE32(boot + 88) * m_nSector;
        m_nClusters = ReadLE32(boot + 92);
        m_nRootCluster = ReadLE32(boot + 96);
        // The count is in sectors, its low half first. With at most 4,096 (2^12) bytes per sector,
        // a count below 2^52 stays below 2^64 bytes.
        m_nVolumeLength = (ReadLE32(boot + 72) | static_cast<ULONGLONG>(ReadLE32(boot + 76)) << 32);
        // A volume length past 2^52 sectors is no card's; kept from overflowing.
        m_nVolumeLength = m_nVolumeLength >> 52 ? ~0ull : m_nVolumeLength * m_nSector;
        return;
    }
    m_nSector = ReadLE16(boot + 11);
    m_nSectorsPerCluster = boot[13];
    m_nClusterSize = m_nSector * boot[13];
    m_nReserved = ReadLE16(boot + 14);
    m_nFats = boot[16];
    m_nMedia = boot[21];
    m_nFatSize16 = ReadLE16(boot + 22);
    const ULONGLONG nFatSize = m_nFatSize16 ? m_nFatSize16 : ReadLE32(boot + 36);
    const ULONGLONG nTotal = ReadLE16(boot + 19) ? ReadLE16(boot + 19) : ReadLE32(boot + 32);
    // Root entries take 32 bytes each, rounded up to whole sectors: 512 entries in 512-byte
    // sectors fill 32. A FAT32 root lies in clusters instead.
    const ULONGLONG nRoot =
        m_nSector ? (ReadLE16(boot + 17) * 32ull + m_nSector - 1) / m_nSector : 0;
    const ULONGLONG nFirstData = m_nReserved + m_nFats * nFatSize + nRoot;
    m_nFatOffset = m_nReserved * m_nSector;
    m_nFatLength = nFatSize * m_nSector;
    m_nCluster2 = nFirstData * m_nSector;
    // With 32 reserved sectors, two FATs of 1,000 and no fixed root, data starts at sector 2,032;
    // a total of 130,032 at 64 per cluster gives 2,000 clusters. The test keeps the subtraction
    // from wrapping.
    m_nClusters = boot[13] && nTotal > nFirstData ? (nTotal - nFirstData) / boot[13] : 0;
    m_nVolumeLength = nTotal * m_nSector;
    m_nRootCluster = m_nFatSize16 == 0 ? ReadLE32(boot + 44) : 0;
    m_nBackup = ReadLE16(boot + 50);
}

ULONGLONG CBootSector::BackupSector() const {
    if (m_bExFat)
        return 12;
    if (!IsFat32())
        return 0;
    // The three sectors must all be reserved ones: of 32, a field of 6 is taken, while 30 would
    // need 33 and falls back to 6.
    return m_nBackup > 0 && m_nBackup + 3 <= m_nReserved ? m_nBackup : 6;
}

namespace {

BOOL IsPowerOfTwo(ULONGLONG n) {
    // Zero needs its own test, since the bit test alone would pass it.
    return n != 0 && (n & (n - 1)) == 0;
}

std::string Bytes(ULONGLONG n) {
    return FormatGroupedNumber(n).str() + " bytes";
}

} // namespace

// The first test that fails gives the reason; an empty string means none did. The order matters,
// as later tests use sizes that earlier ones have checked.
std::string CBootSector::WhyBroken(const BYTE* fatHead) const {
    if (m_bExFat && !m_bShiftsSane)
        return "gives sectors or clusters larger than any card's";
    if (m_nSector < 512 || m_nSector > 4096 || !IsPowerOfTwo(m_nSector))
        return "gives " + Bytes(m_nSector) + " per sector";
    if (!IsPowerOfTwo(m_nSectorsPerCluster))
        return "gives " + FormatGroupedNumber(m_nSectorsPerCluster).str() + " sectors per cluster";
    // On exFAT the boot region and its backup, twelve sectors each, come before the FAT.
    if (m_nFats == 0 || m_nFatLength == 0 || (!m_bExFat && m_nReserved == 0) ||
        (m_bExFat && m_nFatOffset < 24 * m_nSector))
        return "gives no FAT";
    if (m_nCluster2 < m_nFatOffset + m_nFats * m_nFatLength || m_nClusters == 0 ||
        m_nCluster2 + m_nClusters * m_nClusterSize > m_nVolumeLength)
        return "gives a volume of " + Bytes(m_nVolumeLength) +
               " that its FATs and clusters do not fit in";
    // Clusters are numbered from 2, so a volume of 2,000 has 2 to 2,001.
    if ((m_bExFat || IsFat32()) && (m_nRootCluster < 2 || m_nRootCluster >= 2 + m_nClusters))
        return "gives a root folder at cluster " + FormatGroupedNumber(m_nRootCluster).str() +
               ", which the volume does not have";
    // The FAT's first entry holds the media byte (0xF8 on exFAT) and the rest of it is set.
    const BYTE nMedia = m_bExFat ? 0xF8 : m_nMedia;
    // Shows up a wrong sector size: 32 reserved sectors put the FAT at byte 16,384 with 512 bytes
    // each, but at 131,072 with 4,096. Without fatHead the test is skipped, so an unread FAT alone
    // breaks nothing.
    if (fatHead && (fatHead[0] != nMedia || fatHead[1] != 0xFF))
        return "gives " + Bytes(m_nSector) + " per sector and its first FAT at byte " +
               FormatGroupedNumber(m_nFatOffset).str() + " of the volume, where no FAT is";
    return "";
}

CBootSector::Verdict CBootSector::Judge(ULONGLONG nRoom, const BYTE* fatHead,
                                        std::string& why) const {
    why = WhyBroken(fatHead);
    if (!why.empty())
        return broken;
    // Tested only once the fields hold together, so pastEnd means that the size is the sole
    // objection.
    if (m_nVolumeLength > nRoom) {
        why = "gives a volume of " + Bytes(m_nVolumeLength) + ", which runs past the card's end " +
              FormatGroupedNumber(nRoom).str() + " bytes after its start";
        return pastEnd;
    }
    return sound;
}
