/*
 * Builds FAT card images with mkfs.vfat and mtools, then damages or edits them byte by byte. The
 * image lives twice: in the file at m_path, which the tools work on, and in m_bytes, which the
 * direct edits change. Copy and Delete therefore save before the tool runs and load after it,
 * while a direct edit reaches the file only with the next Save. The FAT and folder offsets come
 * from the geometry that ReadGeometry takes from the boot sector.
 */
#include "CardImage.h"

#include "CardBytes.h"
#include "CliTest.h"
#include "Subprocess.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

CardImage::CardImage(std::string path, int sizeMiB, int clusterSectors, int fatBits)
    : CardImage(std::move(path),
                CardLayout{sizeMiB, static_cast<std::uint32_t>(clusterSectors) * 512, fatBits,
                           PartitionTable::none}) {}

CardImage::CardImage(std::string path, const CardLayout& layout)
    : m_path(std::move(path)), m_layout(layout) {
    // Emptied first, so that nothing of an earlier file at this path stays: resize_file then fills
    // the whole length with zeros.
    WriteFile(m_path, "");
    const std::uint64_t size = static_cast<std::uint64_t>(layout.sizeMiB) << 20;
    fs::resize_file(m_path, size);
    // Set before Format, which passes it to mkfs.vfat as the place of the file system.
    m_base = layout.table == PartitionTable::none ? 0 : kFirstPartition;
    Format(layout.clusterSize);
    if (layout.table != PartitionTable::none) {
        // The table goes into the file before Load, so that m_bytes holds it too; otherwise the
        // next Save would wipe it out.
        std::string card = ReadFile(m_path);
        const unsigned char type = layout.fatBits == 32 ? 0x0C : layout.fatBits == 16 ? 0x06 : 0x01;
        WritePartitionTable(card, layout.table, PartitionLength(layout.table, size), type);
        WriteFile(m_path, card);
    }
    Load();
}

// mkfs.vfat on the card, or on its partition, which it leaves the rest of the card around.
void CardImage::Format(std::uint32_t clusterSize) {
    // The boot sector keeps the sectors per cluster in one byte, so they stop at 128 here and
    // larger clusters get larger sectors: 64 KiB is 128 sectors of 512 bytes, 256 KiB is 128 of
    // 2048.
    const std::uint32_t sector = clusterSize > 128 * 512 ? clusterSize / 128 : 512;
    std::vector<std::string> argv = {"mkfs.vfat",
                                     "-F",
                                     std::to_string(m_layout.fatBits),
                                     "-S",
                                     std::to_string(sector),
                                     "-s",
                                     std::to_string(clusterSize / sector)};
    if (m_base > 0) {
        const std::uint64_t length =
            PartitionLength(m_layout.table, static_cast<std::uint64_t>(m_layout.sizeMiB) << 20);
        // The offset and the hidden sectors count 512-byte units, the length after the path counts
        // KiB. The length keeps the file system inside its partition.
        argv.insert(argv.end(),
                    {"--offset=" + std::to_string(m_base / 512), "-h", std::to_string(m_base / 512),
                     m_path, std::to_string(length / 1024)});
    } else {
        argv.push_back(m_path);
    }
    const ProcessResult made = RunProcess(argv);
    EXPECT_EQ(made.exitCode, 0) << made.Describe() << made.err;
}

void CardImage::Copy(const std::string& name, const std::string& bytes) {
    Save();
    const std::string file = m_path + ".file";
    WriteFile(file, bytes);
    const ProcessResult copied = RunProcess({"mcopy", "-i", Target(), file, "::" + name});
    EXPECT_EQ(copied.exitCode, 0) << copied.Describe() << copied.err;
    fs::remove(file);
    Load();
}

void CardImage::QuickFormat(std::uint32_t clusterSize) {
    // Format changes the file alone, so m_bytes still holds the old card, with edits that were
    // never saved. A clusterSize of 0 keeps the present one.
    Format(clusterSize ? clusterSize : static_cast<std::uint32_t>(m_clusterSize));
    const std::string before = m_bytes;
    m_bytes = ReadFile(m_path);
    // The new geometry is needed before the splice, as another cluster size can move the start of
    // the data.
    ReadGeometry();
    // The new root folder is new; every cluster after it holds what it held.
    const std::uint64_t data = ClusterOffset(m_layout.fatBits == 32 ? m_rootCluster + 1 : 2);
    m_bytes = m_bytes.substr(0, data) + before.substr(data);
    Save();
    Load();
}

void CardImage::BreakBootSector() {
    // FAT32's backup, where its boot sector gives it, goes too.
    if (m_layout.fatBits == 32)
        m_bytes.replace(m_base + Le16(m_bytes, m_base + 50) * 512ull, 512, std::string(512, '\0'));
    // Cleared last, because the backup's place is read from this sector. The geometry members stay
    // valid for further direct edits, but Copy and Delete would read them anew from zeros, so they
    // belong before this call.
    m_bytes.replace(m_base, 512, std::string(512, '\0'));
}

