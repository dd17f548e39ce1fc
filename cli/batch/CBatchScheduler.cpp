#include "CBatchScheduler.h"

#include <algorithm>
#include <thread>

CBatchScheduler::CBatchScheduler(std::vector<unsigned long long> devices, unsigned nJobs,
                                 unsigned nPerDevice)
    : m_devices(std::move(devices)), m_started(m_devices.size(), false),
      m_running(m_devices.size(), false), m_nJobs(std::max(nJobs, 1u)),
      m_nPerDevice(std::max(nPerDevice, 1u)) {}

int CBatchScheduler::StartNext() {
    if (m_nRunning >= m_nJobs)
        return -1;
    int nBest = -1;
    unsigned nBestLoad = m_nPerDevice;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        if (m_started[i])
            continue;
        const unsigned nLoad = RunningOn(m_devices[i]);
        if (nLoad < nBestLoad) {
            nBest = static_cast<int>(i);
            nBestLoad = nLoad;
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
    return std::clamp(nCores, 1u, 8u);
}

unsigned CBatchScheduler::RunningOn(unsigned long long device) const {
    unsigned nCount = 0;
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        nCount += m_running[i] && m_devices[i] == device;
    return nCount;
}
