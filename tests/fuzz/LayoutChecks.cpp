#include "LayoutChecks.h"

#include "CFaultyFileSystem.h"
#include "CMemoryFileSystem.h"
#include "CScopedFileSystem.h"
#include "CSourceLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const kSource = "/in/src.wav";
const char* const kHeaderless = "/in/lost.wav";
const char* const kDest = "/out/new.wav";

void Check(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "layout fuzzer: %s\n", what);
    std::abort();
}

bool IsChunkId(const Bytes& file, std::uint64_t at) {
    return std::all_of(file.begin() + at, file.begin() + at + 4,
                       [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// Where the details say the audio ends ("The audio ends at byte N, where ..."), whatever the
// separator; 0 without that line.
std::uint64_t StatedEnd(const CSourceLayout& layout) {
    const std::string lead = "  The audio ends at byte ";
    const auto it =
        std::find_if(layout.Details().begin(), layout.Details().end(),
                     [&](const CString& line) { return line.str().rfind(lead, 0) == 0; });
    if (it == layout.Details().end())
        return 0;
    const std::string& line = it->str();
    std::uint64_t at = 0;
    for (std::size_t i = lead.size(); i < line.size() && line.compare(i, 8, ", where ") != 0; ++i)
        if (line[i] >= '0' && line[i] <= '9')
            at = at * 10 + std::uint64_t(line[i] - '0');
    return at;
}

// A decided layout keeps the rules: whole frames inside the file, nothing of the trailing
// chain read as audio, the chain well-formed, and a header size that counts only where the
// details say nothing; otherwise the audio runs to the end of the file or to where the
// details say something else starts.
void CheckDecision(const CSourceLayout& layout, const Bytes& file) {
    const std::uint64_t length = file.size();
    const WORD align = layout.BlockAlign();
    Check(align != 0, "a layout without frames");
    Check(layout.AudioBytes() % align == 0, "audio is not whole frames");
    const std::uint64_t end = layout.AudioOffset() + layout.AudioBytes();
    Check(layout.AudioBytes() == 0 || end <= length, "audio past the end of the file");
    std::uint64_t expected = 0; // where the next chunk of the trailing chain must start
    std::uint64_t chain = 0;    // where it starts
    for (const CSourceLayout::Chunk& chunk : layout.Chunks()) {
        Check(chunk.nOffset + 8 + chunk.nSize <= length,
              "a chunk that runs past the end is carried");
        Check(IsChunkId(file, chunk.nOffset), "a chunk without a printable id");
        if (chunk.nOffset < layout.AudioOffset())
            continue;
        Check(chunk.nOffset >= end, "a trailing chunk is read as audio");
        Check(expected == 0 || chunk.nOffset == expected || chunk.nOffset == expected + 1,
              "the trailing chain has a gap");
        chain = expected == 0 ? chunk.nOffset : chain;
        expected = chunk.nOffset + 8 + chunk.nSize;
    }
    // Two sizes that agree bear the header out where the RIFF chunk closes within a MiB of
    // the end; the details say so.
    const bool bRiffAgrees =
        layout.Details().size() == 1 &&
        layout.Details()[0].str().rfind("  The header's RIFF and data sizes agree", 0) == 0;
    if (bRiffAgrees) {
        const std::uint64_t claimed = layout.HeaderDataSize();
        const std::uint64_t closes = layout.AudioOffset() + claimed + (claimed & 1);
        Check(claimed > 0 && closes <= length && length - closes <= (1u << 20) &&
                  (file[0] != 'R' || file[1] != 'I' || 8ull + GetLE32(file, 4) == closes),
              "the RIFF size is said to agree where it does not");
        // Fill is left out as such; other bytes only where nothing tells them for sound.
        const bool bFill =
            std::all_of(file.begin() + long(closes), file.end(),
                        [&](std::uint8_t b) { return b == file[closes] && (b == 0 || b == 0xFF); });
        Check(bFill == (layout.Details()[0].str().find(" bytes of fill ") != std::string::npos),
              "what follows two sizes that agree is said to be fill where it is not, or not where "
              "it is");
    }
    if (layout.Details().empty() || bRiffAgrees) {
        const std::uint64_t claimed = layout.HeaderDataSize();
        Check(layout.AudioBytes() == claimed - claimed % align,
              "a header size that counts is not what was read");
        return;
    }
    const std::uint64_t stated = StatedEnd(layout);
    Check(chain == 0 || stated == chain, "the details name another start of the chain");
    const std::uint64_t stop = stated != 0 ? stated : length;
    Check(stop <= length, "the audio is said to end past the file");
    const std::uint64_t held = stop > layout.AudioOffset() ? stop - layout.AudioOffset() : 0;
    Check(layout.AudioBytes() == held - held % align,
          "the audio does not run to the chain or the end");
    if (stated != 0 && chain == 0)
        Check(IsChunkId(file, stated) || (stated + 128 == length && file[stated] == 'T'),
              "the audio is said to end where neither a chunk nor a tag starts");
}

} // namespace

void CheckSourceLayout(const Bytes& source) {
    CMemoryFileSystem memory;
    memory.SetFile(kSource, source);
    CFaultyFileSystem counting(&memory);
    CScopedFileSystem installed(counting);
    CSourceLayout layout;
    BOOL bDecided = FALSE;
    {
        CFile file;
        Check(file.Open(kSource, CFile::modeRead), "source does not open");
        bDecided = layout.Decide(file, kSource);
        Check(bDecided == layout.Refusal().IsEmpty(),
              "a refusal without a message, or one with a decision");
        if (bDecided)
            CheckDecision(layout, source);
    }
    // Header chunks cost a few reads each and the tail a read per piece: never a read per byte.
    const std::uint64_t reads = counting.Calls(CFaultyFileSystem::Op::Read);
    Check(reads <= 64 + source.size() / 2, "too many reads for the input's size");

    // The source as the good file of a copy that lost its header.
    CSourceLayout good;
    if (!good.DecideGood(kSource, kHeaderless, kDest))
        return;
    Bytes lost = source;
    std::fill(lost.begin(), lost.begin() + std::min<std::size_t>(lost.size(), 12), 0);
    memory.SetFile(kHeaderless, lost);
    CFile file;
    Check(file.Open(kHeaderless, CFile::modeRead), "copy does not open");
    CSourceLayout like;
    Check(like.Decide(file, kHeaderless, &good, kSource), "--like with a good file is refused");
    Check(like.AudioOffset() == good.AudioOffset(),
          "--like did not take the good file's audio offset");
    Check(like.FormatChunk() == good.FormatChunk(), "--like did not take the good file's format");
    Check(!like.Details().empty() && like.Details()[0].str().find(kSource) != std::string::npos,
          "the details do not name the good file");
    CheckDecision(like, lost);
}
