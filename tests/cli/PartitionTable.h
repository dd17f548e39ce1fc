// The partition table an SD card comes with: one partition from 4 MiB on, in an MBR or a
// GPT (behind its protective MBR, with the backup GPT in the card's last sectors).
#pragma once

#include <cstdint>
#include <string>

enum class PartitionTable { none, mbr, gpt };

/// The offset of the first partition SD cards are formatted with.
constexpr std::uint64_t kFirstPartition = 4ull << 20;

/// Writes into card (its whole bytes) a table of the kind given with one partition of
/// length bytes at kFirstPartition, of the MBR type mbrType (0x0C FAT32, 0x07 exFAT...).
void WritePartitionTable(std::string& card, PartitionTable table, std::uint64_t length,
                         unsigned char mbrType);
/// The bytes a card of cardBytes leaves its partition with the table given.
std::uint64_t PartitionLength(PartitionTable table, std::uint64_t cardBytes);
