/*
 * Runs a child program and collects its two output streams, and looks programs up in PATH.
 * RunProcess prepares the arguments and pipes, forks, lets Drain gather output under a deadline,
 * and then reaps the child. Drain waits in poll and leaves the reading to ReadReady, which marks
 * ended streams with -1 in the array they share.
 */
#include "Subprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

/// The environment of this process with overrides set on top, as "NAME=VALUE" texts.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry)
        merged.emplace_back(*entry);
    for (const std::string& setting : overrides) {
        // The name keeps its '=', so that setting "PATH=" doesn't remove "PATHEXT=".
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(merged, [&](const std::string& e) { return e.starts_with(name); });
        merged.push_back(setting);
    }
    return merged;
}

// The pointers lead into texts, which must outlive them unchanged. The null at the end is how exec
// finds the end of the list.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

ProcessResult StartFailure(const char* why) {
    ProcessResult result;
    result.startFailed = true;
    result.err = why;
    return result;
}

/// Reads both pipes until both are closed or the deadline passes, and closes them;
/// false on the deadline.
bool Drain(int outFd, int errFd, std::string& out, std::string& err,
           std::chrono::steady_clock::time_point deadline) {
    // Both streams are watched together, since a child blocked on one full pipe would never finish
    // the other.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
        // Worked out anew on each turn, so steady output or signals can't stretch the time limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait forever, so a passed deadline skips the call.
        const int ready = left.count() > 0 ? poll(fds, 2, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            for (const pollfd& fd : fds)
                if (fd.fd >= 0)
                    close(fd.fd);
            return false;
        }
        open -= ReadReady(fds, sinks, 2);
    }
    return true;
}

} // namespace

int ReadReady(pollfd* fds, std::string* const* sinks, int count) {
    char chunk[65536];
    int closed = 0;
    for (int i = 0; i < count; ++i) {
        // revents also reports a hangup without POLLIN; the read must still happen then, to find
        // the end.
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // A terminal's master side reports EIO, not 0, once the program has closed it.
        if (n <= 0) {
            close(fds[i].fd);
            // poll passes over negative descriptors, so an ended stream is neither watched nor
            // closed again.
            fds[i].fd = -1;
            ++closed;
            continue;
        }
        sinks[i]->append(chunk, static_cast<size_t>(n));
    }
    return closed;
}

std::string ProcessResult::Describe() const {
    if (startFailed)
        return "could not be started: " + err;
    // Tested before the signal, because a child killed at the deadline has termSignal set as well.
    if (timedOut)
        return "was killed after running past its time limit";
    if (termSignal != 0)
        return "was ended by signal " + std::to_string(termSignal);
    return "exited with status " + std::to_string(exitCode);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         int timeoutSeconds, bool errIsTerminal) {
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = MergedEnvironment(env);
    std::vector<char*> argPointers = PointersTo(args);
    std::vector<char*> envPointers = PointersTo(environment);

    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return StartFailure(std::strerror(errno));
    const int errMade = errIsTerminal ? openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr)
                                      : pipe2(errPipe, O_CLOEXEC);
    if (errMade != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return StartFailure(std::strerror(errno));
    }
    // openpty doesn't set close-on-exec. Without it the program would inherit the pair beyond its
    // own standard error.
    fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(errPipe[1], F_SETFD, FD_CLOEXEC);

    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        // The copies made by dup2 don't carry close-on-exec, so they survive exec while the
        // originals close.
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execvpe(argPointers[0], argPointers.data(), envPointers.data());
        // Reached only when exec fails. The message travels through the child's standard error
        // into result.err, and the exit status is 127; startFailed stays false.
        const std::string why = std::string("exec ") + argv[0] + ": " + std::strerror(errno);
        (void)!write(STDERR_FILENO, why.data(), why.size());
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent held a write end, the stream would never end and Drain would run to its
    // deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        const int forkErrno = errno;
        close(outPipe[0]);
        close(errPipe[0]);
        return StartFailure(std::strerror(forkErrno));
    }

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    if (!Drain(outPipe[0], errPipe[0], result.out, result.err, deadline)) {
        result.timedOut = true;
        kill(pid, SIGKILL);
    }
    int status = 0;
    // Waiting also reaps the child, and a signal that interrupts the wait must not lose its
    // status.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.termSignal = WTERMSIG(status);
    return result;
}

bool ProgramExists(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // With <=, a final ':' still yields its empty entry, which stands for the current folder:
    // "/bin:" tries "/bin", then ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}
