// Deep rescues of a take from its source and other copies of it (--also), each copy on a
// quorvane-failfs mount of its own that fails its own sectors: what some copy reads is
// audio, and only what every copy loses is silence.
#include "CliTest.h"
#include "PtyProcess.h"
#include "WavBuilder.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

// 24-bit stereo at 48 kHz: frames of 6 bytes that 4096 does not divide.
const WavFormat kFormat{1, 2, 48000, 24};
constexpr std::uint64_t kDataOffset = 44;

using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The faults of a medium as quorvane-failfs options: reads that start in spans fail.
std::vector<std::string> BadOption(const Spans& bad) {
    if (bad.empty())
        return {};
    std::string option = "--bad=";
    for (const auto& [from, to] : bad)
        option += (option.size() > 6 ? "," : "") + std::to_string(from) + "-" + std::to_string(to);
    return {option};
}

// Checks every frame of the new file: silence where it touches a byte of lost (offsets in
// the source), else the source's audio.
void ExpectFramesReadOrLostEverywhere(const std::string& file, const std::string& audio,
                                      const Spans& lost) {
    ASSERT_GE(file.size(), kDataOffset + audio.size());
    for (std::uint64_t f = 0; f < audio.size() / 6; ++f) {
        const std::uint64_t from = kDataOffset + f * 6;
        const bool quiet = std::any_of(lost.begin(), lost.end(), [&](const auto& span) {
            return from < span.second && from + 6 > span.first;
        });
        ASSERT_EQ(file.substr(from, 6), quiet ? std::string(6, '\0') : audio.substr(f * 6, 6))
            << "frame " << f << (quiet ? " should be silence" : " should be audio");
    }
}

// A copy of the take: its own header and faults, as the rows make it.
struct CopyMade {
    std::string chunksBefore;    // before its data: its audio starts later
    std::size_t nAudioBytes = 0; // of the take's audio it holds; 0: all of it
    bool bOtherTake = false;     // another take of the same header and size
    bool bHeaderLost = false;    // its first sector zeroed: its audio is found by searching
    Spans differs;               // bytes (the source's offsets) it holds otherwise
    Spans bad;                   // sectors that never read, at the source's offsets
    // One of our rescues of the take, with silence where the source loses: 'n' with its
    // note, 'l' with only the markers of its lost ranges, 'w' a whole one (nothing lost).
    char rescue = 0;
};

struct CopiesRow {
    const char* name;
    Spans sourceBad;
    std::vector<CopyMade> copies;
    int exitCode;
    Spans lost;                      // lost in every copy that holds them
    std::vector<std::string> states; // of each copy in the JSON
    Spans conflicts;                 // where a copy differs from what was read first
    const char* detail = "";         // a details line the run must show, if any
    Spans sound;                     // where the take has sound: else dither, as of silence
};

// Dither of silence at the bytes of audio outside sound: the same in every take made
// alike, so it tells no take from another.
std::string QuietBut(std::string audio, const Spans& sound) {
    if (sound.empty())
        return audio;
    std::uint32_t state = 777;
    for (std::uint64_t at = 0; at + 3 <= audio.size(); at += 3) {
        if (std::any_of(sound.begin(), sound.end(), [&](const auto& span) {
                return kDataOffset + at >= span.first && kDataOffset + at < span.second;
            }))
            continue;
        state = state * 1103515245u + 12345u;
        const int value = static_cast<int>(state >> 16) % 5 - 2;
        for (int i = 0; i < 3; ++i)
            audio[at + i] = static_cast<char>(value >> (8 * i));
    }
    return audio;
}

const std::string kJunk504 = WavChunk("JUNK", std::string(504, '\0')); // 512 bytes in all

} // namespace

class CopiesTest : public CliTest {
protected:
    // Mounts bytes (a copy's file) failing at bad, keeping the mount; its path under it.
    std::string MountCopy(const std::string& name, const std::string& bytes, const Spans& bad,
                          const std::vector<std::string>& more = {}) {
        const std::string backing = Folder() + "/src/" + name;
        WriteFile(backing, bytes);
        std::vector<std::string> options = BadOption(bad);
        options.insert(options.end(), more.begin(), more.end());
        auto mount = std::make_unique<FailingMount>(backing, options);
        if (!mount->IsMounted())
            return "";
        const std::string path = mount->PathOf(name);
        m_copyMounts.push_back(std::move(mount));
        return path;
    }
    std::vector<std::unique_ptr<FailingMount>> m_copyMounts;
};

