// The project's own table of card images, laid out and damaged as recorders and users leave
// cards, each with the takes it holds as they were recorded; and the frame-by-frame score of
// a folder of new files against them. The end-to-end test checks a rescue by it and the
// benchmark prints it, for the card rescue and for another carver on the same images.
#pragma once

#include "WavBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

/// A take as it was recorded, in what is left of it on the card.
struct TakeTruth {
    std::string name; // as the card lists it, or what the row calls it
    WavFormat format;
    std::string audio; // its frames
    /// Frames a rescue must give back at their place: every one where the card bears the
    /// take out whole, 0 where it may end early on its evidence (or not be found at all).
    std::uint64_t mustFind = 0;
    std::uint64_t Frames() const { return audio.size() / format.BlockAlign(); }
};

struct CardRow {
    std::string name;
    std::string damage; // what was done to the card, in a few words
    std::string image;
    std::vector<TakeTruth> takes;
};

/// The rows' names, known before any image is built.
const std::vector<std::string>& CardTableRows();
/// Builds row i's image in folder (which exists). "" when built, else why not (a tool missing).
std::string BuildCardRow(std::size_t i, const std::string& folder, CardRow& row);

/// A new file: its name and, where the rescue says, its outcome.
struct NewFile {
    std::string path;
    std::string outcome;
};

struct TakeScore {
    std::uint64_t frames = 0, found = 0; // found: frames of the take at their place
    std::vector<std::string> outcomes;   // of the files that hold its audio
};

struct RowScore {
    std::vector<TakeScore> takes;       // by the row's takes
    std::uint64_t junk = 0;             // frames of new files that are not a take's audio
    std::vector<std::string> junkFiles; // "NAME: N frames"
};

/// Scores files against row: each file goes to the take whose audio it holds (by place,
/// with the same format), and each of its frames is that take's at its place, silence, or
/// junk; a file of no take's audio, or of a take's audio in another format, is all junk.
RowScore ScoreFiles(const CardRow& row, const std::vector<NewFile>& files);
