// A card whose file system is gone (its boot sector broken): read whole, in order, for WAV
// headers at the start of a sector. A take ends where its header's size says if no other
// header comes first; else at the next header, at the first 64 KiB block after its start
// that was never written, or at the first 4 KiB from its header on that is not its sound
// (CPassTakeEnds), and where its RIFF size then ends in its last block, there.
#pragma once

#include "CCardFaults.h"
#include "CFile.h"
#include "CScanSpool.h"
#include "CardTake.h"

#include <string>
#include <vector>

/// The takes of the nSize bytes of file; why a take ends where it does, where that is no
/// sound of its, goes into notes; what reads of a take into spool.
void CarveWholeCard(CFile& file, ULONGLONG nSize, std::vector<CardTake>& takes,
                    std::vector<std::string>& notes, CCardFaults& faults, CScanSpool& spool);
