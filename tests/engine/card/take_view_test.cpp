// A take seen as a file made of extents of the card: its bytes in order across the pieces,
// a read that fails on the card failing in the take at the same byte, nothing written to
// the card; and the list of takes that a card's run hands each of its rescues.
#include "CFaultyFileSystem.h"
#include "CFile.h"
#include "CMemoryFileSystem.h"
#include "CTakeFileSystem.h"
#include "CardScan.h"
#include "CardTake.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr const char* kCard = "/cards/card.img";
constexpr const char* kTake = "/cards/card.img@8192";

CMemoryFileSystem::Bytes CardBytes() {
    CMemoryFileSystem::Bytes bytes(65536);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// A take in three pieces, the last one before the first on the card.
const std::vector<CardExtent> kExtents = {{8192, 4096}, {32768, 16384}, {1024, 100}};

class TakeViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_memory.SetFile(kCard, CardBytes());
        m_previous = CFileSystem::Install(&m_takes);
        m_takes.AddTake(kTake, kExtents);
    }
    void TearDown() override { CFileSystem::Install(m_previous); }

    // The take's bytes as its extents give them.
    static std::vector<BYTE> Expected() {
        const CMemoryFileSystem::Bytes card = CardBytes();
        std::vector<BYTE> bytes;
        for (const CardExtent& extent : kExtents)
            bytes.insert(bytes.end(), card.begin() + extent.nOffset,
                         card.begin() + extent.nOffset + extent.nLength);
        return bytes;
    }

    CMemoryFileSystem m_memory;
    CFaultyFileSystem m_faults{&m_memory};
    CTakeFileSystem m_takes{m_faults, kCard};
    CFileSystem* m_previous = nullptr;
};

TEST_F(TakeViewTest, ReadsTheExtentsInOrderAsOneFile) {
    CFile file;
    ASSERT_TRUE(file.Open(kTake, CFile::modeRead));
    EXPECT_EQ(file.GetLength(), 4096u + 16384u + 100u);
    std::vector<BYTE> got(file.GetLength() + 10);
    EXPECT_EQ(file.Read(got.data(), static_cast<UINT>(got.size())), file.GetLength());
    got.resize(file.GetLength());
    EXPECT_EQ(got, Expected());
    // A read across a piece's end, from a seek, and one at the end.
    const std::vector<BYTE> expected = Expected();
    BYTE piece[300];
    file.Seek(4000, CFile::begin);
    ASSERT_EQ(file.Read(piece, sizeof piece), sizeof piece);
    EXPECT_TRUE(std::equal(piece, piece + sizeof piece, expected.begin() + 4000));
    file.Seek(-50, CFile::end);
    EXPECT_EQ(file.Read(piece, sizeof piece), 50u);
    EXPECT_TRUE(std::equal(piece, piece + 50, expected.end() - 50));
    EXPECT_EQ(file.Read(piece, sizeof piece), 0u);
}

TEST_F(TakeViewTest, AFailedReadOfTheCardFailsAtTheSameByteOfTheTake) {
    // Bad bytes 40000 to 40512 of the card: 4096 + 7232 into the take.
    m_faults.AddRule(CFaultyFileSystem::Rule::BadRange(40000, 40512, EIO, "card.img"));
    CFile file;
    ASSERT_TRUE(file.Open(kTake, CFile::modeRead));
    std::vector<BYTE> got(20000);
    EXPECT_EQ(file.Read(got.data(), static_cast<UINT>(got.size())), 4096u + 7232u);
    try {
        file.Read(got.data(), 100);
        ADD_FAILURE() << "the read of the bad bytes passed";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_lOsError, EIO);
    }
    // Past the bad bytes the take reads on.
    file.Seek(4096 + 7232 + 512, CFile::begin);
    EXPECT_EQ(file.Read(got.data(), 100), 100u);
}

