// The paths a run writes against the paths it reads and against each other, and the
// destination checked before anything is read: single runs and batches through
// quorvane-cli, with links, hard links, and a folder that ignores case (quorvane-foldfs,
// also where it gives each spelling of a name an inode of its own).
#include "CliTest.h"
#include "ExpectedLog.h"
#include "WavBuilder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// One row of RunPaths: the arguments with marks in place of real paths, and what the run must
// answer. Rows are filled by position, so a new field has to be added to each row in the same
// place. Exit status, standard error, standard output and out/ are checked separately, so a row
// can tell a refusal made before the run starts from one the run itself reports.
struct PathCase {
    const char* name;
    // "SRC", "GOOD" the source and the good take in src/; "OUT/..." in out/; "LINKS/..." in
    // links/, which holds take-link.wav (a link to SRC), good-hard.wav (a hard link of
    // GOOD), folder.wav, fifo.wav and dangling.wav (a link to out/one.wav, not there)
    std::vector<std::string> args;
    // 2 where two paths clash or --also doesn't fit the other arguments, 1 where a file or the
    // state can't be written in its place, 0 where the run goes through.
    int exitCode;
    // Matched as a substring, so a row can leave out the temporary folder's path, which differs
    // between runs. With "" standard error isn't looked at.
    const char* says;                   // a part of standard error, "" for nothing
    bool bRunRefuses;                   // the run's own lines tell it: "Opening file", then the end
    std::vector<std::string> outFolder; // what out/ holds afterwards
};

class RunPaths : public CliTest, public ::testing::WithParamInterface<PathCase> {};

// Lays out the same sources, links and odd files for each row, turns the row's marks into real
// paths, runs once, then checks the answer and that the odd files are still what they were. A row
// may point at any of them, so a change to this layout touches the whole table.
TEST_P(RunPaths, AreCheckedBeforeAnythingIsRead) {
    const PathCase& c = GetParam();
    const std::string source = WriteSource("take.wav", BuildWav(kFormat, kAudio));
    const std::string good = WriteSource("good.wav", BuildWav(kFormat, AudioBytes(400)));
    const std::string links = Folder() + "/links";
    fs::create_directory(links);
    fs::create_symlink(source, links + "/take-link.wav");
    // A second name for the same inode. Resolving links doesn't bring this path and GOOD's
    // together as it does for take-link.wav; only the files' identity shows they are one.
    fs::create_hard_link(good, links + "/good-hard.wav");
    fs::create_directory(links + "/folder.wav");
    // Opening a fifo for writing blocks until something reads from it, so the row that names it as
    // the destination also needs the run to find out what it is without a plain open. ASSERT,
    // because that row means nothing without the fifo.
    ASSERT_EQ(::mkfifo((links + "/fifo.wav").c_str(), 0644), 0);
    // A link can be made before its target exists. It resolves to out/one.wav, so a mapfile
    // written through it and a new file OUT/one.wav would meet in one file although neither is
    // there yet.
    fs::create_symlink(Folder() + "/out/one.wav", links + "/dangling.wav");
    // Where a deep run into links/state.wav and links/linked.wav would keep its state.
    fs::create_directory(links + "/.state.wav.quorvane-map");
    // The state's name is a dot, the destination's name and ".quorvane-map". Here that name leads
    // to take.wav, which is the source in one row and, with GOOD as the source, the copy given
    // with --also in another.
    fs::create_symlink(source, links + "/.linked.wav.quorvane-map");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        // Only a whole argument counts as SRC or GOOD. Options and real paths such as /dev/null
        // fall through to the last branch unchanged.
        if (arg == "SRC" || arg == "GOOD")
            args.push_back(arg == "SRC" ? source : good);
        else if (arg.starts_with("OUT/") || arg.starts_with("LINKS/"))
            args.push_back(Folder() + (arg[0] == 'O' ? "/out" : "/links") +
                           arg.substr(arg.find('/')));
        else
            args.push_back(arg);
    }

    const ProcessResult run = RunCli(args);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe() << "\n" << run.err;
    if (*c.says) {
        EXPECT_NE(run.err.find(c.says), std::string::npos) << "standard error:\n" << run.err;
    }
    // A run that refuses by itself has already printed its opening lines, and the whole output
    // must be just these three. A refusal with exit 2 comes before that, so nothing may be
    // printed. The row with exit 1 and bRunRefuses false leaves standard output unchecked.
    if (c.bRunRefuses) {
        EXPECT_EQ(Lines(run.out),
                  (std::vector<std::string>{"Opening file", std::string(40, '='),
                                            "Problem encountered creating new file."}));
    } else if (c.exitCode == 2) {
        EXPECT_EQ(run.out, "");
    }
    // Also catches leftovers: a state or a half-made file in out/ fails the row, whether the run
    // was refused or went through.
    ExpectOutFolderHolds(c.outFolder);
    // A refused destination must not be cleared away or filled: the folder stays a folder with
    // nothing in it, and the link to the source stays a link instead of giving way to a new file.
    EXPECT_TRUE(fs::is_directory(links + "/folder.wav") && fs::is_empty(links + "/folder.wav"));
    EXPECT_TRUE(fs::is_symlink(links + "/take-link.wav"));
    // Both names share one inode, so they can only read differently if one of them was given a new
    // file, for example by a rename over it.
    EXPECT_TRUE(SameBytes(ReadFile(links + "/good-hard.wav"), ReadFile(good)));
}

