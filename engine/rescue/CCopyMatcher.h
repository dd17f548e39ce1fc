// Where a take's audio lies in another copy of it. Two copies of one take differ in their
// headers (one finished, one not; another bext) and so in where their audio starts: the
// copy's own data start is tried, then the source's offset, then the offset where a piece
// of the source's good audio is found in the copy. An offset counts only where pieces of
// good audio spread over the take are equal byte for byte in both: at least four, and more
// equal than different. Only pieces of sound vouch: silence, dither and constant fill agree
// between any two takes. A copy that is one of our rescues with lost frames is refused:
// its silence there is no audio of the take.
#pragma once

#include "CFile.h"
#include "CRescueMap.h"
#include "MapfileCopies.h"

#include <functional>
#include <utility>
#include <vector>

class CCopyMatcher {
public:
    static constexpr UINT kPieceBytes = 4096;
    static constexpr std::size_t kPieces = 8; // compared, one in each eighth of what both hold
    static constexpr std::size_t kEqualNeeded = 4;
    /// A piece counts as sound with this many distinct byte values: 16-bit audio needs
    /// some 24 steps either side of zero for it, which silence and dither do not reach.
    static constexpr std::size_t kDistinctNeeded = 48;

    /// Whether the n bytes hold sound that two takes could not share by chance.
    static BOOL HasSound(const BYTE* p, std::size_t n);

    /// Reads nCount bytes of the source at nOffset as the rescue holds them (only bytes the
    /// map has as read are asked for); FALSE where they could not be read.
    using SourceBytes = std::function<BOOL(ULONGLONG nOffset, BYTE* pBytes, UINT nCount)>;

    struct Match {
        BOOL bMatched = FALSE;
        CString strWhy;      // not matched: why, in words
        CString strHow;      // matched: where the source's audio lies in the copy, in words
        LONGLONG nDelta = 0; // the source's byte at s lies at s + nDelta in the copy
        ULONGLONG nEnd = 0;  // where the copy's audio ends in it
        ULONGLONG nSize = 0;
        DWORD dwHeaderCrc = 0;
        std::vector<MapfileCopy::Piece> pieces; // equal in both, at the copy's offsets
        std::vector<std::pair<ULONGLONG, ULONGLONG>> differing; // compared and not equal
    };

    /// For the source whose audio map describes, strSource naming it in the words.
    CCopyMatcher(const CRescueMap& map, SourceBytes sourceBytes, CString strSource);

    /// Finds the source's audio in the open copy.
    Match Find(CFile& copy) const;
    /// Whether the open copy is still the one facts describe (its size, header and the
    /// pieces it was matched by; a piece that no longer reads says nothing); why not.
    static BOOL IsUnchanged(CFile& copy, const MapfileCopy& facts, ULONGLONG nAudioOffset,
                            CString& strWhy);

private:
    /// The offsets at which the first good piece of sound of the source's audio lies in the copy,
    /// within a MiB after its place in the source.
    std::vector<LONGLONG> SearchedOffsets(CFile& copy, ULONGLONG nSize) const;
    /// Compares the pieces at the offset nDelta, the copy's audio ending at nEnd.
    /// nSound: the places of sound the source gave to choose from.
    void Compare(CFile& copy, LONGLONG nDelta, ULONGLONG nEnd, Match& match, std::size_t& nUnread,
                 std::size_t& nSound) const;

    const CRescueMap& m_map;
    SourceBytes m_sourceBytes;
    CString m_strSource;
};
