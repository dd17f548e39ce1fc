/*
 * Gives each test a scratch folder, runs the binary named by QUORVANE_CLI on files in it and
 * checks what the run left behind. SetUp has to succeed before a path is built, since the paths
 * start with m_folder. WriteSource notes a checksum for each source, and TearDown reads the
 * sources again after the unmount and before it deletes the folder. The free functions turn files
 * and read logs into values a test can compare.
 */
#include "CliTest.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#ifndef QUORVANE_CLI
#error "QUORVANE_CLI must name the quorvane-cli binary under test"
#endif

namespace fs = std::filesystem;

void CliTest::SetUp() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorvane-cli-test-XXXXXX";
    // mkdtemp puts the name it chose over the six X's, so it needs the string's own writable
    // buffer. On failure ASSERT_NE returns here with m_folder still empty, and TearDown then
    // removes nothing.
    ASSERT_NE(mkdtemp(folder.data()), nullptr) << std::strerror(errno);
    m_folder = folder;
    fs::create_directory(m_folder + "/src");
    fs::create_directory(m_folder + "/out");
}

void CliTest::TearDown() {
    if (m_mount) {
        EXPECT_TRUE(m_mount->Unmount()) << "the failing mount stayed mounted";
        m_mount.reset();
    }
    // The sources are read by their real path under src/, not through a mount. A source that was
    // deleted reads as "" and fails here too, unless it was written empty.
    for (const auto& [path, checksum] : m_watched)
        EXPECT_EQ(Checksum(ReadFile(path)), checksum) << "the source changed: " << path;
    // With an error_code a failed removal is passed over; the other overload would throw out of
    // TearDown.
    std::error_code ignored;
    if (!m_folder.empty())
        fs::remove_all(m_folder, ignored);
}

std::string CliTest::WriteSource(const std::string& name, const std::string& bytes) {
    const std::string path = m_folder + "/src/" + name;
    WriteFile(path, bytes);
    // The sum is of the bytes handed in, not of the file read back, so an incomplete write also
    // shows up in TearDown. Writing the same name again replaces the sum expected.
    m_watched[path] = Checksum(bytes);
    return path;
}

pid_t CliTest::StartCli(const std::vector<std::string>& args, const std::string& outLog,
                        const std::string& errLog, bool bInterruptIgnored) {
    std::vector<std::string> argv = {QUORVANE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    // execv takes a null-terminated array of char*. These point into the strings of argv, which
    // must not change or go away before the exec.
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Parent and child both set the group, as either may run first: the child is in it before
        // the exec, and the parent can signal the group as soon as it has the id.
        setpgid(0, 0);
        const int out = open(outLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        setenv("LC_ALL", "C", 1);
        // An ignored signal stays ignored across execv, where a handler would be reset to the
        // default.
        if (bInterruptIgnored)
            signal(SIGINT, SIG_IGN);
        execv(QUORVANE_CLI, pointers.data());
        // Reached only when execv failed. _exit leaves alone the exit handlers and unflushed
        // output copied from the test process; 127 is what a shell returns for a command it can't
        // find.
        _exit(127);
    }
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}

ProcessResult CliTest::RunCli(const std::vector<std::string>& args,
                              const std::vector<std::string>& env) {
    std::vector<std::string> argv = {QUORVANE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = {"LC_ALL=C"};
    environment.insert(environment.end(), env.begin(), env.end());
    return RunProcess(argv, environment, 120);
}

std::string CliTest::MountFailing(const std::string& name, std::uint64_t failAt, int failErrno,
                                  std::string* reason, std::uint64_t failFromOpen) {
    return Mounted(
        name,
        std::make_unique<FailingMount>(m_folder + "/src/" + name, failAt, failErrno, failFromOpen),
        reason);
}

std::string CliTest::MountWithFaults(const std::string& name,
                                     const std::vector<std::string>& faultOptions,
                                     std::string* reason) {
    return Mounted(name, std::make_unique<FailingMount>(m_folder + "/src/" + name, faultOptions),
                   reason);
}

std::string CliTest::Mounted(const std::string& name, std::unique_ptr<FailingMount> mount,
                             std::string* reason) {
    m_mount = std::move(mount);
    if (!m_mount->IsMounted()) {
        *reason = m_mount->Reason();
        // The reason is taken first, as this destroys the mount it comes from. With m_mount empty,
        // TearDown has nothing to unmount.
        m_mount.reset();
        return "";
    }
    return m_mount->PathOf(name);
}

void CliTest::ExpectOutFolderHolds(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_folder + "/out"))
        found.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so both lists are sorted before they are
    // compared.
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << "in " << m_folder << "/out";
}

