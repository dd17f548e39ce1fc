// quorvane-cli --card IMAGE --out-dir DIR: card images made with mkfs.vfat and mtools in
// the test and damaged in code the way recorders and users damage them; every take found
// is checked byte for byte, frame by frame, against the take that was recorded.
#include "CardBytes.h"
#include "CardImage.h"
#include "CliTest.h"
#include "ExFatImage.h"
#include "FailingMount.h"
#include "RenderedSound.h"
#include "RowName.h"
#include "WavBuilder.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

namespace {

const WavFormat kFormat{1, 2, 48000, 16};

/// n as the log writes it, its digits in threes ("1,234,567").
std::string Grouped(std::uint64_t n) {
    std::string text = std::to_string(n);
    for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3)
        text.insert(static_cast<std::size_t>(at), ",");
    return text;
}

/// A take of frames frames whose audio is its own (no two takes share a byte pattern at
/// the same place, so a take spliced from another's clusters shows).
std::string Take(std::size_t frames, std::size_t seed) {
    static const std::string audio = AudioBytes(1 << 22);
    return BuildWav(kFormat, audio.substr(seed * 9973, frames * kFormat.BlockAlign()));
}

/// The rows of the end table, by take name: "Found" and the outcome.
std::map<std::string, std::pair<std::string, std::string>> TableRows(const std::string& out) {
    std::map<std::string, std::pair<std::string, std::string>> rows;
    const std::regex row(
        R"((\S+)  +((?:listed|deleted|size [^ ]+(?: small)?, (?:FAT chain|no chain)|carved|no entry, FAT chain(?:, header unreadable)?|no header)(?:, renamed)?)  +bytes .*  +[0-9,]+  +[0-9,]+  +(.+))");
    for (const std::string& line : Lines(out)) {
        std::smatch match;
        if (std::regex_match(line, match, row))
            rows[match[1].str()] = {match[2].str(), match[3].str()};
    }
    return rows;
}

/// The "Found" and outcome of each row of the end table, whatever the takes' names.
std::multiset<std::pair<std::string, std::string>> RowKinds(const std::string& out) {
    std::multiset<std::pair<std::string, std::string>> kinds;
    for (const auto& [name, row] : TableRows(out))
        kinds.insert(row);
    return kinds;
}

/// The bytes of each file in folder.
std::multiset<std::string> FilesIn(const std::string& folder) {
    std::multiset<std::string> files;
    for (const fs::directory_entry& file : fs::directory_iterator(folder))
        files.insert(ReadFile(file.path()));
    return files;
}

/// The reads of a quorvane-failfs log that returned bytes, as [from, to), in the order of
/// the card.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ReadsThatRead(const std::string& logPath) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
    for (const std::string& line : Lines(ReadFile(logPath))) {
        std::istringstream in(line);
        std::uint64_t offset = 0, size = 0;
        long long result = 0;
        if (in >> offset >> size >> result && result > 0)
            reads.push_back({offset, offset + static_cast<std::uint64_t>(result)});
    }
    std::sort(reads.begin(), reads.end());
    return reads;
}

class CardTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        for (const char* tool : {"mkfs.vfat", "mcopy", "mdel"}) {
            if (!ProgramExists(tool))
                GTEST_SKIP() << tool << " is missing (dosfstools, mtools)";
        }
    }
    std::string CardPath() const { return Folder() + "/src/card.img"; }
    /// Formats the card quickly, its boot sector then broken too with bBootBroken, and
    /// empties the folder of new files for the run.
    void FormatAgain(CardImage& card, bool bBootBroken) const {
        card.QuickFormat();
        if (bBootBroken)
            card.BreakBootSector();
        card.Save();
        fs::remove_all(OutDir());
        fs::create_directories(OutDir());
    }
    std::string OutDir() const { return Folder() + "/out"; }
    /// The new file of a take as a clean rescue of it writes it.
    static std::string Rescued(const std::string& take) {
        const std::size_t frames = (take.size() - 44) / kFormat.BlockAlign();
        return RescuedWav(take, frames, 0);
    }
};

// One card with a take of each kind a recorder, a user or a format leaves: each comes
// back whole, under its name, with the way it was found in the table and the JSON lines.
TEST_F(CardTest, EveryKindOfLostTakeComesBackWhole) {
    CardImage card(CardPath(), 40, 1);
    const std::string listed = Take(20000, 1);
    const std::string sizeZeroChain = Take(15000, 2);
    const std::string sizeZeroNoChain = Take(17001, 3);
    const std::string deleted = Take(12000, 4);
    // Both sizes 0, as a recorder that lost power leaves them, with the audio filling its
    // last cluster: nothing but the chain tells where it ends.
    std::string placeholder = Take(128 * 100 - 11, 5);
    PutLe32(placeholder, 4, 0);
    PutLe32(placeholder, 40, 0);
    // A take whose header was lost: a sibling on the card lends its format, which its
    // audio (a tone, as a finder can tell a format by) bears out.
    std::string tone;
    for (int frame = 0; frame < 14000; ++frame) {
        const auto left = static_cast<std::int16_t>(8000 * std::sin(frame * 0.0575));
        const auto right = static_cast<std::int16_t>(6000 * std::sin(frame * 0.0311));
        for (const std::int16_t sample : {left, right})
            tone += {static_cast<char>(sample & 0xFF), static_cast<char>((sample >> 8) & 0xFF)};
    }
    const std::string toneTake = BuildWav(kFormat, tone);
    std::string headerless = toneTake;
    headerless.replace(0, 44, std::string(44, '\0'));
    const std::string interleavedA = Take(9000, 6);
    const std::string interleavedB = Take(11000, 7);

    card.Copy("TAKE001.WAV", listed);
    card.Copy("TAKE002.WAV", sizeZeroChain);
    card.Copy("TAKE003.WAV", sizeZeroNoChain);
    card.Copy("TAKE004.WAV", deleted);
    card.Copy("TAKE007.WAV", placeholder);
    card.Copy("TAKE008.WAV", headerless);
    card.Copy("NOTES.TXT", "not audio\n");
    card.Delete("TAKE004.WAV");
    card.SetSize("TAKE002.WAV", 0);
    card.SetSize("TAKE003.WAV", 0);
    card.ForgetChain("TAKE003.WAV");
    card.SetSize("TAKE007.WAV", 44);
    card.WriteInterleaved(20000, "TAKE005.WAV", interleavedA, "TAKE006.WAV", interleavedB);
    card.SetSize("TAKE006.WAV", 0);
    card.Save();
    WriteSource("card.img", ReadFile(CardPath()));

    const ProcessResult run = RunCli({"--card", CardPath(), "--out-dir", OutDir()});
    ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;

    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"TAKE001.WAV", {"listed", "rescued"}},
        {"TAKE002.WAV", {"size 0, FAT chain", "rescued"}},
        {"TAKE003.WAV", {"size 0, no chain", "rescued"}},
        {"TAKE004.WAV", {"deleted", "rescued"}},
        {"TAKE005.WAV", {"listed", "rescued"}},
        {"TAKE006.WAV", {"size 0, FAT chain", "rescued"}},
        {"TAKE007.WAV", {"size too small, FAT chain", "rescued"}},
        {"TAKE008.WAV", {"listed", "rescued"}},
    };
    EXPECT_EQ(TableRows(run.out), expected) << run.out;
    EXPECT_NE(run.out.find("\nCard: 8 takes found (3 listed, 1 deleted, 3 with a size of 0, 1 "
                           "with a size too small); 8 rescued.\n"),
              std::string::npos)
        << run.out;

    const std::map<std::string, std::string> takes = {
        {"TAKE001.WAV", listed},
        {"TAKE002.WAV", sizeZeroChain},
        {"TAKE003.WAV", sizeZeroNoChain},
        {"TAKE004.WAV", deleted},
        {"TAKE005.WAV", interleavedA},
        {"TAKE006.WAV", interleavedB},
        {"TAKE007.WAV", BuildWav(kFormat, placeholder.substr(44))},
        {"TAKE008.WAV", toneTake},
    };
    for (const auto& [name, take] : takes)
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/" + name), Rescued(take))) << name;
    ExpectOutFolderHolds({"TAKE001.WAV", "TAKE002.WAV", "TAKE003.WAV", "TAKE004.WAV", "TAKE005.WAV",
                          "TAKE006.WAV", "TAKE007.WAV", "TAKE008.WAV"});

    // The JSON lines say the same, with where each take lies on the card.
    for (const auto& entry : fs::directory_iterator(OutDir()))
        fs::remove(entry.path());
    const ProcessResult json = RunCli({"--card", CardPath(), "--out-dir", OutDir(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.Describe() << json.err;
    std::size_t nLines = 0;
    for (const std::string& line : Lines(json.out)) {
        if (line.empty())
            continue;
        const nlohmann::json object = nlohmann::json::parse(line);
        const std::string name = fs::path(object["dest"].get<std::string>()).filename();
        ASSERT_TRUE(expected.count(name)) << line;
        EXPECT_EQ(object["found"], expected.at(name).first) << name;
        EXPECT_EQ(object["outcome"], "rescued") << name;
        EXPECT_EQ(object["framesRescued"], (takes.at(name).size() - 44) / 4) << name;
        EXPECT_EQ(object["cardOffset"], object["extents"][0][0]) << name;
        // The interleaved takes lie in pieces, cluster by cluster; the others in one.
        if (name == "TAKE005.WAV" || name == "TAKE006.WAV")
            EXPECT_GT(object["extents"].size(), 60u) << name;
        else
            EXPECT_EQ(object["extents"].size(), 1u) << name;
        ++nLines;
    }
    EXPECT_EQ(nLines, 8u) << json.out;
}

// Takes whose header was lost, beside a mono take of 16-bit PCM at 44.1 kHz: a stereo take
// of one sound in both channels and a take of A-law, neither of which the mono take's format
// explains. Each is rescued in the format its own audio tells, at the rate assumed; the
// A-law take's audio starts after the zeros of its lost header, which A-law plays loud.
TEST_F(CardTest, ALostHeaderTakesASiblingsFormatOnlyWhereItsAudioAgrees) {
    const std::string work = Folder() + "/work";
    fs::create_directories(work);
    const auto render = [&](::Sound sound, const char* encoding, int bits) {
        const std::string raw = work + "/sound.raw";
        const std::string why = RenderRawSound(sound, encoding, bits, 1, 2, work, raw);
        return why.empty() ? ReadFile(raw) : "";
    };
    const std::string mono = render(::Sound::music, "signed-integer", 16);
    const std::string voice = render(::Sound::speech, "signed-integer", 16);
    const std::string aLaw = render(::Sound::field, "a-law", 8);
    if (mono.empty() || voice.empty() || aLaw.empty())
        GTEST_SKIP() << "sox can't render the sound";
    std::string stereoTake = BuildWav({1, 2, 44100, 16}, SameInBoth(voice, 2));
    std::string aLawTake = BuildWav({6, 1, 44100, 8}, aLaw);
    stereoTake.replace(0, 44, 44, '\0');
    aLawTake.replace(0, 44, 44, '\0');

    CardImage card(CardPath(), 40, 1);
    card.Copy("TAKE001.WAV", BuildWav({1, 1, 44100, 16}, mono));
    card.Copy("TAKE002.WAV", stereoTake);
    card.Copy("TAKE003.WAV", aLawTake);
    card.Save();
    const ProcessResult run = RunCli({"--card", CardPath(), "--out-dir", OutDir()});
    ASSERT_EQ(run.exitCode, 3) << run.Describe() << run.err << run.out;
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"TAKE001.WAV", {"listed", "rescued"}},
        {"TAKE002.WAV", {"listed", "rate assumed"}},
        {"TAKE003.WAV", {"listed", "rate assumed"}},
    };
    EXPECT_EQ(TableRows(run.out), expected) << run.out;
    for (const auto& [name, take, tag, channels, offset] :
         {std::tuple{"TAKE002.WAV", stereoTake, 1, 2, std::size_t(0)},
          std::tuple{"TAKE003.WAV", aLawTake, 6, 1, std::size_t(44)}}) {
        SCOPED_TRACE(name);
        const std::string rescued = ReadFile(OutDir() + "/" + name);
        const std::size_t fmt = rescued.find("fmt ");
        const std::size_t data = rescued.find("data");
        ASSERT_NE(fmt, std::string::npos);
        ASSERT_NE(data, std::string::npos);
        EXPECT_EQ(rescued[fmt + 8], tag);
        EXPECT_EQ(rescued[fmt + 10], channels);
        EXPECT_EQ(Le32(rescued, fmt + 12), 48000u);
        EXPECT_TRUE(
            SameBytes(rescued.substr(data + 8, Le32(rescued, data + 4)), take.substr(offset)));
    }
    // Each names the mono take, by its place on the card, as what its audio does not bear out.
    EXPECT_EQ(run.out.find("format from its sibling"), std::string::npos) << run.out;
    const std::string passedOver = "; the audio does not bear out the format of its sibling " +
                                   CardPath() + "@" + std::to_string(card.Offset("TAKE001.WAV")) +
                                   " (16-bit PCM, 1 channel); ";
    const std::size_t first = run.out.find(passedOver);
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(passedOver, first + 1), std::string::npos) << run.out;

    // --rate gives those takes their rate: every frame read at a rate told, they are rescued.
    const std::string given = Folder() + "/given";
    fs::create_directories(given);
    const ProcessResult rated =
        RunCli({"--card", CardPath(), "--rate", "44100", "--out-dir", given});
    ASSERT_EQ(rated.exitCode, 0) << rated.Describe() << rated.err << rated.out;
    EXPECT_NE(rated.out.find("\n3 takes: 3 rescued.\n"), std::string::npos) << rated.out;
    for (const char* name : {"TAKE002.WAV", "TAKE003.WAV"}) {
        const std::string rescued = ReadFile(given + "/" + name);
        const std::size_t fmt = rescued.find("fmt ");
        ASSERT_NE(fmt, std::string::npos) << name;
        EXPECT_EQ(Le32(rescued, fmt + 12), 44100u) << name;
    }
    EXPECT_EQ(ReadFile(given + "/TAKE001.WAV"), ReadFile(OutDir() + "/TAKE001.WAV"))
        << "a take's own header keeps its rate";
}

