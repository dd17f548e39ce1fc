// What a cluster of a card holds when it is clearly no sound: the start of a file of
// another kind (a photo, a video, a document), the middle of a JPEG picture, text, or a
// folder of the file system. A take whose clusters run on without a chain ends before such
// a cluster: it is what is left of older files where the take was not written.
#pragma once

#include "Types.h"

#include <string>
#include <vector>

/// "a JPEG picture", "text", "a folder of the card's file system"...; "" where the bytes may
/// be sound. bAtClusterStart FALSE: the bytes lie inside a cluster, where no file starts, and
/// what a file starts with is not looked for (sound has it now and then).
std::string ForeignBytes(const std::vector<BYTE>& cluster, BOOL bAtClusterStart = TRUE);
