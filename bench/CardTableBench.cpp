// quorvane-card-table-bench: the project's table of card images (tests/cli/CardTable), each
// rescued with quorvane-cli --card and, where it is installed, carved by PhotoRec (RIFF files
// only, the whole image); each take's frames found at their place and the frames of new
// files that are no take's audio (junk), row by row and in all.
#include "CardTable.h"
#include "CliTest.h"
#include "Subprocess.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Running sums over the rows for one tool; main keeps one for the card rescue and one for
// PhotoRec. A row whose takes have 100 of 100 and 40 of 50 frames found adds 150 frames, 140
// found, 2 takes and 1 whole. Junk belongs to the row, so it is added once, outside the loop over
// takes.
struct Totals {
    std::uint64_t frames = 0, found = 0, junk = 0, takes = 0, whole = 0;
    void Add(const RowScore& score) {
        for (const TakeScore& take : score.takes) {
            frames += take.frames;
            found += take.found;
            ++takes;
            whole += take.found == take.frames ? 1 : 0;
        }
        junk += score.junk;
    }
};

// The files to score come from what the program reports on standard output, one JSON object a
// line, and not from a listing of the folder.
std::vector<NewFile> CardRescue(const std::string& cli, const CardRow& row,
                                const std::string& out) {
    fs::create_directories(out);
    const ProcessResult run = RunProcess({cli, "--card", row.image, "--out-dir", out, "--json"});
    std::vector<NewFile> files;
    for (const std::string& line : Lines(run.out)) {
        if (line.empty())
            continue;
        // With exceptions turned off, a line that isn't JSON gives a discarded value, which fails
        // is_object below and is passed over.
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_object() && object.contains("dest") && object["dest"].is_string())
            files.push_back({object["dest"].get<std::string>(), object.value("outcome", "")});
    }
    return files;
}

// PhotoRec, run without its screens on the whole image, looking for WAV files only.
std::vector<NewFile> Carved(const CardRow& row, const std::string& out) {
    fs::create_directories(out);
    // The shell is needed for the cd, which makes out the place where photorec leaves its log, and
    // for the redirection. Disabling everything before enabling riff leaves that one file family
    // switched on.
    const ProcessResult run =
        RunProcess({"sh", "-c",
                    "cd '" + out + "' && photorec /log /d '" + out + "/recup' /cmd '" + row.image +
                        "' partition_none,fileopt,everything,disable,riff,enable,wholespace,search "
                        ">/dev/null 2>&1"});
    // A failure is reported but doesn't end the run: whatever was carved before it is still
    // collected and scored.
    if (run.exitCode != 0)
        std::fprintf(stderr, "card-table-bench: photorec failed on %s: %s\n", row.name.c_str(),
                     run.Describe().c_str());
    std::vector<NewFile> files;
    // The search is recursive because PhotoRec puts its finds into numbered folders. The extension
    // keeps its log and other RIFF kinds, such as AVI, out of the score.
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (entry.is_regular_file() && entry.path().extension() == ".wav")
            files.push_back({entry.path().string(), ""});
    }
    return files;
}

// A folder of its own under dir, or under $TMPDIR or /tmp.
std::string WorkFolder(std::string dir) {
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string folder = dir + "/quorvane-card-table-XXXXXX";
    // Ends the program on failure, so main can use the returned path without a check.
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("card-table-bench: mkdtemp");
        std::exit(1);
    }
    return folder;
}

std::string Share(std::uint64_t part, std::uint64_t whole) {
    char text[32];
    // A whole of 0 gives "0.0 %" instead of a division by zero; 1 of 8 gives "12.5 %".
    std::snprintf(text, sizeof text, "%.1f %%", whole ? 100.0 * double(part) / double(whole) : 0.0);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"The card table: each take's frames found and the junk, for quorvane-cli --card "
                 "and PhotoRec"};
    std::string strDir, strCli = QUORVANE_BENCH_CLI;
    bool bNoPhotorec = false;
    app.add_option("--dir", strDir, "Folder to make the work folder in (default: $TMPDIR or /tmp)");
    app.add_option("--cli", strCli, "The quorvane-cli to run")->capture_default_str();
    app.add_flag("--no-photorec", bNoPhotorec, "Leave PhotoRec out");
    CLI11_PARSE(app, argc, argv);
    // PhotoRec runs only if it is wanted and installed. Where it is wanted but missing, a message
    // says so and the card rescue is still scored alone.
    const bool bPhotorec = !bNoPhotorec && ProgramExists("photorec");
    if (!bNoPhotorec && !bPhotorec)
        std::fprintf(stderr, "card-table-bench: photorec is not installed (testdisk)\n");

    const std::string work = WorkFolder(strDir);
    Totals card, carver;
    std::printf("%-86s %-26s %8s  %-22s%s\n", "Row", "Take", "Frames", "Card: found, junk",
                bPhotorec ? "  PhotoRec: found, junk" : "");
    // Each row is built, scored, printed and removed before the next, so the work folder holds the
    // images and rescued files of one row at a time.
    for (std::size_t i = 0; i < CardTableRows().size(); ++i) {
        const std::string folder = work + "/row" + std::to_string(i);
        fs::create_directories(folder);
        CardRow row;
        // BuildCardRow answers with the reason for a failure; an empty string means that row can
        // be used.
        if (const std::string why = BuildCardRow(i, folder, row); !why.empty()) {
            std::fprintf(stderr, "card-table-bench: %s\n", why.c_str());
            return 1;
        }
        // Each tool writes into a folder of its own, so the recursive search for carved files
        // never picks up those the rescue wrote.
        const RowScore ours = ScoreFiles(row, CardRescue(strCli, row, folder + "/card"));
        card.Add(ours);
        // Stays empty without PhotoRec, which is why theirs.takes is indexed below only when
        // bPhotorec is set.
        RowScore theirs;
        if (bPhotorec) {
            theirs = ScoreFiles(row, Carved(row, folder + "/photorec"));
            carver.Add(theirs);
        }
        // Scores are matched to takes by index, so ScoreFiles has to keep the order of row.takes.
        for (std::size_t t = 0; t < row.takes.size(); ++t) {
            const std::uint64_t frames = row.takes[t].Frames();
            std::string ourText = Share(ours.takes[t].found, frames);
            std::string theirText = bPhotorec ? Share(theirs.takes[t].found, frames) : "";
            if (t + 1 == row.takes.size()) { // the row's junk, on its last take's line
                ourText += ", " + std::to_string(ours.junk);
                if (bPhotorec)
                    theirText += ", " + std::to_string(theirs.junk);
            }
            std::printf("%-86s %-26s %8llu  %-22s  %s\n", t == 0 ? row.name.c_str() : "",
                        row.takes[t].name.c_str(), static_cast<unsigned long long>(frames),
                        ourText.c_str(), theirText.c_str());
        }
        fs::remove_all(folder);
    }
    // The share is taken from the summed frames and isn't a mean of the rows' percentages, so long
    // takes weigh more: 100 of 100 and 40 of 50 give 140 of 150, or 93.3 %, where the mean would
    // be 90 %.
    const auto sum = [](const Totals& totals) {
        return std::to_string(totals.whole) + " of " + std::to_string(totals.takes) +
               " takes whole, " + Share(totals.found, totals.frames) + " of the frames, " +
               std::to_string(totals.junk) + " frames of junk";
    };
    std::printf("\nCard rescue: %s\n", sum(card).c_str());
    if (bPhotorec)
        std::printf("PhotoRec:    %s\n", sum(carver).c_str());
    fs::remove_all(work);
    return 0;
}