TEST_F(CopiesTest, EveryRangeSomeCopyReadsIsAudioAndOnlyWhatEveryCopyLosesIsSilence) {
    if (const std::string missing = FailingMount::MissingFacility(); !missing.empty())
        GTEST_SKIP() << "no failing mount: " << missing;
    const std::string anyAudio = AudioBytes(6 * 48000 * 2); // two seconds, 576,000 bytes
    const std::uint64_t kEnd = kDataOffset + anyAudio.size();
    const CopiesRow rows[] = {
        {"two copies with disjoint bad areas",
         {{143360, 147456}, {401408, 409600}},
         {{.bad = {{286720, 290816}}}},
         0,
         {},
         {"read"},
         {}},
        {"overlapping bad areas: only what both lose is silence",
         {{143360, 151552}},
         {{.bad = {{147456, 155648}}}},
         3,
         {{147456, 151552}},
         {"read"},
         {},
         "  Lost: 00:00:00.511 to 00:00:00.526, bytes 147,456 to 151,551 (684 frames of silence), "
         "lost in every copy"},
        {"a copy whose header differs and whose audio starts 512 bytes later",
         {{143360, 147456}},
         {{.chunksBefore = kJunk504, .bad = {{286720, 290816}}}},
         0,
         {},
         {"read"},
         {}},
        {"a copy whose header is lost, its audio found 512 bytes later",
         {{143360, 147456}},
         {{.chunksBefore = kJunk504, .bHeaderLost = true}},
         0,
         {},
         {"read"},
         {}},
        {"a shorter copy serves where it overlaps",
         {{143360, 147456}, {430080, 434176}},
         {{.nAudioBytes = 345600}},
         3,
         {{430080, 434176}},
         {"read"},
         {}},
        {"a copy of another take is refused",
         {{143360, 147456}},
         {{.bOtherTake = true}},
         3,
         {{143360, 147456}},
         {"refused"},
         {}},
        {"a copy that differs in one piece is a conflict: the source's bytes are kept",
         {{143360, 147456}},
         {{.differs = {{139264, 143360}}}},
         3,
         {},
         {"read"},
         {{139264, 143360}}},
        {"three copies: the second gives what the first loses too",
         {{143360, 155648}},
         {{.bad = {{139264, 159744}}}, {.chunksBefore = kJunk504, .bad = {{286720, 290816}}}},
         0,
         {},
         {"read", "read"},
         {}},
        {"a copy of another take equal to it in silence only, its sound lost, is refused",
         {{143360, 151552}},
         {{.bOtherTake = true}},
         3,
         {{143360, 151552}},
         {"refused"},
         {},
         "",
         {{143360, 151552}}},
        {"a copy of another take equal to it in silence, with sound read, is refused",
         {{143360, 147456}},
         {{.bOtherTake = true}},
         3,
         {{143360, 147456}},
         {"refused"},
         {},
         "",
         {{100000, 200000}}},
        {"a copy of a take mostly silent is known by its sound",
         {{143360, 147456}},
         {{}},
         0,
         {},
         {"read"},
         {},
         "",
         {{100000, 200000}}},
        {"our rescue with its note gives nothing: its lost range stays lost",
         {{143360, 147456}},
         {{.rescue = 'n'}},
         3,
         {{143360, 147456}},
         {"refused"},
         {}},
        {"our rescue with only its lost markers gives nothing",
         {{143360, 147456}},
         {{.rescue = 'l'}},
         3,
         {{143360, 147456}},
         {"refused"},
         {}},
        {"our rescue that lost nothing serves",
         {{143360, 147456}},
         {{.rescue = 'w'}},
         0,
         {},
         {"read"},
         {}},
        {"a copy not needed is not read",
         {{143360, 147456}},
         {{}, {.bOtherTake = true}},
         0,
         {},
         {"read", "not needed"},
         {}},
    };
    for (const CopiesRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string audio = QuietBut(anyAudio, row.sound);
        const std::string take = BuildWav(kFormat, audio);
        const std::string source = MountCopy("take.wav", take, row.sourceBad);
        ASSERT_FALSE(source.empty());
        std::vector<std::string> args = {"--deep", "--json", "--retries", "1", source, DestPath()};
        for (std::size_t k = 0; k < row.copies.size(); ++k) {
            const CopyMade& made = row.copies[k];
            std::string copyAudio =
                audio.substr(0, made.nAudioBytes ? made.nAudioBytes : audio.size());
            if (made.bOtherTake) {
                for (char& c : copyAudio)
                    c = static_cast<char>(c ^ 0x55);
                copyAudio = QuietBut(copyAudio, row.sound);
            }
            if (made.rescue && made.rescue != 'w')
                for (const auto& [from, to] : row.sourceBad)
                    std::fill(copyAudio.begin() + (from - kDataOffset),
                              copyAudio.begin() + (to - kDataOffset), '\0');
            for (const auto& [from, to] : made.differs)
                for (std::uint64_t at = from; at < to; ++at)
                    copyAudio[at - kDataOffset] = static_cast<char>(~copyAudio[at - kDataOffset]);
            const std::uint64_t shift = made.chunksBefore.size();
            Spans bad;
            for (const auto& [from, to] : made.bad)
                bad.push_back({from + shift, to + shift});
            std::string copyBytes = BuildWav(kFormat, copyAudio, made.chunksBefore);
            const std::uint64_t nLost = made.rescue == 'w' ? 0 : 4096 / 6 + 1;
            if (made.rescue == 'n' || made.rescue == 'w')
                copyBytes = RescuedWav(copyBytes, copyAudio.size() / 6, nLost);
            if (made.rescue == 'l') {
                const std::string label = "lost " + std::to_string(nLost) + " frames";
                std::string labl = WavChunk("labl", std::string("\1\0\0\0", 4) + label + '\0');
                if (labl.size() & 1)
                    labl.push_back('\0');
                copyBytes += WavChunk("LIST", "adtl" + labl);
                const auto riff = static_cast<std::uint32_t>(copyBytes.size() - 8);
                for (int i = 0; i < 4; ++i)
                    copyBytes[4 + i] = static_cast<char>(riff >> (8 * i));
            }
            const std::string copy =
                MountCopy("copy" + std::to_string(k + 1) + ".wav", copyBytes, bad);
            ASSERT_FALSE(copy.empty());
            args.insert(args.end(), {"--also", copy});
        }
        std::filesystem::remove(Folder() + "/out/.rescued.wav.quorvane-map");

        const ProcessResult run = RunCli(args);

        EXPECT_EQ(run.exitCode, row.exitCode) << run.Describe() << "\n" << run.err;
        const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out;
        ExpectFramesReadOrLostEverywhere(ReadFile(DestPath()), audio, row.lost);
        Spans lost;
        for (const nlohmann::json& range : report["lost"])
            lost.push_back({range["start_byte"], range["start_byte"].get<std::uint64_t>() +
                                                     range["bytes"].get<std::uint64_t>()});
        EXPECT_EQ(lost, row.lost);
        std::vector<std::string> states;
        for (const nlohmann::json& copy : report["copies"])
            states.push_back(copy["state"]);
        EXPECT_EQ(states, row.states);
        Spans conflicts;
        for (const nlohmann::json& range : report["conflicts"])
            conflicts.push_back({range["start_byte"], range["start_byte"].get<std::uint64_t>() +
                                                          range["bytes"].get<std::uint64_t>()});
        EXPECT_EQ(conflicts, row.conflicts);
        // "read" covers the audio with no gap but the lost ranges, each range from someone.
        std::uint64_t at = kDataOffset;
        std::size_t nLost = 0;
        for (const nlohmann::json& range : report["read"]) {
            const std::uint64_t from = range["start_byte"];
            if (from != at && nLost < row.lost.size() && row.lost[nLost].first == at)
                at = row.lost[nLost++].second;
            EXPECT_EQ(from, at) << range.dump();
            at = from + range["bytes"].get<std::uint64_t>();
            EXPECT_TRUE(range["from"] == source ||
                        range["from"].get<std::string>().find("/copy") != std::string::npos)
                << range.dump();
        }
        if (nLost < row.lost.size() && row.lost[nLost].first == at)
            at = row.lost[nLost].second;
        EXPECT_EQ(at, kEnd);
        const std::vector<std::string> details = report["details"];
        if (*row.detail)
            EXPECT_NE(std::find(details.begin(), details.end(), row.detail), details.end())
                << run.out;
        m_copyMounts.clear();
    }
}