// Two cards of one day's recording, the second written by the recorder into other clusters,
// under other names, one take's header another (its audio 476 bytes later), each card with
// its bad blocks in other places: the takes are paired by their audio and come back whole,
// each from its first card with what that one loses read from its copy; a take on one card
// alone is rescued from it, and its row says so. The same card twice is refused.
TEST_F(CardTest, TwoCardsOfOneRecordingComeBackWhole) {
    const std::string first = Take(60000, 21);
    const std::string second = Take(40000, 50);
    const std::string onlyFirst = Take(30000, 80);
    const std::string onlySecond = Take(25000, 110);
    // The second card's copy of the first take has a chunk before its audio.
    std::string firstCopy = first.substr(0, 36) + "JUNK" + std::string("\xD4\x01\0\0", 4) +
                            std::string(468, '\0') + first.substr(36);
    PutLe32(firstCopy, 4, static_cast<std::uint32_t>(firstCopy.size() - 8));

    CardImage cardA(Folder() + "/a.img", 40, 1);
    cardA.Copy("TAKE001.WAV", first);
    cardA.Copy("TAKE002.WAV", second);
    cardA.Copy("TAKE003.WAV", onlyFirst);
    const std::uint64_t badA1 = (cardA.Offset("TAKE001.WAV") + 100000) / 4096 * 4096;
    const std::uint64_t badA2 = (cardA.Offset("TAKE002.WAV") + 60000) / 4096 * 4096;
    cardA.Save();
    CardImage cardB(Folder() + "/b.img", 40, 1);
    cardB.Copy("NOTES.TXT", std::string(20000, 'n'));
    cardB.Copy("B2_0002.WAV", second);
    cardB.Copy("B2_0001.WAV", firstCopy);
    cardB.Copy("B2_0004.WAV", onlySecond);
    const std::uint64_t badB1 = (cardB.Offset("B2_0001.WAV") + 180000) / 4096 * 4096;
    const std::uint64_t badB2 = (cardB.Offset("B2_0002.WAV") + 20000) / 4096 * 4096;
    cardB.Save();
    fs::create_directories(Folder() + "/mount-a");
    fs::create_directories(Folder() + "/mount-b");
    fs::rename(Folder() + "/a.img", Folder() + "/mount-a/card.img");
    fs::rename(Folder() + "/b.img", Folder() + "/mount-b/card.img");
    const auto range = [](std::uint64_t from) {
        return std::to_string(from) + "-" + std::to_string(from + 8192);
    };
    FailingMount mountA(Folder() + "/mount-a/card.img",
                        std::vector<std::string>{"--bad=" + range(badA1) + "," + range(badA2)});
    FailingMount mountB(Folder() + "/mount-b/card.img",
                        std::vector<std::string>{"--bad=" + range(badB1) + "," + range(badB2)});
    if (!mountA.IsMounted() || !mountB.IsMounted())
        GTEST_SKIP() << "no failing mount: " << mountA.Reason() << mountB.Reason();
    const std::string a = mountA.PathOf("card.img"), b = mountB.PathOf("card.img");

    const ProcessResult same = RunCli({"--card", a, "--also-card", a, "--out-dir", OutDir()});
    EXPECT_EQ(same.exitCode, 2) << same.err;
    EXPECT_NE(same.err.find("is the card " + a + " itself"), std::string::npos) << same.err;
    EXPECT_TRUE(fs::is_empty(OutDir()));

    const ProcessResult run =
        RunCli({"--card", a, "--also-card", b, "--out-dir", OutDir(), "--retries", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
    EXPECT_NE(run.out.find("Second card: " + b + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  3 takes found, 2 of them copies of takes on the first card"),
              std::string::npos)
        << run.out;
    // A take a copy gave to has its markers after its audio, which is whole.
    const auto audioOf = [](const std::string& wav, std::size_t nBytes) {
        const std::size_t at = wav.find("data");
        return at == std::string::npos ? std::string() : wav.substr(at + 8, nBytes);
    };
    EXPECT_TRUE(SameBytes(audioOf(ReadFile(OutDir() + "/TAKE001.WAV"), first.size() - 44),
                          first.substr(44)));
    EXPECT_TRUE(SameBytes(audioOf(ReadFile(OutDir() + "/TAKE002.WAV"), second.size() - 44),
                          second.substr(44)));
    EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKE003.WAV"), Rescued(onlyFirst)));
    EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/B2_0004.WAV"), Rescued(onlySecond)));
    // The column says what the copy gave, or on which card alone the take is.
    for (const auto& [name, column] : std::vector<std::pair<std::string, std::string>>{
             {"TAKE001.WAV", "0\\.[0-9]+ s"},
             {"TAKE002.WAV", "0\\.[0-9]+ s"},
             {"TAKE003.WAV", "only on the first card"},
             {"B2_0004.WAV", "only on the second card"}})
        EXPECT_TRUE(std::regex_search(
            run.out, std::regex("\n" + std::regex_replace(name, std::regex("\\."), "\\.") +
                                "  .*  " + column + "  +[0-9,]+  +0  +rescued\n")))
            << name << "\n"
            << run.out;
    ExpectOutFolderHolds({"TAKE001.WAV", "TAKE002.WAV", "TAKE003.WAV", "B2_0004.WAV"});
}

// A card with bad sectors: each take comes back with whole frames of silence where its
// sectors failed, and only there (its rescue scrapes the card in the card's own sectors, a
// bad one costs the frames that touch it), every other frame in its place, and the takes
// around it whole; the card is read once, also where the scan reads a take to find its
// end (one without a chain, a carved one): its rescue reads what the scan kept, which
// leaves nothing in the folder.
TEST_F(CardTest, BadSectorsBecomeSilenceInTheirTakeOnly) {
    CardImage card(CardPath(), 40, 1);
    const std::string first = Take(60000, 11);
    const std::string second = Take(30000, 12);
    const std::string noChain = Take(25000, 13);
    const std::string carved = Take(35000, 14);
    card.Copy("TAKE001.WAV", first);
    card.Copy("TAKE002.WAV", second);
    card.Copy("TAKE003.WAV", noChain);
    card.Copy("TAKE004.WAV", carved);
    card.SetSize("TAKE002.WAV", 0);
    card.SetSize("TAKE003.WAV", 0);
    card.ForgetChain("TAKE003.WAV");
    const std::uint64_t start = card.Offset("TAKE001.WAV");
    const std::uint64_t noChainStart = card.Offset("TAKE003.WAV");
    const std::uint64_t carvedStart = card.Offset("TAKE004.WAV");
    // Deleted, and its entry's size gone with it: only its header tells of it.
    card.Delete("TAKE004.WAV");
    card.SetSize("TAKE004.WAV", 0);
    // One bad sector of the card about 40 % into the first take, half-way through a 4096-byte
    // piece of the take, and a bad 4096-byte block into each take the scan reads to find its
    // end: the rest of it goes on after the bad block.
    const std::uint64_t bad = start + (100000 / 4096 * 4096) + 2048;
    const std::uint64_t noChainBad = (noChainStart + 40000 + 4095) / 4096 * 4096;
    const std::uint64_t carvedBad = (carvedStart + 50000 + 4095) / 4096 * 4096;
    card.Save();
    WriteSource("card.img", ReadFile(CardPath()));
    std::string reason;
    const std::string readLog = Folder() + "/reads.log";
    const std::string mounted = MountWithFaults(
        "card.img",
        {"--bad=" + std::to_string(bad) + "-" + std::to_string(bad + 512) + "," +
             std::to_string(noChainBad) + "-" + std::to_string(noChainBad + 4096) + "," +
             std::to_string(carvedBad) + "-" + std::to_string(carvedBad + 4096),
         "--log=" + readLog},
        &reason);
    if (mounted.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    // A file of the user's named like a take's new file and ".map" stays as it is.
    WriteFile(OutDir() + "/TAKE001.WAV.map", "notes");

    const ProcessResult run = RunCli({"--card", mounted, "--out-dir", OutDir(), "--retries", "1"});

    EXPECT_EQ(run.exitCode, 3) << run.Describe() << run.err << run.out;
    EXPECT_EQ(ReadFile(OutDir() + "/TAKE001.WAV.map"), "notes");
    const std::string carvedName = "found-" + std::to_string(carvedStart) + ".wav";
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"TAKE001.WAV", {"listed", "partly rescued"}},
        {"TAKE002.WAV", {"size 0, FAT chain", "rescued"}},
        {"TAKE003.WAV", {"size 0, no chain", "partly rescued"}},
        {carvedName, {"carved", "partly rescued"}},
    };
    // Every read the card's mount answered, in the order of the card: no byte is read
    // twice but those of the bad sectors' retries, and those of the first take that share
    // the 64 KiB the file system's library reads the folder's cluster with.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> reads = ReadsThatRead(readLog);
    ASSERT_FALSE(reads.empty()) << "no read log";
    std::uint64_t end = 0, twice = 0;
    for (const auto& [from, to] : reads) {
        if (from < end && !(from < bad + 512 && to > bad) &&
            !(from < noChainBad + 4096 && to > noChainBad) &&
            !(from < carvedBad + 4096 && to > carvedBad))
            twice += std::min(to, end) - from;
        end = std::max(end, to);
    }
    EXPECT_LE(twice, 65536u) << "bytes of the card read more than once";
    EXPECT_EQ(TableRows(run.out), expected) << run.out;
    EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKE002.WAV"), Rescued(second)));
    ExpectOutFolderHolds({"TAKE001.WAV", "TAKE001.WAV.map", ".TAKE001.WAV.quorvane-map",
                          "TAKE002.WAV", "TAKE003.WAV", ".TAKE003.WAV.quorvane-map", carvedName,
                          "." + carvedName + ".quorvane-map"});

    const auto number = [](std::string text) {
        std::erase(text, ',');
        return std::stoul(text);
    };
    // The loss is the bad bytes, no more; every frame touching them is silent. It is named
    // in bytes of the take and of the card, which is what is imaged again. Gives the take's
    // bytes and the card's that the loss's line names.
    const auto expectLoss = [&](const std::string& name, const std::string& take,
                                std::uint64_t takeStart, std::uint64_t badAt,
                                std::uint64_t badBytes) {
        SCOPED_TRACE(name);
        std::vector<std::uint64_t> numbers;
        const std::string rescued = ReadFile(OutDir() + "/" + name);
        const std::size_t frames = (take.size() - 44) / 4;
        const std::uint64_t lostStart = badAt - takeStart;
        const std::uint64_t lostEnd = lostStart + badBytes;
        const std::size_t lostFrom = (lostStart - 44) / 4, lostTo = (lostEnd - 44 + 3) / 4;
        if (rescued.size() < take.size()) {
            ADD_FAILURE() << "the new file is short";
            return numbers;
        }
        std::size_t nSilent = 0;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const std::string got = rescued.substr(44 + frame * 4, 4);
            if (frame >= lostFrom && frame < lostTo) {
                EXPECT_EQ(got, std::string(4, '\0')) << "frame " << frame;
                ++nSilent;
            } else if (got != take.substr(44 + frame * 4, 4)) {
                ADD_FAILURE() << "frame " << frame << " is not the take's";
                break;
            }
        }
        EXPECT_EQ(nSilent, lostTo - lostFrom);
        // The take's own part of the log.
        const std::size_t from = run.out.find("/" + name + "\n");
        const std::string log = run.out.substr(from, run.out.find("\nTake", from) - from);
        std::smatch summary;
        if (!std::regex_search(log, summary,
                               std::regex("result: Rescued ([0-9,]+) of " + Grouped(frames) +
                                          " frames; ([0-9,]+) frames lost in 1 place\\."))) {
            ADD_FAILURE() << log;
            return numbers;
        }
        EXPECT_EQ(number(summary[2].str()), nSilent);
        EXPECT_EQ(number(summary[1].str()), frames - nSilent);
        std::smatch lost;
        if (!std::regex_search(log, lost,
                               std::regex("  Lost: [0-9:.]+ to [0-9:.]+, bytes ([0-9,]+) to "
                                          "([0-9,]+) \\([0-9,]+ frames of silence\\), bytes "
                                          "([0-9,]+) to ([0-9,]+) of the card\n"))) {
            ADD_FAILURE() << log;
            return numbers;
        }
        for (int i = 1; i <= 4; ++i)
            numbers.push_back(number(lost[i].str()));
        EXPECT_EQ(numbers[0], lostStart);
        EXPECT_EQ(numbers[1], lostEnd - 1);
        EXPECT_EQ(numbers[2], badAt);
        EXPECT_EQ(numbers[3], badAt + badBytes - 1);
        return numbers;
    };
    expectLoss("TAKE003.WAV", noChain, noChainStart, noChainBad, 4096);
    expectLoss(carvedName, carved, carvedStart, carvedBad, 4096);
    const std::vector<std::uint64_t> lost = expectLoss("TAKE001.WAV", first, start, bad, 512);
    ASSERT_EQ(lost.size(), 4u);

    // The same command goes on from the take's state; its JSON gives the card's pieces too.
    const ProcessResult json =
        RunCli({"--card", mounted, "--out-dir", OutDir(), "--retries", "1", "--json"});
    EXPECT_EQ(json.exitCode, 3) << json.Describe() << json.err;
    const nlohmann::json line = nlohmann::json::parse(Lines(json.out).at(0), nullptr, false);
    ASSERT_EQ(line["lost"].size(), 1u) << json.out;
    const nlohmann::json& loss = line["lost"][0];
    EXPECT_EQ(loss["start_byte"], lost[0]);
    EXPECT_EQ(loss["bytes"], 512);
    EXPECT_EQ(loss["card_extents"], nlohmann::json::array({nlohmann::json::array(
                                        {lost[2], loss["bytes"].get<std::uint64_t>()})}));
    EXPECT_EQ(Lines(json.out).at(1).find("card_extents"), std::string::npos)
        << "the whole take has none";
}

// Bytes of the card in [from, to) that reads returned more than once.
std::uint64_t ReadTwiceIn(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& reads,
                          std::uint64_t from, std::uint64_t to) {
    std::map<std::uint64_t, int> edges; // +1 where a read starts, -1 where it ends
    for (const auto& [readFrom, readTo] : reads) {
        ++edges[std::max(readFrom, from)];
        --edges[std::max(std::min(readTo, to), std::max(readFrom, from))];
    }
    std::uint64_t twice = 0, at = 0;
    int depth = 0;
    for (const auto& [edge, change] : edges) {
        if (depth > 1)
            twice += edge - at;
        depth += change;
        at = edge;
    }
    return twice;
}

// A spool the folder takes only part of (the user's limit on the size of a file, half the
// room a folder has), or none of (a folder that has no room for it beside the new files):
// the log says so, the takes' rescues read from the card what it does not hold, every
// take comes back whole, and no spool is left in the folder.
TEST_F(CardTest, WhatTheSpoolCanNotHoldIsReadFromTheCardAgain) {
    CardImage card(CardPath(), 40, 1);
    const std::string a = Take(40000, 21), b = Take(40000, 22);
    card.Copy("TAKEA.WAV", a);
    card.Copy("TAKEB.WAV", b);
    for (const char* name : {"TAKEA.WAV", "TAKEB.WAV"}) {
        card.SetSize(name, 0);
        card.ForgetChain(name);
    }
    const std::uint64_t startA = card.Offset("TAKEA.WAV"), startB = card.Offset("TAKEB.WAV");
    card.Save();
    WriteSource("card.img", ReadFile(CardPath()));

    // A file may hold either take's new file, not both takes; a folder that says it has
    // 400,000 bytes free takes a spool of half of that, and 2 MiB: less than the new files
    // and the room the run leaves each for its state.
    const struct {
        const char* name;
        long long nFree; // what the folder says it has free; -1: a limit on a file's size
        const char* why; // why the spool holds no more from a byte of TAKEB.WAV on
        bool bNoRoom;    // the spool is given up
    } rows[] = {
        {"a limit on a file's size", -1, "File too large", false},
        {"a folder nearly full", 400000, "it would take more than half the room its folder had",
         true},
        {"no room in the folder", 2 << 20, nullptr, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.nFree < 0 && !ProgramExists("prlimit"))
            GTEST_SKIP() << "prlimit is missing (util-linux)";
        fs::remove_all(OutDir());
        fs::create_directories(OutDir());
        const std::string readLog = Folder() + "/reads-" + std::to_string(row.nFree) + ".log";
        std::string reason;
        const std::string mounted = MountWithFaults("card.img", {"--log=" + readLog}, &reason);
        if (mounted.empty())
            GTEST_SKIP() << "no failing mount: " << reason;
        std::unique_ptr<FailingMount> folder;
        std::vector<std::string> command = {QUORVANE_CLI, "--card", mounted, "--out-dir"};
        if (row.nFree >= 0) {
            folder = std::make_unique<FailingMount>(
                OutDir(), FailingMount::FoldCase{false, false, row.nFree});
            if (!folder->IsMounted())
                GTEST_SKIP() << "no folding mount: " << folder->Reason();
            command.push_back(folder->MountPoint());
        } else {
            command.insert(command.begin(), {"prlimit", "--fsize=250000"});
            command.push_back(OutDir());
        }

        const ProcessResult run = RunProcess(command, {"LC_ALL=C"}, 120);

        ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        const std::vector<std::pair<std::uint64_t, std::uint64_t>> reads = ReadsThatRead(readLog);
        std::smatch note;
        const bool bNote = std::regex_search(
            run.out, note,
            std::regex("\n  From byte ([0-9,]+) of the card on, what was read of the takes "
                       "can't be kept for their rescues \\(([^)]+)\\): they read it from the "
                       "card again\\.\n"));
        EXPECT_EQ(bNote, row.why != nullptr) << run.out;
        std::uint64_t notKept = 0;
        if (bNote && row.why) {
            EXPECT_EQ(note[2].str(), row.why);
            std::string from = note[1].str();
            std::erase(from, ',');
            notKept = std::stoull(from);
            EXPECT_GT(notKept, startB);
            EXPECT_LT(notKept, startB + b.size());
        }
        const bool bGivenUp =
            folder && run.out.find("\n  The folder " + folder->MountPoint() +
                                   " has no room for both the new files and what was read of "
                                   "the takes: their rescues read it from the card again.\n") !=
                          std::string::npos;
        EXPECT_EQ(bGivenUp, row.bNoRoom) << run.out;
        if (row.bNoRoom) {
            // Both takes' audio, by the scan and by their rescues.
            EXPECT_EQ(ReadTwiceIn(reads, startA + 44, startA + a.size()), a.size() - 44);
            EXPECT_EQ(ReadTwiceIn(reads, startB + 44, startB + b.size()), b.size() - 44);
        } else if (notKept > 0) {
            // What the spool holds is read once (but for the 64 KiB the file system's
            // library reads the folder with); the rest of TAKEB.WAV's audio twice.
            EXPECT_LE(ReadTwiceIn(reads, 0, notKept), 65536u);
            EXPECT_EQ(ReadTwiceIn(reads, notKept, startB + b.size()), startB + b.size() - notKept);
        }
        folder.reset();
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKEA.WAV"), Rescued(a)));
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKEB.WAV"), Rescued(b)));
        ExpectOutFolderHolds({"TAKEA.WAV", "TAKEB.WAV"});
    }
}

// Two takes recorded at once, their clusters alternating, are read in one pass forward
// over their stretch of the card: after the headers each read of the card starts where the
// one before it ended or beyond. A cluster of one that does not read is pressed after both
// takes' first passes, and costs that take alone its frames.
TEST_F(CardTest, TakesRecordedAtOnceAreReadInOnePass) {
    CardImage card(CardPath(), 40, 1);
    const std::string a = Take(9000, 61), b = Take(11000, 62);
    card.WriteInterleaved(20000, "TAKEA.WAV", a, "TAKEB.WAV", b);
    card.SetSize("TAKEB.WAV", 0);
    card.Save();
    const std::uint64_t starts[] = {card.Offset("TAKEA.WAV"), card.Offset("TAKEB.WAV")};
    // The 21st cluster of TAKEA.WAV: its bytes 10,240 to 10,752.
    const std::uint64_t bad = starts[0] + 2 * 20 * 512;
    WriteSource("card.img", ReadFile(CardPath()));

    for (const bool bBad : {false, true}) {
        SCOPED_TRACE(bBad ? "a bad cluster" : "a healthy card");
        fs::remove_all(OutDir());
        fs::create_directories(OutDir());
        const std::string readLog = Folder() + (bBad ? "/bad.log" : "/reads.log");
        std::vector<std::string> options = {"--log=" + readLog};
        if (bBad)
            options.push_back("--bad=" + std::to_string(bad) + "-" + std::to_string(bad + 512));
        std::string reason;
        const std::string mounted = MountWithFaults("card.img", options, &reason);
        if (mounted.empty())
            GTEST_SKIP() << "no failing mount: " << reason;

        const ProcessResult run =
            RunCli({"--card", mounted, "--out-dir", OutDir(), "--retries", "1", "--json"});

        EXPECT_EQ(run.exitCode, bBad ? 3 : 0) << run.Describe() << run.err << run.out;
        // Each take's bytes on the card, from its JSON line.
        std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> extents;
        for (const std::string& line : Lines(run.out)) {
            if (line.empty())
                continue;
            const nlohmann::json object = nlohmann::json::parse(line);
            const std::string name = fs::path(object["dest"].get<std::string>()).filename();
            EXPECT_EQ(object["outcome"], bBad && name == "TAKEA.WAV" ? "partly rescued" : "rescued")
                << name;
            for (const auto& extent : object["extents"])
                extents[name].push_back(
                    {extent[0], extent[0].get<std::uint64_t>() + extent[1].get<std::uint64_t>()});
        }
        ASSERT_EQ(extents.size(), 2u) << run.out;
        const auto inTake = [&extents](const std::string& name, std::uint64_t from,
                                       std::uint64_t to) {
            for (const auto& [start, end] : extents.at(name))
                if (from < end && to > start)
                    return true;
            return false;
        };

        // The reads of the takes' clusters, failed ones too, in the order the card answered.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
        for (const std::string& line : Lines(ReadFile(readLog))) {
            std::istringstream in(line);
            std::uint64_t offset = 0, size = 0;
            long long result = 0;
            if (!(in >> offset >> size >> result))
                continue;
            const std::uint64_t end =
                offset + (result > 0 ? static_cast<std::uint64_t>(result) : size);
            if (inTake("TAKEA.WAV", offset, end) || inTake("TAKEB.WAV", offset, end))
                reads.push_back({offset, end});
        }
        const auto isHeader = [&starts](const std::pair<std::uint64_t, std::uint64_t>& read) {
            return std::any_of(std::begin(starts), std::end(starts), [&read](std::uint64_t start) {
                return read.first >= start && read.second <= start + 44;
            });
        };
        const auto firstPass = std::find_if_not(reads.begin(), reads.end(), isHeader);
        ASSERT_NE(firstPass, reads.end()) << "no read of the audio";
        // The first passes end with the last read of TAKEB.WAV; what is read after that is
        // what TAKEA.WAV lost.
        auto passEnd = reads.end();
        while (passEnd != firstPass &&
               !inTake("TAKEB.WAV", (passEnd - 1)->first, (passEnd - 1)->second))
            --passEnd;
        std::uint64_t nRead = 0;
        for (auto read = firstPass; read != passEnd; ++read) {
            if (read != firstPass) {
                EXPECT_GE(read->first, (read - 1)->second)
                    << "read " << read - reads.begin() << " of the takes goes back or reads again";
            }
            nRead += read->second - read->first;
        }
        for (auto read = passEnd; read != reads.end(); ++read)
            EXPECT_FALSE(inTake("TAKEB.WAV", read->first, read->second));
        if (!bBad) {
            EXPECT_EQ(passEnd, reads.end());
            EXPECT_EQ(nRead, a.size() - 44 + b.size() - 44) << "bytes of the audio read";
            EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKEA.WAV"), Rescued(a)));
        } else {
            EXPECT_NE(passEnd, reads.end()) << "the bad cluster was not pressed after the pass";
            // The bad cluster's sector alone is lost; every frame touching it is silence,
            // every other frame is the take's.
            const std::string rescued = ReadFile(OutDir() + "/TAKEA.WAV");
            const std::size_t lostFrom = (10240 - 44) / 4, lostTo = (10752 - 44 + 3) / 4;
            ASSERT_GE(rescued.size(), a.size());
            for (std::size_t frame = 0; frame < 9000; ++frame) {
                const bool bLost = frame >= lostFrom && frame < lostTo;
                if (rescued.substr(44 + frame * 4, 4) !=
                    (bLost ? std::string(4, '\0') : a.substr(44 + frame * 4, 4))) {
                    ADD_FAILURE() << "frame " << frame
                                  << (bLost ? " is not silence" : " is not the take's");
                    break;
                }
            }
        }
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKEB.WAV"), Rescued(b)));
    }
}

// A card's rescue stopped by a signal while its second take is read: the take's row gives
// what it rescued and what is left to read, the card's sum counts it, and the same command
// goes on from the take's state to the file of a run never stopped. The first take, read
// whole before the stop, keeps its state until the card's run ends without one: the run
// going on reads of its audio only the pieces that tell it from another take, and leaves
// its new file as it is; a new file changed or removed since is rescued from the card again.
TEST_F(CardTest, ATakeStoppedByASignalGoesOnWithTheSameCommand) {
    CardImage card(CardPath(), 40, 1);
    const std::string first = Take(720000, 32);
    card.Copy("TAKE001.WAV", first);
    card.Copy("TAKE002.WAV", Take(200000, 31));
    const std::uint64_t firstAudio = card.Offset("TAKE001.WAV") + 44;
    const std::uint64_t firstEnd = card.Offset("TAKE001.WAV") + first.size();
    const std::uint64_t bad = (card.Offset("TAKE002.WAV") + 300000) / 4096 * 4096;
    card.Save();
    WriteSource("card.img", ReadFile(CardPath()));
    // The bytes of the first take's audio that the card's reads in the log returned, of
    // the reads that start in it: the file system library's read of the folder's cluster,
    // which lies before the take, runs into it in every run.
    const auto firstAudioRead = [&](const std::string& logPath) {
        std::uint64_t n = 0;
        for (const auto& [from, to] : ReadsThatRead(logPath))
            if (from >= firstAudio && from < firstEnd)
                n += std::min(to, firstEnd) - from;
        return n;
    };

    for (const std::string change : {"", "changed", "removed"}) {
        SCOPED_TRACE(change.empty() ? "the first take's new file as it was" : change);
        fs::remove_all(OutDir());
        fs::create_directories(OutDir());
        std::string reason;
        // The second take's bad block fails each read after a wait, as a card reader that
        // retries inside does.
        std::string mounted =
            MountWithFaults("card.img",
                            {"--bad=" + std::to_string(bad) + "-" + std::to_string(bad + 4096),
                             "--fail-delay-ms=300"},
                            &reason);
        if (mounted.empty())
            GTEST_SKIP() << "no failing mount: " << reason;
        std::vector<std::string> args = {"--card", mounted,     "--out-dir",
                                         OutDir(), "--retries", "2"};

        const std::string outLog = Folder() + "/card.out", errLog = Folder() + "/card.err";
        const pid_t pid = StartCli(args, outLog, errLog);
        ASSERT_GT(pid, 0) << std::strerror(errno);
        // The second take is under way once its unfinished file is in the folder.
        bool bUnderWay = false;
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!bUnderWay && ended == 0 && std::chrono::steady_clock::now() < deadline) {
            for (const fs::directory_entry& entry : fs::directory_iterator(OutDir()))
                bUnderWay =
                    bUnderWay || entry.path().filename().string().starts_with(".TAKE002.WAV.");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ended = waitpid(pid, &status, WNOHANG);
        }
        EXPECT_TRUE(bUnderWay) << "the second take's rescue never began its new file";
        if (ended == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            kill(pid, SIGTERM);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        const std::string out = ReadFile(outLog);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << out << ReadFile(errLog);
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_TRUE(std::regex_search(
            out,
            std::regex(R"(\nTAKE002\.WAV  listed  bytes [0-9, to]+  +chain  +[0-9,]+  +[0-9,]+  )"
                       R"(stopped, [1-9][0-9,]* frames? not read yet\n)")))
            << out;
        EXPECT_NE(out.find("\n2 takes: 1 rescued, 1 stopped.\nCard: 2 takes found (2 listed); 1 "
                           "rescued, 1 stopped.\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(ReadFile(errLog).find("A stopped rescue keeps its new file and its state there, "
                                        "and one that had ended its state too"),
                  std::string::npos)
            << ReadFile(errLog);
        ExpectOutFolderHolds({"TAKE001.WAV", ".TAKE001.WAV.quorvane-map", "TAKE002.WAV",
                              ".TAKE002.WAV.quorvane-map"});
        const std::string firstRescued = ReadFile(OutDir() + "/TAKE001.WAV");
        EXPECT_TRUE(SameBytes(firstRescued, Rescued(first)));
        struct stat before = {};
        ASSERT_EQ(stat((OutDir() + "/TAKE001.WAV").c_str(), &before), 0);
        if (change == "changed") {
            std::string edited = firstRescued;
            edited[edited.size() / 2] ^= 0x10;
            WriteFile(OutDir() + "/TAKE001.WAV", edited);
        } else if (change == "removed") {
            fs::remove(OutDir() + "/TAKE001.WAV");
        }

        // The same command goes on, on the card grown healthy again (a reader seated
        // again, say), with every read logged.
        const std::string readLog = Folder() + "/reads-" + change + ".log";
        mounted = MountWithFaults("card.img", {"--log=" + readLog}, &reason);
        ASSERT_FALSE(mounted.empty()) << reason;
        args[1] = mounted;
        const ProcessResult resumed = RunCli(args);
        EXPECT_EQ(resumed.exitCode, 0) << resumed.Describe() << resumed.err << resumed.out;
        EXPECT_NE(resumed.out.find("  Going on from the mapfile " + OutDir() +
                                   "/.TAKE002.WAV.quorvane-map: "),
                  std::string::npos)
            << resumed.out;
        EXPECT_TRUE(std::regex_search(
            resumed.out,
            std::regex(R"(\nTAKE001\.WAV  listed  bytes [0-9, to]+  +chain  +720,000  +0  )"
                       R"(rescued\n)")))
            << resumed.out;
        EXPECT_NE(resumed.out.find("\n2 takes: 2 rescued.\nCard: 2 takes found (2 listed); 2 "
                                   "rescued.\n"),
                  std::string::npos)
            << resumed.out;
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKE001.WAV"), Rescued(first)));
        struct stat after = {};
        ASSERT_EQ(stat((OutDir() + "/TAKE001.WAV").c_str(), &after), 0);
        if (change.empty()) {
            // Its audio is read only in the pieces the state knows it by: 4 of 64 KiB.
            EXPECT_LE(firstAudioRead(readLog), 4u * 65536) << "of the first take's audio";
            EXPECT_NE(resumed.out.find("\nNothing is left to read: " + OutDir() +
                                       "/TAKE001.WAV is as the last run left it.\n"),
                      std::string::npos)
                << resumed.out;
            EXPECT_EQ(after.st_ino, before.st_ino) << "TAKE001.WAV was written again";
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        } else {
            // Never trusted: read from the card again, whole.
            EXPECT_GE(firstAudioRead(readLog), first.size() - 44) << "of the first take's audio";
            EXPECT_NE(resumed.out.find(change == "changed"
                                           ? "  The new file the state kept beside it describes "
                                             "changed since, and that rescue had read "
                                             "everything: reading from the start"
                                           : "  The new file the state kept beside it describes "
                                             "is gone: reading from the start"),
                      std::string::npos)
                << resumed.out;
        }
        // Ended without a stop: the states are gone, as after a run never stopped.
        ExpectOutFolderHolds({"TAKE001.WAV", "TAKE002.WAV"});
        if (!change.empty())
            continue;
        // A run never stopped, into a folder of its own, writes the same second take.
        const std::string whole = Folder() + "/whole";
        fs::create_directories(whole);
        args[3] = whole;
        const ProcessResult never = RunCli(args);
        EXPECT_EQ(never.exitCode, 0) << never.Describe() << never.err;
        EXPECT_TRUE(
            SameBytes(ReadFile(OutDir() + "/TAKE002.WAV"), ReadFile(whole + "/TAKE002.WAV")));
    }
}

// A bad sector in the first FAT or the boot sector: the card's copies of them stand in, the
// takes come back whole, and the log says which bytes of the card did not read and what
// was read instead.
TEST_F(CardTest, ABadFirstFatOrBootSectorIsReadFromItsCopy) {
    CardImage card(CardPath(), 40, 1);
    const std::string first = Take(20000, 21);
    const std::string second = Take(15000, 22);
    card.Copy("TAKE001.WAV", first);
    card.Copy("TAKE002.WAV", second);
    card.SetSize("TAKE002.WAV", 0); // found by its chain, which the FAT alone gives
    card.Save();
    const std::string bytes = ReadFile(CardPath());
    const std::uint64_t fat =
        512 * (static_cast<unsigned char>(bytes[14]) | static_cast<unsigned char>(bytes[15]) << 8);
    const struct {
        std::uint64_t from, to;
        std::string note;
    } cases[] = {
        {fat, fat + 512, "the first FAT is read from the second FAT there."},
        {0, 512, "the boot sector is read from its backup at byte 3,072."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        const std::string name = "card" + std::to_string(row.from) + ".img";
        WriteSource(name, bytes);
        std::string reason;
        const std::string mounted = MountWithFaults(
            name, {"--bad=" + std::to_string(row.from) + "-" + std::to_string(row.to)}, &reason);
        if (mounted.empty())
            GTEST_SKIP() << "no failing mount: " << reason;
        const std::string out = Folder() + "/out" + std::to_string(row.from);
        fs::create_directories(out);

        const ProcessResult run = RunCli({"--card", mounted, "--out-dir", out});

        EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        const auto grouped = [](std::uint64_t n) {
            std::string text = std::to_string(n);
            for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3)
                text.insert(static_cast<std::size_t>(at), ",");
            return text;
        };
        const std::string note = "  Bytes " + grouped(row.from) + " to " + grouped(row.to) +
                                 " of the card do not read (Input/output error, File Error "
                                 "number: 10): " +
                                 row.note;
        const std::vector<std::string> lines = Lines(run.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), note), lines.end()) << note << "\n"
                                                                            << run.out;
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {"TAKE001.WAV", {"listed", "rescued"}},
            {"TAKE002.WAV", {"size 0, FAT chain", "rescued"}},
        };
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        EXPECT_TRUE(SameBytes(ReadFile(out + "/TAKE001.WAV"), Rescued(first)));
        EXPECT_TRUE(SameBytes(ReadFile(out + "/TAKE002.WAV"), Rescued(second)));
    }
}

