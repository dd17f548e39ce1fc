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
#include <fcntl.h>
#include <gtest/gtest.h>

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
    const std::vector<NamedExtents> takes = {{"/c/card.img@512", {{512, 1024}, {4096, 7}}},
                                             {"/c/card.img@9000", {{9000, 1}}}};
    std::vector<NamedExtents> back;
    ASSERT_TRUE(TakeListFromText(TakeListToText(takes), back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].strPath, "/c/card.img@512");
    ASSERT_EQ(back[0].extents.size(), 2u);
    EXPECT_EQ(back[0].extents[1].nOffset, 4096u);
    EXPECT_EQ(back[0].extents[1].nLength, 7u);
    EXPECT_EQ(back[1].extents[0].nOffset, 9000u);
    for (const char* bad : {"take\n12\n\n", "take\n12 x\n\n", "take\n1 2\n", "\n"})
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

    scan = CardScan();
    scan.strProblem = "The card x can't be opened.";
    ASSERT_TRUE(back.FromText(scan.ToText()));
    EXPECT_EQ(back.strProblem, scan.strProblem);
    for (const char* bad : {"extent 1 2\n", "take odd 0 X\n", "take listed x X\n",
                            "take listed 5\n", "take carved 0 \nextent 1\n",
                            "volume 5%Z\n", "volume 5%4\n", "what 1\n", "volume\n"})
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