// The bytes the scan kept are read from its spool, the rest from the card: no read of the
// card meets a kept byte, the take reads as its extents, and a spool that can't be read
// (a descriptor that fails, a spool shorter than it says) leaves the card to be read.
TEST_F(TakeViewTest, KeptBytesAreReadFromTheSpoolAndTheRestFromTheCard) {
    const CMemoryFileSystem::Bytes card = CardBytes();
    // Part of the first piece and all of the second kept, at spool offsets of their own.
    const std::vector<KeptBytes> kept = {{9000, 2000, 100}, {32768, 16384, 2100}};
    std::FILE* spool = std::tmpfile();
    ASSERT_NE(spool, nullptr);
    std::vector<BYTE> spoolBytes(100, 0xEE);
    spoolBytes.insert(spoolBytes.end(), card.begin() + 9000, card.begin() + 11000);
    spoolBytes.insert(spoolBytes.end(), card.begin() + 32768, card.begin() + 49152);
    ASSERT_EQ(std::fwrite(spoolBytes.data(), 1, spoolBytes.size(), spool), spoolBytes.size());
    ASSERT_EQ(std::fflush(spool), 0);
    const int nWriteOnly = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::FILE* shortSpool = std::tmpfile();
    ASSERT_EQ(std::fwrite(spoolBytes.data(), 1, 5000, shortSpool), 5000u);
    ASSERT_EQ(std::fflush(shortSpool), 0);

    const struct {
        const char* what;
        int fd;
        std::vector<std::pair<std::int64_t, std::int64_t>> cardReads; // [from, to)
    } cases[] = {
        {"spool", fileno(spool), {{8192, 9000}, {11000, 12288}, {1024, 1124}}},
        {"spool that fails", nWriteOnly, {{8192, 12288}, {32768, 49152}, {1024, 1124}}},
        // The reads below (3,000 bytes of the take each) that the spool holds whole are
        // read there: the first 1,904 bytes of the second piece.
        {"spool cut short",
         fileno(shortSpool),
         {{8192, 9000}, {11000, 12288}, {34672, 49152}, {1024, 1124}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_takes.AddTake("/cards/card.img@kept", kExtents, kept);
        m_takes.SetSpool(c.fd);
        m_faults.ResetCounters();
        const std::size_t nReadsBefore = m_faults.ReadCalls().size();
        CFile file;
        ASSERT_TRUE(file.Open("/cards/card.img@kept", CFile::modeRead));
        std::vector<BYTE> got(file.GetLength());
        // In reads that cross from bytes read on the card to kept ones and back.
        for (std::size_t nAt = 0; nAt < got.size();)
            nAt += file.Read(got.data() + nAt,
                             static_cast<UINT>(std::min<std::size_t>(3000, got.size() - nAt)));
        EXPECT_EQ(got, Expected());
        std::vector<std::pair<std::int64_t, std::int64_t>> reads;
        for (std::size_t i = nReadsBefore; i < m_faults.ReadCalls().size(); ++i) {
            const CFaultyFileSystem::ReadCall& read = m_faults.ReadCalls()[i];
            if (read.result <= 0)
                continue;
            if (!reads.empty() && reads.back().second == read.offset)
                reads.back().second += read.result; // one piece read in several calls
            else
                reads.push_back({read.offset, read.offset + read.result});
        }
        EXPECT_EQ(reads, c.cardReads);
    }
    std::fclose(spool);
    std::fclose(shortSpool);
    ::close(nWriteOnly);
}

// A take opened for direct reads reads the card in the card's sectors, where its extents
// allow it: each read of the card starts and ends on a sector (the take's last one read
// whole), kept bytes that do not fill whole sectors are read from the card with the rest
// of them, and a take whose extents are off the card's sectors, or a card that refuses
// direct reads, refuses the open as a file system without them does.
TEST_F(TakeViewTest, ADirectOpenReadsTheCardInItsSectors) {
    const CMemoryFileSystem::Bytes card = CardBytes();
    // The spool: 100 other bytes, then card bytes 9000 to 11000, 32768 to 49152 and 1024
    // to 1124.
    std::FILE* spool = std::tmpfile();
    ASSERT_NE(spool, nullptr);
    std::vector<BYTE> spoolBytes(100, 0xEE);
    for (const auto& [from, to] : {std::pair{9000, 11000}, {32768, 49152}, {1024, 1124}})
        spoolBytes.insert(spoolBytes.end(), card.begin() + from, card.begin() + to);
    ASSERT_EQ(std::fwrite(spoolBytes.data(), 1, spoolBytes.size(), spool), spoolBytes.size());
    ASSERT_EQ(std::fflush(spool), 0);
    m_takes.SetSpool(fileno(spool));

    const struct {
        const char* what;
        std::vector<CardExtent> extents;
        std::vector<KeptBytes> kept;
        unsigned nCardSector; // what the card's file system gives; 0: no direct reads
        unsigned nAlign;      // what the take's direct handle gives; 0: its open is refused
        std::vector<std::pair<std::int64_t, std::int64_t>> cardReads; // [from, to)
    } cases[] = {
        {"extents on sectors",
         kExtents,
         {},
         512,
         512,
         {{8192, 12288}, {32768, 49152}, {1024, 1536}}},
        {"kept bytes off sectors",
         kExtents,
         {{9000, 2000, 100}, {32768, 16384, 2100}},
         512,
         512,
         {{8192, 9216}, {10752, 12288}, {1024, 1536}}},
        {"kept bytes to the take's end",
         kExtents,
         {{1024, 100, 18484}},
         512,
         512,
         {{8192, 12288}, {32768, 49152}}},
        {"sectors of 4096 bytes",
         {{8192, 4096}, {32768, 16384}, {4096, 100}},
         {},
         4096,
         4096,
         {{8192, 12288}, {32768, 49152}, {4096, 8192}}},
        {"an extent off a sector", {{8192, 4096}, {33000, 100}}, {}, 512, 0, {}},
        {"a piece not whole sectors long", {{8192, 1000}, {32768, 512}}, {}, 512, 0, {}},
        {"a card without direct reads", kExtents, {}, 0, 0, {}},
    };
    struct alignas(4096) Block {
        BYTE bytes[8192];
    };
    const auto block = std::make_unique<Block>();
    CFileSystem& fs = CFileSystem::Current();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_faults.SetDirectAlignment(c.nCardSector);
        m_takes.AddTake("/cards/card.img@direct", c.extents, c.kept);
        const int handle = fs.Open("/cards/card.img@direct", O_RDONLY | O_DIRECT, 0);
        if (c.nAlign == 0) {
            EXPECT_EQ(handle, -EINVAL);
            continue;
        }
        ASSERT_GE(handle, 0);
        EXPECT_EQ(fs.DirectAlignment(handle), c.nAlign);
        m_faults.ResetCounters();
        const std::size_t nReadsBefore = m_faults.ReadCalls().size();
        std::vector<BYTE> got;
        for (std::int64_t n; (n = fs.Read(handle, block->bytes, sizeof block->bytes)) > 0;)
            got.insert(got.end(), block->bytes, block->bytes + n);
        std::vector<BYTE> expected;
        for (const CardExtent& extent : c.extents)
            expected.insert(expected.end(), card.begin() + extent.nOffset,
                            card.begin() + extent.nOffset + extent.nLength);
        EXPECT_EQ(got, expected);
        std::vector<std::pair<std::int64_t, std::int64_t>> reads;
        for (std::size_t i = nReadsBefore; i < m_faults.ReadCalls().size(); ++i) {
            const CFaultyFileSystem::ReadCall& read = m_faults.ReadCalls()[i];
            EXPECT_GT(read.result, 0) << "a read of the card at " << read.offset << " failed";
            if (!reads.empty() && reads.back().second == read.offset)
                reads.back().second += read.result;
            else
                reads.push_back({read.offset, read.offset + read.result});
        }
        EXPECT_EQ(reads, c.cardReads);
        fs.Close(handle);
    }
    // A read that fails on a later piece of the card fails whole, as a device's does, and
    // leaves the take where it was: bad card bytes 33280 to 33792 are 4608 into the take.
    m_faults.AddRule(CFaultyFileSystem::Rule::BadRange(33280, 33792, EIO, "card.img"));
    m_faults.SetDirectAlignment(512);
    int handle = fs.Open(kTake, O_RDONLY | O_DIRECT, 0);
    EXPECT_EQ(fs.Read(handle, block->bytes, 8192), -EIO);
    EXPECT_EQ(fs.Seek(handle, 0, SEEK_CUR), 0);
    EXPECT_EQ(fs.Read(handle, block->bytes, 4096), 4096);
    fs.Close(handle);
    // A take opened as ever reads through the page cache.
    handle = fs.Open(kTake, O_RDONLY, 0);
    EXPECT_EQ(fs.DirectAlignment(handle), 0u);
    fs.Close(handle);
    m_takes.SetSpool(-1);
    std::fclose(spool);
}

// Where bytes of the take lie on the card: within a piece, across pieces, cut at the end
// of the take; and the words a lost range's line gives them.
TEST_F(TakeViewTest, BytesOfTheTakeAreFoundOnTheCard) {
    const struct {
        ULONGLONG nStart, nBytes;
        std::vector<CardExtent> pieces;
        const char* text;
    } cases[] = {
        {100, 50, {{8292, 50}}, "bytes 8,292 to 8,341 of the card"},
        {4000,
         200,
         {{12192, 96}, {32768, 104}},
         "bytes 12,192 to 12,287 and 32,768 to 32,871 of the card"},
        {4095,
         16386,
         {{12287, 1}, {32768, 16384}, {1024, 1}},
         "bytes 12,287 to 12,287, 32,768 to 49,151 and 1,024 to 1,024 of the card"},
        {20500, 1000, {{1044, 80}}, "bytes 1,044 to 1,123 of the card"},
        {30000, 10, {}, ""},
    };
    for (const auto& c : cases) {
        const std::vector<CardExtent> got = m_takes.OnTheCard(kTake, c.nStart, c.nBytes);
        ASSERT_EQ(got.size(), c.pieces.size()) << c.nStart;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].nOffset, c.pieces[i].nOffset) << c.nStart << " piece " << i;
            EXPECT_EQ(got[i].nLength, c.pieces[i].nLength) << c.nStart << " piece " << i;
        }
        EXPECT_EQ(CardBytesText(got), c.text) << c.nStart;
    }
    EXPECT_TRUE(m_takes.OnTheCard(kCard, 0, 10).empty()) << "the card is no take";
}

