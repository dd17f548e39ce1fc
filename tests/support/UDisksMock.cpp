#include "UDisksMock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kAddress = "DBUS_SYSTEM_BUS_ADDRESS";

// Escapes the two characters that would break a JSON string: a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            json += '\\';
        json += c;
    }
    return json + "\"";
}

std::string Json(const UDisksMock::Options& options) {
    std::string json = "{\"service\":" + std::string(options.bService ? "true" : "false") +
                       ",\"refuse\":" + Quoted(options.refuse) +
                       ",\"delay\":" + std::to_string(options.delaySeconds) + ",\"cards\":[";
    for (std::size_t i = 0; i < options.cards.size(); ++i) {
        const UDisksMock::Card& card = options.cards[i];
        json += (i ? "," : "") + std::string("{\"name\":") + Quoted(card.name) +
                ",\"device\":" + Quoted(card.device) + ",\"image\":" + Quoted(card.image) +
                ",\"size\":" + std::to_string(card.nBytes) + ",\"model\":" + Quoted(card.model) +
                ",\"bus\":" + Quoted(card.bus) + ",\"partitions\":[";
        for (std::size_t p = 0; p < card.partitions.size(); ++p)
            json += (p ? "," : "") + Quoted(card.partitions[p]);
        json += "]}";
    }
    return json + "]}";
}

// Version 3 of the capability interface fills two 32-bit words per set, hence the array of two;
// pid 0 in the header is the caller itself.
bool Capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

} // namespace

UDisksMock::UDisksMock(const Options& options) {
    const std::string json = Json(options);
    std::string script = QUORVANE_UDISKS_MOCK;
    // Debian's own interpreter first, which python3-dbusmock installs for.
    for (const char* interpreter : {"/usr/bin/python3", "python3"}) {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the mock. If it inherited the write
        // end of its own input, closing m_nIn would not end that input, and Stop would wait for
        // ever.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            m_strSkip = "no pipe for the mock";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string arg0 = interpreter, arg2 = json;
        char* argv[] = {arg0.data(), script.data(), arg2.data(), nullptr};
        const int nSpawn = posix_spawnp(&m_pid, interpreter, &actions, nullptr, argv, environ);
        // The parent also gives up the child's ends, so that ReadLine sees the end of output if
        // the mock dies instead of blocking.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_nIn = in[1];
        m_nOut = out[0];
        // Waits for the mock's first line, which is empty if it ends without a word.
        const std::string line =
            nSpawn == 0 ? ReadLine() : "skip: " + std::string(interpreter) + " can't be run";
        if (line.rfind("address ", 0) == 0) {
            // Copied before setenv, which may invalidate the pointer from getenv; the flag tells a
            // variable that was empty from one that was not set.
            const char* previous = std::getenv(kAddress);
            m_bHadPrevious = previous != nullptr;
            m_strPrevious = previous ? previous : "";
            ::setenv(kAddress, line.substr(8).c_str(), 1);
            m_strSkip.clear();
            return;
        }
        // The first interpreter's reason is told: Debian's, which the package installs for.
        if (m_strSkip.empty())
            m_strSkip = line.rfind("skip: ", 0) == 0
                            ? line.substr(6)
                            : "udisks2-mock.py did not start (" + line + ")";
        // m_strSkip is set by now, so this leaves the environment alone and just clears the pipes
        // and the process for the next interpreter.
        Stop();
    }
}

UDisksMock::~UDisksMock() {
    Stop();
}

void UDisksMock::Stop() {
    // Its standard input closed, the mock takes its service and its bus down.
    if (m_nIn >= 0)
        ::close(m_nIn);
    if (m_nOut >= 0)
        ::close(m_nOut);
    m_nIn = m_nOut = -1;
    // Waiting comes after the pipes are closed, since the closed input is what makes the mock
    // exit.
    if (m_pid > 0) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_strSkip.empty()) {
        if (m_bHadPrevious)
            ::setenv(kAddress, m_strPrevious.c_str(), 1);
        else
            ::unsetenv(kAddress);
    }
}

// Reads byte by byte, so nothing after the newline is taken from the next answer. End of file or
// an error returns what has come so far.
std::string UDisksMock::ReadLine() {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(m_nOut, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            return line;
        line += c;
    }
}

// Each request waits for its answer, which keeps the two in step. "done 3" hands back "3", and a
// bare "done" hands back "".
bool UDisksMock::Tell(const std::string& line, std::string* pAnswer) {
    const std::string text = line + "\n";
    if (m_nIn < 0 || ::write(m_nIn, text.data(), text.size()) != ssize_t(text.size()))
        return false;
    const std::string answer = ReadLine();
    if (answer.rfind("done", 0) != 0)
        return false;
    if (pAnswer)
        *pAnswer = answer.size() > 5 ? answer.substr(5) : "";
    return true;
}

std::string UDisksMock::OpenFlags() {
    std::string answer;
    // "?" marks a failed request, as an empty answer is a valid one.
    return Tell("OpenFlags", &answer) ? answer : "?";
}

int UDisksMock::OpenCount() {
    std::string answer;
    return Tell("OpenCount", &answer) && !answer.empty() ? std::atoi(answer.c_str()) : -1;
}

bool UDisksMock::OverridesFileModes() {
    __user_cap_data_struct data[2] = {};
    // Both capabilities have numbers below 32, so their bits are in the first word.
    return Capabilities(data) &&
           (data[0].effective & ((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH))) != 0;
}

bool UDisksMock::DropFileModeOverride() {
    __user_cap_data_struct data[2] = {};
    if (!Capabilities(data))
        return false;
    // The bits are 1 and 2, which makes the mask 6. Clearing the permitted set as well keeps the
    // process from raising them again.
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~mask;
    data[0].permitted &= ~mask;
    data[0].inheritable &= ~mask;
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    // Root gets back every capability of the bounding set at exec.
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (::prctl(PR_CAPBSET_READ, cap) == 1 && ::prctl(PR_CAPBSET_DROP, cap) != 0)
            return false;
    // Capabilities belong to a thread, so call this before starting others: those already running
    // keep theirs. The result is read back rather than assumed.
    return ::syscall(SYS_capset, &header, data) == 0 && !OverridesFileModes();
}
