// The fixture of the end-to-end tests: a temporary folder with src/ and out/, runs of the
// built quorvane-cli, a quorvane-failfs mount when a test asks for one, and the checks
// that every test shares (the source unchanged, the new file as audio tools see it).
#pragma once

#include "FailingMount.h"
#include "Subprocess.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    /// Unmounts, checks that no watched source changed, removes the folder.
    void TearDown() override;

    /// Writes bytes to src/name and watches it: TearDown fails the test if it changed.
    std::string WriteSource(const std::string& name, const std::string& bytes);
    /// The destination every test uses: out/rescued.wav.
    std::string DestPath() const { return m_folder + "/out/rescued.wav"; }
    const std::string& Folder() const { return m_folder; }

    /// Runs quorvane-cli with args under LC_ALL=C, then env on top.
    ProcessResult RunCli(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});
    /// Starts quorvane-cli with args (LC_ALL=C) in a process group of its own, as a
    /// terminal's job, its standard output and error going to the files outLog and errLog;
    /// with bInterruptIgnored SIGINT is ignored, as a shell starts a job in the background.
    /// Its process id, or -1.
    static pid_t StartCli(const std::vector<std::string>& args, const std::string& outLog,
                          const std::string& errLog, bool bInterruptIgnored = false);

    /// Mounts src/name through quorvane-failfs with reads failing from failAt on (through
    /// the failFromOpen-th open and later ones) and returns the path of the file under the
    /// mount, or "" with *reason when it can't.
    std::string MountFailing(const std::string& name, std::uint64_t failAt, int failErrno,
                             std::string* reason, std::uint64_t failFromOpen = 1);
    /// The same with the faults that quorvane-failfs options describe ("--bad=FROM-TO").
    std::string MountWithFaults(const std::string& name,
                                const std::vector<std::string>& faultOptions, std::string* reason);

    /// Checks that out/ holds exactly these names: no temporary file left behind.
    void ExpectOutFolderHolds(const std::vector<std::string>& names);
    /// Checks that sox and sndfile-info open path and count frames; skips (after every
    /// other check of the test has run) when either tool is missing.
    void ExpectFramesInTools(const std::string& path, std::uint64_t frames);

private:
    /// Keeps mount and returns the path of name under it, or "" with *reason.
    std::string Mounted(const std::string& name, std::unique_ptr<FailingMount> mount,
                        std::string* reason);

    std::string m_folder;
    std::map<std::string, std::uint64_t> m_watched; // source path -> checksum
    std::unique_ptr<FailingMount> m_mount;
};

/// Table rows, structs with a name, print as that name in failure messages, not as bytes.
/// The rows live outside the tests' anonymous namespaces so that this is found for them.
template <class Row>
requires requires(const Row& row) {
    row.name;
}
std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << row.name;
}

/// The text split at '\n'; a last line without '\n' counts too.
std::vector<std::string> Lines(const std::string& text);
/// The reads a quorvane-failfs log at logPath holds, as the [from, to) each asked for,
/// failed ones too.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ReadsAskedFor(const std::string& logPath);
/// The whole content of a file; "" when it can't be read.
std::string ReadFile(const std::string& path);
/// Writes bytes to path, replacing it.
void WriteFile(const std::string& path, const std::string& bytes);
/// Success when actual holds exactly the expected bytes; else their sizes and the first
/// offset where they differ, rather than kilobytes of escaped text.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);
/// FNV-1a of the bytes: a short stand-in for them in failure messages.
std::uint64_t Checksum(const std::string& bytes);
/// The bytes the reads of a quorvane-failfs --log got ("offset size result" lines).
std::uint64_t BytesReadIn(const std::string& log);
