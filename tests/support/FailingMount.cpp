/*
 * Runs a FUSE program as a child process that shows a backing folder at a temporary mount point,
 * with behaviour chosen by command-line options. The constructors turn their arguments into
 * options and pass them to one mount routine, which checks the prerequisites, makes the folder,
 * forks and waits for the mount to appear. A failure on the way is kept as a reason text and not
 * thrown. Teardown goes the other way: unmount, reap the child, then delete the folder, and the
 * last step depends on the first having worked.
 */
#include "FailingMount.h"

#include "Subprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef QUORVANE_FAILFS
#define QUORVANE_FAILFS ""
#endif
#ifndef QUORVANE_FOLDFS
#define QUORVANE_FOLDFS ""
#endif

namespace {

// The timeout message in WaitUntilMounted spells out these 10 seconds, so change both together.
constexpr auto kMountTimeout = std::chrono::seconds(10);
constexpr auto kExitTimeout = std::chrono::seconds(5);

std::string TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

/// A mount point is mounted once it sits on another device than its parent folder.
bool IsMountPoint(const std::string& path) {
    struct stat self {};
    struct stat parent {};
    // A path that cannot be examined counts as not mounted.
    if (stat(path.c_str(), &self) != 0 || stat((path + "/..").c_str(), &parent) != 0)
        return false;
    return self.st_dev != parent.st_dev;
}

/// Waits for pid to end, up to timeout; true when it has ended and was reaped.
bool Reap(pid_t pid, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // waitpid has no timeout of its own, so this polls without blocking. ECHILD means there is no
    // such child left to wait for, which counts as ended.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

std::string FailingMount::MissingFacility() {
    return MissingFacility(QUORVANE_FAILFS);
}

// Returns the first obstacle found, or an empty text when a mount can be tried.
std::string FailingMount::MissingFacility(const std::string& failfs) {
    if (failfs.empty())
        return "the test file systems were not built (fuse3 was not found at configure time)";
    if (access(failfs.c_str(), X_OK) != 0)
        return failfs + " is missing";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse is missing or not accessible";
    if (!ProgramExists("fusermount3"))
        return "fusermount3 is not installed (Debian package fuse3)";
    return "";
}

FailingMount::FailingMount(const std::string& backing, std::uint64_t failAt, int failErrno,
                           std::uint64_t failFromOpen)
    : FailingMount(backing,
                   {"--fail-at=" + std::to_string(failAt), "--errno=" + std::to_string(failErrno),
                    "--fail-from-open=" + std::to_string(failFromOpen)}) {}

FailingMount::FailingMount(const std::string& backing, const std::vector<std::string>& faultOptions)
    : m_program(QUORVANE_FAILFS) {
    Mount(backing, faultOptions);
}

// Zero free bytes is a real setting and is passed on; only a negative value leaves the option out.
// A write delay of zero is left out.
FailingMount::FailingMount(const std::string& backing, FoldCase fold) : m_program(QUORVANE_FOLDFS) {
    std::vector<std::string> options;
    if (fold.bNoRenameFlags)
        options.push_back("--no-rename-flags");
    if (fold.bFuseInodes)
        options.push_back("--fuse-inodes");
    if (fold.nFreeBytes >= 0)
        options.push_back("--free=" + std::to_string(fold.nFreeBytes));
    if (fold.nWriteDelayMs > 0)
        options.push_back("--write-delay-ms=" + std::to_string(fold.nWriteDelayMs));
    Mount(backing, options);
}

void FailingMount::Mount(const std::string& backing, const std::vector<std::string>& faultOptions) {
    m_reason = MissingFacility(m_program);
    if (!m_reason.empty())
        return;
    // mkdtemp replaces the X's in place, so it works on a local string. m_folder is set only on
    // success, which keeps the destructor from deleting a folder that was never made.
    std::string folder = TempRoot() + "/quorvane-mount-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        m_reason = "mkdtemp failed: " + std::string(std::strerror(errno));
        return;
    }
    m_folder = folder;
    m_mountPoint = m_folder + "/mnt";
    mkdir(m_mountPoint.c_str(), 0755);

    const char* failfs = m_program.c_str();
    std::vector<std::string> args = {failfs, "-f", "--backing=" + backing};
    args.insert(args.end(), faultOptions.begin(), faultOptions.end());
    args.push_back(m_mountPoint);
    // These pointers refer into args, which must not change from here until execv. Building them
    // before the fork also spares the child any memory allocation.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log = m_folder + "/failfs.log";
    // The file system runs in the foreground as our child, so it can be waited for.
    m_daemon = fork();
    if (m_daemon == 0) {
        // A test killed mid-run takes its mount with it: SIGTERM makes the file system
        // unmount itself and exit.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        execv(failfs, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and WaitUntilMounted sees the child end.
        _exit(127);
    }
    if (m_daemon < 0) {
        m_reason = "fork failed: " + std::string(std::strerror(errno));
        return;
    }
    m_mounted = WaitUntilMounted();
}

bool FailingMount::WaitUntilMounted() {
    const auto deadline = std::chrono::steady_clock::now() + kMountTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (IsMountPoint(m_mountPoint))
            return true;
        int status = 0;
        // The child ended before the mount appeared. It is now reaped and its pid may be reused,
        // so it is cleared to keep Unmount from signalling another process.
        if (waitpid(m_daemon, &status, WNOHANG) == m_daemon) {
            m_daemon = -1;
            m_reason = m_program + " could not mount: " + DaemonLog();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child may still be running here; m_daemon keeps its pid so that Unmount can end it.
    m_reason = m_program + " did not mount within 10 s: " + DaemonLog();
    return false;
}

std::string FailingMount::DaemonLog() const {
    std::ifstream in(m_folder + "/failfs.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns true when nothing is mounted any more. Can be called again, as the destructor does after
// an explicit call: finished steps are skipped.
bool FailingMount::Unmount() {
    if (m_mounted) {
        // A reader that has only just closed its file can keep the mount busy briefly.
        for (int attempt = 0; attempt < 50 && IsMountPoint(m_mountPoint); ++attempt) {
            RunProcess({"fusermount3", "-u", m_mountPoint}, {}, 10);
            if (IsMountPoint(m_mountPoint))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // After 50 tries, with about a second of pauses, -z detaches the mount at once and leaves
        // the cleanup until it is no longer busy.
        if (IsMountPoint(m_mountPoint))
            RunProcess({"fusermount3", "-u", "-z", m_mountPoint}, {}, 10);
        m_mounted = IsMountPoint(m_mountPoint);
    }
    // The test for a positive pid matters: after a failed fork it is -1, and kill with -1 would
    // signal every process the user may signal.
    if (m_daemon > 0) {
        if (!Reap(m_daemon, kExitTimeout)) {
            kill(m_daemon, SIGKILL);
            // A killed child still has to be waited for, or it stays behind as a zombie.
            Reap(m_daemon, kExitTimeout);
        }
        m_daemon = -1;
    }
    return !m_mounted;
}

FailingMount::~FailingMount() {
    // While the mount is still there, remove_all would go through it and delete the files of the
    // backing folder, so the temporary folder is left in place.
    if (!Unmount() || m_folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}