// The name lengths are worked out to the byte: 252 + 4 for ".wav" is 256, one over the limit of
// 255, and 251 + 4 just fits. The deep row uses 232 + 4 = 236, because its state's name is longer
// by a dot and the 13 bytes of ".quorvane-map": 250, still within 255. The row names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cli, RunPaths,
    ::testing::Values(
        PathCase{"map_is_the_source",
                 {"--deep", "--map", "SRC", "SRC", "OUT/new.wav"},
                 2,
                 "The mapfile ",
                 false,
                 {}},
        PathCase{"map_links_to_the_source",
                 {"--deep", "--map", "LINKS/take-link.wav", "SRC", "OUT/new.wav"},
                 2,
                 "would replace the source file",
                 false,
                 {}},
        PathCase{"map_is_the_destination",
                 {"--deep", "--map", "OUT/new.wav", "SRC", "OUT/new.wav"},
                 2,
                 "would be one file",
                 false,
                 {}},
        PathCase{"destination_is_a_copy_given_with_also",
                 {"--deep", "--also", "GOOD", "SRC", "GOOD"},
                 2,
                 "would replace the copy given with --also",
                 false,
                 {}},
        PathCase{"map_is_a_hard_link_of_a_copy_given_with_also",
                 {"--deep", "--also", "OUT/other.wav", "--also", "GOOD", "--map",
                  "LINKS/good-hard.wav", "SRC", "OUT/new.wav"},
                 2,
                 "would replace the copy given with --also",
                 false,
                 {}},
        PathCase{"the_state_kept_beside_dest_links_to_a_copy",
                 {"--deep", "--also", "SRC", "GOOD", "LINKS/linked.wav"},
                 2,
                 "would replace the copy given with --also",
                 false,
                 {}},
        PathCase{"also_without_deep",
                 {"--also", "GOOD", "SRC", "OUT/new.wav"},
                 2,
                 "--also is for a deep rescue: add --deep",
                 false,
                 {}},
        PathCase{"also_in_a_batch",
                 {"--deep", "--also", "GOOD", "--out-dir", "OUT/", "SRC"},
                 2,
                 "--also is for one take: SOURCE DEST",
                 false,
                 {}},
        PathCase{"map_is_the_like_file",
                 {"--deep", "--like", "GOOD", "--map", "GOOD", "SRC", "OUT/new.wav"},
                 2,
                 "would replace the file given with --like",
                 false,
                 {}},
        PathCase{"map_is_a_hard_link_of_the_like_file",
                 {"--deep", "--like", "GOOD", "--map", "LINKS/good-hard.wav", "SRC", "OUT/new.wav"},
                 2,
                 "would replace the file given with --like",
                 false,
                 {}},
        PathCase{"destination_is_a_hard_link_of_the_like_file",
                 {"--deep", "--like", "GOOD", "SRC", "LINKS/good-hard.wav"},
                 2,
                 "would replace the file given with --like",
                 false,
                 {}},
        PathCase{"map_through_a_link_to_nothing_yet",
                 {"--deep", "--map", "LINKS/dangling.wav", "SRC", "OUT/one.wav"},
                 2,
                 "would be one file",
                 false,
                 {}},
        PathCase{"state_kept_beside_the_destination_would_be_the_source",
                 {"--deep", "SRC", "LINKS/linked.wav"},
                 2,
                 "/links/.linked.wav.quorvane-map would replace the source file",
                 false,
                 {}},
        PathCase{"state_kept_beside_the_destination_where_a_folder_is",
                 {"--deep", "SRC", "LINKS/state.wav"},
                 1,
                 "/links/.state.wav.quorvane-map: it is a folder. Move what is there, or give "
                 "the state another place with --map FILE.",
                 false,
                 {}},
        PathCase{"destination_is_a_folder",
                 {"--deep", "SRC", "LINKS/folder.wav"},
                 1,
                 "can't be written: it is a folder.",
                 true,
                 {}},
        PathCase{"destination_is_a_fifo",
                 {"SRC", "LINKS/fifo.wav"},
                 1,
                 "can't be written: it is not a regular file.",
                 true,
                 {}},
        PathCase{"destination_is_dev_null",
                 {"--deep", "SRC", "/dev/null"},
                 1,
                 "The new file /dev/null can't be written: it is not a regular file.",
                 true,
                 {}},
        PathCase{"destination_folder_missing",
                 {"--deep", "SRC", "OUT/gone/new.wav"},
                 1,
                 "/out/gone does not exist.",
                 true,
                 {}},
        PathCase{"destination_name_too_long",
                 {"SRC", "OUT/" + std::string(252, 'n') + ".wav"},
                 1,
                 "its name is longer than 255 bytes.",
                 true,
                 {}},
        PathCase{"destination_name_of_255_bytes",
                 {"--quiet", "SRC", "OUT/" + std::string(251, 'n') + ".wav"},
                 0,
                 "",
                 false,
                 {std::string(251, 'n') + ".wav"}},
        PathCase{"destination_name_of_236_bytes",
                 {"--deep", "--quiet", "SRC", "OUT/" + std::string(232, 'n') + ".wav"},
                 0,
                 "",
                 false,
                 {std::string(232, 'n') + ".wav"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Base of the batch tests and, through FoldingPaths, of those on a folder that ignores case.
class BatchPaths : public CliTest {
protected:
    // No slash at the end, so that out + "/two.wav" matches the path in the messages letter for
    // letter.
    std::string OutFolder() const { return Folder() + "/out"; }
};

// Refused before anything is read: each new file against the others, against the sources
// and the --like file, and whether it can be put in place at all.
TEST_F(BatchPaths, ClashesKnownBeforehandAreRefused) {
    // Has to be there before the sources below are written into it. A batch names its new files
    // after the last part of the source's path, so x/two.wav goes to out/two.wav, beside
    // out/one.wav.
    fs::create_directory(Folder() + "/src/x");
    const std::string one = WriteSource("one.wav", BuildWav(kFormat, kAudio));
    const std::string two = WriteSource("x/two.wav", BuildWav(kFormat, kAudio));
    const std::string good = WriteSource("x/good.wav", BuildWav(kFormat, AudioBytes(400)));
    const std::string out = OutFolder();
    const struct {
        const char* name;
        // An entry with a slash at its end, such as "two.wav/", makes a folder.
        std::vector<std::string> inOut; // what out/ holds: "name" a file, "name->target" a link
        std::vector<std::string> args;
        // A string and not a literal, since some of the messages contain the path of out/, known
        // only at run time.
        std::string says;
    } cases[] = {
        {"a link in the folder makes two one",
         {"one.wav", "two.wav->one.wav"},
         {"--out-dir", out, one, two},
         "would be one file"},
        {"a link to a name not there yet",
         {"two.wav->one.wav"},
         {"--out-dir", out, one, two},
         "would be one file"},
        {"the --like file in the folder",
         {"good.wav"},
         {"--deep", "--like", out + "/good.wav", "--out-dir", out, good},
         "would replace the file given with --like"},
        {"a folder where a deep run keeps its state",
         {".two.wav.quorvane-map/"},
         {"--deep", "--out-dir", out, one, two},
         "The state of the rescue " + out +
             "/.two.wav.quorvane-map can't be written: it is a "
             "folder."},
        {"a folder where a new file goes",
         {"two.wav/"},
         {"--out-dir", out, one, two},
         "The new file " + out + "/two.wav can't be written: it is a folder."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share the sources but not out/: each starts from an empty one. A link in it is
        // removed as a link, without touching what it points to.
        fs::remove_all(out);
        fs::create_directory(out);
        std::vector<std::string> names;
        for (const std::string& entry : c.inOut) {
            const std::size_t arrow = entry.find("->");
            // npos is the largest value there is, so the minimum picks whichever mark is present:
            // "two.wav->one.wav" and "two.wav/" are both cut at 7, and "one.wav", with neither
            // mark, is taken whole.
            const std::string name = entry.substr(0, std::min(arrow, entry.find('/')));
            names.push_back(name);
            // The target is stored as written, without a folder, so it resolves inside out/. In
            // the second row nothing creates one.wav, which leaves the link dangling on purpose.
            if (arrow != std::string::npos)
                fs::create_symlink(entry.substr(arrow + 2), out + "/" + name);
            else if (entry.back() == '/')
                fs::create_directory(out + "/" + name);
            else
                WriteFile(out + "/" + name, "old");
        }
        const ProcessResult run = RunCli(c.args);
        // A batch answers 2 in all these rows, also for a folder in the way of a new file or of
        // the state, where a single run in RunPaths ends with 1.
        EXPECT_EQ(run.exitCode, 2) << run.Describe() << "\n" << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // Exactly the names laid out before the run: nothing added, nothing gone.
        ExpectOutFolderHolds(names);
        // Only the first row has a one.wav. There both new files would land in it, so its old
        // content shows that neither was written.
        if (fs::is_regular_file(out + "/one.wav")) {
            EXPECT_EQ(ReadFile(out + "/one.wav"), "old");
        }
    }
}

// On a stick that ignores case, two spellings of a name are one file, also where the file
// system shows each spelling with an inode of its own or has no rename that refuses to
// replace. Every file a run writes is checked against every file it reads and the others
// it writes with case folded, before anything is read: the single run refuses as for its
// own source (its lines, exit 1), the batch with exit 2; what is on the stick stays.
struct FoldRow {
    // Free text for SCOPED_TRACE. Unlike PathCase::name it doesn't become a test name, so spaces
    // are fine.
    const char* name;
    std::vector<std::string> args;  // {mnt} the stick, {src} the sources' folder
    // Compared with a sorted listing after the run, so a row with several names must give them in
    // sorted order.
    std::vector<std::string> there; // files on the stick before the run (WAVs)
    // Also decides what standard output must hold: nothing with 2, the run's three lines with 1.
    int exitCode;
    const char* says;
};

// Runs each of its tests once for each way the mounted folder can behave. The parameter goes
// straight into the mount, so the tests themselves stay the same for all of them.
class FoldingPaths : public BatchPaths,
                     public ::testing::WithParamInterface<FailingMount::FoldCase> {};

// Mounts one folding folder over a backing folder and runs all rows on it. Files are put in and
// inspected through the backing folder, where names keep their exact spelling, while the command
// line is given paths through the mount, where case doesn't count.
TEST_P(FoldingPaths, ASpellingInAnotherCaseIsRefusedBeforeAnythingIsRead) {
    const std::string backing = Folder() + "/stick";
    fs::create_directory(backing);
    FailingMount stick(backing, FailingMount::FoldCase{GetParam()});
    // Without a mount there is no folding to test, so the test is skipped with the mount's reason
    // instead of failing.
    if (!stick.IsMounted())
        GTEST_SKIP() << stick.Reason();
    // Two folders, so that TAKE.WAV and take.wav are separate sources wherever the test runs and
    // clash only once a batch puts both into the stick.
    fs::create_directory(Folder() + "/src/a");
    fs::create_directory(Folder() + "/src/b");
    WriteSource("a/TAKE.WAV", BuildWav(kFormat, kAudio));
    WriteSource("b/take.wav", BuildWav(kFormat, AudioBytes(4000)));
    // The batch row with an empty stick is the strictest: neither new file exists, so there is no
    // inode to compare and only the folded names can show that TAKE.WAV and take.wav would be one
    // file.
    const std::vector<FoldRow> rows = {
        {"the single run into the source",
         {"{mnt}/rec.wav", "{mnt}/REC.WAV"},
         {"rec.wav"},
         1,
         "The new file {mnt}/REC.WAV would replace the source file. Choose another destination."},
        {"the deep run into the source",
         {"--deep", "{mnt}/REC.WAV", "{mnt}/Rec.Wav"},
         {"REC.WAV"},
         1,
         "would replace the source file. Choose another destination."},
        {"the mapfile onto the source",
         {"--deep", "--map", "{mnt}/rec.wav", "{mnt}/REC.WAV", "{src}/new.wav"},
         {"REC.WAV"},
         2,
         "The mapfile {mnt}/rec.wav would replace the source file {mnt}/REC.WAV"},
        {"the new file onto the --like file",
         {"--deep", "--like", "{mnt}/GOOD.WAV", "{src}/a/TAKE.WAV", "{mnt}/good.wav"},
         {"GOOD.WAV"},
         2,
         "would replace the file given with --like"},
        {"the new file onto a copy given with --also",
         {"--deep", "--also", "{mnt}/GOOD.WAV", "{src}/a/TAKE.WAV", "{mnt}/good.wav"},
         {"GOOD.WAV"},
         2,
         "would replace the copy given with --also"},
        {"two new files of a batch, neither there",
         {"--out-dir", "{mnt}", "{src}/a/TAKE.WAV", "{src}/b/take.wav"},
         {},
         2,
         "The new file {mnt}/TAKE.WAV and the new file {mnt}/take.wav would be one file"},
        {"two new files of a batch, one there",
         {"--out-dir", "{mnt}", "{src}/a/TAKE.WAV", "{src}/b/take.wav"},
         {"TAKE.WAV"},
         2,
         "would be one file"},
        {"a new file of a batch onto another source",
         {"--out-dir", "{mnt}", "{src}/a/TAKE.WAV", "{mnt}/take.wav"},
         {"take.wav"},
         2,
         "The new file {mnt}/TAKE.WAV would replace the source file {mnt}/take.wav"},
    };
    const std::string mnt = stick.MountPoint();
    char resolved[PATH_MAX];
    // The message names the folder with its links resolved, which can differ from the mount
    // point's path where the temporary folder is reached through a link. If realpath fails, the
    // path is used as it is.
    const std::string real = ::realpath(mnt.c_str(), resolved) ? resolved : mnt;
    const auto expand = [&](std::string text, const std::string& stickPath) {
        for (const auto& [mark, path] : {std::pair<std::string, std::string>{"{mnt}", stickPath},
                                         {"{src}", Folder() + "/src"}}) {
            // Searches from the start again after each replacement, so a message with {mnt} twice
            // gets both. It ends because the paths put in don't contain the mark themselves.
            for (std::string::size_type at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), path);
        }
        return text;
    };
    for (const FoldRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied from behind the mount, which stays up for all rows.
        fs::remove_all(backing);
        fs::create_directory(backing);
        for (const std::string& name : row.there)
            WriteFile(backing + "/" + name, BuildWav(kFormat, AudioBytes(800)));
        std::vector<std::string> args;
        for (const std::string& arg : row.args)
            args.push_back(expand(arg, mnt));

        const ProcessResult run = RunCli(args);

        EXPECT_EQ(run.exitCode, row.exitCode) << run.Describe() << "\n" << run.err;
        EXPECT_NE(run.err.find(expand(row.says, mnt)), std::string::npos) << run.err;
        // Where each spelling shows an identity of its own, only the names tell: the
        // message says so, naming the folder as the checks found it.
        if (row.exitCode == 2 && GetParam().bFuseInodes) {
            EXPECT_NE(run.err.find("(names in the folder " + real + " may match in any case)"),
                      std::string::npos)
                << run.err;
        }
        // Exit 2 is a refusal before the run begins. Exit 1 comes from the run itself, after it
        // has printed its opening lines.
        if (row.exitCode == 2) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_EQ(Lines(run.out),
                      (std::vector<std::string>{"Opening file", std::string(40, '='),
                                                "Problem encountered creating new file."}));
        }
        // Listed from the backing folder, so a file that was renamed to another spelling shows up
        // as a difference too.
        std::vector<std::string> held;
        for (const auto& entry : fs::directory_iterator(backing))
            held.push_back(entry.path().filename().string());
        // A directory is listed in no particular order.
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, row.there) << "a file was put in the folder or went";
        // The names alone wouldn't show a source or a good take overwritten in place, so the bytes
        // are compared with those written before the run.
        for (const std::string& name : row.there)
            EXPECT_TRUE(
                SameBytes(ReadFile(backing + "/" + name), BuildWav(kFormat, AudioBytes(800))));
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, FoldingPaths,
                         ::testing::Values(FailingMount::FoldCase{false, false, -1},
                                           FailingMount::FoldCase{true, false, -1},
                                           FailingMount::FoldCase{true, true, -1}),
                         [](const auto& info) {
                             // bFuseInodes shows in the name only together with bNoRenameFlags. A
                             // new value with bFuseInodes alone would be called "renamed" a second
                             // time, and test names have to be unique, so such a value needs a
                             // branch of its own here.
                             return std::string(!info.param.bNoRenameFlags ? "renamed"
                                                : info.param.bFuseInodes
                                                    ? "linked_with_an_inode_for_each_name"
                                                    : "linked_for_want_of_rename_flags");
                         });

// A sibling that lends a lost header its format is no file the run writes: where the
// folder folds case, the new file spelled in another case is that sibling, even where each
// spelling shows an inode of its own, and it lends nothing.
TEST_P(FoldingPaths, ASiblingThatIsTheNewFileInAnotherCaseLendsNoFormat) {
    const std::string backing = Folder() + "/stick";
    fs::create_directory(backing);
    FailingMount stick(backing, FailingMount::FoldCase{GetParam()});
    if (!stick.IsMounted())
        GTEST_SKIP() << stick.Reason();
    // Real tone, because the run has to recognise the format from the audio alone once the sibling
    // is ruled out.
    const std::string tone = ToneBytes(48000);
    const WavFormat format{1, 2, 48000, 16};
    WriteFile(backing + "/TAKE0001.WAV", BuildWav(format, tone));
    std::string lost = BuildWav(format, tone);
    // 44 bytes are the RIFF header (12), the "fmt " chunk (24) and the head of the "data" chunk
    // (8). The audio behind them stays whole, but nothing in the file states its format any more.
    std::fill(lost.begin(), lost.begin() + 44, '\0');
    WriteFile(backing + "/TAKE0002.WAV", lost);
    const std::string mnt = stick.MountPoint();

    // The destination differs from the intact TAKE0001.WAV only in case, so on this folder it is
    // that very file, the one that would otherwise be the sibling to ask.
    const ProcessResult run = RunCli({"--deep", mnt + "/TAKE0002.WAV", mnt + "/take0001.wav"});

    EXPECT_EQ(run.out.find("format from its sibling"), std::string::npos) << run.out;
    // The check above would also pass if the run had stopped before looking for a format. This one
    // shows that it did look and took the format from the audio.
    EXPECT_NE(run.out.find("format found from the audio"), std::string::npos) << run.out;
}
