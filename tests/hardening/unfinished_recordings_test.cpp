// Recordings that were never finished, made at test time from files that sox and ffmpeg
// write (16- and 24-bit, extensible, RF64): the header's data size is set as a recorder
// that lost power leaves it, and the deep run's layout must still find all of the audio
// and none of the chunks after it.
#include "CFile.h"
#include "CSourceLayout.h"
#include "FormatGroupedNumber.h"
#include "Subprocess.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

namespace {

// The command is left incomplete: the test appends the output path and, for sox, the effect that
// makes the tone. Both programs generate their sound, so no input file is needed.
struct Tool {
    const char* name;
    std::vector<std::string> argv; // writes the file named last
};

const std::vector<Tool>& Tools() {
    static const std::vector<Tool> tools = {
        {"sox 16-bit stereo",
         {"sox", "-R", "-n", "-r", "44100", "-b", "16", "-c", "2", "-t", "wavpcm"}},
        {"sox 24-bit stereo (extensible)",
         {"sox", "-R", "-n", "-r", "48000", "-b", "24", "-c", "2"}},
        {"sox 16-bit 4 channels (extensible)",
         {"sox", "-R", "-n", "-r", "48000", "-b", "16", "-c", "4"}},
        {"ffmpeg 16-bit with LIST/INFO",
         {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.3", "-ac", "2",
          "-c:a", "pcm_s16le"}},
        {"ffmpeg RF64 24-bit",
         {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.3", "-ac", "2",
          "-c:a", "pcm_s24le", "-rf64", "always"}},
    };
    return tools;
}

// The layout of bytes written to path.
CSourceLayout LayoutOf(const std::string& path, const Bytes& bytes) {
    WriteBytes(path, bytes);
    CFile file;
    // These checks are EXPECT and not ASSERT, because gtest's ASSERT macros return without a value
    // and cannot be used in a function that returns one.
    EXPECT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    CSourceLayout layout;
    EXPECT_TRUE(layout.Decide(file, path.c_str())) << layout.Refusal().str();
    return layout;
}

TEST(UnfinishedRecordings, EveryByteOfTheAudioAndNoneOfTheChunksAfterIt) {
    TempDir dir;
    const Bytes list = [] {
        const Bytes file =
            WavBuilder()
                .Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 2, 0, 0, 0, 'x', 0})
                .Build();
        // Drops the 12 bytes of RIFF header, leaving the bare chunk: 8 bytes of id and size and 14
        // of content, 22 in all. The even content needs no pad byte.
        return Bytes(file.begin() + 12, file.end());
    }();
    for (const Tool& tool : Tools()) {
        SCOPED_TRACE(tool.name);
        if (!ProgramExists(tool.argv[0])) {
            ADD_FAILURE() << tool.argv[0] << " is missing (scripts/install-deps.sh installs it)";
            continue;
        }
        const std::string made = dir / "made.wav";
        std::vector<std::string> argv = tool.argv;
        argv.push_back(made);
        // sox takes its effects after the output file, so these must follow the path.
        if (tool.argv[0] == "sox")
            argv.insert(argv.end(), {"synth", "0.3", "sine", "440", "vol", "0.5"});
        const ProcessResult run = RunProcess(argv);
        ASSERT_EQ(run.exitCode, 0) << run.Describe() << run.err;
        const Bytes finished = ReadBytes(made);
        const CSourceLayout whole = LayoutOf(dir / "whole.wav", finished);
        ASSERT_TRUE(whole.Details().empty()) << "a finished file is believed";
        const std::uint64_t audio = whole.AudioBytes();
        // The audio has to end the file: only then does the LIST appended below directly follow
        // it, and the expected size stays the same with and without it.
        ASSERT_EQ(whole.AudioOffset() + audio, finished.size());
        // An RF64 file keeps its data size in "ds64".
        const bool rf64 = std::string(finished.begin(), finished.begin() + 4) == "RF64";
        // In RF64 the 64-bit data size is at 12 (RIFF header) + 8 (ds64 id and size) + 8 (RIFF
        // size) = 28. Otherwise it is the 4 bytes just before the audio.
        const std::size_t field = rf64 ? 28 : whole.AudioOffset() - 4;

        const std::string prefix = "  The header's data size (";
        const std::string rest =
            " bytes) does not match the file; reading to the end of the audio: " +
            FormatGroupedNumber(audio).str() + " bytes";
        // Never filled in, all ones, too small and too large. With 52920 bytes of audio the last
        // two are 5292, which ends inside the audio, and 105840, which runs past the file even
        // with the LIST added.
        for (const std::uint32_t size :
             {0u, 0xFFFFFFFFu, std::uint32_t(audio / 10), std::uint32_t(audio * 2)}) {
            for (const bool withList : {false, true}) {
                SCOPED_TRACE("size " + std::to_string(size) +
                             (withList ? " and a LIST after the audio" : ""));
                Bytes unfinished = finished;
                // Little-endian, so 5292 (0x14AC) is stored as AC 14 00 00. RF64's upper four
                // bytes become zero without a shift, since shifting a 32-bit value by 32 or more
                // is undefined.
                for (int i = 0; i < (rf64 ? 8 : 4); ++i)
                    unfinished[field + i] = i < 4 ? std::uint8_t(size >> (8 * i)) : 0;
                if (withList)
                    unfinished.insert(unfinished.end(), list.begin(), list.end());
                const CSourceLayout layout = LayoutOf(dir / "unfinished.wav", unfinished);
                EXPECT_EQ(layout.AudioOffset(), whole.AudioOffset());
                EXPECT_EQ(layout.AudioBytes(), audio);
                // Stops here when there is no message, since the next check reads the first one.
                ASSERT_GE(layout.Details().size(), 1u);
                EXPECT_EQ(layout.Details()[0].str(),
                          prefix + FormatGroupedNumber(size).str() + rest);
                // The chunk after the audio adds one message of its own.
                EXPECT_EQ(layout.Details().size(), withList ? 2u : 1u);
                EXPECT_EQ(layout.FormatChunk(), whole.FormatChunk());
            }
        }
    }
}

} // namespace