TEST_F(CopiesTest, AStopInTheSecondCopyGoesOnWhereItStoodAndAChangedCopyIsRefused) {
    if (const std::string missing = FailingMount::MissingFacility(); !missing.empty())
        GTEST_SKIP() << "no failing mount: " << missing;
    const std::string audio = AudioBytes(6 * 48000 * 8); // eight seconds
    const Spans sourceBad = {{299008, 1900544}};
    const std::string source = MountCopy("take.wav", BuildWav(kFormat, audio), sourceBad);
    // The first copy loses all of it too; the second, whose reads are slow, holds it.
    const std::string log1 = Folder() + "/copy1.log";
    const std::string copy1 =
        MountCopy("copy1.wav", BuildWav(kFormat, audio), {{294912, 1904640}}, {"--log=" + log1});
    const std::string copy2Bytes = BuildWav(kFormat, audio, kJunk504);
    const std::string backing2 = Folder() + "/src/copy2.wav";
    const std::string slowLog = Folder() + "/copy2-slow.log";
    std::string copy2 =
        MountCopy("copy2.wav", copy2Bytes, {}, {"--delay-ms=40", "--log=" + slowLog});
    ASSERT_FALSE(source.empty() || copy1.empty() || copy2.empty());
    const std::vector<std::string> args = {"--deep", "--retries", "1",      source, DestPath(),
                                           "--also", copy1,       "--also", copy2};
    const std::string state = Folder() + "/out/.rescued.wav.quorvane-map";

    std::vector<std::string> argv = {QUORVANE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::optional<ProcessResult> stopped;
    std::string seen;
    {
        PtyProcess cli(argv, {100, false, {"LC_ALL=C"}});
        if (cli.ReadUntil(
                [&](const std::string& text) {
                    // The second copy's reads are slow: the run is stopped once it has
                    // been matched (a read of its header and a few pieces) and its copying
                    // is under way.
                    seen = text;
                    return Lines(ReadFile(slowLog)).size() >= 12;
                },
                30000)) {
            cli.Signal(SIGINT);
            stopped = cli.Finish(60);
        }
    }
    ASSERT_TRUE(stopped) << "the run never got to the second copy:\n" << seen;
    EXPECT_EQ(stopped->termSignal, SIGINT) << stopped->Describe();
    EXPECT_NE(stopped->out.find("result: Stopped before the end: "), std::string::npos)
        << stopped->out;
    EXPECT_NE(stopped->err.find("quorvane-cli: Stopped before the end:"), std::string::npos)
        << stopped->err;
    const std::string kept = ReadFile(state);
    EXPECT_NE(kept.find("# Quorvane copy: 2 "), std::string::npos) << kept;
    EXPECT_NE(kept.find("# Quorvane copy area: 2 "), std::string::npos) << kept;

    // A second copy that changed since is not read; the state keeps what was left of it.
    WriteFile(backing2, copy2Bytes + std::string(2, '\0'));
    const ProcessResult changed = RunCli(args);
    EXPECT_EQ(changed.exitCode, 3) << changed.Describe() << "\n" << changed.err;
    EXPECT_NE(changed.out.find("result: " + copy2 +
                               " was not read: it is not the copy the state of this rescue "
                               "recorded: its size was 2,304,556 bytes and is 2,304,558 now."),
              std::string::npos)
        << changed.out;

    // Put back, without its slowness, it is read where the stopped run had not read it yet;
    // the first copy is only known again, by its header and pieces.
    WriteFile(backing2, copy2Bytes);
    m_copyMounts.pop_back();
    const std::string log2 = Folder() + "/copy2.log";
    copy2 = MountCopy("copy2.wav", copy2Bytes, {}, {"--log=" + log2});
    ASSERT_FALSE(copy2.empty());
    std::filesystem::remove(log1);
    std::vector<std::string> again = args;
    again.back() = copy2;
    const ProcessResult resumed = RunCli(again);

    EXPECT_EQ(resumed.exitCode, 0) << resumed.Describe() << "\n"
                                   << resumed.err << resumed.out << "\n"
                                   << ReadFile(state);
    ExpectFramesReadOrLostEverywhere(ReadFile(DestPath()), audio, {});
    EXPECT_LT(BytesReadIn(ReadFile(log1)), 65536u) << "the first copy was read again";
    EXPECT_LT(BytesReadIn(ReadFile(log2)), sourceBad[0].second - sourceBad[0].first)
        << "what the stopped run read of the second copy was read again";
    EXPECT_NE(resumed.out.find("frames from " + copy2), std::string::npos) << resumed.out;
}
