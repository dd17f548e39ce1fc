// quorvane-cli --card on the project's table of card images (CardTable): every take checked
// frame by frame against the take that was recorded. A take comes back whole where the card
// bears it out, no new file holds a frame that is not its take's audio, "rescued" is said
// only of a take whose every frame came back, and anything less exits 3.
#include "CardTable.h"
#include "CliTest.h"
#include "RowName.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The parameter is an index into CardTableRows(), so each card image is a test of its own.
class CardTableTest : public CliTest, public ::testing::WithParamInterface<std::size_t> {};

// Gives the found frames and outcomes of every take and the junk, as the text shown when a check
// fails. It relies on score.takes having the order of row.takes.
std::string Describe(const CardRow& row, const RowScore& score) {
    std::ostringstream text;
    text << row.name << " (" << row.damage << ")\n";
    for (std::size_t t = 0; t < row.takes.size(); ++t) {
        text << "  " << row.takes[t].name << ": " << score.takes[t].found << " of "
             << score.takes[t].frames << " frames in place, outcomes";
        for (const std::string& outcome : score.takes[t].outcomes)
            text << " \"" << outcome << "\"";
        text << "\n";
    }
    text << "  junk: " << score.junk << " frames";
    for (const std::string& file : score.junkFiles)
        text << "; " << file;
    return text.str() + "\n";
}

TEST_P(CardTableTest, EveryTakeComesBackAsTheCardBearsItOut) {
    CardRow row;
    if (const std::string why = BuildCardRow(GetParam(), Folder() + "/src", row); !why.empty())
        GTEST_SKIP() << why;
    WriteSource("card.img", ReadFile(row.image));

    const ProcessResult run =
        RunCli({"--card", row.image, "--out-dir", Folder() + "/out", "--json"});

    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.Describe() << run.err << run.out;
    std::vector<NewFile> files;
    // Starts true and is cleared by the first file with another outcome; it decides below which
    // exit status the run must have.
    bool bAllRescued = true;
    for (const std::string& line : Lines(run.out)) {
        if (line.empty())
            continue;
        const nlohmann::json object = nlohmann::json::parse(line);
        // Lines that name no new file as a string have nothing to score.
        if (!object.contains("dest") || !object["dest"].is_string())
            continue;
        // A line without an outcome gets an empty one, which counts as not rescued and so calls
        // for exit status 3.
        files.push_back({object["dest"].get<std::string>(), object.value("outcome", "")});
        bAllRescued = bAllRescued && files.back().outcome == "rescued";
    }
    for (const auto& entry : fs::directory_iterator(Folder() + "/out")) {
        // equivalent() compares the files themselves, so another spelling of the same path still
        // matches. Files that are not .wav may lie in the folder without a line of their own.
        const bool bListed = std::any_of(files.begin(), files.end(), [&](const NewFile& file) {
            return fs::equivalent(file.path, entry.path());
        });
        EXPECT_TRUE(bListed || entry.path().extension() != ".wav")
            << entry.path() << " is in no line of the run";
    }
    const RowScore score = ScoreFiles(row, files);
    const std::string what = Describe(row, score) + run.err + run.out;

    EXPECT_EQ(score.junk, 0u) << what;
    for (std::size_t t = 0; t < row.takes.size(); ++t) {
        const TakeTruth& take = row.takes[t];
        // mustFind is the least number of frames the card allows for this take; finding more is
        // fine. The outcome "rescued" is stricter and needs all of take.Frames().
        EXPECT_GE(score.takes[t].found, take.mustFind) << take.name << "\n" << what;
        for (const std::string& outcome : score.takes[t].outcomes) {
            if (outcome == "rescued") {
                EXPECT_EQ(score.takes[t].found, take.Frames())
                    << take.name << " is called rescued\n"
                    << what;
            }
        }
    }
    // With no file listed at all, bAllRescued is still true and the run must exit 0.
    EXPECT_EQ(run.exitCode, bAllRescued ? 0 : 3) << what;
}

// The end of Range is exclusive, so the indexes run from 0 to the last row, and each test bears
// its row's name.
INSTANTIATE_TEST_SUITE_P(Cards, CardTableTest,
                         ::testing::Range<std::size_t>(0, CardTableRows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return RowName(CardTableRows()[info.param]);
                         });

} // namespace
