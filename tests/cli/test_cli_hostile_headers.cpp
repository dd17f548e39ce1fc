// Headers that no audio reader opens, through quorvane-cli --deep and --card: each new file
// opens in sndfile-info and sox with the frames the JSON gives, or the source is refused
// with its reason and nothing is written.
#include "CardImage.h"
#include "CliTest.h"

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Only the low 16 bits of v are written, low byte first; higher bits are dropped, which lets Le32
// pass its upper half already shifted down.
void Le16(std::string& out, std::uint32_t v) {
    out += {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

void Le32(std::string& out, std::uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}

// The size field holds the body's length without the pad byte that follows an odd body: 7 bytes
// give a size of 7 but 16 bytes in all. id must have at least four characters.
std::string Chunk(const char* id, const std::string& body) {
    std::string chunk(id, 4);
    Le32(chunk, static_cast<std::uint32_t>(body.size()));
    return chunk + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// The fields go into the header as given, with no check that they agree with each other or with
// the audio; the rows rely on that.
struct Fmt {
    std::uint16_t tag, channels;
    std::uint32_t rate;
    std::uint16_t bits, align;
    std::string extension = ""; // after the 16 bytes every "fmt " holds
};

// A take of 4,800 frames of 16-bit stereo sound (a tone, as the format finder can tell a
// format by) under a header of fmt, with after behind the audio.
std::string Take(const Fmt& fmt, const std::string& after = "") {
    std::string audio;
    for (int frame = 0; frame < 4800; ++frame)
        for (const double scale : {8000.0, 6000.0}) {
            // scale sets both loudness and pitch, so the channels differ: at 48 kHz about 437 Hz
            // in the first and 327 Hz in the second.
            const auto sample = static_cast<std::int16_t>(scale * std::sin(frame * scale / 140000));
            Le16(audio, static_cast<std::uint16_t>(sample));
        }
    std::string body;
    for (const std::uint16_t field : {fmt.tag, fmt.channels})
        Le16(body, field);
    Le32(body, fmt.rate);
    // The product wraps at 32 bits: a rate of 2^31 with an align of 4 stores 0 bytes a second.
    Le32(body, fmt.rate * fmt.align);
    Le16(body, fmt.align);
    Le16(body, fmt.bits);
    body += fmt.extension;
    // after lies inside the RIFF chunk and is counted in its size. With no extension the audio
    // starts at byte 44 of the take.
    const std::string chunks = "WAVE" + Chunk("fmt ", body) + Chunk("data", audio) + after;
    return Chunk("RIFF", chunks);
}

struct HeaderRow {
    const char* name;
    std::string take;
    // Otherwise a part of the message the run must give.
    std::string refusal; // "" where a new file is written
};

std::vector<HeaderRow> HeaderRows() {
    const std::string refused =
        "a format that audio readers do not know, so its format is unknown.";
    // The lengths are explicit so that the closing NULs are kept. The inner "data" and "fmt "
    // would pass for the take's own chunks if a reader looked for ids inside the LIST.
    const std::string items = Chunk("INAM", std::string("take 7\0", 7)) +
                              Chunk("data", std::string("x\0", 2)) +
                              Chunk("fmt ", std::string("y\0", 2));
    return {
        {"a rate of 0", Take({1, 2, 0, 16, 4}), ""},
        {"a rate of 2^31", Take({1, 2, 0x80000000u, 16, 4}), ""},
        {"a rate of 2^32 - 1", Take({1, 2, 0xFFFFFFFFu, 16, 4}), ""},
        {"32,768 channels", Take({1, 32768, 48000, 8, 32768}), ""},
        {"a block align of 2 for 16-bit stereo", Take({1, 2, 48000, 16, 2}), ""},
        {"A-law of 16 bits a sample", Take({6, 2, 48000, 16, 4}), ""},
        {"IMA ADPCM without its samples per block", Take({0x11, 2, 48000, 4, 512}), ""},
        // Its frames are samples of each channel, 505 a block, as the readers count them.
        {"IMA ADPCM", Take({0x11, 2, 48000, 4, 512, std::string("\x02\x00\xf9\x01", 4)}), ""},
        {"format tag 0x0201", Take({0x201, 2, 48000, 16, 4}), "format tag 0x0201, " + refused},
        {"format tag 0xFFFF", Take({0xFFFF, 2, 48000, 16, 4}), "format tag 0xFFFF, " + refused},
        {"format tag 0x0024", Take({0x24, 2, 48000, 16, 4}), "format tag 0x0024, " + refused},
        {"INFO items with the ids of top-level chunks",
         Take({1, 2, 48000, 16, 4}, Chunk("LIST", "INFO" + items)), ""},
    };
}

class HostileHeaderTest : public CliTest {};

} // namespace

TEST_F(HostileHeaderTest, DeepRunsWriteOnlyHeadersReadersOpen) {
    for (const HeaderRow& row : HeaderRows()) {
        SCOPED_TRACE(row.name);
        const std::string source = WriteSource("take.wav", row.take);
        // All rows share one destination; a file left by an earlier row would fail the check that
        // a refusal writes nothing.
        fs::remove(DestPath());
        const ProcessResult run = RunCli({"--deep", "--json", source, DestPath()});
        // With exceptions off, bad JSON gives a discarded value, so the next check fails and
        // prints the output.
        const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out << run.err;
        if (!row.refusal.empty()) {
            EXPECT_EQ(run.exitCode, 1) << run.Describe();
            EXPECT_EQ(report["written"], false);
            ASSERT_EQ(report["messages"].size(), 1u) << run.out;
            EXPECT_NE(report["messages"][0].get<std::string>().find(row.refusal), std::string::npos)
                << report["messages"][0];
            EXPECT_FALSE(fs::exists(DestPath()));
            continue;
        }
        EXPECT_EQ(report["written"], true) << run.out;
        // The expected count is the run's own, not Take's 4,800, since a row's header may divide
        // the same bytes into other frames.
        ExpectFramesInTools(DestPath(), report["framesRescued"].get<std::uint64_t>());
    }
}

// All rows go onto one card and through one run, so each result must be matched to its row by file
// name.
TEST_F(HostileHeaderTest, CardRunsWriteOnlyHeadersReadersOpen) {
    for (const char* tool : {"mkfs.vfat", "mcopy"})
        if (!ProgramExists(tool))
            GTEST_SKIP() << tool << " is missing (dosfstools, mtools)";
    const std::string cardPath = Folder() + "/card.img";
    CardImage card(cardPath, CardLayout{4, 2048, 12});
    const std::vector<HeaderRow> rows = HeaderRows();
    // The pointers stay valid because rows is const and outlives the map.
    std::map<std::string, const HeaderRow*> byName;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Names run from HDR01.WAV to HDR012.WAV, within the 8.3 limit.
        const std::string name = "HDR0" + std::to_string(i + 1) + ".WAV";
        card.Copy(name, rows[i].take);
        byName[name] = &rows[i];
    }
    card.Save();
    const std::string out = Folder() + "/out";
    const ProcessResult run =
        RunCli({"--card", WriteSource("card.img", ReadFile(cardPath)), "--out-dir", out, "--json"});
    std::set<std::string> seen;
    for (const std::string& line : Lines(run.out)) {
        if (line.empty())
            continue;
        const nlohmann::json take = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(take.is_object()) << line;
        const std::string name = fs::path(take["dest"].get<std::string>()).filename();
        // This must come before byName[name], which would insert a null pointer for an unknown
        // name.
        ASSERT_TRUE(byName.count(name)) << line;
        seen.insert(name);
        const HeaderRow& row = *byName[name];
        SCOPED_TRACE(row.name);
        if (!row.refusal.empty()) {
            EXPECT_EQ(take["written"], false) << line;
            // The raw line can be searched because the refusal texts hold no character that JSON
            // escapes.
            EXPECT_NE(line.find(row.refusal), std::string::npos) << line;
            EXPECT_FALSE(fs::exists(take["dest"].get<std::string>()));
            continue;
        }
        EXPECT_EQ(take["written"], true) << line;
        ExpectFramesInTools(take["dest"], take["framesRescued"].get<std::uint64_t>());
    }
    // Without this, a run that printed nothing, or left out a take, would pass the loop unnoticed.
    EXPECT_EQ(seen.size(), rows.size()) << run.out << run.err;
}
