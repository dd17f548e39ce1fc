// Whether bytes of a card that no header heads are sound, and in what format they are to be
// followed: the tail of a take whose first cluster was written over holds the take's sound
// but nothing that tells its format. The finder's guess from the bytes alone tells it, where
// it is sure enough; a flat spread of byte values (random or compressed bytes, white noise)
// is no sound it can tell, and is left before the finder is asked.
#pragma once

#include "CTakeSeam.h"

#include <vector>

/// The format bytes read as, their frames starting where the format's nDataOffset says; not
/// known where they are no sound a take's tail can be told by. pScore: how sure the finder
/// is of it.
CTakeSeam::Format HeaderlessSound(const std::vector<BYTE>& bytes, double* pScore = nullptr);
