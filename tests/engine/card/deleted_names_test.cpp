// The names deleted takes get back: the first letter a FAT entry loses on deletion comes
// from the takes whose names share the rest of its pattern, where they agree on it.
#include "DeletedTakeNames.h"

#include <gtest/gtest.h>

namespace {

// Runs small made-up card listings through NameDeletedTakes, which changes the takes' names in
// place and adds notes on what it did. Take builds one entry, listed unless told otherwise, and
// the table pairs each listing with the names and the note expected afterwards. The order of the
// takes must stay the same, as the names are compared one by one.
CardTake Take(std::string name, CardTake::Found found = CardTake::listed) {
    CardTake take;
    take.found = found;
    take.strName = std::move(name);
    return take;
}

TEST(DeletedTakeNames, TheLostFirstLetterComesFromTheTakesBesideIt) {
    const struct {
        const char* name;
        std::vector<CardTake> takes;
        std::vector<std::string> names; // afterwards
        const char* note;               // a part of the one note, "" for none
    } cases[] = {
        {"listed takes beside it",
         {Take("TAKE0001.WAV"), Take("_AKE0002.WAV", CardTake::deleted), Take("TAKE0010.WAV")},
         {"TAKE0001.WAV", "TAKE0002.WAV", "TAKE0010.WAV"},
         "The deleted take _AKE0002.WAV is named TAKE0002.WAV: its name lost its first letter, "
         "which the takes beside it (TAKE0010.WAV) tell."},
        {"a deleted take of the same pattern tells none",
         {Take("_AKE0001.WAV", CardTake::deleted), Take("_AKE0002.WAV", CardTake::deleted)},
         {"_AKE0001.WAV", "_AKE0002.WAV"},
         "The deleted take _AKE0001.WAV lost the first letter of its name, which no take "
         "beside it tells: its name keeps \"_\"."},
        {"no take with its pattern",
         {Take("ZOOM0001.WAV"), Take("_AKE0002.WAV", CardTake::deleted)},
         {"ZOOM0001.WAV", "_AKE0002.WAV"},
         "which no take beside it tells"},
        {"takes that disagree",
         {Take("TAKE0001.WAV"), Take("BAKE0003.WAV"), Take("_AKE0002.WAV", CardTake::deleted)},
         {"TAKE0001.WAV", "BAKE0003.WAV", "_AKE0002.WAV"},
         "which the takes beside it do not tell alike: its name keeps \"_\"."},
        {"a listed name that starts with _ stays",
         {Take("TAKE0001.WAV"), Take("_AKE0002.WAV")},
         {"TAKE0001.WAV", "_AKE0002.WAV"},
         ""},
        {"a deleted take that kept its name (exFAT)",
         {Take("TAKE0001.WAV"), Take("TAKE0002.WAV", CardTake::deleted)},
         {"TAKE0001.WAV", "TAKE0002.WAV"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the table row is const and the call rewrites the names.
        std::vector<CardTake> takes = c.takes;
        std::vector<std::string> notes;
        NameDeletedTakes(takes, notes);
        std::vector<std::string> names;
        for (const CardTake& take : takes)
            names.push_back(take.strName);
        EXPECT_EQ(names, c.names);
        // An empty text is found in any string, so rows without a note need their own check that
        // none was added.
        if (*c.note == '\0') {
            EXPECT_EQ(notes, std::vector<std::string>{});
            continue;
        }
        // Stops here on an empty list, as notes[0] would read past its end.
        ASSERT_GE(notes.size(), 1u);
        EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
    }
}

} // namespace