void CardImage::Delete(const std::string& name) {
    Save();
    const ProcessResult deleted = RunProcess({"mdel", "-i", Target(), "::" + name});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.Describe() << deleted.err;
    Load();
}

// Changes the size in the folder entry alone; the cluster chain stays as long as it was.
void CardImage::SetSize(const std::string& name, std::uint32_t size) {
    PutLe32(m_bytes, Entry(name) + 28, size);
}

// Spoils a byte of the name and the attributes. Entry compares that byte, so it no longer finds
// the file by this name: other edits to it have to come first.
void CardImage::BreakEntry(const std::string& name) {
    const std::size_t at = Entry(name);
    m_bytes[at + 2] = '\x01';
    m_bytes[at + 11] = '\xFF';
}

void CardImage::ForgetChain(const std::string& name) {
    for (std::uint32_t c = FirstCluster(name); InChain(c);) {
        // Read before the entry is cleared, or the rest of the chain would be lost. The folder
        // entry and the data stay.
        const std::uint32_t next = Fat(c);
        SetFat(c, 0);
        c = next;
    }
}

void CardImage::CutChain(const std::string& name, std::size_t kept) {
    std::size_t n = 0;
    for (std::uint32_t c = FirstCluster(name); InChain(c); ++n) {
        const std::uint32_t next = Fat(c);
        // With kept 2, the chain 5, 6, 7, 8 keeps 5, gets its end mark at 6 and has 7 and 8 freed.
        // With kept 0 every cluster is freed and no end mark is written.
        if (n + 1 >= kept)
            SetFat(c, n + 1 == kept ? EndOfChain() : 0);
        c = next;
    }
}

void CardImage::WriteInterleaved(std::uint32_t first, const std::string& nameA,
                                 const std::string& a, const std::string& nameB,
                                 const std::string& b) {
    std::vector<std::uint32_t> clustersA, clustersB;
    std::uint32_t c = first;
    // The files take turns until one has all it needs, and the other runs on: from 10, three
    // clusters for A and one for B give A 10, 12, 13 and B 11. Whether the clusters are free is
    // not looked at.
    while (clustersA.size() < Clusters(a.size()) || clustersB.size() < Clusters(b.size())) {
        if (clustersA.size() < Clusters(a.size()))
            clustersA.push_back(c++);
        if (clustersB.size() < Clusters(b.size()))
            clustersB.push_back(c++);
    }
    Place(nameA, a, clustersA);
    Place(nameB, b, clustersB);
}

void CardImage::Save() const {
    WriteFile(m_path, m_bytes);
}

std::string CardImage::Target() const {
    // mtools takes the byte offset of a file system inside an image after "@@".
    return m_base > 0 ? m_path + "@@" + std::to_string(m_base) : m_path;
}

void CardImage::Load() {
    m_bytes = ReadFile(m_path);
    ReadGeometry();
}

void CardImage::ReadGeometry() {
    const std::uint64_t b = m_base;
    // Comes first, as the other sizes are turned from sectors into bytes with it.
    m_sector = Le16(m_bytes, b + 11);
    m_clusterSize = m_sector * static_cast<unsigned char>(m_bytes[b + 13]);
    m_fatStart = b + Le16(m_bytes, b + 14) * m_sector;
    m_fats = static_cast<unsigned char>(m_bytes[b + 16]);
    // A 16-bit FAT size of 0 means that the size is in the 32-bit field, as on FAT32.
    m_fatSize = (Le16(m_bytes, b + 22) ? Le16(m_bytes, b + 22) : Le32(m_bytes, b + 36)) * m_sector;
    m_rootStart = m_fatStart + m_fats * m_fatSize;
    // Rounded up to whole sectors: 100 entries of 32 bytes are 3200, which take 3584 with 512-byte
    // sectors. FAT32 gives 0 entries, so its data starts right after the FATs.
    m_rootLength = (Le16(m_bytes, b + 17) * 32 + m_sector - 1) / m_sector * m_sector;
    m_dataStart = m_rootStart + m_rootLength;
    m_rootCluster = m_layout.fatBits == 32 ? Le32(m_bytes, b + 44) : 0;
}

std::uint32_t CardImage::EndOfChain() const {
    return m_layout.fatBits == 32 ? 0x0FFFFFFF : m_layout.fatBits == 16 ? 0xFFFF : 0xFFF;
}