// A take whose entry no longer reads (a broken byte of its name, its attributes turned to
// 0xFF) is found by its FAT chain, which starts with its header and which no listed file,
// folder or other chain holds; a non-WAV file's chain is not taken for one.
TEST_F(CardTest, ATakeWhoseEntryIsBrokenIsFoundByItsChain) {
    CardImage card(CardPath(), 40, 1);
    const std::string first = Take(20000, 31);
    const std::string second = Take(15000, 32);
    card.Copy("NOTES.TXT", std::string(3000, 'n'));
    card.Copy("TAKE001.WAV", first);
    card.Copy("TAKE002.WAV", second);
    const std::uint64_t offset = card.Offset("TAKE002.WAV");
    card.BreakEntry("TAKE002.WAV");
    card.Save();

    const ProcessResult run = RunCli({"--card", CardPath(), "--out-dir", OutDir()});

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
    const std::string found = "found-" + std::to_string(offset) + ".wav";
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"TAKE001.WAV", {"listed", "rescued"}},
        {found, {"no entry, FAT chain", "rescued"}},
    };
    EXPECT_EQ(TableRows(run.out), expected) << run.out;
    EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/" + found), Rescued(second)));
    EXPECT_NE(run.out.find("Card: 2 takes found (1 listed, 1 with a FAT chain but no entry); "
                           "2 rescued."),
              std::string::npos)
        << run.out;
}

