#include "CTimedRead.h"

#include "CFileSystem.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Seeks and reads through the installed file system, as CFile::ReadUntilFailure does.
UINT ReadHandle(int handle, ULONGLONG nOffset, BYTE* pBuf, UINT nCount, int& nCause,
                long& nOsError) {
    CFileSystem& fs = CFileSystem::Current();
    nCause = 0;
    nOsError = 0;
    if (const std::int64_t pos = fs.Seek(handle, static_cast<std::int64_t>(nOffset), SEEK_SET);
        pos < 0) {
        nOsError = static_cast<long>(-pos);
        nCause = CFileException::OsErrorToException(nOsError);
        return 0;
    }
    UINT nGot = 0;
    while (nGot < nCount) {
        const std::int64_t n = fs.Read(handle, pBuf + nGot, nCount - nGot);
        if (n < 0) {
            nOsError = static_cast<long>(-n);
            nCause = CFileException::OsErrorToException(nOsError);
            break;
        }
        if (n == 0)
            break;
        nGot += static_cast<UINT>(n);
    }
    return nGot;
}

} // namespace

// One thread and its one job at a time. Shared with the thread, which outlives the
// CTimedRead that left it behind.
struct CTimedRead::Worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    BOOL bHasJob = FALSE;
    BOOL bDone = FALSE;
    BOOL bQuit = FALSE;
    std::thread thread;

    static std::shared_ptr<Worker> Start() {
        auto worker = std::make_shared<Worker>();
        worker->thread = std::thread([self = worker] {
            std::unique_lock lock(self->mutex);
            for (;;) {
                self->changed.wait(lock, [&] { return self->bHasJob || self->bQuit; });
                if (!self->bHasJob)
                    return;
                std::function<void()> job = std::move(self->job);
                lock.unlock();
                job();
                lock.lock();
                self->bHasJob = FALSE;
                self->bDone = TRUE;
                self->changed.notify_all();
            }
        });
        return worker;
    }
};

// A read on the worker: what it reads into and what came of it. Shared with the worker,
// which keeps it where the caller stopped waiting.
struct CTimedRead::Job {
    int handle = -1;
    BOOL bLeft = FALSE;     // the caller stopped waiting: the handle is the job's to close
    BOOL bFinished = FALSE; // the read returned
    std::mutex mutex;
    BYTE* pBytes = nullptr;
    UINT nCapacity = 0;
    UINT nGot = 0;
    int nCause = 0;
    long nOsError = 0;
    ~Job() { std::free(pBytes); }
};

CTimedRead::CTimedRead(std::chrono::milliseconds limit) : m_limit(limit) {}

CTimedRead::~CTimedRead() {
    if (!m_worker)
        return;
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->bQuit = TRUE;
    }
    m_worker->changed.notify_all();
    m_worker->thread.join(); // idle: every job it had was waited for or left with its thread
}

BOOL CTimedRead::Run(std::function<void()> work) {
    if (m_limit == kNoLimit) {
        work();
        return TRUE;
    }
    if (!m_worker)
        m_worker = Worker::Start();
    std::unique_lock lock(m_worker->mutex);
    m_worker->job = std::move(work);
    m_worker->bHasJob = TRUE;
    m_worker->bDone = FALSE;
    m_worker->changed.notify_all();
    if (m_worker->changed.wait_for(lock, m_limit, [&] { return m_worker->bDone; }))
        return TRUE;
    // Left to its job: it quits once that returns, and the next job gets a new thread.
    m_worker->bQuit = TRUE;
    lock.unlock();
    m_worker->thread.detach();
    m_worker.reset();
    return FALSE;
}

CTimedRead::Outcome CTimedRead::Read(CFile& file, ULONGLONG nOffset, void* pBuf, UINT nCount) {
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    if (!file.IsOpen()) {
        outcome.nOsError = EBADF;
        outcome.nCause = CFileException::OsErrorToException(EBADF);
        return outcome;
    }
    if (m_limit == kNoLimit) {
        outcome.nGot = ReadHandle(file.GetHandle(), nOffset, static_cast<BYTE*>(pBuf), nCount,
                                  outcome.nCause, outcome.nOsError);
        outcome.took = std::chrono::steady_clock::now() - start;
        return outcome;
    }
    // The worker reads into a buffer of its own, aligned as a direct read needs, and the
    // bytes are copied over only when it returned in time; that buffer serves the next read.
    std::shared_ptr<Job> job = std::move(m_spare);
    if (!job || job->nCapacity < nCount) {
        job = std::make_shared<Job>();
        job->nCapacity = (nCount + 4095) / 4096 * 4096;
        job->pBytes = static_cast<BYTE*>(std::aligned_alloc(4096, job->nCapacity + 4096));
    }
    job->handle = file.GetHandle();
    job->bLeft = FALSE;
    job->bFinished = FALSE;
    const BOOL bDone = Run([job, nOffset, nCount] {
        job->nGot =
            ReadHandle(job->handle, nOffset, job->pBytes, nCount, job->nCause, job->nOsError);
        std::lock_guard lock(job->mutex);
        job->bFinished = TRUE;
        if (job->bLeft)
            CFileSystem::Current().Close(job->handle);
    });
    outcome.took = std::chrono::steady_clock::now() - start;
    if (!bDone) {
        std::lock_guard lock(job->mutex);
        job->bLeft = TRUE;
        file.Detach();
        if (job->bFinished) // it returned just after the wait ended
            CFileSystem::Current().Close(job->handle);
        outcome.bTimedOut = TRUE;
        outcome.nOsError = ETIMEDOUT;
        outcome.nCause = CFileException::OsErrorToException(ETIMEDOUT);
        return outcome;
    }
    std::memcpy(pBuf, job->pBytes, job->nGot);
    outcome.nGot = job->nGot;
    outcome.nCause = job->nCause;
    outcome.nOsError = job->nOsError;
    m_spare = std::move(job);
    return outcome;
}
