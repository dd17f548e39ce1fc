// Which takes count as siblings of one that lost its header: same folder, same name pattern.
#include "SiblingTakes.h"

#include <gtest/gtest.h>

namespace {

struct SiblingRow {
    const char* take;
    const char* other;
    bool sibling;
};

TEST(SiblingTakes, SameFolderAndNamePattern) {
    const SiblingRow rows[] = {
        {"/card/TAKE0004.WAV", "/card/TAKE0001.WAV", true},
        {"/card/TAKE0004.WAV", "/card/take0012.wav", true}, // case and digit count aside
        {"/card/240101_003.wav", "/card/231231_117.wav", true},
        {"take1.wav", "take2.wav", true},                    // both in the working folder
        {"/card/TAKE0004.WAV", "/card/TAKE0004.WAV", false}, // itself
        {"/card/TAKE0004.WAV", "/other/TAKE0001.WAV", false},
        {"/card/TAKE0004.WAV", "/card/sub/TAKE0001.WAV", false},
        {"/card/TAKE0004.WAV", "/card/REC_0001.WAV", false},
        {"/card/take_1.wav", "/card/take1.wav", false},
    };
    for (const SiblingRow& row : rows)
        EXPECT_EQ(IsSiblingTake(row.take, row.other), row.sibling) << row.take << " " << row.other;
}

} // namespace
