// While a run of many processes is under way (a batch, a card's scan), a terminating signal
// is noted instead of ending the run at once, and wakes its poll through a pipe; the run
// hands it on to its children and ends as the signal ends it once they have.
#pragma once

#include "ExitStatus.h"

#include <csignal>
#include <iterator>

class CSignalScope {
public:
    /// Notes the terminating signals from here on, whatever was done with them before
    /// (an ignored SIGINT, as a shell leaves a job it starts in the background).
    CSignalScope();
    /// Gives them back what was done with them before.
    ~CSignalScope();
    CSignalScope(const CSignalScope&) = delete;
    CSignalScope& operator=(const CSignalScope&) = delete;

    /// The end of the pipe to poll for a signal; -1 when there is none.
    static int ReadFd();
    /// The signal that came and was not taken yet, 0 while none did.
    static int Pending();
    /// The signal that came, taken: Pending() is 0 again until the next one.
    static int Take();

private:
    struct sigaction m_previous[std::size(kTerminatingSignals)];
};
