// The phases of a deep rescue after its first pass, each over the rescue map's areas, so a
// run read back from a mapfile goes on where it stood. A failing medium gives up its good
// areas before its bad ones are pressed: the areas the first pass skipped are read back
// from their ends, then on again from their starts, skipping past failures each time (the
// later copying passes), what is left of them from its edges inward (trimming), then piece
// by piece (scraping), and only then are the lost pieces read again (retries), a bounded
// number of passes.
#pragma once

#include "CPieceReader.h"
#include "CReadPace.h"
#include "CRescueMap.h"

/// How far a copying pass skips after one more failure in a row, nSkip the skip before it
/// (0 after good data): 64 KiB at first, then twice as far, up to 1 % of the audio (at least
/// 64 KiB, at most 1 GiB).
ULONGLONG NextSkip(ULONGLONG nSkip, ULONGLONG nAudioBytes);
/// A later copying pass over the areas not tried, in blocks: pass 2 back from nFrom over
/// those before it, last first, each from its end; pass 3 on from nFrom over those after
/// it. A block that fails loses the piece it failed in (where a read tells) and leaves the
/// rest not trimmed, and the pass skips as the first skips ahead, so that the good audio between
/// bad patches that a skip jumped over is read before any is pressed. With pPace a block that
/// reads slowly makes the pass skip as well, and what that skip passes over is slow.
void CopyAgain(CPieceReader& reader, CRescueMap& map, unsigned nPass, ULONGLONG nFrom,
               CReadPace* pPace = nullptr);
/// The copying pass over the slow areas, once the good areas are read: back from nFrom, each
/// area from its end, in the reader's longest reads, at the medium's pace there; failures
/// are met as in the passes before.
void ReadSlowAreas(CPieceReader& reader, CRescueMap& map, ULONGLONG nFrom);
/// Reads every area not tried, slow or not trimmed from its far edge back, then from its near
/// edge on, each until a read fails; the piece that failed is lost, and what lies between
/// the two is left to scraping.
void TrimAreas(CPieceReader& reader, CRescueMap& map);
/// Reads every area not read yet piece by piece; the pieces that fail are lost.
void ScrapeAreas(CPieceReader& reader, CRescueMap& map);
/// Reads the lost pieces again, one pass over all of them at a time, passes nFirstPass to
/// nPasses or until none is left; what reads is won back. Pass nFirstPass starts at
/// nFirstFrom (a run going on in it). Returns the last pass made whole (nPasses once none
/// is left), nFirstPass - 1 when none was.
unsigned RetryLost(CPieceReader& reader, CRescueMap& map, unsigned nPasses, unsigned nFirstPass = 1,
                   ULONGLONG nFirstFrom = 0);

/// The copying passes: the first over the whole audio, then one back and one on again over
/// what the passes before skipped; the slow areas' pass comes after them.
constexpr unsigned kCopyPasses = 3;
static_assert(ReadStatus::kSlowAreasPass == kCopyPasses + 1);