// A quick format: the takes recorded before it are found by their headers at the start of
// free clusters. One ends where its size says, one whose sizes are 0 where the next take's
// header starts, the last where the card was never written; a take recorded after the
// format, over the first old one, is listed.
TEST_F(CardTest, AQuickFormatLeavesTakesThatAreFoundByTheirHeaders) {
    CardImage card(CardPath(), 40, 1);
    const auto unfinished = [](std::size_t clusters, std::size_t seed) {
        std::string take = Take((clusters * 512 - 44) / 4, seed);
        PutLe32(take, 4, 0);
        PutLe32(take, 40, 0);
        return take;
    };
    const std::string overwritten = Take(5000, 30), sized = Take(16001, 31);
    const std::string nextHeader = unfinished(90, 32), neverWritten = unfinished(70, 33);
    card.Copy("TAKE001.WAV", overwritten);
    card.Copy("TAKE002.WAV", sized);
    card.Copy("TAKE003.WAV", nextHeader);
    card.Copy("TAKE004.WAV", neverWritten);
    const std::uint64_t offsets[] = {card.Offset("TAKE002.WAV"), card.Offset("TAKE003.WAV"),
                                     card.Offset("TAKE004.WAV")};
    card.QuickFormat();
    const std::string recorded = Take(3000, 34);
    card.Copy("NEW001.WAV", recorded);
    card.Save();
    WriteSource("card.img", ReadFile(CardPath()));

    const ProcessResult run = RunCli({"--card", CardPath(), "--out-dir", OutDir()});

    ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
    const auto found = [](std::uint64_t offset) {
        return "found-" + std::to_string(offset) + ".wav";
    };
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"NEW001.WAV", {"listed", "rescued"}},
        {found(offsets[0]), {"carved", "rescued"}},
        {found(offsets[1]), {"carved", "rescued"}},
        {found(offsets[2]), {"carved", "rescued"}},
    };
    EXPECT_EQ(TableRows(run.out), expected) << run.out;
    EXPECT_NE(run.out.find("\nCard: 4 takes found (1 listed, 3 carved); 4 rescued.\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/NEW001.WAV"), Rescued(recorded)));
    EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/" + found(offsets[0])), Rescued(sized)));
    for (const auto& [offset, take] :
         {std::pair{offsets[1], nextHeader}, {offsets[2], neverWritten}})
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/" + found(offset)),
                              Rescued(BuildWav(kFormat, take.substr(44)))))
            << found(offset);
}

// Two takes recorded at once, their clusters alternating, then a quick format, or the boot
// sector broken too: each header cuts the other's run short of its size. Neither is carved
// through the other's clusters: each ends after its first cluster, its end uncertain, and
// the run says so.
TEST_F(CardTest, TakesRecordedAtOnceAreNotCarvedIntoOne) {
    for (const bool bBootBroken : {false, true}) {
        SCOPED_TRACE(bBootBroken ? "boot sector broken" : "quick format");
        CardImage card(CardPath(), 40, 1);
        const std::string a = Take(9000, 51), b = Take(7000, 52);
        card.WriteInterleaved(40, "TAKEA.WAV", a, "TAKEB.WAV", b);
        const std::uint64_t offsets[] = {card.Offset("TAKEA.WAV"), card.Offset("TAKEB.WAV")};
        FormatAgain(card, bBootBroken);

        const ProcessResult run = RunCli({"--card", CardPath(), "--out-dir", OutDir()});

        EXPECT_EQ(run.exitCode, 3) << run.Describe() << run.err << run.out;
        const auto found = [](std::uint64_t offset) {
            return "found-" + std::to_string(offset) + ".wav";
        };
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {found(offsets[0]), {"carved", "end uncertain, ends early"}},
            {found(offsets[1]), {"carved", "end uncertain, ends early"}},
        };
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        EXPECT_NE(run.out.find("\nCard: 2 takes found (2 carved); 2 end uncertain.\n"),
                  std::string::npos)
            << run.out;
        // What each new file holds is its own take's first cluster, nothing of the other's.
        for (const auto& [offset, take] : {std::pair{offsets[0], a}, {offsets[1], b}}) {
            const std::string rescued = ReadFile(OutDir() + "/" + found(offset));
            const std::size_t audio = (512 - 44) / 4 * 4;
            ASSERT_EQ(Le32(rescued, 40), audio) << found(offset);
            EXPECT_EQ(rescued.substr(44, audio), take.substr(44, audio)) << found(offset);
        }
    }
}

// A card whose boot sector and its backup are broken has no file system to read: it is read whole
// for the headers of takes. One ends where its size says, one whose sizes are 0 where the card was
// never written.
TEST_F(CardTest, ABrokenBootSectorLeavesTheTakesToBeCarved) {
    CardImage card(CardPath(), 40, 1);
    const std::string sized = Take(30001, 41);
    card.Copy("TAKE001.WAV", sized);
    const std::uint64_t second = card.Offset("TAKE001.WAV") + (sized.size() + 511) / 512 * 512;
    // Its audio ends where a 64 KiB block of the card starts: nothing tells it but the card.
    std::string unfinished = Take(((second / 65536 + 4) * 65536 - second - 44) / 4, 42);
    PutLe32(unfinished, 4, 0);
    PutLe32(unfinished, 40, 0);
    card.Copy("TAKE002.WAV", unfinished);
    ASSERT_EQ(card.Offset("TAKE002.WAV"), second);
    card.BreakBootSector();
    WriteSource("card.img", card.Bytes());

    const ProcessResult run = RunCli({"--card", Folder() + "/src/card.img", "--out-dir", OutDir()});

    ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
    EXPECT_NE(run.out.find("  no FAT or exFAT file system: the whole card is read for takes\n"),
              std::string::npos)
        << run.out;
    const std::string first = "found-" + std::to_string(card.Offset("TAKE001.WAV")) + ".wav";
    const std::string next = "found-" + std::to_string(second) + ".wav";
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {first, {"carved", "rescued"}}, {next, {"carved", "rescued"}}};
    EXPECT_EQ(TableRows(run.out), expected) << run.out;
    EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/" + first), Rescued(sized)));
    EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/" + next),
                          Rescued(BuildWav(kFormat, unfinished.substr(44)))));
}

// The card is looked at for takes in large reads, in the order of the card, whether its
// free clusters after a quick format or the whole of it with its boot sector broken: a
// bad sector in a cluster before a take's header does not hide the take, the log says
// what could not be looked at, and the never written end of the card costs a few reads,
// not one a cluster.
TEST_F(CardTest, TheCardIsScannedInLargeReadsPastABadSector) {
    for (const bool bBootBroken : {false, true}) {
        SCOPED_TRACE(bBootBroken ? "boot sector broken" : "quick format");
        CardImage card(CardPath(), 40, 1);
        card.Copy("NOTES.TXT", std::string(98304, 'n'));
        const std::string take = Take(20001, 61);
        card.Copy("TAKE001.WAV", take);
        const std::uint64_t notes = card.Offset("NOTES.TXT"), offset = card.Offset("TAKE001.WAV");
        ASSERT_EQ(offset, notes + 98304);
        // Past the 64 KiB the file system's library reads with the root folder.
        const std::uint64_t bad = notes + 92160;
        FormatAgain(card, bBootBroken);
        const std::string readLog = Folder() + "/reads.log";
        fs::remove(readLog);
        std::string reason;
        const std::string mounted = MountWithFaults(
            "card.img",
            {"--bad=" + std::to_string(bad) + "-" + std::to_string(bad + 512), "--log=" + readLog},
            &reason);
        if (mounted.empty())
            GTEST_SKIP() << "no failing mount: " << reason;

        const ProcessResult run = RunCli({"--card", mounted, "--out-dir", OutDir()});

        EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        const std::string found = "found-" + std::to_string(offset) + ".wav";
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {found, {"carved", "rescued"}}};
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/" + found), Rescued(take)));
        // The cluster that holds it, or the 4 KiB of a card read whole.
        const std::uint64_t from = bBootBroken ? bad / 4096 * 4096 : bad;
        const std::uint64_t to = bBootBroken ? from + 4096 : bad + 512;
        EXPECT_NE(run.out.find("\n  Bytes " + Grouped(from) + " to " + Grouped(to) +
                               " of the card do not read whole (Input/output error, File Error "
                               "number: 10): no take is looked for in them.\n"),
                  std::string::npos)
            << run.out;
        // The rescue reads the take; what lies past it only the scan does.
        std::size_t nPast = 0;
        for (const std::string& line : Lines(ReadFile(readLog))) {
            std::istringstream in(line);
            std::uint64_t at = 0;
            if (in >> at && at >= offset + take.size())
                ++nPast;
        }
        EXPECT_GT(nPast, 0u);
        EXPECT_LT(nPast, 1000u) << "reads of the 38 MiB past the take, in clusters of 512 bytes";
        // No byte of the take is read twice: its rescue reads what the scan kept of it.
        std::uint64_t nEnd = 0, nTwice = 0;
        for (const auto& [readFrom, readTo] : ReadsThatRead(readLog)) {
            if (readTo > offset && readFrom < offset + take.size() && readFrom < nEnd)
                nTwice += std::min(readTo, nEnd) - std::max(readFrom, offset);
            nEnd = std::max(nEnd, readTo);
        }
        EXPECT_EQ(nTwice, 0u) << "bytes of the take read more than once";
    }
}

struct StopCase {
    const char* name;
    bool bInRescue;       // else while the card is read for takes
    bool bIgnoredAtStart; // started as a shell starts a job in the background: SIGINT
                          // ignored, and sent to the run alone
};

// Ctrl-C on a slow card ends the run promptly, whether the card is still read for takes or
// a take is being rescued, with the signal's exit status; nothing half written is left: a
// stopped take keeps its new file and its state, as a stopped deep rescue does.
TEST_F(CardTest, CtrlCStopsTheRunWhileTheCardIsReadAndWhileATakeIsRescued) {
    for (const StopCase& c :
         {StopCase{"scan", false, false}, StopCase{"scan, in the background", false, true},
          StopCase{"rescue", true, false}}) {
        SCOPED_TRACE(c.name);
        CardImage card(CardPath(), 40, 1);
        card.Copy("TAKE001.WAV", Take(2000000, 71));
        // Stopped while the scan reads a take without a chain, which it keeps in a spool
        // in the folder as it reads: none is left there.
        if (!c.bInRescue) {
            card.SetSize("TAKE001.WAV", 0);
            card.ForgetChain("TAKE001.WAV");
        }
        const std::uint64_t takeStart = card.Offset("TAKE001.WAV");
        card.Save();
        fs::remove_all(OutDir());
        fs::create_directories(OutDir());
        const std::string readLog = Folder() + "/reads.log";
        fs::remove(readLog);
        std::string reason;
        const std::string mounted =
            MountWithFaults("card.img", {"--delay-ms=100", "--log=" + readLog}, &reason);
        if (mounted.empty())
            GTEST_SKIP() << "no failing mount: " << reason;
        const std::string outLog = Folder() + "/run.out", errLog = Folder() + "/run.err";

        const pid_t pid =
            StartCli({"--card", mounted, "--out-dir", OutDir()}, outLog, errLog, c.bIgnoredAtStart);
        ASSERT_GT(pid, 0) << std::strerror(errno);

        // The scan is under way once it has read past the take's first cluster; the rescue
        // once the take's unfinished file is in the folder.
        const auto underWay = [&] {
            if (!c.bInRescue) {
                for (const std::string& line : Lines(ReadFile(readLog))) {
                    std::uint64_t offset = 0;
                    if (std::istringstream(line) >> offset && offset > takeStart)
                        return true;
                }
                return false;
            }
            for (const fs::directory_entry& entry : fs::directory_iterator(OutDir())) {
                if (entry.path().filename().string().starts_with(".TAKE001.WAV."))
                    return true;
            }
            return false;
        };
        bool bUnderWay = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(bUnderWay = underWay()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(bUnderWay);
        kill(c.bIgnoredAtStart ? pid : -pid, SIGINT);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }

        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << ReadFile(errLog);
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        if (c.bInRescue) {
            ExpectOutFolderHolds({"TAKE001.WAV", ".TAKE001.WAV.quorvane-map"});
            EXPECT_NE(ReadFile(errLog).find("no unfinished file is left in"), std::string::npos)
                << ReadFile(errLog);
        } else {
            ExpectOutFolderHolds({});
            EXPECT_EQ(ReadFile(errLog),
                      "quorvane-cli: Interrupted while the card was read for takes: nothing was "
                      "written in " +
                          OutDir() + ".\n");
        }
        // No scan is left reading the card on its own.
        const std::uintmax_t nLogged = fs::file_size(readLog);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(fs::file_size(readLog), nLogged) << "the card is still read";
    }
}

// Cards as they come: a partition table (MBR, or GPT behind its protective MBR) with the
// volume at 4 MiB, FAT12, FAT16, FAT32 and exFAT, clusters from 512 bytes to 256 KiB (FAT
// sizes need cards of at least 65,525 clusters for FAT32 and 4,085 for FAT16). A take listed
// and one deleted (FAT) or one without a chain (exFAT) come back whole from each.
TEST_F(CardTest, EveryCardLayoutGivesItsTakesBack) {
    struct Layout {
        const char* name;
        int fatBits; // 0: exFAT
        std::uint32_t clusterSize;
        PartitionTable table;
        int sizeMiB;
    };
    const Layout layouts[] = {
        {"MBR, FAT12, clusters of 2 KiB", 12, 2048, PartitionTable::mbr, 8},
        {"GPT, FAT12, clusters of 512 bytes", 12, 512, PartitionTable::gpt, 6},
        {"MBR, FAT16, clusters of 32 KiB", 16, 32768, PartitionTable::mbr, 144},
        {"GPT, FAT16, clusters of 2 KiB", 16, 2048, PartitionTable::gpt, 24},
        {"MBR, FAT32, clusters of 512 bytes", 32, 512, PartitionTable::mbr, 44},
        {"GPT, FAT32, clusters of 512 bytes", 32, 512, PartitionTable::gpt, 45},
        {"MBR, exFAT, clusters of 32 KiB", 0, 32768, PartitionTable::mbr, 64},
        {"GPT, exFAT, clusters of 128 KiB", 0, 128 << 10, PartitionTable::gpt, 64},
        {"MBR, exFAT, clusters of 256 KiB", 0, 256 << 10, PartitionTable::mbr, 64},
    };
    const std::string first = Take(150000, 61), second = Take(90001, 62);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        if (layout.fatBits == 0 && !ProgramExists("mkfs.exfat"))
            continue;
        const std::string path = Folder() + "/src/" + RowName(layout.name) + ".img";
        std::string kind;
        if (layout.fatBits > 0) {
            CardImage card(path,
                           {layout.sizeMiB, layout.clusterSize, layout.fatBits, layout.table});
            card.Copy("TAKE001.WAV", first);
            card.Copy("TAKE002.WAV", second);
            card.Delete("TAKE002.WAV");
            kind = "FAT" + std::to_string(layout.fatBits);
        } else {
            ExFatImage card(path, layout.sizeMiB, static_cast<int>(layout.clusterSize),
                            layout.table);
            const auto clusters = [&card](std::uint32_t from, std::size_t bytes,
                                          std::uint32_t step) {
                std::vector<std::uint32_t> list;
                for (std::uint32_t c = from; list.size() * card.ClusterSize() < bytes; c += step)
                    list.push_back(c);
                return list;
            };
            const std::vector<std::uint32_t> chained = clusters(20, first.size(), 2);
            card.Write("TAKE001.WAV", first, chained, true, first.size());
            card.Write("TAKE002.WAV", second, clusters(chained.back() + 1, second.size(), 1), false,
                       second.size());
            card.Save();
            kind = "exFAT";
        }
        const std::string out = OutDir() + "/" + RowName(layout.name);
        fs::create_directory(out);

        const ProcessResult run = RunCli({"--card", path, "--out-dir", out});

        ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        EXPECT_NE(run.out.find("  " + kind + " at byte 4,194,304,"), std::string::npos) << run.out;
        const std::string other = layout.fatBits > 0 ? "deleted" : "listed";
        EXPECT_EQ(RowKinds(run.out), (std::multiset<std::pair<std::string, std::string>>{
                                         {"listed", "rescued"}, {other, "rescued"}}))
            << run.out;
        // The deleted take's name is the card's business; its bytes are the test's.
        EXPECT_TRUE(FilesIn(out) == (std::multiset<std::string>{Rescued(first), Rescued(second)}))
            << run.out;
    }
}

