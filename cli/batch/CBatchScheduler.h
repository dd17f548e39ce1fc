// Which rescue of a batch starts next. Sources on one device share its bandwidth, and a
// failing card that is read in two places at once seeks and suffers, so by default a
// device reads one file at a time while different devices read side by side. Sources that
// must be read together (takes recorded at once, whose runs take turns on the card) start
// together and count as one run.
#pragma once

#include <cstddef>
#include <vector>

class CBatchScheduler {
public:
    /// devices: each source's device, in source order. At most nJobs run at once and at
    /// most nPerDevice on any one device (both at least 1).
    /// groups: each source's group, in source order (empty: each its own); the sources of a
    /// group start together and count as one.
    CBatchScheduler(std::vector<unsigned long long> devices, unsigned nJobs, unsigned nPerDevice,
                    std::vector<std::size_t> groups = {});

    /// The source to start now, marked running: one of a group already running, else the
    /// first waiting one (in source order) on the device that runs fewest. -1 when none may
    /// start yet or none is left.
    int StartNext();
    /// The rescue of source index has ended.
    void Finished(std::size_t index);
    /// The rescue of source index, just given by StartNext, could not start yet: it waits
    /// again, first in line as before.
    void PutBack(std::size_t index);

    bool AllStarted() const { return m_nStarted == m_devices.size(); }
    std::size_t Running() const { return m_nRunning; }

    /// Rescues at once by default: the number of cores, at most 8.
    static unsigned DefaultJobs();

private:
    std::vector<unsigned long long> m_devices;
    std::vector<std::size_t> m_groups;
    std::vector<bool> m_started;
    std::vector<bool> m_running;
    unsigned m_nJobs;
    unsigned m_nPerDevice;
    std::size_t m_nStarted = 0;
    std::size_t m_nRunning = 0;
};
