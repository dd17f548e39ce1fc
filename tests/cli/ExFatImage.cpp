/*
 * Builds an exFAT card image in memory and edits it there byte by byte. The constructor has
 * mkfs.exfat format a volume, sets it behind a partition table if asked, and reads the layout from
 * its boot sector; Write then relies on those offsets for data, bitmap, FAT and root directory.
 * They count from the card's start, so they already include m_base. Edits reach the file at m_path
 * only through Save.
 */
#include "ExFatImage.h"

#include "CardBytes.h"
#include "CliTest.h"
#include "Subprocess.h"

#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The rotating sum of entry sets and names; bSkipOwn leaves out the set's own field.
std::uint16_t Checksum16(const std::string& bytes, std::size_t n, bool bSkipOwn = false) {
    // Each step rotates the sum right by one bit and adds a byte, modulo 2^16: the bytes 01 01
    // give 0x0001, then 0x8000 + 0 + 1 = 0x8001.
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (bSkipOwn && (i == 2 || i == 3))
            continue;
        sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) +
                                         static_cast<unsigned char>(bytes[i]));
    }
    return sum;
}

// The boot region at at (twelve sectors of 512 bytes) sealed again: its eleven sectors'
// sum, less the volume's flags and its share in use, fills the twelfth.
void SealBootRegion(std::string& bytes, std::size_t at) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 11 * 512; ++i) {
        if (i == 106 || i == 107 || i == 112)
            continue;
        sum =
            ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + static_cast<unsigned char>(bytes[at + i]);
    }
    // The twelfth sector holds the same 32-bit sum 128 times over.
    for (std::size_t i = 0; i < 512; i += 4)
        PutLe32(bytes, at + 11 * 512 + i, sum);
}

} // namespace

ExFatImage::ExFatImage(std::string path, int sizeMiB, int clusterSize, PartitionTable table)
    : m_path(std::move(path)) {
    // Widened before the shift, as 2048 MiB and more would not fit an int.
    const std::uint64_t size = static_cast<std::uint64_t>(sizeMiB) << 20;
    m_base = table == PartitionTable::none ? 0 : kFirstPartition;
    // mkfs.exfat formats a file whole: the partition is made on its own and put in place.
    const std::string volume = table == PartitionTable::none ? m_path : m_path + ".volume";
    // resize_file needs a file that exists; it then grows it with zeros to the size mkfs.exfat is
    // to format.
    WriteFile(volume, "");
    fs::resize_file(volume, PartitionLength(table, size));
    const ProcessResult made =
        RunProcess({"mkfs.exfat", "-c", std::to_string(clusterSize), volume});
    EXPECT_EQ(made.exitCode, 0) << made.Describe() << made.err;
    m_bytes = ReadFile(volume);
    if (table != PartitionTable::none) {
        fs::remove(volume);
        std::string card(size, '\0');
        card.replace(m_base, m_bytes.size(), m_bytes);
        // The volume's own record of where its partition starts, in both boot regions.
        for (const std::uint64_t region : {m_base, m_base + 12 * 512}) {
            // The start is recorded in sectors, 8192 for 4 MiB. It lies within the summed bytes,
            // so it is written before the region is sealed.
            PutLe64(card, region + 64, m_base / 512);
            SealBootRegion(card, region);
        }
        WritePartitionTable(card, table, m_bytes.size(), 0x07);
        m_bytes = std::move(card);
    }
    // Bytes 108 and 109 hold powers of two, the sector size and the sectors per cluster: 9 and 3
    // give 512 and 4096 bytes.
    const std::uint64_t sector = 1ull << static_cast<unsigned char>(m_bytes[m_base + 108]);
    m_clusterSize = sector << static_cast<unsigned char>(m_bytes[m_base + 109]);
    m_fat = m_base + Le32(m_bytes, m_base + 80) * sector;
    m_heap = m_base + Le32(m_bytes, m_base + 88) * sector;
    // The root is recorded as a cluster number, unlike the FAT and the heap, so m_heap and
    // m_clusterSize must be set by now.
    m_root = ClusterOffset(Le32(m_bytes, m_base + 96));
    for (std::uint64_t at = m_root; at < m_root + m_clusterSize; at += 32) {
        if (static_cast<unsigned char>(m_bytes[at]) == 0x81) // the allocation bitmap
            m_bitmap = ClusterOffset(Le32(m_bytes, at + 20));
    }
}