// A boot sector damaged or hostile: its fields are checked against each other, against the
// card and against the backup, and the volume is read by the sound one, as far as the card
// goes. Whatever they say, the run stays within a bound of memory and CPU time that the
// test sets on it (a total of 0xFFFFFFFF sectors once took minutes and a gigabyte).
TEST_F(CardTest, AHostileBootSectorIsReadByItsSoundBackupWithinBounds) {
    struct Hostile {
        const char* name;
        int fatBits; // 0: exFAT
        PartitionTable table;
        std::function<void(std::string& boot)> edit;
        bool bBothBootSectors; // the backup edited the same way
        const char* note;      // what the log says after "The boot sector at byte N "
        const char* found;     // of each take, where they are not found as they were written
    };
    const Hostile rows[] = {
        {"a total of 0xFFFFFFFF sectors", 32, PartitionTable::none,
         [](std::string& v) { PutLe32(v, 32, 0xFFFFFFFF); }, false,
         "gives a volume of 2,199,023,255,040 bytes, which runs past the card's end 41,943,040 "
         "bytes after its start: the volume is read by its backup at byte 3,072.",
         nullptr},
        {"4,096 bytes per sector on a card of 512", 32, PartitionTable::none,
         [](std::string& v) { PutLe16(v, 11, 4096); }, false,
         "gives 4,096 bytes per sector and its first FAT at byte 131,072 of the volume, where no "
         "FAT is: the volume is read by its backup at byte 3,072.",
         nullptr},
        {"no sectors per cluster", 32, PartitionTable::none, [](std::string& v) { v[13] = 0; },
         false, "gives 0 sectors per cluster: the volume is read by its backup at byte 3,072.",
         nullptr},
        {"FATs of 0xFFFFFFFF sectors", 32, PartitionTable::none,
         [](std::string& v) { PutLe32(v, 36, 0xFFFFFFFF); }, false,
         "gives a volume of 41,943,040 bytes that its FATs and clusters do not fit in: the volume "
         "is read by its backup at byte 3,072.",
         nullptr},
        {"a root folder past the volume, the backup's place broken too", 32, PartitionTable::none,
         [](std::string& v) {
             PutLe32(v, 44, 0xFFFFFFF0);
             PutLe16(v, 50, 0xFFFF);
         },
         false,
         "gives a root folder at cluster 4,294,967,280, which the volume does not have: the "
         "volume is read by its backup at byte 3,072.",
         nullptr},
        {"a total of 0xFFFFFFFF sectors in a GPT partition", 32, PartitionTable::gpt,
         [](std::string& v) { PutLe32(v, 32, 0xFFFFFFFF); }, false,
         "gives a volume of 2,199,023,255,040 bytes, which runs past the card's end 42,991,616 "
         "bytes after its start: the volume is read by its backup at byte 4,197,376.",
         nullptr},
        {"both boot sectors give 0xFFFFFFFF sectors", 32, PartitionTable::none,
         [](std::string& v) { PutLe32(v, 32, 0xFFFFFFFF); }, true,
         "gives a volume of 2,199,023,255,040 bytes, which runs past the card's end 41,943,040 "
         "bytes after its start: nothing past the card's end is looked at.",
         nullptr},
        {"FAT16 with 0xFFFFFFFF sectors and no backup", 16, PartitionTable::mbr,
         [](std::string& v) {
             PutLe16(v, 19, 0);
             PutLe32(v, 32, 0xFFFFFFFF);
         },
         false,
         "gives a volume of 2,199,023,255,040 bytes, which runs past the card's end 42,991,616 "
         "bytes after its start: nothing past the card's end is looked at.",
         nullptr},
        {"both boot sectors give 4,096 bytes per sector", 32, PartitionTable::none,
         [](std::string& v) { PutLe16(v, 11, 4096); }, true,
         "gives 4,096 bytes per sector and its first FAT at byte 131,072 of the volume, where no "
         "FAT is, and no backup of it is sound: no file system is read there.",
         "carved"},
        {"exFAT with 4,096 bytes per sector", 0, PartitionTable::none,
         [](std::string& v) { v[108] = 12; }, false, nullptr, nullptr},
        {"exFAT with 0xFFFFFFFF clusters", 0, PartitionTable::mbr,
         [](std::string& v) { PutLe32(v, 92, 0xFFFFFFFF); }, false, nullptr, nullptr},
        {"exFAT with a volume of 2^64 - 1 sectors", 0, PartitionTable::none,
         [](std::string& v) { PutLe64(v, 72, ~0ull); }, false, nullptr, nullptr},
        {"exFAT whose boot regions both give 0xFFFFFFFF clusters in 2^64 - 1 sectors", 0,
         PartitionTable::none,
         [](std::string& v) {
             PutLe64(v, 72, ~0ull);
             PutLe32(v, 92, 0xFFFFFFFF);
         },
         true,
         "gives a volume of 18,446,744,073,709,551,615 bytes, which runs past the card's end "
         "41,943,040 bytes after its start: nothing past the card's end is looked at.",
         "carved"},
    };
    const std::string first = Take(40000, 71), second = Take(30001, 72), third = Take(20000, 73);
    for (const Hostile& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.fatBits == 0 && !ProgramExists("mkfs.exfat"))
            continue;
        const std::string path = Folder() + "/src/" + RowName(row.name) + ".img";
        std::uint64_t start = 0, backupAt = 0;
        std::string bytes;
        std::multiset<std::pair<std::string, std::string>> kinds;
        if (row.fatBits > 0) {
            CardImage card(path, {row.table == PartitionTable::none ? 40 : 45,
                                  row.fatBits == 32 ? 512u : 2048u, row.fatBits, row.table});
            card.Copy("TAKE001.WAV", first);
            card.Copy("TAKE002.WAV", second);
            card.Copy("TAKE003.WAV", third);
            card.Delete("TAKE003.WAV");
            start = card.VolumeOffset();
            backupAt = start + 6 * 512;
            bytes = card.Bytes();
            kinds = {{"listed", "rescued"}, {"listed", "rescued"}, {"deleted", "rescued"}};
        } else {
            ExFatImage card(path, 40, 4096, row.table);
            const auto run = [&card](std::uint32_t from, std::size_t size) {
                std::vector<std::uint32_t> clusters;
                for (std::uint32_t c = from; clusters.size() * card.ClusterSize() < size; ++c)
                    clusters.push_back(c);
                return clusters;
            };
            card.Write("TAKE001.WAV", first, run(100, first.size()), true, first.size());
            card.Write("TAKE002.WAV", second, run(200, second.size()), false, second.size());
            card.Write("TAKE003.WAV", third, run(300, third.size()), true, third.size());
            start = card.VolumeOffset();
            backupAt = start + 12 * 512;
            bytes = card.Bytes();
            kinds = {{"listed", "rescued"}, {"listed", "rescued"}, {"listed", "rescued"}};
        }
        std::string boot = bytes.substr(start, 512);
        row.edit(boot);
        bytes.replace(start, 512, boot);
        if (row.bBothBootSectors)
            bytes.replace(backupAt, 512, boot);
        WriteFile(path, bytes);
        if (row.found)
            kinds = {{row.found, "rescued"}, {row.found, "rescued"}, {row.found, "rescued"}};
        const std::string out = OutDir() + "/" + RowName(row.name);
        fs::create_directory(out);

        // At most 256 MiB of data and a minute of CPU, for the run and its scan alike. Built
        // with AddressSanitizer, whose shadow memory no data limit holds, the CPU alone.
        const std::string limits =
            kAddressSanitizer ? "ulimit -t 60" : "ulimit -d 262144 && ulimit -t 60";
        const ProcessResult run = RunProcess({"sh", "-c", limits + " && exec \"$@\"", "sh",
                                              QUORVANE_CLI, "--card", path, "--out-dir", out},
                                             {"LC_ALL=C"}, 120);

        ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        // exFAT's reasons aside, the backup it is read by.
        const std::string note =
            row.note ? std::string(row.note)
                     : "the volume is read by its backup at byte " + Grouped(backupAt) + ".";
        EXPECT_NE(run.out.find("  The boot sector at byte " + Grouped(start) + " "),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(note + "\n"), std::string::npos) << note << "\n" << run.out;
        EXPECT_EQ(RowKinds(run.out), kinds) << run.out;
        EXPECT_TRUE(FilesIn(out) ==
                    (std::multiset<std::string>{Rescued(first), Rescued(second), Rescued(third)}))
            << run.out;
    }
}

// A first FAT whose first entries were written over does not make a sound boot sector look
// broken: its second FAT bears it out, and the volume is read as it was.
TEST_F(CardTest, ABootSectorIsBorneOutByTheSecondFatToo) {
    CardImage card(CardPath(), {24, 2048, 16, PartitionTable::mbr});
    const std::string first = Take(40000, 81);
    card.Copy("TAKE001.WAV", first);
    const std::uint64_t fat =
        card.VolumeOffset() + 512 * Le16(card.Bytes(), card.VolumeOffset() + 14);
    card.Bytes().replace(fat, 4, std::string(4, '\x5A')); // its first two entries
    card.Save();

    const ProcessResult run = RunCli({"--card", CardPath(), "--out-dir", OutDir()});

    ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
    EXPECT_EQ(run.out.find("The boot sector at byte"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  FAT16 at byte 4,194,304,"), std::string::npos) << run.out;
    EXPECT_EQ(RowKinds(run.out),
              (std::multiset<std::pair<std::string, std::string>>{{"listed", "rescued"}}))
        << run.out;
    EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKE001.WAV"), Rescued(first)));
}

// FAT12 and FAT16, whose root folder lies before the clusters: takes listed and deleted
// come back whole.
TEST_F(CardTest, Fat12AndFat16CardsToo) {
    for (const auto& [bits, mib, sectors] : {std::tuple{12, 8, 4}, std::tuple{16, 40, 2}}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        const std::string path = Folder() + "/src/fat" + std::to_string(bits) + ".img";
        CardImage card(path, mib, sectors, bits);
        const std::string first = Take(20000, 51 + bits), second = Take(9000, 52 + bits);
        card.Copy("TAKE001.WAV", first);
        card.Copy("TAKE002.WAV", second);
        card.Delete("TAKE002.WAV");
        const std::string out = OutDir() + "/fat" + std::to_string(bits);
        fs::create_directory(out);

        const ProcessResult run = RunCli({"--card", path, "--out-dir", out});

        ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        EXPECT_NE(run.out.find("  FAT" + std::to_string(bits) + " at byte 0,"), std::string::npos)
            << run.out;
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {"TAKE001.WAV", {"listed", "rescued"}}, {"TAKE002.WAV", {"deleted", "rescued"}}};
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        EXPECT_TRUE(SameBytes(ReadFile(out + "/TAKE001.WAV"), Rescued(first)));
        EXPECT_TRUE(SameBytes(ReadFile(out + "/TAKE002.WAV"), Rescued(second)));
    }
}

// A copy cut short: the entry's size ends in its last cluster and its header says more.
// The take ends at that size, in whole frames: the never-written slack behind it in its
// sector is no part of it.
TEST_F(CardTest, ACopyCutShortEndsAtItsSize) {
    const std::string path = Folder() + "/src/cut.img";
    CardImage card(path, 8, 4, 12);
    const std::string take = Take(20000, 61);
    const std::string cut = take.substr(0, take.size() - 1001);
    card.Copy("TAKE001.WAV", cut);
    const std::string out = OutDir() + "/cut";
    fs::create_directory(out);

    const ProcessResult run = RunCli({"--card", path, "--out-dir", out});

    // The frames its header gives past the copy's end are missing: it is partly rescued.
    ASSERT_EQ(run.exitCode, 3) << run.Describe() << run.err << run.out;
    EXPECT_NE(run.out.find("partly rescued, ends early\n"), std::string::npos) << run.out;
    const std::string rescued = ReadFile(out + "/TAKE001.WAV");
    const std::size_t at = rescued.find("data");
    ASSERT_NE(at, std::string::npos);
    const std::size_t nAudio = (cut.size() - 44) / kFormat.BlockAlign() * kFormat.BlockAlign();
    EXPECT_EQ(Le32(rescued, at + 4), nAudio) << run.out;
    EXPECT_TRUE(SameBytes(rescued.substr(at + 8, nAudio), cut.substr(44, nAudio)));
}

// exFAT: a take chained in the FAT and lying in pieces, one with NoFatChain lying in one
// run, and the two a recorder that lost power leaves, sizes 0 with a chain and without.
TEST_F(CardTest, ExFatTakesWithAndWithoutAChain) {
    if (!ProgramExists("mkfs.exfat"))
        GTEST_SKIP() << "mkfs.exfat is missing (exfatprogs)";
    ExFatImage card(CardPath(), 16);
    const std::string chained = Take(30000, 21), noChain = Take(20000, 22);
    const std::string zeroNoChain = Take(25001, 23), zeroChain = Take(18000, 24);
    const auto run = [&card](std::uint32_t first, const std::string& bytes, std::uint32_t step) {
        std::vector<std::uint32_t> clusters;
        for (std::uint32_t c = first; clusters.size() * card.ClusterSize() < bytes.size();
             c += step)
            clusters.push_back(c);
        return clusters;
    };
    card.Write("Take1.wav", chained, run(200, chained, 2), true, chained.size());
    card.Write("Take2.wav", noChain, run(400, noChain, 1), false, noChain.size());
    // The recorder allocated a run for the take and never came back to size it.
    card.Write("Take3.wav", zeroNoChain, run(600, zeroNoChain, 1), false, 0);
    card.Write("Take4.wav", zeroChain, run(201, zeroChain, 2), true, 0);
    card.Save();
    WriteSource("card.img", ReadFile(CardPath()));

    const ProcessResult result = RunCli({"--card", CardPath(), "--out-dir", OutDir()});

    ASSERT_EQ(result.exitCode, 0) << result.Describe() << result.err << result.out;
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"Take1.wav", {"listed", "rescued"}},
        {"Take2.wav", {"listed", "rescued"}},
        {"Take3.wav", {"size 0, no chain", "rescued"}},
        {"Take4.wav", {"size 0, FAT chain", "rescued"}},
    };
    EXPECT_EQ(TableRows(result.out), expected) << result.out;
    EXPECT_NE(result.out.find("  exFAT at byte 0,"), std::string::npos) << result.out;
    for (const auto& [name, take] : std::map<std::string, std::string>{{"Take1.wav", chained},
                                                                       {"Take2.wav", noChain},
                                                                       {"Take3.wav", zeroNoChain},
                                                                       {"Take4.wav", zeroChain}})
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/" + name), Rescued(take))) << name;
}

constexpr std::uint32_t kBigCluster = 32768; // what cards of a few GiB are formatted with

/// A take a recorder that lost power leaves: its header's sizes 0, and its audio, cut to
/// fill its last cluster, of which the rescue's new file holds every frame.
std::pair<std::string, std::string> UnfinishedTake(std::string audio) {
    audio.resize((44 + audio.size()) / kBigCluster * kBigCluster - 44);
    std::string take = BuildWav(kFormat, audio);
    PutLe32(take, 4, 0);
    PutLe32(take, 40, 0);
    return {take, RescuedWav(BuildWav(kFormat, audio), audio.size() / 4, 0)};
}

/// Two tones of frames 16-bit stereo frames, from their peak.
std::string Tone(std::size_t frames, double step, double amplitude) {
    std::string tone;
    for (std::size_t i = 0; i < frames; ++i) {
        for (const double a : {amplitude, 0.8 * amplitude}) {
            const auto sample =
                static_cast<std::int16_t>(a * std::cos(step * double(i) * a / amplitude));
            tone += {static_cast<char>(sample & 0xFF), static_cast<char>((sample >> 8) & 0xFF)};
        }
    }
    return tone;
}

/// Checks that the new file name holds audio, frame by frame, in a format found for it.
void ExpectAudio(const std::string& path, const std::string& audio) {
    const std::string rescued = ReadFile(path);
    ASSERT_GE(rescued.size(), 44u) << path;
    EXPECT_EQ(Le32(rescued, 40), audio.size()) << path;
    EXPECT_TRUE(SameBytes(rescued.substr(44, audio.size()), audio)) << path;
}

/// A JPEG picture's bytes: its header, then coded data in which each 0xFF is followed by 0.
std::string JpegBytes(std::size_t n) {
    std::string bytes("\xFF\xD8\xFF\xE1\x10\x00"
                      "Exif\0\0",
                      12);
    std::uint32_t state = 99;
    while (bytes.size() < n) {
        bytes += static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
        if (bytes.back() == '\xFF')
            bytes += '\0';
    }
    return bytes.substr(0, n);
}

