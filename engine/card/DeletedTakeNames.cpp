/*
 * Restores the lost first letter of deleted takes by comparing the pattern of the rest of each
 * name with that of the other takes. Names are changed in place as the list is walked, so a take
 * named early counts as a neighbour for those after it. Each take that lost its letter gets one
 * note.
 */
#include "DeletedTakeNames.h"

#include "SiblingTakes.h"

namespace {

// A lone "_" is left out, as nothing would remain to compare.
bool LostItsFirstLetter(const CardTake& take) {
    return take.found == CardTake::deleted && take.strName.size() > 1 && take.strName[0] == '_';
}

} // namespace

void NameDeletedTakes(std::vector<CardTake>& takes, std::vector<std::string>& notes) {
    for (CardTake& take : takes) {
        if (!LostItsFirstLetter(take))
            continue;
        const CString pattern = NamePattern(CString(take.strName.substr(1)));
        char cLetter = 0;
        std::string strBeside; // one of the takes that tell it
        bool bAgree = true;
        for (const CardTake& other : takes) {
            if (&other == &take || other.strName.size() < 2 || other.strName[0] == '_' ||
                !(NamePattern(CString(other.strName.substr(1))) == pattern))
                continue;
            // One differing pair settles it: bAgree is not set back, even if later letters match
            // again.
            if (cLetter != 0 && other.strName[0] != cLetter)
                bAgree = false;
            cLetter = other.strName[0];
            strBeside = other.strName;
        }
        if (cLetter == 0 || !bAgree) {
            notes.push_back("The deleted take " + take.strName +
                            " lost the first letter of its name, which " +
                            (cLetter == 0 ? "no take beside it tells"
                                          : "the takes beside it do not tell alike") +
                            ": its name keeps \"_\".");
            continue;
        }
        // The old name is kept for the note before its first letter is overwritten.
        const std::string strLost = take.strName;
        take.strName[0] = cLetter;
        notes.push_back("The deleted take " + strLost + " is named " + take.strName +
                        ": its name lost its first letter, which the takes beside it (" +
                        strBeside + ") tell.");
    }
}
