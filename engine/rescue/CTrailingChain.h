// The chunks that recorders and taggers put after the audio (LIST/INFO, cue points, iXML,
// XMP, ID3), found from the end of a file whose header may not say where the audio ends.
// What may close such a chain counts as its end: the end of the file, slack too short for a
// chunk header, an ID3v1 tag, or a last chunk that the end of the file cuts short.
#pragma once

#include "CSourceLayout.h"

#include <functional>
#include <utility>
#include <vector>

class CTrailingChain {
public:
    using Chunk = CSourceLayout::Chunk;

    /// The end of the file is searched back this far at least, and further where the audio
    /// is long, up to 1/kSearchShare of it. The last kKeptTail bytes it read are kept
    /// (ReadTail) for the audio read, which does not read them again.
    static constexpr ULONGLONG kMinSearch = 16u << 20;
    static constexpr ULONGLONG kSearchShare = 64;
    static constexpr ULONGLONG kKeptTail = 16u << 20;
    /// Chunks kept of one chain, and chunk headers read by one walk.
    static constexpr size_t kMaxChunks = 4096;
    static constexpr unsigned kMaxSteps = 100000;
    /// Chains walked past a failed read by one search.
    static constexpr unsigned kMaxChecks = 64;

    /// For the open file of nLength bytes.
    CTrailingChain(CFile& file, ULONGLONG nLength) : m_file(file), m_nLength(nLength) {}

    /// Whether the file bears out nSize bytes of audio from nStart (and a pad byte after an
    /// odd size): where they end, a chunk of a kind that follows audio starts, whatever comes
    /// after it (or a chunk of another kind with at most a MiB after it), or well-formed
    /// chunks run from there to what closes a chain, or, within a MiB of the end, the spot
    /// can't be read (a bad sector says nothing against the header). The whole chunks go
    /// to Chunks().
    BOOL BearsOut(ULONGLONG nStart, ULONGLONG nSize);
    /// Searches the end of the file back to nFrom for the first place where a chain starts
    /// (or an ID3v1 tag, or a chunk of a kind that follows audio cut short by the end);
    /// 0 for none. Before the last MiB only chunks of the kinds that follow audio count, and
    /// in it those of other kinds only where their id is of letters, digits, spaces and '_'.
    /// The chain's whole chunks go to Chunks().
    ULONGLONG Find(ULONGLONG nFrom);
    const std::vector<Chunk>& Chunks() const { return m_chunks; }
    /// What a search of this very file read before (a run that ended while it searched):
    /// Find takes the pieces it covers from it, failures too, instead of reading them.
    void KnowBefore(const CSourceLayout::ReadTail* pKnown) { m_pKnown = pKnown; }
    /// Called after each piece Find reads, with what it read so far.
    void OnPiece(std::function<void(const CSourceLayout::ReadTail&)> onPiece) {
        m_onPiece = std::move(onPiece);
    }
    /// What starts where Find found the end of the audio.
    enum Start { chain, tag, cutChunk };
    Start FoundStart() const { return m_start; }
    /// The id of the first chunk, or of the chunk cut short, where Find found one.
    const std::array<char, 4>& FirstId() const { return m_firstId; }
    /// What Find read of the end of the file, kKeptTail bytes at most; the caller's now.
    CSourceLayout::ReadTail TakeReadTail() { return std::move(m_tail); }

private:
    enum Walked { closed, junk, unreadable };

    /// Follows well-formed chunks from nPos into m_chunks, up to what closes them or junk.
    Walked Walk(ULONGLONG nPos, unsigned nMaxSteps = kMaxSteps);
    /// Once a read of the search failed, whether the chunk that ends at nEnd (before its
    /// pad byte where bOdd) is followed by chunks read one by one, up to what closes them
    /// or a spot that does not read: the search's bytes behind a failure are zero, so the
    /// chain that resumes there is not among the places that reach. nChecks counts the
    /// walks, kMaxChecks at most.
    BOOL WalksOnPastFailure(ULONGLONG nEnd, BOOL bOdd, unsigned& nChecks);
    /// The chunk after the one at nPos with an odd body of nSize bytes: behind its pad
    /// byte, unless only the place without it looks like a chunk.
    ULONGLONG NextAfterOdd(ULONGLONG nPos, ULONGLONG nSize);
    /// Whether 8 bytes at nPos, read into header, end a chain there: the end of the file,
    /// slack too short for a chunk header, an ID3v1 tag, or a chunk cut short.
    BOOL Closes(ULONGLONG nPos, const BYTE* header) const;
    BOOL IsCut(ULONGLONG nPos, const BYTE* header) const;
    /// Reads nCount bytes at nOffset into pBuf; a spot that fails is read again in sectors
    /// and what does not come is left zero, which no chunk id holds. FALSE when some failed.
    BOOL ReadSpan(ULONGLONG nOffset, BYTE* pBuf, UINT nCount);
    /// Keeps in m_tail the nGot bytes at nAt that read well, and where the read failed
    /// after them when it did (with nCause), as far as they lie in it.
    void Keep(ULONGLONG nAt, const BYTE* pBytes, UINT nGot, BOOL bFailed, int nCause);
    BOOL Reaches(ULONGLONG nPos) const;
    /// Keeps nPos among the places from which a chain closes.
    void AddReach(ULONGLONG nPos);

    CFile& m_file;
    ULONGLONG m_nLength;
    std::vector<Chunk> m_chunks;
    std::vector<ULONGLONG> m_reach; // places from which a chain closes, highest first
    Start m_start = chain;
    BOOL m_bMetFailure = FALSE; // a read of the search failed
    std::array<char, 4> m_firstId{};
    CSourceLayout::ReadTail m_tail;
    const CSourceLayout::ReadTail* m_pKnown = nullptr;
    std::function<void(const CSourceLayout::ReadTail&)> m_onPiece;
};