class CardEndTest : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        if (!IsSkipped() && !ProgramExists("mkfs.exfat"))
            GTEST_SKIP() << "mkfs.exfat is missing (exfatprogs)";
    }
    /// seconds of sound as 16-bit stereo frames; "" with why where sox can't render it.
    std::string Sound16(Sound sound, double seconds, std::string& why) {
        const std::string work = Folder() + "/work";
        fs::create_directories(work);
        why = RenderRawSound(sound, "signed-integer", 16, 2, seconds, work, work + "/sound.raw");
        return why.empty() ? ReadFile(work + "/sound.raw") : "";
    }
    /// An unfinished take of 3 s of speech, and its rescue; empty, with why, where sox can't.
    std::pair<std::string, std::string> UnfinishedSpeech(std::string& why) {
        const std::string speech = Sound16(Sound::speech, 3, why);
        return speech.empty() ? std::pair<std::string, std::string>() : UnfinishedTake(speech);
    }
    /// 3 s of speech cut to 10 clusters and 7,000 bytes as an unfinished take, whose last
    /// cluster holds 7,044 bytes of it (13 sectors and 388 bytes), and the speech; its last
    /// frame, of samples of 1, is neither text nor 0xFF. Empty, with why, where sox can't.
    /// nMore: the bytes of it after the 7,044 in its last cluster, in whole sectors.
    std::pair<std::string, std::string> EndingInACluster(std::string& why, std::size_t nMore = 0) {
        std::string speech = Sound16(Sound::speech, 3, why);
        if (speech.empty())
            return {};
        speech.resize(10 * kBigCluster + 7000 + nMore);
        speech.replace(speech.size() - 4, 4, std::string("\x01\x00\x01\x00", 4));
        std::string take = BuildWav(kFormat, speech);
        PutLe32(take, 4, 0);
        PutLe32(take, 40, 0);
        return {take, speech};
    }
    /// What a recorder's log leaves on a card: n bytes of its lines.
    static std::string Log(std::size_t n) {
        std::string text;
        while (text.size() < n)
            text += "2026-12-01 10:12:30 recorder log line: battery ok, card ok, level -12 dB\n";
        return text.substr(0, n);
    }
    static std::vector<std::uint32_t> Run(std::uint32_t first, std::size_t bytes,
                                          std::uint32_t step = 1) {
        std::vector<std::uint32_t> clusters;
        for (std::uint32_t c = first; clusters.size() * kBigCluster < bytes; c += step)
            clusters.push_back(c);
        return clusters;
    }
};

// A take whose size is 0 and whose chain was never written, on a card used before: it ends
// where its own sound does, frame by frame the take, and the log says why. What lies after
// it is a deleted photo (its start, or its middle where the take was recorded over the
// rest), or an older take of the same format whose header the take was recorded over; an
// older take whose header is still there is found on its own. Clusters never written after
// the take end it there, whatever lies beyond them.
TEST_F(CardEndTest, ATakeWithoutAChainEndsWhereItsOwnSoundDoes) {
    std::string why;
    const auto [take, rescued] = UnfinishedSpeech(why);
    if (take.empty())
        GTEST_SKIP() << why;
    const std::uint32_t first = 100;
    const std::uint32_t after = first + static_cast<std::uint32_t>(take.size() / kBigCluster);
    const std::string older = Tone(200000, 0.031, 9000);
    const std::string sized = BuildWav(kFormat, Tone(30000, 0.047, 7000));
    const struct {
        const char* name;
        std::uint32_t leftAt; // where the older file started
        std::string left;
        const char* why;
    } rows[] = {
        {"a deleted photo", after, JpegBytes(6 * kBigCluster), "a JPEG picture, not its sound"},
        {"the middle of a deleted photo", first, JpegBytes(30 * kBigCluster),
         "the middle of a JPEG picture, not its sound"},
        {"an older take", first, BuildWav(kFormat, older),
         "its sound breaks off there, and what follows does not go on from it (another "
         "recording, or older data)"},
        // Clusters never written, then a photo's middle: the take ends at the first of them.
        {"a photo's middle after clusters never written", after + 3,
         JpegBytes(7 * kBigCluster).substr(kBigCluster), nullptr},
        // Noise, which no seam tells from the take's sound, but its level and its bytes do.
        {"random bytes of a deleted compressed file", after, AudioBytes(6 * kBigCluster),
         "random bytes (a compressed file, or other data), not its sound"},
        {"an older white-noise recording", after, Sound16(Sound::whiteNoise, 1.5, why),
         "noise louder than any of its sound (another recording, or other data), not its "
         "sound"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Folder() + "/src/" + RowName(row.name) + ".img";
        ExFatImage card(path, 32, kBigCluster);
        card.Leave(row.leftAt, row.left);
        const std::uint32_t sizedAt = row.leftAt + 7 + std::uint32_t(row.left.size() / kBigCluster);
        card.Leave(sizedAt, sized);
        card.Write("Take1.wav", take, Run(first, take.size()), true, 0, false);
        card.Save();
        const std::string out = OutDir() + "/" + RowName(row.name);
        fs::create_directories(out);

        const ProcessResult run = RunCli({"--card", path, "--out-dir", out});

        // An older take's tail is only part of that take.
        const bool bTail = row.leftAt == first && row.left.starts_with("RIFF");
        ASSERT_EQ(run.exitCode, bTail ? 3 : 0) << run.Describe() << run.err << run.out;
        const std::string carved = "found-" + std::to_string(card.ClusterOffset(sizedAt)) + ".wav";
        std::map<std::string, std::pair<std::string, std::string>> expected = {
            {"Take1.wav", {"size 0, no chain", "rescued"}}, {carved, {"carved", "rescued"}}};
        // What the take was recorded over of an older take is that take's headerless tail,
        // its sector's zeros after its end kept as silence.
        const std::string tail = "found-" + std::to_string(card.ClusterOffset(after)) + ".wav";
        std::string tailAudio;
        if (bTail) {
            expected[tail] = {"no header", "partly rescued"};
            tailAudio = row.left.substr((after - first) * kBigCluster);
            tailAudio.resize((tailAudio.size() + 511) / 512 * 512, '\0');
        }
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        if (!tailAudio.empty())
            ExpectAudio(out + "/" + tail, tailAudio);
        EXPECT_TRUE(SameBytes(ReadFile(out + "/Take1.wav"), rescued));
        EXPECT_TRUE(SameBytes(ReadFile(out + "/" + carved), Rescued(sized)));
        if (!row.why) {
            EXPECT_EQ(run.out.find(" ends at byte "), std::string::npos) << run.out;
            continue;
        }
        const std::string note =
            "  Take1.wav ends at byte " + Grouped(card.ClusterOffset(after)) +
            " of the card: " + (std::string(row.why).starts_with("its") ? "" : "what follows is ") +
            row.why + ".";
        const std::vector<std::string> lines = Lines(run.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), note), lines.end()) << note << "\n"
                                                                            << run.out;
    }
}

// A card with no file system left (its boot sector broken) is read whole for takes: an
// unfinished take there ends before what an older file left after it, 4 KiB at a time, and
// in the piece where the recording ends, sector by sector (a log behind its end there, also
// where the next take's header ends it, or bytes never written up to the 64 KiB block of
// them that ends the take).
TEST_F(CardEndTest, ACardReadWholeEndsATakeWhereItsOwnSoundDoes) {
    std::string why;
    const auto [fills, fillsRescued] = UnfinishedSpeech(why);
    const auto [ending, speech] = EndingInACluster(why);
    // Ending in the last 4 KiB of its cluster, which the next take's header ends.
    const auto [endingLate, speechLate] = EndingInACluster(why, 48 * 512);
    if (fills.empty() || ending.empty() || endingLate.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* name;
        std::string left, take, rescued;
        std::uint64_t length; // of the take on the card
        const char* why;
        bool bTakeAfter = false; // a take of its own starts in the cluster after its last
    } rows[] = {
        {"a photo's middle", JpegBytes(30 * kBigCluster), fills, fillsRescued, fills.size(),
         "what follows is the middle of a JPEG picture, not its sound"},
        {"a log", Log(30 * kBigCluster), ending,
         RescuedWav(BuildWav(kFormat, speech), speech.size() / 4, 0), ending.size(),
         "what follows is text, not its sound"},
        {"a log and the next take", Log(30 * kBigCluster), endingLate,
         RescuedWav(BuildWav(kFormat, speechLate), speechLate.size() / 4, 0), endingLate.size(),
         "what follows is text, not its sound", true},
        {"never written", std::string(30 * kBigCluster, '\xFF'), ending,
         RescuedWav(BuildWav(kFormat, speech), speech.size() / 4, 0), ending.size(),
         "the rest of its last cluster was never written (all 0xFF bytes)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Folder() + "/src/" + RowName(row.name) + ".img";
        ExFatImage card(path, 32, kBigCluster);
        card.Leave(100, row.left);
        const std::vector<std::uint32_t> clusters = Run(100, row.take.size());
        card.Write("Take1.wav", row.take, clusters, true, 0, false);
        const std::string next = BuildWav(kFormat, Tone(30000, 0.047, 7000));
        if (row.bTakeAfter)
            card.Leave(clusters.back() + 1, next);
        card.BreakBootSector();
        card.Save();
        const std::string out = OutDir() + "/" + RowName(row.name);
        fs::create_directories(out);

        const ProcessResult run = RunCli({"--card", path, "--out-dir", out});

        ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        const std::uint64_t start = card.ClusterOffset(100);
        const std::string found = "found-" + std::to_string(start) + ".wav";
        std::map<std::string, std::pair<std::string, std::string>> expected = {
            {found, {"carved", "rescued"}}};
        const std::string foundNext =
            "found-" + std::to_string(card.ClusterOffset(clusters.back() + 1)) + ".wav";
        if (row.bTakeAfter)
            expected[foundNext] = {"carved", "rescued"};
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        EXPECT_TRUE(SameBytes(ReadFile(out + "/" + found), row.rescued));
        if (row.bTakeAfter)
            EXPECT_TRUE(SameBytes(ReadFile(out + "/" + foundNext), Rescued(next)));
        EXPECT_NE(run.out.find("\n  The take found at byte " + Grouped(start) + " ends at byte " +
                               Grouped(start + row.length) + " of the card: " + row.why + ".\n"),
                  std::string::npos)
            << run.out;
    }
}

// Noise (wind, rain, hiss) and long digital silence inside a take without a chain are its
// sound: it comes back whole, ended by the card's never-written clusters after it.
TEST_F(CardEndTest, NoiseAndSilenceDoNotEndATakeWithoutAChain) {
    std::string why;
    const std::string speech = Sound16(Sound::speech, 2, why);
    if (speech.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* name;
        std::string audio;
    } rows[] = {
        {"wind", Sound16(Sound::wind, 4, why)},
        {"rain", Sound16(Sound::rain, 4, why)},
        {"white noise", Sound16(Sound::whiteNoise, 4, why)},
        {"three seconds of digital silence", speech + std::string(3 * 48000 * 4, '\0') + speech},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.audio.empty()) << why;
        const auto [take, rescued] = UnfinishedTake(row.audio);
        const std::string path = Folder() + "/src/" + RowName(row.name) + ".img";
        ExFatImage card(path, 32, kBigCluster);
        card.Write("Take1.wav", take, Run(100, take.size()), true, 0, false);
        card.Save();
        const std::string out = OutDir() + "/" + RowName(row.name);
        fs::create_directories(out);

        const ProcessResult run = RunCli({"--card", path, "--out-dir", out});

        ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {"Take1.wav", {"size 0, no chain", "rescued"}}};
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        EXPECT_TRUE(SameBytes(ReadFile(out + "/Take1.wav"), rescued));
        EXPECT_EQ(run.out.find(" ends at byte "), std::string::npos) << run.out;
    }
}

// A take whose size nothing tells, with a chain and without, ends in its last cluster where
// the recording does: what an older file left behind its end there (a log, even inside the
// last sector the recorder wrote) and the sectors never written (0xFF) are not its audio,
// and the log says where it ends and why. A tail of zero sectors is cut too; the zeros of
// the sector the recording ends in are kept, as silence. A take whose audio fills its last
// cluster keeps every frame of it.
TEST_F(CardEndTest, ATakeWithoutASizeEndsInItsLastClusterWhereItsSoundDoes) {
    std::string why;
    const auto [take, speech] = EndingInACluster(why);
    if (take.empty())
        GTEST_SKIP() << why;
    const std::string rescued = RescuedWav(BuildWav(kFormat, speech), speech.size() / 4, 0);
    const std::string log = Log(40 * kBigCluster);
    const std::string silenced = speech + std::string(512 - 388, '\0');
    const auto [fills, fillsRescued] = UnfinishedTake(speech);
    const std::uint32_t first = 100;
    const struct {
        const char* name;
        std::string left; // what an older file left from the take's first cluster on
        std::string take, rescued;
        std::uint64_t end; // in the take's last cluster; 0: not cut
        const char* why;
    } rows[] = {
        {"a log", log, take, rescued, 7044, "what follows is text, not its sound"},
        {"never written", std::string(40 * kBigCluster, '\xFF'), take, rescued, 7044,
         "the rest of its last cluster was never written (all 0xFF bytes)"},
        {"zeros", std::string(40 * kBigCluster, '\0'), take,
         RescuedWav(BuildWav(kFormat, silenced), silenced.size() / 4, 0), 7168,
         "the rest of its last cluster holds only zeros (never written, or silence at its very "
         "end)"},
        {"audio to the end of its last cluster", log, fills, fillsRescued, 0, nullptr},
        // Its zeros are no seam to judge the cluster after by: the middle of an older
        // recording there, loud from its first frame, does not go on from them.
        {"zeros, then an older recording",
         std::string(Run(first, take.size()).size() * kBigCluster, '\0') +
             Sound16(Sound::field, 3, why).substr(4 * 48000),
         take, RescuedWav(BuildWav(kFormat, silenced), silenced.size() / 4, 0), 7168,
         "the rest of its last cluster holds only zeros (never written, or silence at its very "
         "end)"},
    };
    for (const bool bChain : {true, false}) {
        for (const auto& row : rows) {
            const std::string rowName = RowName(row.name) + (bChain ? "_chain" : "_no_chain");
            SCOPED_TRACE(rowName);
            const std::string path = Folder() + "/src/" + rowName + ".img";
            ExFatImage card(path, 32, kBigCluster);
            card.Leave(first, row.left);
            const std::vector<std::uint32_t> clusters = Run(first, row.take.size());
            card.Write("Take1.wav", row.take, clusters, bChain, 0, bChain);
            card.Save();
            const std::string out = OutDir() + "/" + rowName;
            fs::create_directories(out);

            const ProcessResult run = RunCli({"--card", path, "--out-dir", out});

            const std::size_t nZeros = clusters.size() * kBigCluster;
            const bool bTail =
                row.left.size() > nZeros && row.left[0] == 0 &&
                std::any_of(row.left.begin() + long(nZeros), row.left.begin() + long(nZeros) + 4,
                            [](char b) { return b != 0; });
            // An older take's tail is only part of that take.
            ASSERT_EQ(run.exitCode, bTail ? 3 : 0) << run.Describe() << run.err << run.out;
            std::map<std::string, std::pair<std::string, std::string>> expected = {
                {"Take1.wav", {bChain ? "size 0, FAT chain" : "size 0, no chain", "rescued"}}};
            // The older recording after the zeros is a headerless tail of its own.
            const std::string tail =
                "found-" + std::to_string(card.ClusterOffset(first + clusters.size())) + ".wav";
            if (bTail)
                expected[tail] = {"no header", "partly rescued"};
            EXPECT_EQ(TableRows(run.out), expected) << run.out;
            EXPECT_TRUE(SameBytes(ReadFile(out + "/Take1.wav"), row.rescued));
            if (bTail)
                ExpectAudio(out + "/" + tail, row.left.substr(nZeros));
            // A take that fills its last cluster ends before the log's next cluster, with
            // its chain as without: a chain no size bears out is the least of it.
            const char* rowWhy = row.why ? row.why : "what follows is text, not its sound";
            if (!rowWhy) {
                EXPECT_EQ(run.out.find(" ends at byte "), std::string::npos) << run.out;
                continue;
            }
            const std::string note =
                "  Take1.wav ends at byte " +
                Grouped(card.ClusterOffset(clusters.back()) + (row.why ? row.end : kBigCluster)) +
                " of the card: " + rowWhy + ".";
            const std::vector<std::string> lines = Lines(run.out);
            EXPECT_NE(std::find(lines.begin(), lines.end(), note), lines.end()) << note << "\n"
                                                                                << run.out;
        }
    }
}

/// The rows of the end table, by take name: what ended the take ("Ended by").
std::map<std::string, std::string> TableEnds(const std::string& out) {
    std::map<std::string, std::string> ends;
    const std::regex row(
        R"((\S+)  +.*  +bytes .*  +(size|chain|sound|uncertain)  +[0-9,]+  +[0-9,]+  +.+)");
    for (const std::string& line : Lines(out)) {
        std::smatch match;
        if (std::regex_match(line, match, row))
            ends[match[1].str()] = match[2].str();
    }
    return ends;
}

