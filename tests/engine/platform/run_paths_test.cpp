// The paths of a run: which files a path names (links, hard links, names not there yet),
// clashes between the files written and read (with case folded where a folder may fold it), what a
// destination needs, the hidden temporary name of any legal name, and a new file that must not
// replace what appeared.
#include "CCaseFolding.h"
#include "CPosixFileSystem.h"
#include "CReplacementFile.h"
#include "CRunPaths.h"
#include "CScopedFileSystem.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks path rules against a real file system: each test fills a temporary folder and then asks
// CRunPaths or CReplacementFile about it. The CRunPaths tests register files under a label and
// compare the sentence that comes back, so labels and wording are part of what is pinned down. The
// CReplacementFile tests go through Create and Commit in that order, mostly with a write between
// them, and then look at what the path holds. The limit on replacing is set on the class and not
// on one file, so the test that sets it must lift it again.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so only sorted names can be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RunPaths, EveryFileWrittenIsCheckedByNameAndIdentity) {
    TempDir dir;
    const std::string take = dir / "take.wav";
    const std::string good = dir / "good.wav";
    WriteBytes(take, Bytes{1});
    WriteBytes(good, Bytes{2});
    fs::create_directory(dir / "sub");
    fs::create_symlink(take, dir / "link.wav");
    fs::create_hard_link(good, dir / "hard.wav");
    fs::create_symlink("one.wav", dir / "two.wav"); // names nothing yet
    // A relative target is resolved from the folder that holds the link, so this one leads to
    // take.wav whatever the working directory is.
    fs::create_symlink("take.wav", dir / "sub-rel.wav");

    const std::string link = dir / "link.wav";
    const std::string fresh = dir / "new.wav";
    const struct {
        const char* name;
        std::string map, dest;
        std::string clash; // a part of the message, "" for none
    } cases[] = {
        {"apart", dir / "take.map", fresh, ""},
        {"the map is the source", take, fresh,
         "The mapfile " + take + " would replace the source file " + take + ", which is read."},
        {"the map is a link to the source", link, fresh,
         "The mapfile " + link + " would replace the source file " + take + ", which is read."},
        {"a relative link", dir / "sub-rel.wav", fresh, "would replace the source file"},
        {"another spelling", dir / "sub/../take.wav", fresh, "would replace the source file"},
        {"the map is a hard link of the format file", dir / "hard.wav", fresh,
         "would replace the file given with --like"},
        {"the destination is the format file", dir / "take.map", good,
         "The new file " + good + " would replace the file given with --like"},
        {"the map is the destination", fresh, fresh,
         "The new file " + fresh + " and the mapfile " + fresh +
             " would be one file: one would replace the other."},
        {"a link to a name not there yet", dir / "one.wav", dir / "two.wav", "would be one file"},
        {"two names not there yet", dir / "one.wav", dir / "sub/one.wav", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so that paths registered for one case can't clash with those
        // of the next.
        CRunPaths paths;
        paths.Reads("source file", take);
        paths.Reads("file given with --like", good);
        paths.Writes("new file", c.dest);
        paths.Writes("mapfile", c.map);
        const std::optional<CRunPaths::Clash> clash = paths.FindClash();
        if (c.clash.empty()) {
            // The streamed text is evaluated only when the check fails, which is when clash holds
            // a value, so the dereference is never made on an empty optional.
            EXPECT_FALSE(clash) << clash->strText;
            continue;
        }
        ASSERT_TRUE(clash);
        // A search for a part lets a row give either the whole sentence or just the words that
        // matter to it.
        EXPECT_NE(clash->strText.find(c.clash), std::string::npos) << clash->strText;
    }
}

// The operating system's files, each folder said to be one that may fold case: what the
// folder shows decides.
class CFoldingSaid : public CPosixFileSystem {
public:
    bool MayFoldCase(const char*) override { return true; }
};

// A folder that matches names exactly but is not known to: it shows that two spellings
// are two files, by finding one of them only, by listing both, by not finding another name
// it lists in the other case, or a probe file (which goes at once) where it lists none.
TEST(RunPaths, ASpellingInAnotherCaseIsAnotherFileWhereTheFolderTellsThemApart) {
    TempDir dir;
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "listed");
    WriteBytes(dir / "REC.WAV", Bytes{1});
    WriteBytes(dir / "both.wav", Bytes{2});
    WriteBytes(dir / "BOTH.WAV", Bytes{3});
    WriteBytes(dir / "listed/other.wav", Bytes{4});
    CFoldingSaid folding;
    CScopedFileSystem scope(folding);
    const struct {
        const char* name;
        std::string read, written;
    } cases[] = {
        {"one spelling found", dir / "REC.WAV", dir / "rec.wav"},
        {"both spellings listed", dir / "both.wav", dir / "BOTH.WAV"},
        {"neither there, another name listed", dir / "listed/a.wav", dir / "listed/A.WAV"},
        {"neither there in an empty folder", dir / "empty/a.wav", dir / "empty/A.WAV"},
    };
    for (const auto& c : cases) {
        CRunPaths paths;
        paths.Reads("source file", c.read);
        paths.Writes("new file", c.written);
        const std::optional<CRunPaths::Clash> clash = paths.FindClash();
        EXPECT_FALSE(clash) << c.name << ": " << clash->strText;
    }
    EXPECT_EQ(Entries(dir / "empty"), std::vector<std::string>{});
    // The folders of this machine's own temporary files say they match names exactly.
    EXPECT_FALSE(CPosixFileSystem().MayFoldCase(dir.Path().c_str()));
}

