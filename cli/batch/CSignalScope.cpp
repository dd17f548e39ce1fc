#include "CSignalScope.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The signal that came, and a pipe that wakes the run's poll for it.
volatile std::sig_atomic_t g_nSignal = 0;
int g_signalPipe[2] = {-1, -1};

extern "C" void OnScopedSignal(int sig) {
    g_nSignal = sig;
    const int savedErrno = errno;
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

CSignalScope::CSignalScope() {
    g_nSignal = 0;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_signalPipe[0] = g_signalPipe[1] = -1;
    struct sigaction action = {};
    action.sa_handler = OnScopedSignal;
    sigemptyset(&action.sa_mask);
    // The run's own writes of logs and the bar go on after the signal is noted.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kTerminatingSignals); ++i)
        sigaction(kTerminatingSignals[i], &action, &m_previous[i]);
}

CSignalScope::~CSignalScope() {
    for (std::size_t i = 0; i < std::size(kTerminatingSignals); ++i)
        sigaction(kTerminatingSignals[i], &m_previous[i], nullptr);
    for (int& fd : g_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int CSignalScope::ReadFd() {
    return g_signalPipe[0];
}

int CSignalScope::Pending() {
    return g_nSignal;
}

int CSignalScope::Take() {
    char bytes[64];
    while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    const int sig = g_nSignal;
    g_nSignal = 0;
    return sig;
}
