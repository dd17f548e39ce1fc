// End-to-end runs of quorvane-cli on ordinary files: the log it prints, the JSON object,
// the exit status, and the new file as sox and libsndfile read it.
#include "CliTest.h"
#include "ExpectedLog.h"
#include "ScreenLines.h"
#include "WavBuilder.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <filesystem>
#include <locale.h>
#include <nlohmann/json.hpp>

// A typical test here writes a source built from kFormat and kAudio, starts the program as a child
// process, and compares its exit status, both output streams and the destination's bytes with what
// the same builders produce. CleanRunLines gives the log expected when 36,000 audio bytes are
// copied in 10,000-byte buffers: three full buffers and a remainder of 6,000. Where one check
// serves several inputs, a case struct holds the input and a table of cases feeds a parameterised
// fixture. Files are read back after the child has ended, since the destination is settled only
// then.
static std::vector<std::string> CleanRunLines(const std::string& dataOffset) {
    return Joined({HeadLines("36,000", "10,000", dataOffset, "3"), PassedBuffers(1, 3),
                   RemainderLines("6,000", true), TailLines("36,000", "9,000")});
}

/// Details and results as the JSON object holds them: the human lines with the results'
/// prefix, split back apart.
static void SplitHumanLines(const std::vector<std::string>& lines,
                            std::vector<std::string>* details, std::vector<std::string>* results) {
    // The prefix counts only at the very start of a line and is cut off, because the JSON results
    // hold the bare text. Lines are appended as they come, so each list keeps the log's order, but
    // how the two were interleaved is lost.
    const std::string prefix = "result: ";
    for (const std::string& line : lines) {
        if (line.starts_with(prefix))
            results->push_back(line.substr(prefix.size()));
        else
            details->push_back(line);
    }
}

struct CleanCase {
    const char* name;
    std::string chunksBeforeData;
    // This is the text the log has to show, so it must be changed by hand together with
    // chunksBeforeData. Without extra chunks it is 12 bytes of RIFF header, 24 of fmt chunk and 8
    // of data chunk header, which makes 44.
    const char* dataOffset;
};

class CleanFile : public CliTest, public ::testing::WithParamInterface<CleanCase> {};

