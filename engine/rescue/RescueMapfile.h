// A rescue map as a GNU ddrescue mapfile, so the standard tools for those files can read
// where the source's audio was lost, and so a stopped or finished deep run can be taken up
// again from it: the file also says, in comment lines those tools skip, which source and
// which new file it belongs to.
#pragma once

#include "CFormatForLostHeader.h"
#include "CRescueMap.h"
#include "CSourceLayout.h"
#include "MapfileCopies.h"

#include <optional>
#include <string>
#include <vector>

/// What a mapfile says besides its areas.
struct MapfileFacts {
    // The source it was made from, and its audio region as the run decided it.
    ULONGLONG nSourceSize = 0;
    ULONGLONG nAudioOffset = 0;
    ULONGLONG nAudioLength = 0;
    DWORD dwHeaderCrc = 0; // CRC-32 of the source's bytes before its audio (1 MiB at most)
    // The source as a file: a run of the very file, unchanged since, need not read its audio
    // again to know it. A modification time of 0: not known (a take on a card).
    ULONGLONG nSourceDevice = 0;
    ULONGLONG nSourceInode = 0;
    LONGLONG nSourceMtimeNs = 0;
    // The new file that holds what the areas marked "+" hold, and where its audio starts.
    ULONGLONG nDestSize = 0;
    DWORD dwDestCrc = 0;
    ULONGLONG nDestAudioOffset = 0;
    // Where the run stood: its position, its phase as a mapfile's current_status ('?'
    // copying, '*' trimming, '/' scraping, '-' retrying, '+' finished), its pass.
    ULONGLONG nPosition = 0;
    char cPhase = '+';
    unsigned nPass = 1;
    unsigned nRetriesDone = 0; // retry passes over every lost piece that were made
    /// Pieces of audio the run read, by their CRC-32: what tells one recording from another
    /// take with the same header and size.
    struct AudioPiece {
        ULONGLONG nPos = 0; // offset in the source
        ULONGLONG nSize = 0;
        DWORD dwCrc = 0;
    };
    std::vector<AudioPiece> audioPieces;
    /// Bytes whose reads failed and that a retry won back, [pos, pos + size): the areas
    /// mark them read, as any other.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> wonBack;
    /// The slow areas, [pos, pos + size): those of their bytes not read yet the areas mark
    /// not tried, so that a tool that knows no slow areas reads them as it reads those.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> slow;
    /// A map saved while its run went on: what the areas marked "+" hold lies in that run's
    /// unfinished new file, under this name beside DEST (the dest fields above are then its
    /// size when saved, CRC 0, and where its audio starts). It is at least that size, with
    /// this inode, and holds the audio pieces. Empty: the "+" areas lie in DEST.
    std::string strPartial;
    ULONGLONG nPartialInode = 0;
    /// With strPartial: the text of the map of DEST that run went on from, if any, so that
    /// DEST can serve where the unfinished file no longer does.
    std::string strBefore;
    /// Where the search of the source's end found the audio to end, where one was made: a
    /// run of the same source takes it and does not search again.
    std::optional<CSourceLayout::FoundEnd> end;
    /// The format found from the audio of a source whose header is lost (its evidence and
    /// where its rate came from in strDetail), and the rate the user gave for it (0: none):
    /// a run of the same source, given the same rate, takes it and does not look again.
    std::optional<CFormatForLostHeader::Found> found;
    DWORD dwRateGiven = 0;
    /// Of a run that ended while it searched for the end of the audio, before it read any
    /// of it (such a state has no areas): what the search had read, back to nFrom. The
    /// bytes that read well lie in a file of this program's beside DEST, strName (inode
    /// nInode), after its first line, each at its offset from tail.nOffset there; tail.bytes
    /// is left empty here.
    struct Search {
        std::string strName;
        ULONGLONG nInode = 0;
        ULONGLONG nFrom = 0;
        ULONGLONG nTailEnd = 0; // where tail.bytes would end
        CSourceLayout::ReadTail tail;
    };
    std::optional<Search> search;
    /// The other copies of the take the run read from, in the order given.
    std::vector<MapfileCopy> copies;
};

/// One line of a mapfile's areas, and the cause a lost one was lost by.
struct MapfileArea {
    ULONGLONG nPos = 0;
    ULONGLONG nSize = 0;
    char cStatus = '+';
    int nCause = 0;
};

/// The mapfile's text: comment lines (with pFacts, those that say what it belongs to and
/// the causes of the lost areas), the current-position line, then one "pos size status"
/// line per area of the audio region in file order, as absolute file offsets: "+" read
/// (on a retry too), "-" lost, and for what is not read yet "?" not tried (slow areas too,
/// which the facts name), "*" not trimmed, "/" not scraped.
CString MapfileText(const CRescueMap& map, const MapfileFacts* pFacts = nullptr);

/// Writes MapfileText(map, pFacts) to strPath; the file appears there only once it is
/// complete, and with bSync only once it reached the medium. File errors raise
/// CFileException.
void WriteMapfile(const CRescueMap& map, const CString& strPath,
                  const MapfileFacts* pFacts = nullptr, BOOL bSync = FALSE);

/// Reads a mapfile this program wrote back into facts and areas, and its text into *pText;
/// FALSE when it is not one (no facts, or an area line it can't read). File errors raise
/// CFileException.
BOOL ReadMapfile(const CString& strPath, MapfileFacts& facts, std::vector<MapfileArea>& areas,
                 std::string* pText = nullptr);
/// As ReadMapfile, from the text of a mapfile.
BOOL ReadMapfileText(const std::string& text, MapfileFacts& facts, std::vector<MapfileArea>& areas);
/// Every area of a mapfile's was read: nothing is lost or left to read.
BOOL MapfileAllRead(const std::vector<MapfileArea>& areas);

/// CRC-32 (the one of zip and PNG) of nCount bytes at p.
DWORD BytesCrc32(const BYTE* p, std::size_t nCount);
/// CRC-32 of nLength bytes of strPath from nFrom, or to its end;
/// file errors raise CFileException, but with bUpToFailure a failed read only ends the
/// bytes counted (a source's header on a failing medium).
DWORD FileCrc32(const CString& strPath, ULONGLONG nFrom = 0, ULONGLONG nLength = ~0ull,
                BOOL bUpToFailure = FALSE);