// A folder that may fold case, where a kill comes the moment the probe file is made.
class CKilledAtTheProbe : public CFoldingSaid {
public:
    int Open(const char* path, int oflags, unsigned mode) override {
        const int handle = CPosixFileSystem::Open(path, oflags, mode);
        if (handle >= 0 && std::string(path).find("probe") != std::string::npos)
            ::raise(SIGTERM);
        return handle;
    }
};

TEST(RunPathsDeathTest, AKillWhileTheFolderIsAskedLeavesNoProbeFile) {
    TempDir dir;
    fs::create_directory(dir / "empty");
    EXPECT_EXIT(
        {
            CKilledAtTheProbe killed;
            CScopedFileSystem scope(killed);
            CRunPaths paths;
            paths.Reads("source file", dir / "empty/a.wav");
            paths.Writes("new file", dir / "empty/A.WAV");
            paths.FindClash();
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Entries(dir / "empty"), std::vector<std::string>{});
}

TEST(RunPaths, NamesFoldedForTheirCase) {
    const struct {
        std::string name, folded;
    } cases[] = {
        {"TAKE0001.WAV", "take0001.wav"},
        {"\xC3\x89T\xC3\x89.wav", "\xC3\xA9t\xC3\xA9.wav"}, // ÉTÉ
        {"\xD0\x94\xD0\x90.WAV", "\xD0\xB4\xD0\xB0.wav"},   // ДА
        {"bad\xFF"
         "byte\xC3",
         "bad\xFF"
         "byte\xC3"}, // no UTF-8: kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCaseFolding::Folded(c.name), c.folded) << c.name;
}

TEST(RunPaths, ADestinationThatCantTakeTheNewFileSaysWhy) {
    TempDir dir;
    fs::create_directory(dir / "folder.wav");
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    const std::string file = dir / "file.wav";
    WriteBytes(file, Bytes{1});
    const struct {
        const char* name;
        std::string path;
        std::string cause; // "" where the new file can go
    } cases[] = {
        {"a plain name", dir / "new.wav", ""},
        {"a file to replace", file, ""},
        {"a folder", dir / "folder.wav", "it is a folder"},
        {"a FIFO", dir / "fifo.wav", "it is not a regular file"},
        {"a device", "/dev/null", "it is not a regular file"},
        {"a missing folder", dir / "gone/new.wav",
         "the folder " + dir / "gone" + " does not exist"},
        {"a file for a folder", file + "/new.wav", file + " is not a folder"},
        {"a name ending in a slash", dir / "gone/", "it names a folder, not a file"},
        {"the longest name", dir / std::string(255, 'n'), ""},
        {"a name too long", dir / std::string(256, 'n'), "its name is longer than 255 bytes"},
    };
    // The cause must match exactly here. The last two rows sit on either side of the limit: a name
    // of 255 bytes passes and one of 256 does not.
    for (const auto& c : cases)
        EXPECT_EQ(CRunPaths::CantWrite(c.path), c.cause) << c.name;

    // WriteProblem puts the label and the path in front of the cause that CantWrite gives, and
    // closes the sentence with a full stop.
    CRunPaths paths;
    paths.Writes("new file", dir / "folder.wav");
    EXPECT_EQ(paths.WriteProblem(),
              "The new file " + dir / "folder.wav" + " can't be written: it is a folder.");
}

TEST(ReplacementFile, EveryLegalNameGetsATemporaryNameThatFits) {
    TempDir dir;
    // The lengths crowd towards 255, where a name leaves little or no room for what a temporary
    // name adds to it. Length 1 gives just "b".
    for (const std::size_t nLength : {1u, 200u, 235u, 236u, 240u, 254u, 255u}) {
        SCOPED_TRACE(nLength);
        const std::string name = std::string(nLength - 1, 'a') + "b";
        // The prefix and the digits of the counter together make up the temporary name, so their
        // sum is what must stay within the limit.
        EXPECT_LE(CReplacementFile::TempPrefix(name, 4194304).size() +
                      CReplacementFile::kCounterDigits,
                  CReplacementFile::kLongestName);
        CReplacementFile file;
        CFileException error;
        ASSERT_TRUE(file.Create((dir / name).c_str(), &error)) << error.m_lOsError;
        file.File().Write("abc", 3);
        file.Commit();
        EXPECT_EQ(ReadBytes(dir / name), (Bytes{'a', 'b', 'c'}));
        fs::remove(dir / name);
    }
    // A long name cut inside a UTF-8 character keeps it whole, and two long names that
    // share their start get names of their own.
    const std::string accents = std::string(1, 'x') + [] {
        // Each pass adds one character of two bytes, so the name has 1 + 127 * 2 = 255 bytes. The
        // leading x makes every character start at an odd offset.
        std::string s;
        for (int i = 0; i < 127; ++i)
            s += "\xc3\xa9";
        return s;
    }();
    const std::string prefix = CReplacementFile::TempPrefix(accents, 1);
    // A character cut in half would leave its first byte, 0xC3, directly before the "~".
    EXPECT_EQ(prefix.find("\xc3~"), std::string::npos) << prefix;
    // Both names have 251 bytes and differ only in the last one, which a plain cut to a shorter
    // length would drop.
    EXPECT_NE(CReplacementFile::TempPrefix(std::string(250, 'a') + "1", 1),
              CReplacementFile::TempPrefix(std::string(250, 'a') + "2", 1));
}

// A run of a batch: the new file goes in place only over the file that was there when the
// batch began, never over one that appeared since (another new file of the batch).
TEST(ReplacementFile, ALimitedCommitReplacesOnlyWhatWasThere) {
    TempDir dir;
    const std::string path = dir / "take.wav";
    // Lifts the limit on every way out of a scope, also when an ASSERT returns early, so that
    // later tests can replace files again.
    struct Unlimit {
        ~Unlimit() { CReplacementFile::LiftReplacingLimit(); }
    };
    FileIdentity old;
    WriteBytes(path, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(CFileSystem::Current().StatPath(path.c_str(), &old), 0);

    const struct {
        const char* name;
        bool bOldAllowed; // the file there at the start may be replaced
        bool bSwapBefore; // another file takes the path before the commit
        bool bCommitted;
    } cases[] = {
        {"the old file, allowed", true, false, true},
        {"nothing allowed, the old file there", false, false, false},
        {"the old file allowed, another there by now", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written under another name and renamed over the path, so each round starts with a newly
        // made file there, whatever the round before left. Its identity has to be taken after the
        // rename.
        WriteBytes(dir / "keep", Bytes{'o', 'l', 'd'});
        ::rename((dir / "keep").c_str(), path.c_str());
        FileIdentity now;
        ASSERT_EQ(CFileSystem::Current().StatPath(path.c_str(), &now), 0);
        CReplacementFile::LimitReplacing(c.bOldAllowed ? &now : nullptr);
        // Declared before file, so it is destroyed after it: the limit holds for the whole life of
        // the replacement.
        const Unlimit unlimit;
        CReplacementFile file;
        CFileException error;
        ASSERT_TRUE(file.Create(path.c_str(), &error));
        file.File().Write("new", 3);
        // The swap comes after Create, so only a check made at the commit can notice it. The other
        // file is made while the old one still exists, so the two can't share an inode number.
        if (c.bSwapBefore) {
            WriteBytes(dir / "other", Bytes{'o', 't', 'h'});
            ::rename((dir / "other").c_str(), path.c_str());
        }
        const Bytes before = ReadBytes(path);
        if (c.bCommitted) {
            file.Commit();
            EXPECT_EQ(ReadBytes(path), (Bytes{'n', 'e', 'w'}));
        } else {
            // A refused commit must throw, and with EEXIST; coming back normally is the failure.
            try {
                file.Commit();
                ADD_FAILURE() << "committed over a file it may not replace";
            } catch (const CFileException& e) {
                EXPECT_EQ(e.m_lOsError, EEXIST);
            }
            EXPECT_EQ(ReadBytes(path), before);
        }
        // The replacement object is still alive here, so Commit itself must have cleared away any
        // temporary name, after a refusal too, without waiting for the destructor.
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"take.wav"})
            << "a temporary file stayed";
    }
    // With nothing allowed and nothing there, the file goes in place.
    fs::remove(path);
    // A null limit forbids replacing a file, not creating one: the path was removed just before,
    // so the commit must succeed.
    CReplacementFile::LimitReplacing(nullptr);
    const Unlimit unlimit;
    CReplacementFile file;
    CFileException error;
    ASSERT_TRUE(file.Create(path.c_str(), &error));
    file.Commit();
    EXPECT_TRUE(fs::exists(path));
}

} // namespace