// A chain that no size bears out is the least of its take: past its last cluster the take
// goes on through the free clusters while its sound goes on, up to the clusters never
// written after it, frame by frame the recording, and ended by its sound. So a one-cluster
// chain of size 0, a FAT the recorder wrote only part of the way (its entry's size that of
// the last sync, or 0), exFAT's size of the last sync and a carved header whose sizes are
// placeholders (RIFF 36, data 0) all come back whole, on partitioned cards.
TEST_F(CardEndTest, AChainNoSizeBearsOutIsTheLeastOfItsTake) {
    constexpr std::uint32_t kCluster = 4096;
    std::string why;
    std::string audio = Sound16(Sound::speech, 3, why);
    if (audio.empty())
        GTEST_SKIP() << why;
    audio.resize((44 + audio.size()) / kCluster * kCluster - 44);
    std::string take = BuildWav(kFormat, audio);
    PutLe32(take, 4, 0);
    PutLe32(take, 40, 0);
    std::string placeholders = take;
    PutLe32(placeholders, 4, 36);
    const std::string rescued = RescuedWav(BuildWav(kFormat, audio), audio.size() / 4, 0);
    const std::uint32_t synced = 40; // clusters the FAT or the entry holds
    const struct {
        const char* name;
        std::size_t chain;  // clusters the FAT holds (FAT16); 0: exFAT, or no entry
        std::uint32_t size; // the entry's
        const char* found;
    } rows[] = {
        {"size 0 with one cluster in the FAT", 1, 0, "size 0, FAT chain"},
        {"a FAT written part of the way, its size the last sync's", synced, synced * kCluster,
         "listed"},
        {"a FAT written part of the way, size 0", synced, 0, "size 0, FAT chain"},
        {"exFAT, its size the last sync's", 0, synced * kCluster, "listed"},
        {"a carved header with placeholder sizes", 0, 0, "carved"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Folder() + "/src/" + RowName(row.name) + ".img";
        const bool bExFat = row.size > 0 && row.chain == 0;
        std::string name = "TAKE1.WAV";
        std::uint64_t start = 0;
        if (bExFat) {
            ExFatImage card(path, 32, kCluster, PartitionTable::mbr);
            // The recorder synced the entry and the bitmap at 40 clusters, then wrote on.
            std::vector<std::uint32_t> clusters;
            for (std::uint32_t c = 100; c < 100 + synced; ++c)
                clusters.push_back(c);
            card.Write(name, take.substr(0, synced * kCluster), clusters, false, row.size);
            card.Leave(100 + synced, take.substr(synced * kCluster));
            card.Save();
            start = card.ClusterOffset(100);
        } else {
            CardImage card(path, CardLayout{32, kCluster, 16, PartitionTable::mbr});
            if (row.chain == 0) {
                start = card.ClusterOffset(300);
                card.Bytes().replace(start, placeholders.size(), placeholders);
                name = "found-" + std::to_string(start) + ".wav";
            } else {
                card.Copy(name, take);
                card.CutChain(name, row.chain);
                card.SetSize(name, row.size);
                start = card.Offset(name);
            }
            card.Save();
        }
        const std::string out = OutDir() + "/" + RowName(row.name);
        fs::create_directories(out);

        const ProcessResult run = RunCli({"--card", path, "--out-dir", out});

        EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {name, {row.found, "rescued"}}};
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        EXPECT_EQ(TableEnds(run.out), (std::map<std::string, std::string>{{name, "sound"}}))
            << run.out;
        EXPECT_TRUE(SameBytes(ReadFile(out + "/" + name), rescued));
    }
}

// Four mono tracks of one sound recorded at once (four microphones), left with sizes 0 and
// no chain: their clusters take turns, one at a time or in runs of two, and each cluster
// goes to the track whose sound it goes on with, its seam far smoother with its own track
// than with the others (its first frames there foretold from the track's last ones as
// well as the track's own are). Each comes back whole, frame by frame.
TEST_F(CardEndTest, FourMonoTracksRecordedAtOnceComeBackWhole) {
    std::string why;
    const std::string work = Folder() + "/work";
    fs::create_directories(work);
    why = RenderRawSound(Sound::speech, "signed-integer", 16, 4, 3, work, work + "/tracks.raw");
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string tracks = ReadFile(work + "/tracks.raw");
    const WavFormat mono{1, 1, 48000, 16};
    constexpr std::size_t kTracks = 4, kClusters = 6; // each track's
    std::vector<std::string> takes, rescued;
    for (std::size_t t = 0; t < kTracks; ++t) {
        std::string audio;
        for (std::size_t at = 2 * t; at + 2 <= tracks.size(); at += 2 * kTracks)
            audio += tracks.substr(at, 2);
        audio.resize(kClusters * kBigCluster - 44);
        std::string take = BuildWav(mono, audio);
        PutLe32(take, 4, 0);
        PutLe32(take, 40, 0);
        takes.push_back(take);
        rescued.push_back(RescuedWav(BuildWav(mono, audio), audio.size() / 2, 0));
    }
    for (const std::uint32_t run : {1u, 2u}) {
        const std::string rowName = run == 1 ? "in turns" : "in runs of two";
        SCOPED_TRACE(rowName);
        const std::string path = Folder() + "/src/" + RowName(rowName) + ".img";
        ExFatImage card(path, 32, kBigCluster, PartitionTable::mbr);
        std::map<std::string, std::pair<std::string, std::string>> expected;
        for (std::uint32_t t = 0; t < kTracks; ++t) {
            std::vector<std::uint32_t> clusters;
            for (std::uint32_t k = 0; k < kClusters; ++k)
                clusters.push_back(100 + (k / run) * run * kTracks + t * run + k % run);
            const std::string name = "Track" + std::to_string(t + 1) + ".wav";
            card.Write(name, takes[t], clusters, true, 0, false);
            expected[name] = {"size 0, no chain", "rescued"};
        }
        card.Save();
        const std::string out = OutDir() + "/" + RowName(rowName);
        fs::create_directories(out);

        const ProcessResult result = RunCli({"--card", path, "--out-dir", out});

        EXPECT_EQ(result.exitCode, 0) << result.Describe() << result.err << result.out;
        EXPECT_EQ(TableRows(result.out), expected) << result.out;
        for (std::uint32_t t = 0; t < kTracks; ++t)
            EXPECT_TRUE(
                SameBytes(ReadFile(out + "/Track" + std::to_string(t + 1) + ".wav"), rescued[t]))
                << t + 1;
    }
}

// Two takes recorded at once, their clusters alternating, both left with sizes 0 and no
// chain: each cluster goes to the take whose sound it goes on with, and both come back
// whole. Where nothing tells whose a cluster is (two takes of random bytes), both end before it,
// with their ends uncertain, and neither holds a frame of the other.
TEST_F(CardEndTest, TakesRecordedAtOnceWithoutChainsAreNotMixed) {
    std::string why;
    const struct {
        const char* name;
        std::string a, b;
        bool bWhole;
    } rows[] = {
        {"two tones", Tone(120000, 0.021, 12000), Tone(120000, 0.33, 600), true},
        // A white noise recorded and random bytes have levels of their own; two takes of
        // random bytes nothing tells apart.
        {"white noise and random bytes", Sound16(Sound::whiteNoise, 2.5, why), AudioBytes(480000),
         true},
        {"two takes of random bytes", AudioBytes(960000).substr(480000), AudioBytes(480000), false},
    };
    // Listed with sizes of 0, or left without entries by a quick format and carved.
    for (const bool bFormatted : {false, true}) {
        for (const auto& row : rows) {
            const std::string rowName = RowName(row.name) + (bFormatted ? "_formatted" : "");
            SCOPED_TRACE(rowName);
            ASSERT_FALSE(row.a.empty()) << why;
            const auto [a, rescuedA] = UnfinishedTake(row.a);
            const auto [b, rescuedB] = UnfinishedTake(row.b);
            const std::string path = Folder() + "/src/" + rowName + ".img";
            ExFatImage card(path, 32, kBigCluster);
            std::map<std::string, std::pair<std::string, std::string>> takes;
            for (const auto& [first, take, rescued] :
                 {std::tuple{100u, a, rescuedA}, std::tuple{101u, b, rescuedB}}) {
                const std::vector<std::uint32_t> clusters = Run(first, take.size(), 2);
                std::string name = "Take" + std::to_string(first - 99) + ".wav";
                if (bFormatted) {
                    for (std::size_t i = 0; i < clusters.size(); ++i)
                        card.Leave(clusters[i], take.substr(i * kBigCluster, kBigCluster));
                    name = "found-" + std::to_string(card.ClusterOffset(first)) + ".wav";
                } else {
                    card.Write(name, take, clusters, true, 0, false);
                }
                takes[name] = {take, rescued};
            }
            card.Save();
            const std::string out = OutDir() + "/" + rowName;
            fs::create_directories(out);

            const ProcessResult run = RunCli({"--card", path, "--out-dir", out});

            const std::string found = bFormatted ? "carved" : "size 0, no chain";
            const std::string outcome = row.bWhole ? "rescued" : "end uncertain";
            std::map<std::string, std::pair<std::string, std::string>> expected;
            for (const auto& [name, take] : takes)
                expected[name] = {found, outcome};
            EXPECT_EQ(run.exitCode, row.bWhole ? 0 : 3) << run.Describe() << run.err << run.out;
            EXPECT_EQ(TableRows(run.out), expected) << run.out;
            for (const auto& [name, take] : takes) {
                // Whole, or its first cluster alone.
                EXPECT_TRUE(SameBytes(
                    ReadFile(out + "/" + name),
                    row.bWhole
                        ? take.second
                        : Rescued(BuildWav(kFormat, take.first.substr(44, kBigCluster - 44)))))
                    << name;
            }
            if (!row.bWhole) {
                EXPECT_NE(run.out.find(" ends at byte " + Grouped(card.ClusterOffset(101)) +
                                       " of the card: what follows may go on from more than one "
                                       "of the takes recorded at once"),
                          std::string::npos)
                    << run.out;
            }
        }
    }
}

// A file in the folder under a take's name, or where its state goes, that this rescue did
// not write (yesterday's rescue of another card) keeps its place, and the take gets a free
// name; an earlier rescue
// of the same take is replaced, and the same command run again goes on under the names it
// chose. On a folder that ignores case the names are looked up in any case: a card image
// there named as a take stays whole.
TEST_F(CardTest, AFileTheRescueDidNotWriteKeepsItsPlace) {
    CardImage card(CardPath(), 40, 1);
    const std::string one = Take(9000, 61), two = Take(7000, 62), three = Take(5000, 64);
    card.Copy("TAKE001.WAV", one);
    card.Copy("TAKE002.WAV", two);
    card.Copy("TAKE003.WAV", three);
    card.Save();
    WriteSource("card.img", ReadFile(CardPath()));
    const std::string other = Take(9000, 63); // another card's take, of the same size
    WriteFile(OutDir() + "/TAKE001.WAV", Rescued(other));
    WriteFile(OutDir() + "/TAKE001-2.WAV", "notes");
    WriteFile(OutDir() + "/TAKE002.WAV", Rescued(two));
    // Where a take's state would be kept: a file that is no state of this program's.
    WriteFile(OutDir() + "/.TAKE003.WAV.quorvane-map", "notes");

    for (const char* pass : {"first", "again"}) {
        SCOPED_TRACE(pass);
        const ProcessResult run = RunCli({"--card", CardPath(), "--out-dir", OutDir()});

        ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {"TAKE001-3.WAV", {"listed, renamed", "rescued"}},
            {"TAKE002.WAV", {"listed", "rescued"}},
            {"TAKE003-2.WAV", {"listed, renamed", "rescued"}}};
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        EXPECT_NE(run.out.find("\n  " + OutDir() +
                               "/TAKE001.WAV is a file this rescue did not write, and no earlier "
                               "rescue of the take: it stays, and the take TAKE001.WAV is "
                               "rescued as TAKE001-3.WAV.\n"),
                  std::string::npos)
            << run.out;
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKE001-3.WAV"), Rescued(one)));
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKE002.WAV"), Rescued(two)));
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKE001.WAV"), Rescued(other)));
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKE003-2.WAV"), Rescued(three)));
        EXPECT_EQ(ReadFile(OutDir() + "/TAKE001-2.WAV"), "notes");
        EXPECT_EQ(ReadFile(OutDir() + "/.TAKE003.WAV.quorvane-map"), "notes");
        ExpectOutFolderHolds({"TAKE001.WAV", "TAKE001-2.WAV", "TAKE001-3.WAV", "TAKE002.WAV",
                              ".TAKE003.WAV.quorvane-map", "TAKE003-2.WAV"});
    }
    const ProcessResult json =
        RunCli({"--card", CardPath(), "--out-dir", OutDir(), "--json", "--quiet"});
    EXPECT_NE(json.out.find("\"renamedFrom\":\"TAKE001.WAV\""), std::string::npos) << json.out;

    // The card's image in the folder, on a file system that ignores case and gives each
    // spelling an inode of its own.
    const std::string backing = Folder() + "/stick";
    fs::create_directory(backing);
    CardImage small(backing + "/t1.wav", 40, 1);
    small.Copy("T1.WAV", one);
    small.Save();
    const std::string image = ReadFile(backing + "/t1.wav");
    FailingMount stick(backing, FailingMount::FoldCase{false, true, -1});
    if (!stick.IsMounted())
        GTEST_SKIP() << stick.Reason();
    const ProcessResult folded =
        RunCli({"--card", stick.PathOf("t1.wav"), "--out-dir", stick.MountPoint()});
    EXPECT_EQ(folded.exitCode, 0) << folded.Describe() << folded.err << folded.out;
    EXPECT_NE(folded.out.find("the take T1.WAV is rescued as T1-2.WAV."), std::string::npos)
        << folded.out;
    EXPECT_TRUE(SameBytes(ReadFile(backing + "/t1.wav"), image));
    EXPECT_TRUE(SameBytes(ReadFile(backing + "/T1-2.WAV"), Rescued(one)));
}

struct RefusalRow {
    const char* name;
    std::vector<std::string> args; // {card} and {out} stand for the test's paths
    int exitCode;
    const char* message;
};

// What is refused before anything is read, and a card that holds no take.
TEST_F(CardTest, RefusalsBeforeAnythingIsRead) {
    WriteFile(Folder() + "/src/noise.img", AudioBytes(1 << 20));
    ASSERT_EQ(::mkfifo((Folder() + "/src/fifo").c_str(), 0600), 0);
    WriteFile(Folder() + "/src/file", "");
    const std::vector<RefusalRow> rows = {
        {"a missing card",
         {"--card", "{src}/none.img", "--out-dir", "{out}"},
         2,
         "The card {src}/none.img does not exist."},
        {"a FIFO is no card",
         {"--card", "{src}/fifo", "--out-dir", "{out}"},
         2,
         "{src}/fifo is neither a card image nor a block device."},
        {"a missing folder",
         {"--card", "{src}/noise.img", "--out-dir", "{out}/none"},
         2,
         "The folder {out}/none does not exist."},
        {"a file is no folder",
         {"--card", "{src}/noise.img", "--out-dir", "{src}/file"},
         2,
         "{src}/file is not a folder."},
        {"--map names one file",
         {"--card", "{src}/noise.img", "--out-dir", "{out}", "--map", "{out}/m"},
         2,
         "--map names one file and can't be used with --out-dir."},
        {"a card without a file system or a take",
         {"--card", "{src}/noise.img", "--out-dir", "{out}"},
         1,
         "No take was found on the card {src}/noise.img."},
    };
    const auto expand = [this](std::string text) {
        for (const auto& [mark, path] :
             {std::pair<std::string, std::string>{"{src}", Folder() + "/src"},
              {"{out}", OutDir()}}) {
            for (std::string::size_type at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), path);
        }
        return text;
    };
    for (const RefusalRow& row : rows) {
        std::vector<std::string> args;
        for (const std::string& arg : row.args)
            args.push_back(expand(arg));
        const ProcessResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.name << ": " << run.Describe();
        EXPECT_NE(run.err.find("quorvane-cli: " + expand(row.message)), std::string::npos)
            << row.name << ": " << run.err;
        if (row.exitCode == 2) {
            EXPECT_EQ(run.out, "") << row.name;
        }
    }
    ExpectOutFolderHolds({});
}

} // namespace

