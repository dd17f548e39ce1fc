// A FAT12, FAT16 or FAT32 card image made by mkfs.vfat, filled by mcopy and edited in memory
// as a recorder or a user would leave it: bare, or inside an MBR or GPT with its partition
// at 4 MiB as SD cards come.
#pragma once

#include "PartitionTable.h"

#include <cstdint>
#include <string>
#include <vector>

struct CardLayout {
    int sizeMiB = 64;
    std::uint32_t clusterSize = 4096; // 512 bytes to 256 KiB
    int fatBits = 32;
    PartitionTable table = PartitionTable::none;
};

class CardImage {
public:
    /// Makes a card of sizeMiB at path with clusters of clusterSectors sectors of 512 bytes.
    CardImage(std::string path, int sizeMiB, int clusterSectors, int fatBits = 32);
    /// Makes a card laid out as layout says. Clusters past 64 KiB take sectors past 512
    /// bytes (a FAT cluster holds at most 128 sectors), as a format that chose them has.
    CardImage(std::string path, const CardLayout& layout);

    /// Copies bytes onto the card as name (8.3, upper case) with mtools.
    void Copy(const std::string& name, const std::string& bytes);
    /// Formats the card again as a camera's quick format does: a new boot sector, FATs and
    /// root folder, and every cluster of the data as it was; with clusters of clusterSize
    /// bytes where that is not 0.
    void QuickFormat(std::uint32_t clusterSize = 0);
    /// Zeroes the boot sector and FAT32's backup of it: no file system is left to read.
    void BreakBootSector();
    /// Deletes name with mtools: its entry is marked deleted and its chain freed.
    void Delete(const std::string& name);

    /// The entry of name says size bytes.
    void SetSize(const std::string& name, std::uint32_t size);
    /// One byte of the entry of name broken and another one flipped: a control character
    /// in its name, every bit of its attributes set. Its chain stays.
    void BreakEntry(const std::string& name);
    /// The entry of name keeps its first cluster but its chain was never written.
    void ForgetChain(const std::string& name);
    /// The FAT holds the first kept clusters of name's chain, the last of them ending it,
    /// and none of the rest: a recorder that wrote its FAT only part of the way.
    void CutChain(const std::string& name, std::size_t kept);
    /// Writes two takes as a recorder that records both at once: their clusters alternate
    /// from cluster first on, the longer one's rest after them; both listed with sizes.
    void WriteInterleaved(std::uint32_t first, const std::string& nameA, const std::string& a,
                          const std::string& nameB, const std::string& b);
    /// Writes bytes as name into clusters, chained in that order in every FAT, and lists
    /// it in the root folder with its size.
    void Place(const std::string& name, const std::string& bytes,
               const std::vector<std::uint32_t>& clusters);
    /// The first cluster's offset of the take name, in bytes from the card's start.
    std::uint64_t Offset(const std::string& name) const {
        return ClusterOffset(FirstCluster(name));
    }
    /// Cluster c's offset, in bytes from the card's start.
    std::uint64_t ClusterOffset(std::uint32_t c) const {
        return m_dataStart + std::uint64_t(c - 2) * m_clusterSize;
    }
    std::uint64_t ClusterSize() const { return m_clusterSize; }
    /// Where the file system starts: 0, or the partition's first byte.
    std::uint64_t VolumeOffset() const { return m_base; }
    /// The card's bytes, for damage the edits above do not make; Save writes them out.
    std::string& Bytes() { return m_bytes; }

    /// Writes the edits out.
    void Save() const;

private:
    void Format(std::uint32_t clusterSize);
    void Load();
    // The geometry of the file system in m_bytes.
    void ReadGeometry();
    std::string Target() const;
    std::size_t Clusters(std::size_t bytes) const {
        return (bytes + m_clusterSize - 1) / m_clusterSize;
    }
    std::uint32_t EndOfChain() const;
    bool InChain(std::uint32_t c) const { return c >= 2 && c < EndOfChain() - 7; }
    std::uint32_t Fat(std::uint32_t c) const;
    void SetFat(std::uint32_t c, std::uint32_t value);
    // The offset of the 32-byte entry of an 8.3 name in the root folder (deleted ones too,
    // by the rest of their name), or of the first free one for "".
    std::size_t Entry(const std::string& name) const;
    std::uint32_t FirstCluster(const std::string& name) const;

    std::string m_path;
    CardLayout m_layout;
    std::string m_bytes;
    std::uint64_t m_base = 0; // the file system's first byte on the card
    std::uint64_t m_sector = 512, m_clusterSize = 512, m_fatStart = 0, m_fats = 2, m_fatSize = 0;
    std::uint64_t m_rootStart = 0, m_rootLength = 0; // FAT12/16's root folder
    std::uint64_t m_dataStart = 0;                   // cluster 2
    std::uint32_t m_rootCluster = 2;                 // FAT32's
};
