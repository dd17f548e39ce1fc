// An exFAT card image made by mkfs.exfat, whose files the test writes itself: the entry set
// of each (file, stream extension, name), its clusters in the allocation bitmap, and a FAT
// chain or none (NoFatChain), as recorders write them. Bare, or inside an MBR or GPT with
// its partition at 4 MiB as SD cards come.
#pragma once

#include "PartitionTable.h"

#include <cstdint>
#include <string>
#include <vector>

class ExFatImage {
public:
    ExFatImage(std::string path, int sizeMiB, int clusterSize = 4096,
               PartitionTable table = PartitionTable::none);

    std::uint64_t ClusterSize() const { return m_clusterSize; }
    /// Writes a file of bytes into clusters, with the sizes recorded (a recorder that lost
    /// power left 0), chained in the FAT or not. bAllocated false: neither the bitmap nor
    /// the FAT was written, as a recorder that lost power leaves them.
    void Write(const std::string& name, const std::string& bytes,
               const std::vector<std::uint32_t>& clusters, bool bChained, std::uint64_t recorded,
               bool bAllocated = true);
    /// Zeroes the boot sector and its backup: no file system is left to read.
    void BreakBootSector();
    /// What an older file left from cluster first on: its bytes, in clusters now free.
    void Leave(std::uint32_t first, const std::string& bytes);
    /// Cluster c's offset, in bytes from the card's start.
    std::uint64_t ClusterOffset(std::uint32_t c) const {
        return m_heap + (c - 2ull) * m_clusterSize;
    }
    /// Where the file system starts: 0, or the partition's first byte.
    std::uint64_t VolumeOffset() const { return m_base; }
    /// The card's bytes, for damage the edits above do not make; Save writes them out.
    std::string& Bytes() { return m_bytes; }
    void Save() const;

private:
    std::string m_path;
    std::string m_bytes;
    std::uint64_t m_base = 0;
    std::uint64_t m_clusterSize = 4096, m_fat = 0, m_heap = 0, m_root = 0, m_bitmap = 0;
};