TEST_P(CleanFile, IsCopiedWholeWithOnlyFmtAndData) {
    const CleanCase& c = GetParam();
    const std::string source =
        WriteSource("clean.wav", BuildWav(kFormat, kAudio, c.chunksBeforeData));

    const ProcessResult run = RunCli({"--buffer-size", "10000", source, DestPath()});

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    EXPECT_EQ(Lines(run.out), CleanRunLines(c.dataOffset));
    EXPECT_EQ(run.err, "");
    // The expected bytes are built without the case's extra chunks, so a chunk carried over from
    // the source makes the comparison fail. Both cases must end in the same 36,044-byte file.
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), BuildWav(kFormat, kAudio)))
        << "the new file's bytes";
    // The folder's whole content is compared, so a temporary or partial file left beside the
    // finished one fails the test too.
    ExpectOutFolderHolds({"rescued.wav"});
    // 36,000 audio bytes at 4 bytes a frame are 9,000 frames.
    ExpectFramesInTools(DestPath(), 9000);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CleanFile,
    ::testing::Values(CleanCase{"plain_44_byte_header", "", "44"},
                      CleanCase{"list_bext_and_odd_chunks_are_left_out",
                                WavChunk("LIST", std::string("INFOISFT\x04\0\0\0abc\0", 16)) +
                                    WavChunk("bext", std::string(602, 'b')) +
                                    WavChunk("junk", "odd"),
                                "689"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, JsonHoldsTheListsTheMessagesAndTheOutcome) {
    const std::string source = WriteSource("clean.wav", BuildWav(kFormat, kAudio));

    // Seven characters: the box's check complains, and the run goes on with the text.
    const ProcessResult run = RunCli({"--json", "--buffer-size", "1234567", source, DestPath()});

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an object. The assertion after this then fails with the output printed, instead of the test
    // ending in an exception.
    const nlohmann::json object = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(object.is_object()) << "standard output is not one JSON object:\n" << run.out;
    std::vector<std::string> details;
    std::vector<std::string> results;
    // The size asked for is above the limit, so the buffer becomes 614,400 bytes. The 36,000 bytes
    // of audio do not fill even one, hence a buffer count of 0 and a remainder that holds all of
    // the audio.
    SplitHumanLines(Joined({HeadLines("36,000", "614,400", "44", "0"),
                            RemainderLines("36,000", true), TailLines("36,000", "9,000")}),
                    &details, &results);
    // Eight is the number of keys checked below. A key added to the object fails here until this
    // test knows about it.
    EXPECT_EQ(object.size(), 8u) << object.dump(1);
    // value() returns the null given as its default when the key is absent, so a missing key shows
    // up as a failed comparison and does not throw.
    EXPECT_EQ(object.value("details", nlohmann::json()), nlohmann::json(details));
    EXPECT_EQ(object.value("results", nlohmann::json()), nlohmann::json(results));
    // The braces make an array of one string. In JSON the message stands without the
    // "quorvane-cli: " that precedes it on standard error in a plain run.
    EXPECT_EQ(object.value("messages", nlohmann::json()),
              nlohmann::json({"Please enter no more than 6 characters."}));
    EXPECT_EQ(object.value("written", nlohmann::json()), nlohmann::json(true));
    EXPECT_EQ(object.value("framesRescued", nlohmann::json()), nlohmann::json(9000));
    EXPECT_EQ(object.value("framesLost", nlohmann::json()), nlohmann::json(0));
    EXPECT_EQ(object.value("framesPromised", nlohmann::json()), nlohmann::json(9000));
    EXPECT_EQ(object.value("endsEarly", nlohmann::json()), nlohmann::json(false));
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), BuildWav(kFormat, kAudio)));
    ExpectFramesInTools(DestPath(), 9000);
}

TEST_F(CliTest, ExistingDestinationIsReplaced) {
    const std::string source = WriteSource("clean.wav", BuildWav(kFormat, kAudio));
    // The old file is 100,000 bytes, longer than the 36,044 of the new one. Writing over it
    // without cutting it short would leave a tail of x's, which the byte comparison would catch.
    WriteFile(DestPath(), std::string(100000, 'x'));

    const ProcessResult run = RunCli({"--quiet", "--buffer-size", "10000", source, DestPath()});

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), BuildWav(kFormat, kAudio)));
    ExpectOutFolderHolds({"rescued.wav"});
    ExpectFramesInTools(DestPath(), 9000);
}

TEST_F(CliTest, ProgressLineOnlyOnATerminalAndNotWhenQuiet) {
    const std::string source = WriteSource("clean.wav", BuildWav(kFormat, kAudio));
    const std::vector<std::string> args = {QUORVANE_CLI, "--buffer-size", "10000", source,
                                           DestPath()};
    std::vector<std::string> quietArgs = args;
    // The option goes in after the program's own path, which must stay the first element because
    // RunProcess gets the whole command line.
    quietArgs.insert(quietArgs.begin() + 1, "--quiet");

    // The last argument puts standard error on a terminal. Standard output is still captured apart
    // from it, which lets the test tell on which of the two the progress line was drawn.
    const ProcessResult onTerminal = RunProcess(args, {"LC_ALL=C"}, 60, true);
    const ProcessResult quiet = RunProcess(quietArgs, {"LC_ALL=C"}, 60, true);

    EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.Describe() << "\n" << onTerminal.err;
    // Even a run this short shows its line once, and takes it away at the end.
    EXPECT_NE(onTerminal.err.find("\rReading   0%"), std::string::npos) << onTerminal.err;
    // The raw text still holds every drawing of the line, as the check before this one needs.
    // ScreenLines gives what is left to see at the end, and that must be nothing.
    EXPECT_TRUE(ScreenLines(onTerminal.err).empty()) << "the line stayed:\n" << onTerminal.err;
    EXPECT_EQ(Lines(onTerminal.out), CleanRunLines("44")) << "the line reached standard output";
    EXPECT_EQ(quiet.exitCode, 0) << quiet.Describe() << "\n" << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(Lines(quiet.out), CleanRunLines("44"));
}

