// Sources and new files past 32-bit sizes, as sparse files in the test's folder: the
// deep run's layout reads their sizes without reading their audio, and a new file of
// 4 GiB or more is RF64 with "ds64" sizes that independent readers agree with.
#include "CFile.h"
#include "CNewWavHeader.h"
#include "CSourceLayout.h"
#include "FormatGroupedNumber.h"
#include "Subprocess.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

namespace {

// 5,368,709,120 bytes. Cut to 32 bits this is exactly 1 GiB, a believable size, so code that loses
// the upper half gets a wrong answer rather than an obvious zero.
constexpr std::uint64_t kFiveGiB = 5ull << 30;

// A file of the given head, a hole up to length less tail.size(), then tail.
std::string Sparse(const TempDir& dir, const std::string& name, const Bytes& head,
                   std::uint64_t length, const Bytes& tail = {}) {
    const std::string path = dir / name;
    WriteBytes(path, head);
    // Lengthens the file without writing the gap, which reads as zeros and on most file systems
    // takes no space. The length must be at least head and tail together, or the head itself would
    // be cut.
    EXPECT_EQ(::truncate(path.c_str(), off_t(length - tail.size())), 0);
    // Append mode puts the tail right after the hole, so the file ends at exactly the given
    // length. Opening without it would empty the file first.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
    return path;
}

// Little-endian, so the low half goes first. The cast keeps the low 32 bits and the shift brings
// down the rest.
Bytes Le64(std::uint64_t v) {
    Bytes out;
    PutLE32(out, std::uint32_t(v));
    PutLE32(out, std::uint32_t(v >> 32));
    return out;
}

TEST(LargeFile, PlainRiffPast4GiBReadsToTheTrailingChunks) {
    TempDir dir;
    const Bytes list = WavBuilder().Chunk("LIST", Bytes{'I', 'N', 'F', 'O'}).Build();
    const Bytes trailing(list.begin() + 12, list.end());
    // What remains after 44 bytes of headers and the 12-byte LIST chunk: 5,368,709,064 bytes. The
    // header below can hold just the low 32 bits of it, 1,073,741,768.
    const std::uint64_t audio = kFiveGiB - 44 - trailing.size();
    // The recorder's sizes wrapped past 32 bits.
    const Bytes head = WavBuilder()
                           .Fmt(2, 48000, 16)
                           .Data({}, std::uint32_t(audio))
                           .RiffSize(std::uint32_t(kFiveGiB - 8))
                           .Build();
    const std::string path = Sparse(dir, "src.wav", head, kFiveGiB, trailing);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    CSourceLayout layout;
    ASSERT_TRUE(layout.Decide(file, path.c_str()));
    EXPECT_EQ(layout.AudioOffset(), 44u);
    EXPECT_EQ(layout.AudioBytes(), audio);
    ASSERT_EQ(layout.Details().size(), 2u);
    // Both numbers are formatted by the program's own function, so the check holds for any
    // thousands separator.
    EXPECT_EQ(layout.Details()[0].str(),
              "  The header's data size (" + FormatGroupedNumber(std::uint32_t(audio)).str() +
                  " bytes) does not match the file; reading to the end of the audio: " +
                  FormatGroupedNumber(audio).str() + " bytes");
}

TEST(LargeFile, Rf64SizesComeFromDs64) {
    TempDir dir;
    const std::uint64_t audio = kFiveGiB - 80;
    // The body is three 64-bit values, the RIFF size, the data size and the frame count, and then
    // a 32-bit table length of 0: 28 bytes in all.
    Bytes ds64 = Le64(kFiveGiB - 8);
    for (const std::uint64_t v : {audio, audio / 4}) {
        const Bytes field = Le64(v);
        ds64.insert(ds64.end(), field.begin(), field.end());
    }
    PutLE32(ds64, 0);
    const Bytes head = WavBuilder("RF64")
                           .Chunk("ds64", ds64)
                           .Fmt()
                           .Data({}, 0xFFFFFFFF)
                           .RiffSize(0xFFFFFFFF)
                           .Build();
    const std::string path = Sparse(dir, "src.wav", head, kFiveGiB);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    CSourceLayout layout;
    ASSERT_TRUE(layout.Decide(file, path.c_str()));
    // 12 for the RIFF header, 36 for "ds64", 24 for "fmt " and 8 for the "data" header make 80,
    // the same 80 taken off the audio length above.
    EXPECT_EQ(layout.AudioOffset(), 80u);
    EXPECT_EQ(layout.HeaderDataSize(), audio);
    EXPECT_EQ(layout.AudioBytes(), audio);
    EXPECT_TRUE(layout.Details().empty()) << "a believed ds64 size logs nothing";
}

TEST(LargeFile, NewFileOf4GiBOrMoreIsRf64WithDs64) {
    TempDir dir;
    const std::string path = dir / "new.wav";
    const Bytes fmt = WavBuilder().Fmt(2, 48000, 16).Build();
    const std::uint64_t audio = kFiveGiB;
    // Skips the 12-byte RIFF header to pass the "fmt " chunk with its own header. The audio length
    // is given up front.
    const CNewWavHeader header(Bytes(fmt.begin() + 12, fmt.end()), {'W', 'A', 'V', 'E'}, {}, audio);
    CFile out;
    ASSERT_TRUE(out.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite));
    out.Write(header.Bytes().data(), UINT(header.Bytes().size()));
    const std::uint64_t audioStart = header.Bytes().size();
    ASSERT_EQ(audioStart, 12u + 36 + 24 + 8) << "RIFF, JUNK for ds64, fmt, data";
    // Writing the last four bytes alone gives the file its full length and leaves a hole for the
    // rest of the audio.
    out.Seek(LONGLONG(audioStart + audio - 4), CFile::begin);
    const BYTE lastFrame[4] = {1, 2, 3, 4};
    out.Write(lastFrame, 4);
    // Needs the file still open, and comes after the audio with its final byte and frame counts.
    // Closing follows before the header is read back through another stream.
    header.Finish(out, audio, audio / 4);
    out.Close();

