/*
 * Gives out source indices one at a time, from a started and a running flag kept for each source.
 * StartNext sets both flags. Finished clears only the running one, so the index is not given out
 * again, while PutBack clears both and makes it a candidate once more. Nothing is locked here, so
 * calls must not overlap.
 */
#include "CBatchScheduler.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <thread>

CBatchScheduler::CBatchScheduler(std::vector<unsigned long long> devices, unsigned nJobs,
                                 unsigned nPerDevice, std::vector<std::size_t> groups)
    : m_devices(std::move(devices)), m_groups(std::move(groups)),
      m_started(m_devices.size(), false), m_running(m_devices.size(), false),
      m_nJobs(std::max(nJobs, 1u)), m_nPerDevice(std::max(nPerDevice, 1u)) {
    // A list of another length, the empty default included, gives way to 0, 1, 2 and so on: each
    // source is its own group, and indexing by source stays in range.
    if (m_groups.size() != m_devices.size()) {
        m_groups.resize(m_devices.size());
        std::iota(m_groups.begin(), m_groups.end(), std::size_t{0});
    }
}

int CBatchScheduler::StartNext() {
    // The groups running, on each device and on all.
    std::map<unsigned long long, std::set<std::size_t>> onDevice;
    // Sets, so that three running sources of one group add one to a load, not three.
    std::set<std::size_t> running;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        if (m_running[i]) {
            onDevice[m_devices[i]].insert(m_groups[i]);
            running.insert(m_groups[i]);
        }
    }
    int nBest = -1;
    // The rest of a group that runs goes first, whatever the limits: its runs wait for
    // each other.
    for (std::size_t i = 0; i < m_devices.size() && nBest < 0; ++i) {
        if (!m_started[i] && running.count(m_groups[i]))
            nBest = static_cast<int>(i);
    }
    if (nBest < 0 && running.size() < m_nJobs) {
        // Only a load strictly below the best so far wins, so a device at its limit is passed over
        // and the earlier source wins a tie. With a limit of 2 and loads 2, 1, 1, the second
        // source is taken.
        std::size_t nBestLoad = m_nPerDevice;
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            if (m_started[i])
                continue;
            const auto it = onDevice.find(m_devices[i]);
            const std::size_t nLoad = it == onDevice.end() ? 0 : it->second.size();
            if (nLoad < nBestLoad) {
                nBest = static_cast<int>(i);
                nBestLoad = nLoad;
            }
        }
    }
    if (nBest < 0)
        return -1;
    m_started[nBest] = true;
    m_running[nBest] = true;
    ++m_nStarted;
    ++m_nRunning;
    return nBest;
}

void CBatchScheduler::Finished(std::size_t index) {
    if (index >= m_running.size() || !m_running[index])
        return;
    m_running[index] = false;
    --m_nRunning;
}

void CBatchScheduler::PutBack(std::size_t index) {
    if (index >= m_running.size() || !m_running[index])
        return;
    m_running[index] = false;
    m_started[index] = false;
    --m_nRunning;
    --m_nStarted;
}

unsigned CBatchScheduler::DefaultJobs() {
    const unsigned nCores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown; that becomes 1.
    return std::clamp(nCores, 1u, 8u);
}