std::uint32_t CardImage::Fat(std::uint32_t c) const {
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    if (m_layout.fatBits == 32)
        return Le32(m_bytes, m_fatStart + 4 * c) & 0x0FFFFFFF;
    if (m_layout.fatBits == 16)
        return Le16(m_bytes, m_fatStart + 2 * c);
    // FAT12 entries take a byte and a half: cluster 2 is the low 12 bits of the pair at byte 3,
    // cluster 3 the high 12 bits of the pair at byte 4.
    const std::uint16_t pair = Le16(m_bytes, m_fatStart + c * 3 / 2);
    return c % 2 ? pair >> 4 : pair & 0xFFF;
}

void CardImage::SetFat(std::uint32_t c, std::uint32_t value) {
    // Every copy of the FAT is changed, so that they agree; Fat reads the first.
    for (std::uint64_t i = 0; i < m_fats; ++i) {
        const std::uint64_t fat = m_fatStart + i * m_fatSize;
        if (m_layout.fatBits == 32) {
            PutLe32(m_bytes, fat + 4 * c, value);
        } else if (m_layout.fatBits == 16) {
            PutLe16(m_bytes, fat + 2 * c, static_cast<std::uint16_t>(value));
        } else {
            const std::uint64_t at = fat + c * 3 / 2;
            const std::uint16_t pair = Le16(m_bytes, at);
            // Four bits of the pair belong to the neighbouring entry and are kept: 0xFFF for
            // cluster 3 turns 0x1235 into 0xFFF5.
            PutLe16(m_bytes, at,
                    static_cast<std::uint16_t>(c % 2 ? (pair & 0x000F) | (value & 0xFFF) << 4
                                                     : (pair & 0xF000) | (value & 0xFFF)));
        }
    }
}

// Gives the offset in m_bytes of a root folder entry; an empty name asks for the first one never
// used. The comparison is byte for byte, with "TAKE1.WAV" sought as "TAKE1   WAV". Deleting
// overwrites the first character with 0xE5, so a deleted file is found by the other ten, and the
// first match wins even if it is a deleted one. A miss fails the test and gives 0.
std::size_t CardImage::Entry(const std::string& name) const {
    std::string short83(11, ' ');
    const std::string::size_type dot = name.find('.');
    short83.replace(0, std::min<std::size_t>(dot, 8),
                    name.substr(0, std::min<std::size_t>(dot, 8)));
    if (dot != std::string::npos)
        short83.replace(8, name.size() - dot - 1, name.substr(dot + 1));
    // FAT32's root folder is a chain of clusters; FAT12/16's a region of its own.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    if (m_layout.fatBits == 32) {
        for (std::uint32_t c = m_rootCluster; InChain(c); c = Fat(c))
            spans.emplace_back(ClusterOffset(c), m_clusterSize);
    } else {
        spans.emplace_back(m_rootStart, m_rootLength);
    }
    for (const auto& [from, length] : spans) {
        for (std::uint64_t at = from; at < from + length; at += 32) {
            if (name.empty() ? m_bytes[at] == 0
                             : m_bytes.compare(at + 1, 10, short83, 1, 10) == 0 &&
                                   (m_bytes[at] == short83[0] || m_bytes[at] == '\xE5'))
                return at;
        }
    }
    ADD_FAILURE() << "no entry for '" << name << "'";
    return 0;
}

std::uint32_t CardImage::FirstCluster(const std::string& name) const {
    const std::size_t at = Entry(name);
    return static_cast<std::uint32_t>(Le16(m_bytes, at + 20)) << 16 | Le16(m_bytes, at + 26);
}

// Writes the data, the chain and the folder entry. clusters must not be empty, and name needs a
// dot with at most eight characters before it and three after, or the entry would not stay 32
// bytes long.
void CardImage::Place(const std::string& name, const std::string& bytes,
                      const std::vector<std::uint32_t>& clusters) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const std::string piece = bytes.substr(i * m_clusterSize, m_clusterSize);
        // Only as many bytes as the piece has are replaced, so the image keeps its length and the
        // rest of the last cluster keeps its old contents.
        m_bytes.replace(ClusterOffset(clusters[i]), piece.size(), piece);
        SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : EndOfChain());
    }
    const std::size_t at = Entry("");
    std::string entry(32, '\0');
    const std::string::size_type dot = name.find('.');
    entry.replace(0, 11, std::string(11, ' '));
    entry.replace(0, dot, name.substr(0, dot));
    entry.replace(8, name.size() - dot - 1, name.substr(dot + 1));
    entry[11] = 0x20;                             // archive
    PutLe16(entry, 16, (44 << 9) | (1 << 5) | 1); // created and written 2024-01-01
    PutLe16(entry, 24, (44 << 9) | (1 << 5) | 1);
    PutLe16(entry, 20, static_cast<std::uint16_t>(clusters.front() >> 16));
    PutLe16(entry, 26, static_cast<std::uint16_t>(clusters.front()));
    PutLe32(entry, 28, static_cast<std::uint32_t>(bytes.size()));
    m_bytes.replace(at, 32, entry);
}