struct BufferSizeCase {
    const char* name;
    std::vector<std::string> options;
    const char* sizeLine;
    // Given without the program's prefix and newline, which the test adds; an empty text means
    // that standard error must stay empty.
    const char* message; // what goes to standard error, or ""
};

class BufferSizeText : public CliTest, public ::testing::WithParamInterface<BufferSizeCase> {};

TEST_P(BufferSizeText, IsReadAndClampedAsTheBoxWould) {
    const BufferSizeCase& c = GetParam();
    const std::string source = WriteSource("clean.wav", BuildWav(kFormat, kAudio));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {source, DestPath()});

    const ProcessResult run = RunCli(args);

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // This must stop the test when it fails, because the next check indexes the eighth line and
    // would otherwise read past the end of a short log.
    ASSERT_GE(lines.size(), 8u) << run.out;
    EXPECT_EQ(lines[7], c.sizeLine);
    EXPECT_EQ(run.err,
              c.message[0] == '\0' ? "" : std::string("quorvane-cli: ") + c.message + "\n");
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), BuildWav(kFormat, kAudio)));
}

// The size is held between 10,000 and 614,400. Text without a leading number ends at the lower
// limit, while -5 ends at the upper one. Reading stops at the first character that is no digit, so
// 12345x gives 12,345. The message depends on the length of the text and not on its value: 999999
// has six characters and is clamped silently, 1234567 has seven and is reported as well.
INSTANTIATE_TEST_SUITE_P(
    Cli, BufferSizeText,
    ::testing::Values(
        BufferSizeCase{"default", {}, " Copy buffer size: 614,400 bytes", ""},
        BufferSizeCase{"largest", {"--buffer-size=614400"}, " Copy buffer size: 614,400 bytes", ""},
        BufferSizeCase{
            "above_largest", {"--buffer-size=999999"}, " Copy buffer size: 614,400 bytes", ""},
        BufferSizeCase{"smallest", {"--buffer-size=10000"}, " Copy buffer size: 10,000 bytes", ""},
        BufferSizeCase{
            "below_smallest", {"--buffer-size=9999"}, " Copy buffer size: 10,000 bytes", ""},
        BufferSizeCase{"negative_is_huge_unsigned",
                       {"--buffer-size=-5"},
                       " Copy buffer size: 614,400 bytes",
                       ""},
        BufferSizeCase{"negative_as_separate_argument",
                       {"--buffer-size", "-5"},
                       " Copy buffer size: 614,400 bytes",
                       ""},
        BufferSizeCase{"empty", {"--buffer-size="}, " Copy buffer size: 10,000 bytes", ""},
        BufferSizeCase{"empty_as_separate_argument",
                       {"--buffer-size", ""},
                       " Copy buffer size: 10,000 bytes",
                       ""},
        BufferSizeCase{"no_digits", {"--buffer-size=abc"}, " Copy buffer size: 10,000 bytes", ""},
        BufferSizeCase{
            "leading_space", {"--buffer-size= 12345"}, " Copy buffer size: 12,345 bytes", ""},
        BufferSizeCase{"stops_at_a_non_digit",
                       {"--buffer-size=12345x"},
                       " Copy buffer size: 12,345 bytes",
                       ""},
        BufferSizeCase{"seven_characters",
                       {"--buffer-size=1234567"},
                       " Copy buffer size: 614,400 bytes",
                       "Please enter no more than 6 characters."}),
    [](const auto& info) { return std::string(info.param.name); });

