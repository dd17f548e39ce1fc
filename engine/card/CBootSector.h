// The boot sector of a FAT12/16/32 or exFAT volume, its fields read and judged against each
// other and against the card: a sector size the card's structures are not laid out by, a
// FAT that is not where it says, or a volume that runs past the card's end shows a sector
// damaged or hostile, whose fields are not to size anything by.
#pragma once

#include "Types.h"

#include <string>

class CBootSector {
public:
    /// bytes: the sector's 512 bytes (for exFAT, the first of its boot region).
    explicit CBootSector(const BYTE* bytes);

    /// Ends with the boot signature.
    BOOL IsBoot() const { return m_bBoot; }
    BOOL IsExFat() const { return m_bExFat; }
    /// Another file system's boot sector, with the same signature: NTFS.
    BOOL IsNtfs() const { return m_bNtfs; }
    /// FAT32: no FAT size in the 16-bit field, a sector size given.
    BOOL IsFat32() const { return !m_bExFat && m_nFatSize16 == 0 && m_nSector >= 512; }

    /// The volume's geometry as the fields give it, in bytes from the volume's start.
    ULONGLONG SectorSize() const { return m_nSector; }
    ULONGLONG ClusterSize() const { return m_nClusterSize; }
    ULONGLONG FatOffset() const { return m_nFatOffset; }
    ULONGLONG FatLength() const { return m_nFatLength; } // of one FAT
    unsigned Fats() const { return m_nFats; }
    ULONGLONG Cluster2() const { return m_nCluster2; } // where cluster 2 starts
    ULONGLONG Clusters() const { return m_nClusters; }
    ULONGLONG VolumeLength() const { return m_nVolumeLength; }
    ULONGLONG RootCluster() const { return m_nRootCluster; } // FAT32's and exFAT's
    /// The first sector of the backup of the boot region, and how many sectors it holds:
    /// FAT32 keeps three where its field says (6 where that is no sector of its reserved
    /// ones), exFAT twelve at sector 12; 0 for FAT12/16, which keep none.
    ULONGLONG BackupSector() const;
    ULONGLONG BootRegionSectors() const { return m_bExFat ? 12 : IsFat32() ? 3 : 0; }

    enum Verdict {
        sound,   // its fields hold together and with the card
        pastEnd, // they hold together, but the volume runs past the card's end
        broken,  // they do not
    };
    /// Judges the sector of a volume with nRoom bytes of the card from its start on;
    /// fatHead: the first 4 bytes at FatOffset, or nullptr where they did not read. why
    /// says what does not hold ("gives 4,096 bytes per sector, and its first FAT is not
    /// there").
    Verdict Judge(ULONGLONG nRoom, const BYTE* fatHead, std::string& why) const;

private:
    std::string WhyBroken(const BYTE* fatHead) const;

    BOOL m_bBoot = FALSE;
    BOOL m_bExFat = FALSE;
    BOOL m_bNtfs = FALSE;
    ULONGLONG m_nSector = 0;
    ULONGLONG m_nSectorsPerCluster = 0;
    ULONGLONG m_nClusterSize = 0;
    ULONGLONG m_nReserved = 0;
    unsigned m_nFats = 0;
    ULONGLONG m_nFatSize16 = 0;
    ULONGLONG m_nFatOffset = 0;
    ULONGLONG m_nFatLength = 0;
    ULONGLONG m_nCluster2 = 0;
    ULONGLONG m_nClusters = 0;
    ULONGLONG m_nVolumeLength = 0;
    ULONGLONG m_nRootCluster = 0;
    ULONGLONG m_nBackup = 0;
    BYTE m_nMedia = 0;
    BOOL m_bShiftsSane = TRUE; // exFAT: shifts small enough to size anything by
};
