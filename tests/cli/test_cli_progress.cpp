// quorvane-cli's progress line on a real terminal, over a source that a quorvane-failfs
// mount slows down: the line grows while the read goes on, fits and follows the width,
// never mixes with the log or a message, and is gone at the end. --quiet and a standard
// error that is no terminal get none of it.
#include "CliTest.h"
#include "ExpectedLog.h"
#include "PtyProcess.h"
#include "ScreenLines.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace {

// 40 buffers of 10,000 bytes, each read waiting 25 ms: a read of about a second.
constexpr int kBuffers = 40;
constexpr unsigned kReadDelayMs = 25;

std::vector<std::string> SlowRunLines() {
    return Joined({HeadLines("400,000", "10,000", "44", "40"), PassedBuffers(1, kBuffers),
                   RemainderLines("0", true), TailLines("400,000", "100,000")});
}

// Every state of the line as drawn: the pieces between carriage returns and newlines
// that hold a percentage, trailing spaces cut.
std::vector<std::string> Draws(const std::string& terminal) {
    std::vector<std::string> draws;
    size_t start = 0;
    while (start < terminal.size()) {
        size_t end = terminal.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = terminal.size();
        std::string piece = terminal.substr(start, end - start);
        piece.erase(piece.find_last_not_of(' ') + 1);
        if (piece.find('%') != std::string::npos &&
            piece.find("quorvane-cli:") == std::string::npos)
            draws.push_back(piece);
        start = end + 1;
    }
    return draws;
}

// The percentages the reading line showed, in order.
std::vector<int> ReadPercentages(const std::vector<std::string>& draws) {
    std::vector<int> percentages;
    for (const std::string& draw : draws) {
        if (draw.find("Writing") != std::string::npos)
            continue;
        const size_t sign = draw.find('%');
        size_t digits = sign;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(draw[digits - 1])))
            --digits;
        percentages.push_back(std::atoi(draw.substr(digits, sign - digits).c_str()));
    }
    return percentages;
}

int Widest(const std::vector<std::string>& draws) {
    int widest = 0;
    for (const std::string& draw : draws) {
        // Each UTF-8 character is one column.
        const auto columns = std::count_if(draw.begin(), draw.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
        widest = std::max(widest, static_cast<int>(columns));
    }
    return widest;
}

std::string Shown(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "|" + line + "|\n";
    return text;
}

} // namespace

// Each test gets the slow source under its mount, or is skipped where it can't be mounted.
class ProgressLine : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        WriteSource("slow.wav", BuildWav(kFormat, AudioBytes(kBuffers * 10000)));
        std::vector<std::string> options = FaultOptions();
        options.push_back("--delay-ms=" + std::to_string(kReadDelayMs));
        std::string reason;
        m_source = MountWithFaults("slow.wav", options, &reason);
        if (m_source.empty())
            GTEST_SKIP() << "no slow mount: " << reason;
    }

    /// What else the mount does besides being slow.
    virtual std::vector<std::string> FaultOptions() const { return {}; }

    /// quorvane-cli with the options, reading the slow source.
    std::vector<std::string> CliArgs(std::vector<std::string> options) {
        std::vector<std::string> args = {QUORVANE_CLI, "--buffer-size", "10000"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {m_source, DestPath()});
        return args;
    }

private:
    std::string m_source;
};

TEST_F(ProgressLine, GrowsDuringTheReadAndNeverMixesWithTheLogOnTheSameTerminal) {
    PtyProcess cli(CliArgs({}), {80, true, {"LC_ALL=C"}});
    const ProcessResult run = cli.Finish(60);

    ASSERT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    const std::vector<std::string> draws = Draws(run.err);
    const std::vector<int> percentages = ReadPercentages(draws);
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end())) << Shown(draws);
    EXPECT_GE(std::set<int>(percentages.begin(), percentages.end()).size(), 3u)
        << "the percentage hardly moved:\n"
        << Shown(draws);
    EXPECT_NE(run.err.find("KiB/s"), std::string::npos) << "no rate:\n" << Shown(draws);
    EXPECT_NE(run.err.find(" left"), std::string::npos) << "no time left:\n" << Shown(draws);
    EXPECT_LT(Widest(draws), 80) << Shown(draws);
    EXPECT_TRUE(std::all_of(run.err.begin(), run.err.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    })) << "not plain ASCII under LC_ALL=C";
    // Every log line whole on a line of its own, and nothing of the progress line left.
    EXPECT_EQ(ScreenLines(run.err), SlowRunLines()) << Shown(ScreenLines(run.err));
    EXPECT_TRUE(SameBytes(ReadFile(DestPath()), BuildWav(kFormat, AudioBytes(kBuffers * 10000))));
}