// The start of each form's usage line.
constexpr const char* kForms[] = {
    "Usage: quorvane-cli [--buffer-size TEXT] [--json] [--quiet] SOURCE DEST\n",
    "\n       quorvane-cli --deep [--retries N] [--slow RATE] [--map FILE] [--like GOOD.wav",
    "\n       quorvane-cli [--buffer-size TEXT] [--json] [--quiet] [--deep ...] [--jobs N] "
    "--out-dir DIR SOURCE...\n",
    "\n       quorvane-cli --card SOURCE [--retries N] [--slow RATE] [--like GOOD.wav] [--rate HZ] "
    "[--also-card CARD2] [--json] "
    "[--quiet] [--jobs N] --out-dir DIR\n",
    "\n       quorvane-cli --help | --version\n",
};

struct UsageCase {
    const char* name;
    // Placeholders are needed because the table is built before a fixture object exists, and with
    // it the test's folder. Only an argument that equals one of them exactly is replaced.
    std::vector<std::string> args; // "SRC" and "DEST" stand for the fixture's paths
};

class UsageError : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageError, ExitsWithTwoAndWritesNothing) {
    const std::string source = WriteSource("clean.wav", BuildWav(kFormat, kAudio));
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args)
        args.push_back(arg == "SRC" ? source : arg == "DEST" ? DestPath() : arg);

    const ProcessResult run = RunCli(args);

    EXPECT_EQ(run.exitCode, 2) << run.Describe();
    EXPECT_EQ(run.out, "");
    // Whichever form went wrong, the usage names every form.
    for (const char* form : kForms)
        EXPECT_NE(run.err.find(form), std::string::npos) << form << " not in:\n" << run.err;
    // An empty list means that the output folder must hold nothing at all, so a usage error has to
    // be found before the destination is created.
    ExpectOutFolderHolds({});
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UsageError,
    ::testing::Values(UsageCase{"no_arguments", {}}, UsageCase{"source_only", {"SRC"}},
                      UsageCase{"three_paths", {"SRC", "DEST", "DEST"}},
                      UsageCase{"unknown_option", {"--force", "SRC", "DEST"}},
                      UsageCase{"buffer_size_without_value", {"SRC", "DEST", "--buffer-size"}},
                      UsageCase{"retries_that_are_no_number",
                                {"--deep", "--retries", "x", "SRC", "DEST"}},
                      UsageCase{"a_batch_without_sources", {"--out-dir", "DEST"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, HelpAndVersionSucceed) {
    const ProcessResult help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.Describe();
    for (const char* word : {"--buffer-size", "--json", "--quiet", "SOURCE", "DEST"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word << " not in:\n" << help.out;
    // Every form but the first begins with a newline and its indent, so it is found only at the
    // start of a line and not in the middle of some description.
    for (const char* form : kForms)
        EXPECT_NE(help.out.find(form), std::string::npos) << form << " not in:\n" << help.out;
    // Each option's metavariable says what it takes, and every description starts in the
    // same column (on the next line when the option is too long), within 80 columns.
    for (const char* option : {"  --retries N ", "  --map FILE ", "  --like GOOD.wav ",
                               "  --out-dir DIR ", "  --jobs N "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option << " not in:\n" << help.out;
    // That a stopped or killed deep run goes on is said where the deep run and --map are.
    std::string flat;
    // Each run of white space becomes one space and leading white space is dropped, so a phrase is
    // found even where the help wraps it: "goes on", a newline, an indent and "when" become "goes
    // on when". Without this the test would depend on where the lines break.
    for (const char c : help.out)
        if (!std::isspace(static_cast<unsigned char>(c)) || (!flat.empty() && flat.back() != ' '))
            flat += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    for (const char* words :
         {"killed goes on when the same command is run again", "keep the run's state in FILE"})
        EXPECT_NE(flat.find(words), std::string::npos) << words << " not in:\n" << help.out;
    // It ends with the exit statuses and three examples, the card's among them.
    const std::size_t nStatuses = help.out.find("\nExit status:\n  0 ");
    // The position is where the next searches start, so the test can't go on without it. Starting
    // there keeps a similar indented digit earlier in the help from counting as a status.
    ASSERT_NE(nStatuses, std::string::npos) << help.out;
    for (const char* status : {"\n  3 ", "\n  1 ", "\n  4 ", "\n  2 "})
        EXPECT_NE(help.out.find(status, nStatuses), std::string::npos) << status;
    const std::size_t nExamples = help.out.find("\nExamples:\n", nStatuses);
    ASSERT_NE(nExamples, std::string::npos) << help.out;
    std::size_t nCommands = 0;
    // Each search starts one character after the last hit, so no line is counted twice. The
    // pattern begins with the newline before the command, so a mention of the program within a
    // line does not count.
    for (std::size_t at = nExamples;
         (at = help.out.find("\n  quorvane-cli ", at + 1)) != std::string::npos;)
        ++nCommands;
    EXPECT_EQ(nCommands, 4u) << help.out;
    EXPECT_NE(help.out.find("\n  quorvane-cli --card ", nExamples), std::string::npos);
    // Zero stands for "not known yet". It can't be a real column, because the lines measured begin
    // with two spaces. The first such line sets the column and the later ones are held to it.
    std::size_t nColumn = 0;
    for (const std::string& line : Lines(help.out)) {
        // Usage forms and example commands are left out of both the width and the column check,
        // since they are whole command lines with no description beside them.
        if (line.starts_with("Usage:") || line.starts_with("       quorvane-cli") ||
            line.starts_with("  quorvane-cli "))
            continue;
        EXPECT_LE(line.size(), 80u) << line;
        if (!line.starts_with("  ") || line.size() < 3)
            continue;
        // The search for two spaces starts after the indent and so finds the gap between an option
        // and its description. In "  --json   Text" the gap is at 8 and the text at 11. On a
        // continuation line, which is all indent up to its text, the gap is found at 2 and the
        // result is again where the text starts.
        const std::size_t nText = line.find_first_not_of(' ', line.find("  ", 2));
        if (nColumn == 0)
            nColumn = nText;
        EXPECT_EQ(nText, nColumn) << "out of column: " << line;
    }
    const ProcessResult version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.Describe();
    EXPECT_NE(version.out.find(QUORVANE_TEST_VERSION), std::string::npos) << version.out;
}

struct NothingWrittenCase {
    const char* name;
    enum Setup { missingSource, destIsSource, destLinksToSource, destFolderMissing, noDataChunk };
    Setup setup;
};

class NothingWritten : public CliTest, public ::testing::WithParamInterface<NothingWrittenCase> {};

TEST_P(NothingWritten, ExitsWithOneAndLeavesEverythingAsItWas) {
    using Case = NothingWrittenCase;
    const Case::Setup setup = GetParam().setup;
    std::string source = WriteSource("clean.wav", BuildWav(kFormat, kAudio));
    std::string dest = DestPath();
    std::vector<std::string> outFolder;
    switch (setup) {
    case Case::missingSource:
        source = Folder() + "/src/gone.wav";
        break;
    case Case::destIsSource:
        dest = source;
        break;
    case Case::destLinksToSource:
        // The destination's name now leads to the source itself, so writing through it would
        // destroy the audio being rescued. The link is in the output folder before the run, which
        // is why that folder is expected to hold one entry.
        std::filesystem::create_symlink(source, dest);
        outFolder = {"rescued.wav"};
        break;
    case Case::destFolderMissing:
        dest = Folder() + "/out/missing/rescued.wav";
        break;
    case Case::noDataChunk:
        // A file of 36 bytes that ends after its fmt chunk. The RIFF size 0x1c is 28: 4 for "WAVE"
        // and 24 for the chunk, which is cut from a built file just behind its 12-byte header. The
        // length is passed with the size bytes because the string would otherwise end at the first
        // zero.
        source = WriteSource("nodata.wav", "RIFF" + std::string("\x1c\0\0\0", 4) + "WAVE" +
                                               BuildWav(kFormat, "").substr(12, 24));
        break;
    }

    const ProcessResult run = RunCli({"--json", source, dest});

    EXPECT_EQ(run.exitCode, 1) << run.Describe() << "\n" << run.err;
    const nlohmann::json object = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(object.is_object()) << "standard output is not one JSON object:\n" << run.out;
    EXPECT_EQ(object.value("written", nlohmann::json()), nlohmann::json(false)) << object.dump(1);
    ExpectOutFolderHolds(outFolder);
    if (setup == Case::destLinksToSource) {
        // is_symlink looks at the link and does not follow it. The folder check sees only names,
        // so a regular file put in the link's place would pass there and fail here.
        EXPECT_TRUE(std::filesystem::is_symlink(dest)) << "the link was replaced";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, NothingWritten,
    ::testing::Values(
        NothingWrittenCase{"missing_source", NothingWrittenCase::missingSource},
        NothingWrittenCase{"destination_is_the_source", NothingWrittenCase::destIsSource},
        NothingWrittenCase{"destination_links_to_the_source",
                           NothingWrittenCase::destLinksToSource},
        NothingWrittenCase{"destination_folder_missing", NothingWrittenCase::destFolderMissing},
        NothingWrittenCase{"no_data_chunk", NothingWrittenCase::noDataChunk}),
    [](const auto& info) { return std::string(info.param.name); });

struct LocaleCase {
    const char* name;
    std::vector<std::string> env;
};

class ThousandsSeparator : public CliTest, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(ThousandsSeparator, ComesFromTheUsersNumericLocale) {
    // This only asks whether the locale is installed: newlocale returns zero if it is not. The
    // test's own locale stays as it is, and the object is freed at once, because the child process
    // picks its locale from the environment it is given.
    locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    if (german == static_cast<locale_t>(0))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (Debian package locales-all)";
    freelocale(german);
    const std::string source = WriteSource("clean.wav", BuildWav(kFormat, kAudio));

    const ProcessResult run =
        RunCli({"--buffer-size", "10000", source, DestPath()}, GetParam().env);

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 8u) << run.out;
    // In German the dot separates thousands, so this is 44,100 Hz and not 44.1.
    EXPECT_EQ(lines[2], " Sample Rate: 44.100 Hz");
    EXPECT_EQ(lines[7], " Copy buffer size: 10.000 bytes");
}

// The variables rank LC_ALL, then LC_NUMERIC, then LANG, and an empty one counts as not set. Each
// case lets a different one decide. In the second, LANG=C would give another separator if it were
// consulted before LC_NUMERIC.
INSTANTIATE_TEST_SUITE_P(
    Cli, ThousandsSeparator,
    ::testing::Values(LocaleCase{"lc_all", {"LC_ALL=de_DE.UTF-8"}},
                      LocaleCase{"lc_numeric_under_empty_lc_all",
                                 {"LC_ALL=", "LC_NUMERIC=de_DE.UTF-8", "LANG=C"}},
                      LocaleCase{"lang_alone", {"LC_ALL=", "LC_NUMERIC=", "LANG=de_DE.UTF-8"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An RF64 file as a broadcast tool writes it: the new file is plain RIFF, which readers open.
TEST_F(CliTest, AnRf64SourceGivesAFileThatReadersOpen) {
    if (!ProgramExists("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
    const std::string source = Folder() + "/src/take.wav";
    // Half a second of sound would fit a plain RIFF file easily, so ffmpeg has to be told to write
    // the RF64 header regardless of size.
    const ProcessResult made =
        RunProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
                    "-ar", "48000", "-ac", "2", "-c:a", "pcm_s24le", "-rf64", "always", source});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Confirms that the source really is RF64. With a plain RIFF source the checks below would
    // pass without testing the conversion.
    ASSERT_EQ(ReadFile(source).substr(0, 4), "RF64");

    const ProcessResult run = RunCli({source, DestPath()});

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    const std::string rescued = ReadFile(DestPath());
    EXPECT_EQ(rescued.substr(0, 4), "RIFF");
    // Half a second at 48,000 frames a second is 24,000 frames. At 6 bytes each, for two channels
    // of 24 bits, that is 144,000 bytes, less than one default buffer.
    ExpectFramesInTools(DestPath(), 24000);
}
