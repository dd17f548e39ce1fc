#include "CBatchChild.h"

#include "ExitStatus.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kReportFdMark = "{report-fd}";

BOOL IsShortage(int nError) {
    return nError == EMFILE || nError == ENFILE || nError == EAGAIN;
}

void CloseBoth(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

// A descriptor that reads as text from its start: a file in memory, so that the run can
// read it whenever it likes and the batch never waits on a pipe for it. -1 on failure.
int InputFd(const std::string& text) {
    const int fd = ::memfd_create("quorvane-input", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t nPut = 0;
    while (nPut < text.size()) {
        const ssize_t n = ::write(fd, text.data() + nPut, text.size() - nPut);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        nPut += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

} // namespace

CBatchChild::~CBatchChild() {
    for (int& fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

BOOL CBatchChild::Start(const std::vector<std::string>& args, std::string* pWhy,
                        const std::string& strInput, const std::vector<int>& sharedFds) {
    // Every end is closed on exec, so no child holds another's pipe open past its end.
    int pipes[pipeCount][2];
    int nMade = 0;
    for (; nMade < pipeCount; ++nMade) {
        if (::pipe2(pipes[nMade], O_CLOEXEC) != 0)
            break;
    }
    if (nMade < pipeCount) {
        m_bRanShort = IsShortage(errno);
        *pWhy = std::strerror(errno);
        for (int i = 0; i < nMade; ++i)
            CloseBoth(pipes[i]);
        return FALSE;
    }
    // A run without input reads /dev/null, which it opens itself: the batch spends no
    // descriptor on it.
    const int nInputFd = strInput.empty() ? -1 : InputFd(strInput);
    if (!strInput.empty() && nInputFd < 0) {
        m_bRanShort = IsShortage(errno);
        *pWhy = std::strerror(errno);
        for (int i = 0; i < pipeCount; ++i)
            CloseBoth(pipes[i]);
        return FALSE;
    }
    const int nReportFd = pipes[report][1];
    std::vector<std::string> argv = {"quorvane-cli"};
    for (const std::string& arg : args)
        argv.push_back(arg == kReportFdMark ? std::to_string(nReportFd) : arg);
    std::vector<char*> argvPointers;
    for (std::string& arg : argv)
        argvPointers.push_back(arg.data());
    argvPointers.push_back(nullptr);

    // The batch's own handlers must not run in the child before it has its own.
    sigset_t terminating, previous;
    sigemptyset(&terminating);
    for (const int sig : kTerminatingSignals)
        sigaddset(&terminating, sig);
    sigprocmask(SIG_BLOCK, &terminating, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A process group of its own: Ctrl-C on the terminal reaches the batch alone, which
        // hands it on once, so a deep run stops and keeps what it read.
        ::setpgid(0, 0);
        for (const int sig : kTerminatingSignals)
            std::signal(sig, SIG_DFL);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        const int nStdin = nInputFd >= 0 ? nInputFd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nStdin >= 0)
            ::dup2(nStdin, STDIN_FILENO);
        ::dup2(pipes[out][1], STDOUT_FILENO);
        ::dup2(pipes[err][1], STDERR_FILENO);
        ::fcntl(nReportFd, F_SETFD, 0); // the one end the run keeps
        for (const int fd : sharedFds) {
            if (fd > STDERR_FILENO)
                ::fcntl(fd, F_SETFD, 0);
        }
        ::execv("/proc/self/exe", argvPointers.data());
        const std::string why =
            std::string("quorvane-cli: can't run itself: ") + std::strerror(errno) + "\n";
        (void)!::write(STDERR_FILENO, why.data(), why.size());
        ::_exit(1);
    }
    const int forkErrno = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (nInputFd >= 0)
        ::close(nInputFd);
    for (int i = 0; i < pipeCount; ++i)
        ::close(pipes[i][1]);
    if (pid < 0) {
        m_bRanShort = IsShortage(forkErrno);
        *pWhy = std::strerror(forkErrno);
        for (int i = 0; i < pipeCount; ++i)
            ::close(pipes[i][0]);
        return FALSE;
    }
    m_pid = pid;
    for (int i = 0; i < pipeCount; ++i)
        m_fds[i] = pipes[i][0];
    return TRUE;
}

void CBatchChild::AddPollFds(std::vector<pollfd>& fds) const {
    for (const int fd : m_fds) {
        if (fd >= 0)
            fds.push_back({fd, POLLIN, 0});
    }
}

BOOL CBatchChild::ReadReady(int fd) {
    for (int i = 0; i < pipeCount; ++i) {
        if (fd < 0 || m_fds[i] != fd)
            continue;
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return TRUE;
        if (n <= 0) {
            ::close(fd);
            m_fds[i] = -1;
            return TRUE;
        }
        const auto nCount = static_cast<std::size_t>(n);
        if (i == report)
            m_report.Take(chunk, nCount);
        else
            (i == out ? m_out : m_err).append(chunk, nCount);
        return TRUE;
    }
    return FALSE;
}

BOOL CBatchChild::IsDrained() const {
    for (const int fd : m_fds) {
        if (fd >= 0)
            return FALSE;
    }
    return TRUE;
}

int CBatchChild::Wait() {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return status;
}

void CBatchChild::Signal(int sig) const {
    if (m_pid > 0)
        ::kill(m_pid, sig);
}