TEST_F(TakeViewTest, NothingIsWrittenThroughATakeAndOtherPathsPassThrough) {
    CFileSystem& fs = CFileSystem::Current();
    EXPECT_EQ(fs.Open(kTake, O_WRONLY, 0), -EROFS);
    EXPECT_EQ(fs.Open(kTake, O_RDONLY | O_CREAT, 0644), -EROFS);
    EXPECT_EQ(fs.Unlink(kTake), -EROFS);
    EXPECT_EQ(fs.Rename("/cards/other", kTake), -EROFS);
    FileIdentity take, card;
    ASSERT_EQ(fs.StatPath(kTake, &take), 0);
    ASSERT_EQ(fs.StatPath(kCard, &card), 0);
    EXPECT_TRUE(take.isRegular);
    EXPECT_NE(take.inode, card.inode) << "a take is no file of the disk";
    EXPECT_EQ(card.size, 65536u);
    CFile out;
    ASSERT_TRUE(out.Open("/cards/new.wav", CFile::modeCreate | CFile::modeWrite));
    out.Write("x", 1);
    out.Close();
    EXPECT_EQ(m_memory.GetFile("/cards/new.wav")->size(), 1u);
    EXPECT_EQ(*m_memory.GetFile(kCard), CardBytes());
}

TEST(CardTakeTest, TheListOfTakesGoesToTextAndBack) {
    const std::vector<NamedExtents> takes = {
        {"/c/card.img@512", {{512, 1024}, {4096, 7}}, {{600, 924, 0}, {4096, 7, 924}}},
        {"/c/card.img@9000", {{9000, 1}}, {}}};
    std::vector<NamedExtents> back;
    ASSERT_TRUE(TakeListFromText(TakeListToText(takes), back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].strPath, "/c/card.img@512");
    ASSERT_EQ(back[0].extents.size(), 2u);
    EXPECT_EQ(back[0].extents[1].nOffset, 4096u);
    EXPECT_EQ(back[0].extents[1].nLength, 7u);
    EXPECT_EQ(back[1].extents[0].nOffset, 9000u);
    EXPECT_EQ(back[0].kept, takes[0].kept);
    EXPECT_TRUE(back[1].kept.empty());
    for (const char* bad : {"take\n12\n\n", "take\n12 x\n\n", "take\n1 2\n", "\n",
                            "take\nkept 1 2\n\n", "take\nkept 1 0 5\n\n", "take\nkept 1 2 3 4\n\n"})
        EXPECT_FALSE(TakeListFromText(bad, back)) << bad;
}

