/*
 * Lays a partition table for a single partition around a volume on a card image with 512-byte
 * sectors: an MBR, or a GPT with its protective MBR and its backup at the card's end.
 * PartitionLength tells how large the volume may be before it is formatted; WritePartitionTable
 * needs the card at its full size, since the backup's place is counted from the end.
 */
#include "PartitionTable.h"

#include "CardBytes.h"

#include <algorithm>
#include <array>

namespace {

// The reflected CRC-32 that GPT uses, worked out bit by bit without a table: it starts from all
// ones and is inverted at the end.
std::uint32_t Crc32(const std::string& bytes, std::size_t at, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = at; i < at + n; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

constexpr std::uint64_t kSector = 512;
// 128 entries of 128 bytes are 16384 bytes, or 32 sectors, and the header takes one more.
constexpr std::uint64_t kGptTail = 33 * kSector; // the backup entries and header

// One MBR entry at byte 446: its type, its first sector and its length in sectors.
void PutMbrEntry(std::string& card, unsigned char type, std::uint32_t first, std::uint32_t count) {
    std::string entry(16, '\0');
    entry[1] = entry[2] = entry[3] = '\xFE'; // no CHS address, as for LBA partitions
    entry[5] = entry[6] = entry[7] = '\xFF';
    entry[4] = static_cast<char>(type);
    PutLe32(entry, 8, first);
    PutLe32(entry, 12, count);
    // Byte 446 is the first of four slots; the other three stay as the card has them.
    card.replace(446, 16, entry);
    card[510] = '\x55';
    card[511] = '\xAA';
}

// The "basic data" partition type GUID as it is stored, and a fixed unique GUID.
constexpr std::array<unsigned char, 16> kBasicData = {
    0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

std::string GptHeader(std::uint64_t self, std::uint64_t other, std::uint64_t lastUsable,
                      std::uint64_t entries, std::uint32_t entriesCrc) {
    std::string header(kSector, '\0');
    header.replace(0, 8, "EFI PART");
    PutLe32(header, 8, 0x00010000);
    PutLe32(header, 12, 92);
    PutLe64(header, 24, self);
    PutLe64(header, 32, other);
    // The first usable sector, after the MBR, the header and 32 sectors of entries.
    PutLe64(header, 40, 34);
    PutLe64(header, 48, lastUsable);
    for (int i = 0; i < 16; ++i)
        header[56 + i] = static_cast<char>(0x51 + i);
    PutLe64(header, 72, entries);
    PutLe32(header, 80, 128);
    PutLe32(header, 84, 128);
    PutLe32(header, 88, entriesCrc);
    // The sum covers the 92 bytes of the header with its own field still zero, so it is worked out
    // after the other fields are set.
    PutLe32(header, 16, Crc32(header, 0, 92));
    return header;
}

} // namespace

// The subtraction is unsigned, so the card must be larger than what is taken off. A GPT card of 64
// MiB leaves 64 - 4 - 1 = 59 MiB.
std::uint64_t PartitionLength(PartitionTable table, std::uint64_t cardBytes) {
    if (table == PartitionTable::none)
        return cardBytes;
    // A GPT card keeps its last MiB for the backup table, as partitioning tools align.
    return cardBytes - kFirstPartition - (table == PartitionTable::gpt ? 1ull << 20 : 0);
}

void WritePartitionTable(std::string& card, PartitionTable table, std::uint64_t length,
                         unsigned char mbrType) {
    const auto first = static_cast<std::uint32_t>(kFirstPartition / kSector);
    const auto count = static_cast<std::uint32_t>(length / kSector);
    if (table == PartitionTable::mbr) {
        PutMbrEntry(card, mbrType, first, count);
        return;
    }
    if (table != PartitionTable::gpt)
        return;
    const std::uint64_t sectors = card.size() / kSector;
    // The protective entry claims the card from sector 1 on, so that a tool that knows only MBR
    // sees no free space. Its length is capped at what 32 bits hold.
    PutMbrEntry(card, 0xEE, 1,
                static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors - 1, 0xFFFFFFFF)));
    std::string entries(128 * 128, '\0');
    for (std::size_t i = 0; i < kBasicData.size(); ++i) {
        entries[i] = static_cast<char>(kBasicData[i]);
        entries[16 + i] = static_cast<char>(0x11 + i);
    }
    PutLe64(entries, 32, first);
    // The last sector is inclusive, hence the -1: 59 MiB from sector 8192 are 120832 sectors and
    // end at 129023.
    PutLe64(entries, 40, first + count - 1);
    const std::string name = "TAKES";
    for (std::size_t i = 0; i < name.size(); ++i)
        entries[56 + 2 * i] = name[i];
    // Both headers carry this sum, so the entries must be complete by now.
    const std::uint32_t entriesCrc = Crc32(entries, 0, entries.size());
    // On a card of 131072 sectors the backup header is at 131071, its entries start at 131039 and
    // the last usable sector is 131038.
    const std::uint64_t last = sectors - 1, lastUsable = sectors - 34;
    card.replace(kSector, kSector, GptHeader(1, last, lastUsable, 2, entriesCrc));
    card.replace(2 * kSector, entries.size(), entries);
    card.replace(card.size() - kGptTail, entries.size(), entries);
    card.replace(card.size() - kSector, kSector,
                 GptHeader(last, 1, lastUsable, sectors - 33, entriesCrc));
}
