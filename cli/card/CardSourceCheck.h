// What is refused before a card is read: a source that is neither a card image nor a block
// device, and a folder for the new files that is missing or lies on the card itself (on
// the device, on one of its partitions, or in a file system mounted from the image).
#pragma once

#include "Types.h"

#include <string>
#include <vector>

/// The reasons to refuse reading strCard into strOutDir; none when it may go ahead.
std::vector<std::string> CardSourceRefusals(const std::string& strCard,
                                            const std::string& strOutDir);