TEST(CardScanTest, WhatTheScanFoundGoesToTextAndBack) {
    CardScan scan;
    scan.volumes = {"FAT32 at byte 0, 100 clusters of 4,096 bytes"};
    scan.notes = {"100% read"};
    CardTake carved;
    carved.found = CardTake::carved;
    carved.extents = {{8192, 4096}};
    CardTake odd;
    odd.found = CardTake::shortNoChain;
    odd.strName = "A B\nC\x01%.WAV"; // spaces, a line break, a control byte, a percent
    odd.nEntrySize = 12;
    odd.extents = {{512, 100}, {4096, 7}};
    odd.kept = {{512, 50, 0}, {4096, 7, 50}};
    scan.takes = {carved, odd};
    CardScan back;
    ASSERT_TRUE(back.FromText(scan.ToText())) << scan.ToText();
    EXPECT_EQ(back.volumes, scan.volumes);
    EXPECT_EQ(back.notes, scan.notes);
    EXPECT_TRUE(back.strProblem.empty());
    ASSERT_EQ(back.takes.size(), 2u);
    EXPECT_EQ(back.takes[0].found, CardTake::carved);
    EXPECT_EQ(back.takes[0].strName, "");
    EXPECT_EQ(back.takes[1].found, CardTake::shortNoChain);
    EXPECT_EQ(back.takes[1].strName, odd.strName);
    EXPECT_EQ(back.takes[1].nEntrySize, 12u);
    ASSERT_EQ(back.takes[1].extents.size(), 2u);
    EXPECT_EQ(back.takes[1].extents[1].nOffset, 4096u);
    EXPECT_EQ(back.takes[1].extents[1].nLength, 7u);
    EXPECT_TRUE(back.takes[0].kept.empty());
    EXPECT_EQ(back.takes[1].kept, odd.kept);

    scan = CardScan();
    scan.strProblem = "The card x can't be opened.";
    ASSERT_TRUE(back.FromText(scan.ToText()));
    EXPECT_EQ(back.strProblem, scan.strProblem);
    for (const char* bad :
         {"extent 1 2\n", "take odd 0 X\n", "take listed x X\n", "take listed 5\n",
          "take carved 0 \nextent 1\n", "volume 5%Z\n", "volume 5%4\n", "what 1\n", "volume\n",
          "kept 1 2 3\n", "take carved 0 \nkept 1 2\n"})
        EXPECT_FALSE(back.FromText(bad)) << bad;
}

TEST(CardTakeTest, TruncateKeepsTheFirstBytesAcrossPieces) {
    CardTake take;
    take.extents = {{0, 100}, {500, 100}, {1000, 100}};
    take.Truncate(150);
    ASSERT_EQ(take.extents.size(), 2u);
    EXPECT_EQ(take.extents[1].nLength, 50u);
    EXPECT_EQ(take.Length(), 150u);
    take.Truncate(100);
    EXPECT_EQ(take.extents.size(), 1u);
    EXPECT_EQ(take.PlaceText(), "bytes 0 to 100");
}

} // namespace