TEST_F(ProgressLine, FollowsAResizeAndDrawsBlocksUnderUtf8) {
    PtyProcess cli(CliArgs({}), {100, false, {"LC_ALL=C.UTF-8"}});
    ASSERT_EQ(cli.StartError(), "");
    const bool bDrawn = cli.ReadUntil(
        [](const std::string& text) { return text.find("KiB/s") != std::string::npos; }, 30000);
    cli.Resize(30);
    const ProcessResult run = cli.Finish(60);

    ASSERT_EQ(run.exitCode, 0) << run.Describe() << "\n" << run.err;
    ASSERT_TRUE(bDrawn) << "no rate before the resize:\n" << run.err;
    const size_t nResized = run.err.find("KiB/s");
    const std::vector<std::string> before = Draws(run.err.substr(0, nResized));
    const std::vector<std::string> after = Draws(run.err.substr(nResized));
    EXPECT_GT(Widest(before), 30) << Shown(before);
    EXPECT_LT(Widest(before), 100) << Shown(before);
    ASSERT_FALSE(after.empty()) << "the read ended before the resize";
    EXPECT_LT(Widest({after.back()}), 30) << Shown(after);
    EXPECT_NE(run.err.find("\xe2\x96"), std::string::npos) << "no block in the bar:\n" << run.err;
    EXPECT_EQ(Lines(run.out), SlowRunLines()) << "the log changed";
    EXPECT_TRUE(ScreenLines(run.err).empty()) << "the line stayed:\n"
                                              << Shown(ScreenLines(run.err));
}

TEST_F(ProgressLine, NothingWhenQuietOrWhenStandardErrorIsNoTerminal) {
    PtyProcess quietCli(CliArgs({"--quiet"}), {80, false, {"LC_ALL=C"}});
    const ProcessResult quiet = quietCli.Finish(60);
    const ProcessResult piped = RunProcess(CliArgs({}), {"LC_ALL=C"}, 60);

    EXPECT_EQ(quiet.exitCode, 0) << quiet.Describe() << "\n" << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(Lines(quiet.out), SlowRunLines());
    EXPECT_EQ(piped.exitCode, 0) << piped.Describe() << "\n" << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(Lines(piped.out), SlowRunLines());
}

// The slow source with a bad stretch a quarter of the way in, which no retry wins back.
class DeepProgressLine : public ProgressLine {
protected:
    std::vector<std::string> FaultOptions() const override { return {"--bad=100000-104096"}; }
};

TEST_F(DeepProgressLine, ShowsThePassAndTheBytesLost) {
    PtyProcess cli(CliArgs({"--deep", "--retries", "2"}), {100, false, {"LC_ALL=C"}});
    const ProcessResult run = cli.Finish(60);

    ASSERT_EQ(run.exitCode, 3) << run.Describe() << "\n" << run.err;
    const std::vector<std::string> draws = Draws(run.err);
    const auto drawn = [&](const std::string& text) {
        return std::any_of(draws.begin(), draws.end(), [&](const std::string& draw) {
            return draw.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(drawn(" lost  ")) << "no bytes lost during the first pass:\n" << Shown(draws);
    EXPECT_TRUE(drawn("Copying")) << Shown(draws);
    EXPECT_TRUE(drawn("Trimming")) << Shown(draws);
    EXPECT_TRUE(drawn("Retry pass 1 of 2")) << Shown(draws);
    EXPECT_TRUE(drawn("Retry pass 2 of 2")) << Shown(draws);
    EXPECT_LT(Widest(draws), 100) << Shown(draws);
    EXPECT_TRUE(ScreenLines(run.err).empty()) << "the line stayed:\n"
                                              << Shown(ScreenLines(run.err));
}

TEST_F(CliTest, AMessageKeepsALineOfItsOwnBesideTheProgressLine) {
    WriteSource("clean.wav", BuildWav(kFormat, kAudio));
    std::string reason;
    const std::string source = MountWithFaults("clean.wav", {"--delay-ms=100"}, &reason);
    if (source.empty())
        GTEST_SKIP() << reason;
    // The mapfile's folder goes while the slow source is read: the mapfile, written once
    // the audio is, fails then, with the line on the screen.
    const std::string folder = Folder() + "/out/maps";
    std::filesystem::create_directory(folder);
    const std::string map = folder + "/rescued.map";

    PtyProcess cli({QUORVANE_CLI, "--deep", "--map", map, "--buffer-size", "10000", source,
                    DestPath()},
                   {80, true, {"LC_ALL=C"}});
    EXPECT_TRUE(cli.ReadUntil([](const std::string& text) { return !Draws(text).empty(); }, 30000));
    std::filesystem::remove(folder);
    const ProcessResult run = cli.Finish(60);

    EXPECT_EQ(run.exitCode, 4) << run.Describe() << "\n" << run.err;
    const std::vector<std::string> screen = ScreenLines(run.err);
    EXPECT_NE(std::find_if(screen.begin(), screen.end(),
                           [&](const std::string& line) {
                               return line.starts_with("quorvane-cli: The mapfile " + map +
                                                       " could not be written");
                           }),
              screen.end())
        << Shown(screen);
    EXPECT_NE(std::find(screen.begin(), screen.end(), "New file created succesfully."),
              screen.end())
        << Shown(screen);
}