void CliTest::ExpectFramesInTools(const std::string& path, std::uint64_t frames) {
    // Missing tools are gathered and reported at the end: GTEST_SKIP returns from the function, so
    // skipping at once for sox would leave sndfile-info unchecked.
    std::string missing;
    if (ProgramExists("sox")) {
        const ProcessResult sox = RunProcess({"sox", "--i", "-s", path});
        EXPECT_EQ(sox.exitCode, 0) << "sox --i " << sox.Describe() << ": " << sox.err;
        EXPECT_EQ(sox.out, std::to_string(frames) + "\n") << "sox --i -s " << path;
    } else {
        missing += " sox (Debian package sox)";
    }
    if (ProgramExists("sndfile-info")) {
        const ProcessResult info = RunProcess({"sndfile-info", path});
        EXPECT_EQ(info.exitCode, 0) << "sndfile-info " << info.Describe() << ": " << info.err;
        std::smatch match;
        // The newlines at both ends tie the match to one whole line, so "Frames" inside another
        // line doesn't count.
        const std::regex framesLine("\nFrames +: ([0-9]+)\n");
        if (std::regex_search(info.out, match, framesLine)) {
            EXPECT_EQ(match[1].str(), std::to_string(frames)) << "sndfile-info " << path;
        } else {
            ADD_FAILURE() << "sndfile-info printed no frame count:\n" << info.out;
        }
    } else {
        missing += " sndfile-info (Debian package sndfile-programs)";
    }
    if (!missing.empty())
        GTEST_SKIP() << "frame count not checked, missing:" << missing;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\n" gives "a" and
    // "". Empty text gives no lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ReadsAskedFor(const std::string& logPath) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
    for (const std::string& line : Lines(ReadFile(logPath))) {
        unsigned long long offset = 0, size = 0;
        long long result = 0;
        // The result is parsed only to be sure that the line is a read; its value is not looked
        // at. "4096 512 -5" gives [4096, 4608), and a line without three numbers is passed over.
        if (std::sscanf(line.c_str(), "%llu %llu %lld", &offset, &size, &result) == 3)
            reads.push_back({offset, offset + size});
    }
    return reads;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // With both ends given, the search stops at the end of the shorter text: "abc" against "abcd"
    // reports offset 3.
    const auto mismatch =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected, first difference at offset " << (mismatch.first - actual.begin());
}

std::uint64_t BytesReadIn(const std::string& log) {
    std::uint64_t total = 0;
    for (const std::string& line : Lines(log)) {
        long long offset = 0, result = 0;
        unsigned long long size = 0;
        // A failed read has a negative result and adds nothing: "0 4096 4096" and then "4096 4096
        // -5" total 4096.
        if (std::sscanf(line.c_str(), "%lld %llu %lld", &offset, &size, &result) == 3 && result > 0)
            total += static_cast<std::uint64_t>(result);
    }
    return total;
}

std::uint64_t Checksum(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : bytes) {
        // Without the cast a byte from 0x80 up could be sign-extended where char is signed, and
        // flip the upper 56 bits too. The multiplication wraps modulo 2^64, as the hash wants.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return hash;
}
