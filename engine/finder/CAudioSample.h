// Blocks of a take's bytes, spread evenly over it, that every candidate format is rated
// on. However long the take, no more than kMaxBytes are read, in file order; a block that
// fails to read or holds one byte value only (a zeroed cluster, digital silence) is left
// out, since it tells no format from another.
#pragma once

#include "CFile.h"

#include <vector>

class CAudioSample {
public:
    struct Block {
        ULONGLONG nOffset = 0; // of its first byte in the file
        std::vector<BYTE> bytes;
    };

    static constexpr UINT kBlockBytes = 8 * 1024;
    static constexpr UINT kMaxBlocks = 256; // 2 MiB at most, in small blocks to meet short sounds

    /// Reads the blocks from [nFrom, nTo) of the open file.
    void Read(CFile& file, ULONGLONG nFrom, ULONGLONG nTo);
    /// Takes bytes lying at nOffset as one block; for rating bytes already in memory.
    void Add(ULONGLONG nOffset, std::vector<BYTE> bytes);

    /// The first nBytes of every block: a quicker first look at the same places.
    CAudioSample Thinned(UINT nBytes) const;

    const std::vector<Block>& Blocks() const { return m_blocks; }
    /// The bytes held, over all blocks.
    ULONGLONG Bytes() const;

private:
    std::vector<Block> m_blocks;
};
