/*
 * Helpers a benchmark builds on: they reduce timings to a median, make a work folder, compare and
 * read files, pull a file into the page cache and measure how much of it stayed there, and time a
 * child process. The functions share no state and can be called in any order. Failures come back
 * as plain values, such as an empty string, false, 0 or a status of -1; only the folder maker also
 * prints a reason.
 */
#include "BenchTools.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Sorted values 1, 2, 3, 10 give (2 + 3) / 2 = 2.5; with three values, index 1 is taken.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string MakeWorkFolder(const std::string& strDir, const std::string& prefix) {
    std::string base = strDir;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is set but empty counts as unset.
        base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string folder = base + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the six X's in place, so folder then holds the real path.
    if (!mkdtemp(folder.data())) {
        std::fprintf(stderr, "%s: cannot make a folder in %s: %s\n", prefix.c_str(), base.c_str(),
                     std::strerror(errno));
        return "";
    }
    return folder;
}

bool SameBytes(const std::string& path1, const std::string& path2) {
    std::ifstream in1(path1, std::ios::binary);
    std::ifstream in2(path2, std::ios::binary);
    if (!in1 || !in2)
        return false;
    std::vector<char> buf1(1 << 20);
    std::vector<char> buf2(1 << 20);
    while (in1 && in2) {
        in1.read(buf1.data(), std::streamsize(buf1.size()));
        in2.read(buf2.data(), std::streamsize(buf2.size()));
        // The last piece is usually short: read then sets the fail bit, which ends the loop, but
        // gcount still tells how many bytes to compare. Files of different lengths show up as
        // different counts.
        if (in1.gcount() != in2.gcount() ||
            !std::equal(buf1.begin(), buf1.begin() + in1.gcount(), buf2.begin()))
            return false;
    }
    // A loop ended by a read error instead of the end of the file counts as a difference.
    return in1.eof() && in2.eof();
}

double WarmPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    std::vector<char> buffer(8 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    struct stat st {};
    fstat(fd, &st);
    double dResident = 0;
    void* map = mmap(nullptr, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
        const long nPage = sysconf(_SC_PAGESIZE);
        // Rounded up, since mincore fills one byte for each page, a partly used last one included:
        // 10000 bytes in pages of 4096 make 3.
        const size_t nPages = (st.st_size + nPage - 1) / nPage;
        std::vector<unsigned char> vec(nPages);
        if (mincore(map, st.st_size, vec.data()) == 0)
            dResident = static_cast<double>(std::count_if(vec.begin(), vec.end(),
                                                          [](unsigned char c) { return c & 1; })) /
                        nPages;
        munmap(map, st.st_size);
    }
    ::close(fd);
    return dResident;
}

std::string ReadText(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char chunk[65536];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

TimedChild Spawn(const std::vector<std::string>& args, const std::string& outPath) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // argv only borrows the strings in args; posix_spawn finds the end of the list by this null.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string errPath = outPath + ".err";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    TimedChild child;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    // posix_spawn does not search PATH, so args[0] has to be a path. If it fails, child keeps its
    // defaults, 0 seconds and status -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        child.dSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // An exit with 3 gives 3; a child ended by SIGKILL (9) gives 137.
        child.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}
