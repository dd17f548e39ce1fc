#include "CardScanChild.h"

#include "CSignalScope.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kName = "quorvane-card-scan";

std::string OwnFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    const std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1);
}

// Beside this program, where the build puts both; the installed place relative to it, so
// that an unpacked package works where it lies; the installed place.
std::string ScanProgram() {
    const std::string folder = OwnFolder();
    std::vector<std::string> places;
    if (!folder.empty()) {
        places.push_back(folder + kName);
        places.push_back(folder + QUORVANE_CARD_SCAN_FROM_BIN);
    }
    places.push_back(QUORVANE_CARD_SCAN_INSTALLED);
    for (const std::string& place : places) {
        if (::access(place.c_str(), X_OK) == 0)
            return place;
    }
    return "";
}

} // namespace

CardScan ScanCard(const std::string& strCard, int nSpoolFd, int nCardFd) {
    CardScan scan;
    const std::string cantRead = "The card " + strCard + " can't be read: ";
    const std::string program = ScanProgram();
    if (program.empty()) {
        scan.strProblem = cantRead + kName + " is not installed.";
        return scan;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        scan.strProblem = cantRead + std::strerror(errno) + ".";
        return scan;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The scan ends by a terminating signal as a program does, whatever this one does with
    // them (an ignored SIGINT is inherited, a caught one is not): Ctrl-C reaches it too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    for (const int sig : kTerminatingSignals)
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // The spool under a number of its own that the scan inherits (the run's is closed on
    // exec); without one the scan keeps nothing, and the rescues read the card.
    const int nInherited = nSpoolFd >= 0 ? ::fcntl(nSpoolFd, F_DUPFD, STDERR_FILENO + 1) : -1;
    // So is the card where it came open.
    const int nCardInherited = nCardFd >= 0 ? ::fcntl(nCardFd, F_DUPFD, STDERR_FILENO + 1) : -1;
    std::string arg0 = kName, card = strCard, spool = std::to_string(nInherited),
                cardFd = std::to_string(nCardInherited);
    char* argv[] = {arg0.data(), card.data(),
                    nInherited >= 0 || nCardInherited >= 0 ? spool.data() : nullptr,
                    nCardInherited >= 0 ? cardFd.data() : nullptr, nullptr};
    pid_t pid = -1;
    const int nSpawn = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    for (const int fd : {nInherited, nCardInherited})
        if (fd >= 0)
            ::close(fd);
    if (nSpawn != 0) {
        ::close(fds[0]);
        scan.strProblem = cantRead + program + " can't be run (" + std::strerror(nSpawn) + ").";
        return scan;
    }
    std::string text;
    char chunk[65536];
    bool bHandedOn = false;
    for (;;) {
        // A signal the caller's scope noted ends the scan, which may be at a slow read of
        // the card: it is handed on once and its output read to the end.
        if (!bHandedOn && CSignalScope::Pending() != 0) {
            ::kill(pid, CSignalScope::Pending());
            bHandedOn = true;
        }
        pollfd polled[2] = {{fds[0], POLLIN, 0}, {CSignalScope::ReadFd(), POLLIN, 0}};
        if (::poll(polled, bHandedOn || polled[1].fd < 0 ? 1 : 2, -1) < 0 && errno != EINTR)
            break;
        if (polled[0].revents == 0)
            continue;
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        scan.strProblem = cantRead + "the reading of its file system ended by signal " +
                          std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                          ").";
    } else if (WEXITSTATUS(status) != 0 || !scan.FromText(text)) {
        scan = CardScan();
        scan.strProblem = cantRead + "the reading of its file system failed (" + kName +
                          " exited with " + std::to_string(WEXITSTATUS(status)) + ").";
    }
    return scan;
}
