// The phases of a deep rescue after its first pass, each over the rescue map's areas, so a
// run read back from a mapfile goes on where it stood. A failing medium gives up its good
// areas before its bad ones are pressed: the areas the first pass skipped are read from
// their edges inward (trimming), what is left of them piece by piece (scraping), and only
// then are the lost pieces read again (retries), a bounded number of passes.
#pragma once

#include "CPieceReader.h"
#include "CRescueMap.h"

/// Reads every area not tried or not trimmed from its far edge back, then from its near
/// edge on, each until a read fails; the piece that failed is lost, and what lies between
/// the two is left to scraping.
void TrimAreas(CPieceReader& reader, CRescueMap& map);
/// Reads every area not read yet piece by piece; the pieces that fail are lost.
void ScrapeAreas(CPieceReader& reader, CRescueMap& map);
/// Reads the lost pieces again, one pass over all of them at a time, passes nFirstPass to
/// nPasses or until none is left; what reads is won back. Returns the last pass made whole
/// (nPasses once none is left), nFirstPass - 1 when none was.
unsigned RetryLost(CPieceReader& reader, CRescueMap& map, unsigned nPasses,
                   unsigned nFirstPass = 1);