// A quick format that chose clusters of another size: the takes recorded before it lie where
// the old layout put them, their headers inside the new clusters. All three are found by
// their headers, wherever they start, and come back whole: one ends where its size says,
// one with sizes 0 where the next one's header starts (inside a cluster the two share), the
// last where the card was never written. No byte of them is read from the card twice.
TEST_F(CardTest, AFormatWithAnotherClusterSizeLeavesEveryTakeToBeFound) {
    for (const auto& [clusterSize, table] :
         {std::pair{2048u, PartitionTable::none}, {8192u, PartitionTable::mbr}}) {
        SCOPED_TRACE("FAT16, clusters of 1,024 bytes, then of " + std::to_string(clusterSize));
        const std::string name = "card" + std::to_string(clusterSize) + ".img";
        CardImage card(Folder() + "/src/" + name, CardLayout{40, 1024, 16, table});
        const auto unfinished = [](std::size_t bytes, std::size_t seed) {
            std::string take = Take((bytes - 44) / 4, seed);
            PutLe32(take, 4, 0);
            PutLe32(take, 40, 0);
            return take;
        };
        card.Copy("NOTES.TXT", std::string(3072, 'n'));
        const std::string sized = Take(16001, 71);
        const std::string nextHeader = unfinished(91 * 1024, 72);
        const std::string neverWritten = unfinished(77 * 1024, 73);
        card.Copy("TAKE001.WAV", sized);
        card.Copy("TAKE002.WAV", nextHeader);
        card.Copy("TAKE003.WAV", neverWritten);
        const std::uint64_t offsets[] = {card.Offset("TAKE001.WAV"), card.Offset("TAKE002.WAV"),
                                         card.Offset("TAKE003.WAV")};
        card.QuickFormat(clusterSize);
        ASSERT_EQ(card.ClusterSize(), clusterSize);
        WriteSource(name, ReadFile(Folder() + "/src/" + name));
        const std::string out = OutDir() + "/" + std::to_string(clusterSize);
        fs::create_directories(out);
        const std::string readLog = Folder() + "/reads" + std::to_string(clusterSize) + ".log";
        std::string reason;
        std::string mounted = MountWithFaults(name, {"--log=" + readLog}, &reason);
        if (mounted.empty())
            mounted = Folder() + "/src/" + name; // the reads are not counted

        const ProcessResult run = RunCli({"--card", mounted, "--out-dir", out});

        EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
        const auto found = [](std::uint64_t offset) {
            return "found-" + std::to_string(offset) + ".wav";
        };
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {found(offsets[0]), {"carved", "rescued"}},
            {found(offsets[1]), {"carved", "rescued"}},
            {found(offsets[2]), {"carved", "rescued"}},
        };
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        EXPECT_TRUE(SameBytes(ReadFile(out + "/" + found(offsets[0])), Rescued(sized)));
        for (const auto& [offset, take] :
             {std::pair{offsets[1], nextHeader}, {offsets[2], neverWritten}})
            EXPECT_TRUE(SameBytes(ReadFile(out + "/" + found(offset)),
                                  Rescued(BuildWav(kFormat, take.substr(44)))))
                << found(offset);
        if (fs::exists(readLog)) {
            EXPECT_EQ(
                ReadTwiceIn(ReadsThatRead(readLog), offsets[0], offsets[2] + neverWritten.size()),
                0u)
                << "bytes of the takes read more than once";
        }
    }
}

// A take whose entry no longer reads and whose header's sector does not read, its chain
// whole: it is still rescued from its chain, its format from its sibling on the card, its
// row says its header did not read, and the frames of that sector are lost as silence. A
// photo left the same way is no take.
TEST_F(CardTest, ATakeWhoseHeaderDoesNotReadIsRescuedFromItsChain) {
    CardImage card(CardPath(), 40, 1);
    const std::string sibling = BuildWav(kFormat, Tone(30000, 0.0575, 9000));
    // Its audio ends with a sector of the card: nothing but its sound tells its end.
    const std::string take = BuildWav(kFormat, Tone(128 * 313 - 11, 0.0311, 7000));
    card.Copy("TAKE001.WAV", sibling);
    card.Copy("TAKE002.WAV", take);
    card.Copy("PHOTO.JPG", JpegBytes(40000));
    const std::uint64_t offset = card.Offset("TAKE002.WAV"), photo = card.Offset("PHOTO.JPG");
    card.BreakEntry("TAKE002.WAV");
    card.BreakEntry("PHOTO.JPG");
    card.Save();
    WriteSource("card.img", ReadFile(CardPath()));
    std::string reason;
    const std::string mounted =
        MountWithFaults("card.img",
                        {"--bad=" + std::to_string(offset) + "-" + std::to_string(offset + 512) +
                         "," + std::to_string(photo) + "-" + std::to_string(photo + 512)},
                        &reason);
    if (mounted.empty())
        GTEST_SKIP() << "no failing mount: " << reason;

    const ProcessResult run = RunCli({"--card", mounted, "--out-dir", OutDir(), "--retries", "1"});

    EXPECT_EQ(run.exitCode, 3) << run.Describe() << run.err << run.out;
    const std::string found = "found-" + std::to_string(offset) + ".wav";
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"TAKE001.WAV", {"listed", "rescued"}},
        {found, {"no entry, FAT chain, header unreadable", "partly rescued"}},
    };
    EXPECT_EQ(TableRows(run.out), expected) << run.out;
    EXPECT_NE(run.out.find("format from its sibling " + mounted + "@"), std::string::npos)
        << run.out;
    // The header's sector is lost: the frames in it are silence, every other frame the take's.
    std::string audio = take.substr(44);
    audio.replace(0, 512 - 44, std::string(512 - 44, '\0'));
    const std::string rescued = ReadFile(OutDir() + "/" + found);
    ASSERT_GE(rescued.size(), 44u);
    EXPECT_EQ(Le32(rescued, 40), audio.size());
    EXPECT_TRUE(SameBytes(rescued.substr(44, audio.size()), audio));
}

// Deleted takes whose chains were freed, each in pieces around another file: rebuilt by the
// undelete rule, past the clusters of a live file, or of another deleted take that its entry
// tells, and checked frame by frame. Where a take's header that no entry tells lies inside
// one, that one ends there, its end uncertain, and holds none of the other's audio.
TEST_F(CardTest, DeletedTakesInPiecesAreRebuiltAroundOtherFiles) {
    CardImage card(CardPath(), CardLayout{40, 2048, 16});
    const auto clusters = [](std::uint32_t first, std::size_t count, std::uint32_t gapAt = 0,
                             std::uint32_t gap = 0) {
        std::vector<std::uint32_t> run;
        for (std::uint32_t c = first; run.size() < count; ++c) {
            if (c == gapAt)
                c += gap;
            run.push_back(c);
        }
        return run;
    };
    const auto count = [&card](const std::string& bytes) {
        return (bytes.size() + card.ClusterSize() - 1) / card.ClusterSize();
    };
    // Each a tone of its own, so that a seam between two of them shows.
    const std::string alpha = BuildWav(kFormat, Tone(15000, 0.021, 9000));
    const std::string photo = JpegBytes(20000);
    const std::string charlie = BuildWav(kFormat, Tone(14000, 0.05, 6000));
    const std::string bravo = BuildWav(kFormat, Tone(6000, 0.33, 3000));
    const std::string delta = BuildWav(kFormat, Tone(9000, 0.12, 8000));
    const std::string echo = BuildWav(kFormat, Tone(5000, 0.2, 5000));
    card.Place("ALPHA.WAV", alpha, clusters(200, count(alpha), 210, count(photo)));
    card.Place("PHOTO.JPG", photo, clusters(210, count(photo)));
    card.Place("CHARLIE.WAV", charlie, clusters(300, count(charlie), 310, count(bravo)));
    card.Place("BRAVO.WAV", bravo, clusters(310, count(bravo)));
    card.Place("DELTA.WAV", delta, clusters(400, count(delta), 410, count(echo)));
    card.Place("ECHO.WAV", echo, clusters(410, count(echo)));
    for (const char* name : {"ALPHA.WAV", "CHARLIE.WAV", "BRAVO.WAV", "DELTA.WAV", "ECHO.WAV"})
        card.Delete(name);
    card.BreakEntry("ECHO.WAV");
    card.Save();

    const ProcessResult run = RunCli({"--card", CardPath(), "--out-dir", OutDir()});

    EXPECT_EQ(run.exitCode, 3) << run.Describe() << run.err << run.out;
    const std::string echoName = "found-" + std::to_string(card.ClusterOffset(410)) + ".wav";
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"_LPHA.WAV", {"deleted", "rescued"}},
        {"_HARLIE.WAV", {"deleted", "rescued"}},
        {"_RAVO.WAV", {"deleted", "rescued"}},
        {"_ELTA.WAV", {"deleted", "end uncertain, ends early"}},
        {echoName, {"carved", "rescued"}},
    };
    EXPECT_EQ(TableRows(run.out), expected) << run.out;
    for (const auto& [name, take] : std::map<std::string, std::string>{{"_LPHA.WAV", alpha},
                                                                       {"_HARLIE.WAV", charlie},
                                                                       {"_RAVO.WAV", bravo},
                                                                       {echoName, echo}})
        EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/" + name), Rescued(take))) << name;
    // Its clusters before the other take's header, every frame its own.
    const std::string rescued = ReadFile(OutDir() + "/_ELTA.WAV");
    const std::size_t audio = 10 * card.ClusterSize() - 44;
    ASSERT_GE(rescued.size(), 44u);
    EXPECT_EQ(Le32(rescued, 40), audio);
    EXPECT_TRUE(SameBytes(rescued.substr(44, audio), delta.substr(44, audio)));
    EXPECT_NE(run.out.find("_ELTA.WAV ends at byte " + Grouped(card.ClusterOffset(410)) +
                           " of the card: another take's header follows"),
              std::string::npos)
        << run.out;
}

// A deleted take whose first cluster a new file took: the rest of it, free clusters of
// sound that no header heads, is rescued as a take of its own from where it starts, frame by
// frame, its format from its sibling on the card (or from its audio, its rate then assumed),
// and the log says it has no header. Random bytes a deleted file left are no such take.
TEST_F(CardTest, AHeaderlessTailIsRescuedFromItsOwnStart) {
    for (const bool bSibling : {true, false}) {
        SCOPED_TRACE(bSibling ? "a sibling on the card" : "no sibling");
        const std::string name = bSibling ? "sibling.img" : "alone.img";
        CardImage card(Folder() + "/src/" + name, CardLayout{40, 4096, 16});
        const auto run = [](std::uint32_t first, std::size_t count) {
            std::vector<std::uint32_t> clusters;
            for (std::uint32_t c = first; clusters.size() < count; ++c)
                clusters.push_back(c);
            return clusters;
        };
        if (bSibling)
            card.Place("TAKE0001.WAV", BuildWav(kFormat, Tone(30000, 0.0575, 9000)), run(200, 30));
        const std::string take = BuildWav(kFormat, Tone(40000, 0.0311, 7000));
        card.Place("TAKE0002.WAV", take, run(300, 40));
        card.Place("JUNK.BIN", AudioBytes(16 * 4096), run(400, 16));
        card.Delete("TAKE0002.WAV");
        card.Delete("JUNK.BIN");
        card.Place("NOTES.TXT", std::string(4096, 'n'), {300});
        card.Save();
        const std::string out = OutDir() + "/" + name;
        fs::create_directories(out);

        const ProcessResult result =
            RunCli({"--card", Folder() + "/src/" + name, "--out-dir", out});

        // Its start is lost: partly rescued, whatever told its format.
        EXPECT_EQ(result.exitCode, 3) << result.Describe() << result.err << result.out;
        const std::uint64_t start = card.ClusterOffset(301);
        const std::string tail = "found-" + std::to_string(start) + ".wav";
        std::map<std::string, std::pair<std::string, std::string>> expected = {
            {tail, {"no header", bSibling ? "partly rescued" : "rate assumed"}}};
        if (bSibling)
            expected["TAKE0001.WAV"] = {"listed", "rescued"};
        EXPECT_EQ(TableRows(result.out), expected) << result.out;
        EXPECT_NE(result.out.find("\n  The take found at byte " + Grouped(start) +
                                  " has no header (its first cluster was written over)"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(
            result.out.find(bSibling ? "format from its sibling " : "format found from the audio"),
            std::string::npos)
            << result.out;
        // Its deleted entry, whose first cluster the notes took, is named.
        EXPECT_NE(result.out.find("\n  The take found at byte " + Grouped(start) +
                                  " may be the rest of the deleted take _AKE0002.WAV, whose "
                                  "first cluster another file holds now.\n"),
                  std::string::npos)
            << result.out;
        // From its own start on, the zeros of the sector its audio ends in kept as silence.
        std::string audio = take.substr(4096);
        audio.resize((audio.size() + 511) / 512 * 512, '\0');
        ExpectAudio(out + "/" + tail, audio);
    }
}

// Free space that holds a deleted program (machine code and its tables, as a large shared
// library copied onto the card leaves it) is no take's tail, whatever format the finder
// reads it best in: no file is written of it, and the log says once what was passed over.
// A tail whose sibling on the card tells its format is still rescued beside it.
TEST_F(CardTest, DeletedMachineCodeIsNoHeaderlessTail) {
    std::string code = ReadFile("/proc/self/exe");
    ASSERT_GT(code.size(), 1u << 20);
    code.resize(std::min<std::size_t>(code.size(), 6u << 20));
    for (const bool bSibling : {false, true}) {
        SCOPED_TRACE(bSibling ? "beside a take and its tail" : "alone");
        const std::string path = Folder() + "/src/" + (bSibling ? "beside.img" : "alone.img");
        ExFatImage card(path, 16, 32768);
        card.Leave(20, code);
        const std::string take = BuildWav(kFormat, Tone(200000, 0.0311, 7000));
        const std::uint32_t first = 20 + static_cast<std::uint32_t>(code.size() / 32768) + 4;
        if (bSibling) {
            const std::string sibling = Take(60000, 3);
            std::vector<std::uint32_t> clusters;
            for (std::uint32_t c = first + 40; clusters.size() * 32768 < sibling.size(); ++c)
                clusters.push_back(c);
            card.Write("TAKE0001.WAV", sibling, clusters, true, sibling.size());
            card.Leave(first + 1, take.substr(32768));
        }
        card.Save();
        const std::string out = OutDir() + (bSibling ? "/beside" : "/alone");
        fs::create_directories(out);

        const ProcessResult run = RunCli({"--card", path, "--out-dir", out});

        std::map<std::string, std::pair<std::string, std::string>> expected;
        const std::string tail = "found-" + std::to_string(card.ClusterOffset(first + 1)) + ".wav";
        if (bSibling) {
            expected["TAKE0001.WAV"] = {"listed", "rescued"};
            expected[tail] = {"no header", "partly rescued"};
        }
        EXPECT_EQ(TableRows(run.out), expected) << run.out;
        std::size_t nFiles = 0;
        for (const auto& entry : fs::directory_iterator(out))
            nFiles += entry.path().extension() == ".wav" || entry.path().extension() == ".WAV";
        EXPECT_EQ(nFiles, expected.size()) << run.out;
        // Said once for all the areas passed over, where any looked like sound at all: which
        // of a program's bytes do depends on how it was built (a sanitizer's build has none).
        const std::regex passed(
            R"(\n  [0-9,]+ areas? of free space (?:looks?|read) like no take's audio: not written)");
        const auto nSaid = std::distance(
            std::sregex_iterator(run.out.begin(), run.out.end(), passed), std::sregex_iterator());
        EXPECT_LE(nSaid, 1) << run.out;
        if (bSibling)
            EXPECT_TRUE(
                SameBytes(ReadFile(out + "/" + tail).substr(44, 32768), take.substr(32768, 32768)));
    }
}

// A card that drops off the reader while a take is read, and comes back: the take's run
// waits for it and goes on by itself, and the take is whole, nothing lost.
TEST_F(CardTest, ACardThatDropsOffWhileATakeIsReadComesBackAndTheTakeIsWhole) {
    CardImage card(CardPath(), 40, 1);
    const std::string take = Take(400000, 21);
    card.Copy("TAKE001.WAV", take);
    card.Save();
    WriteSource("card.img", ReadFile(CardPath()));
    // Where the take's audio starts to be read, from a run on a card that never drops.
    std::string reason;
    const std::string readLog = Folder() + "/reads.log";
    std::string mounted = MountWithFaults("card.img", {"--log=" + readLog}, &reason);
    if (mounted.empty())
        GTEST_SKIP() << "no failing mount: " << reason;
    const ProcessResult never = RunCli({"--card", mounted, "--out-dir", OutDir()});
    ASSERT_EQ(never.exitCode, 0) << never.Describe() << never.err << never.out;
    const std::vector<std::string> reads = Lines(ReadFile(readLog));
    const std::string audioStart = std::to_string(card.Offset("TAKE001.WAV") + 44) + " ";
    const auto first = std::find_if(reads.begin(), reads.end(), [&](const std::string& line) {
        return line.rfind(audioStart, 0) == 0;
    });
    ASSERT_NE(first, reads.end()) << "no read of the take's audio";
    const auto nDropAt = static_cast<std::size_t>(first - reads.begin()) + 2;
    fs::remove_all(OutDir());
    fs::create_directories(OutDir());

    mounted = MountWithFaults("card.img", {"--drop=" + std::to_string(nDropAt) + ":1000"}, &reason);
    ASSERT_FALSE(mounted.empty()) << reason;
    const ProcessResult run = RunCli({"--card", mounted, "--out-dir", OutDir()});

    EXPECT_EQ(run.exitCode, 0) << run.Describe() << run.err << run.out;
    EXPECT_NE(run.out.find("The card stopped answering (it may have dropped off the reader). "
                           "Waiting for it to come back: reconnect it; Ctrl-C stops and keeps "
                           "the rescue.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("The card is back: the rescue goes on.\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(SameBytes(ReadFile(OutDir() + "/TAKE001.WAV"), Rescued(take)));
}
