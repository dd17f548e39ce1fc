// The names of deleted takes. A FAT file system marks a deleted entry by overwriting the
// first byte of its short name, which the card's library shows as "_" ("_AKE0002.WAV"):
// where the card's other takes whose names share the rest of its pattern all start with one
// letter, the take gets it back; otherwise it keeps "_", and the notes say so.
#pragma once

#include "CardTake.h"

#include <string>
#include <vector>

/// Gives each deleted take whose name starts with "_" the first letter of the takes whose
/// names have its pattern from the second character on, where they agree on one; adds a
/// note for each name given back and each that keeps "_".
void NameDeletedTakes(std::vector<CardTake>& takes, std::vector<std::string>& notes);