    std::ifstream in(path, std::ios::binary);
    Bytes start(audioStart);
    in.read(reinterpret_cast<char*>(start.data()), std::streamsize(start.size()));
    EXPECT_EQ(std::string(start.begin(), start.begin() + 4), "RF64");
    EXPECT_EQ(GetLE32(start, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(start.begin() + 12, start.begin() + 16), "ds64");
    EXPECT_EQ(GetLE32(start, 16), 28u);
    // The first 24 of the 28 body bytes: the file's size less 8, which is 5,368,709,192, then the
    // audio bytes and the 1,342,177,280 frames.
    EXPECT_EQ(Bytes(start.begin() + 20, start.begin() + 44), [&] {
        Bytes f = Le64(audioStart + audio - 8);
        for (const Bytes& v : {Le64(audio), Le64(audio / 4)})
            f.insert(f.end(), v.begin(), v.end());
        return f;
    }());
    EXPECT_EQ(std::string(start.end() - 8, start.end() - 4), "data");
    EXPECT_EQ(GetLE32(start, start.size() - 4), 0xFFFFFFFFu);

    // Skipping leaves the test at once, so ffprobe below is asked just where sndfile-info exists
    // too. The checks above have run by then, and a failure among them still counts.
    if (!ProgramExists("sndfile-info"))
        GTEST_SKIP() << "sndfile-info (Debian package sndfile-programs) is missing";
    const ProcessResult info = RunProcess({"sndfile-info", path});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(info.out, match, std::regex("\nFrames +: ([0-9]+)\n")))
        << info.out;
    EXPECT_EQ(match[1].str(), std::to_string(audio / 4));
    // A second reader with its own parser. The stream's duration is counted in samples per channel
    // here, so it has to equal the frame count, printed as a bare number and a newline.
    if (ProgramExists("ffprobe")) {
        const ProcessResult probe = RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                                "stream=duration_ts", "-of", "csv=p=0", path});
        EXPECT_EQ(probe.out, std::to_string(audio / 4) + "\n") << probe.err;
    }
}

} // namespace
