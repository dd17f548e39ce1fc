/*
 * Picks small blocks from across a stretch of a file and keeps those that can help to tell formats
 * apart. Read hands what it gets to Add, which drops empty and one-valued blocks, so fewer may be
 * held than were read, or none.
 */
#include "CAudioSample.h"

#include "CFileException.h"

#include <algorithm>

namespace {

BOOL AllOneValue(const std::vector<BYTE>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [&](BYTE b) { return b == bytes.front(); });
}

} // namespace

void CAudioSample::Add(ULONGLONG nOffset, std::vector<BYTE> bytes) {
    if (bytes.empty() || AllOneValue(bytes))
        return;
    m_blocks.push_back({nOffset, std::move(bytes)});
}

void CAudioSample::Read(CFile& file, ULONGLONG nFrom, ULONGLONG nTo) {
    if (nTo <= nFrom)
        return;
    const ULONGLONG nSpan = nTo - nFrom;
    const ULONGLONG nBlocks =
        std::min<ULONGLONG>(kMaxBlocks, (nSpan + kBlockBytes - 1) / kBlockBytes);
    // Evenly spaced over the span, each a whole block where the span allows.
    const ULONGLONG nStep =
        nBlocks > 1 ? (nSpan - std::min<ULONGLONG>(nSpan, kBlockBytes)) / (nBlocks - 1) : 0;
    // For a span of 20,480 bytes there are 3 blocks with a step of 6,144, so they start at 0,
    // 6,144 and 12,288 and the last ends with the span; neighbours overlap rather than come up
    // short.
    for (ULONGLONG i = 0; i < nBlocks; ++i) {
        const ULONGLONG nAt = nFrom + i * nStep;
        const auto nWant = static_cast<UINT>(std::min<ULONGLONG>(kBlockBytes, nTo - nAt));
        std::vector<BYTE> bytes(nWant);
        UINT nGot = 0;
        try {
            file.Seek(static_cast<LONGLONG>(nAt), CFile::begin);
            while (nGot < nWant) {
                const UINT n = file.Read(bytes.data() + nGot, nWant - nGot);
                // The file ended early: the bytes got so far still count as a block.
                if (n == 0)
                    break;
                nGot += n;
            }
        } catch (const CFileException&) {
            continue; // a bad spot: the audio read finds and reports it
        }
        bytes.resize(nGot);
        Add(nAt, std::move(bytes));
    }
}

ULONGLONG CAudioSample::Bytes() const {
    ULONGLONG n = 0;
    for (const Block& block : m_blocks)
        n += block.bytes.size();
    return n;
}

CAudioSample CAudioSample::Thinned(UINT nBytes) const {
    CAudioSample thin;
    for (const Block& block : m_blocks) {
        const auto n = std::min<size_t>(nBytes, block.bytes.size());
        // Goes past Add on purpose of place: a block whose first bytes are all alike stays, so
        // thinned and full blocks match one to one.
        thin.m_blocks.push_back({block.nOffset, {block.bytes.begin(), block.bytes.begin() + n}});
    }
    return thin;
}