void ExFatImage::Write(const std::string& name, const std::string& bytes,
                       const std::vector<std::uint32_t>& clusters, bool bChained,
                       std::uint64_t recorded, bool bAllocated) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        // The last piece may be short, and the rest of its cluster keeps its old bytes: 10000
        // bytes in clusters of 4096 go as 4096, 4096 and 1808. substr throws if a cluster starts
        // beyond the end of bytes.
        const std::string piece = bytes.substr(i * m_clusterSize, m_clusterSize);
        m_bytes.replace(ClusterOffset(clusters[i]), piece.size(), piece);
        if (!bAllocated)
            continue;
        // The bitmap's first bit stands for cluster 2, the first of the heap: cluster 12 is bit 2
        // of byte 1. The FAT below is indexed by the cluster number itself.
        const std::uint32_t c = clusters[i] - 2;
        m_bytes[m_bitmap + c / 8] = static_cast<char>(m_bytes[m_bitmap + c / 8] | 1 << (c % 8));
        if (bChained)
            PutLe32(m_bytes, m_fat + 4 * clusters[i],
                    i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
    }
    // Three entries of 32 bytes: the file, its stream and one part of the name. That one part
    // holds 15 UTF-16 units, so the name can't be longer.
    std::string set(96, '\0');
    set[0] = '\x85';
    set[1] = 2;
    PutLe16(set, 4, 0x20);
    for (const int at : {8, 12, 16}) // 2024-01-01 00:00
        PutLe32(set, at, std::uint32_t((44 << 9) | (1 << 5) | 1) << 16);
    set[32] = '\xC0';
    // Flag 1 says that clusters can be allocated, flag 2 that the FAT is not to be followed. An
    // unchained file is read as one run from its first cluster, so its clusters should be
    // consecutive.
    set[33] = static_cast<char>(bChained ? 1 : 3);
    set[35] = static_cast<char>(name.size());
    std::string upper;
    for (const char c : name)
        upper += {static_cast<char>(std::toupper(static_cast<unsigned char>(c))), '\0'};
    PutLe16(set, 36, Checksum16(upper, upper.size()));
    PutLe32(set, 40, static_cast<std::uint32_t>(recorded));
    PutLe32(set, 52, clusters.front());
    PutLe32(set, 56, static_cast<std::uint32_t>(recorded));
    set[64] = '\xC1';
    for (std::size_t i = 0; i < name.size(); ++i)
        set[66 + 2 * i] = name[i];
    // Comes last, as the sum covers all the other bytes of the set.
    PutLe16(set, 2, Checksum16(set, set.size(), true));
    std::uint64_t at = m_root;
    // A zero type byte marks the end of the directory. The root's first cluster must still have
    // room for the three entries there.
    while (m_bytes[at] != 0)
        at += 32;
    m_bytes.replace(at, set.size(), set);
}

void ExFatImage::Leave(std::uint32_t first, const std::string& bytes) {
    m_bytes.replace(ClusterOffset(first), bytes.size(), bytes);
}

void ExFatImage::BreakBootSector() {
    // Sector 12 starts the backup boot region. The offsets were read in the constructor, so Write
    // and Leave still work after this.
    for (const std::uint64_t sector : {0, 12})
        m_bytes.replace(m_base + sector * 512, 512, std::string(512, '\0'));
}

void ExFatImage::Save() const {
    WriteFile(m_path, m_bytes);
}
