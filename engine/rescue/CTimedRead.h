// Reads of a medium that may not answer: each read runs on a worker thread, and the caller
// waits for it no longer than a time limit. A read still out then is left to its worker,
// which keeps its own buffer and takes the file's handle with it (closed once the read
// returns), so nothing the caller owns is touched later; the next read gets a new worker.
// A card whose reader hangs in the kernel thus costs the run one thread and one descriptor
// until the kernel lets go, never the run itself.
#pragma once

#include "CFile.h"

#include <chrono>
#include <functional>
#include <memory>

class CTimedRead {
public:
    /// No limit: every read is made on the caller's thread, as a plain read.
    static constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();

    explicit CTimedRead(std::chrono::milliseconds limit = kNoLimit);
    ~CTimedRead();
    CTimedRead(const CTimedRead&) = delete;
    CTimedRead& operator=(const CTimedRead&) = delete;

    std::chrono::milliseconds Limit() const { return m_limit; }

    /// What a read did: its bytes, nCause and nOsError as CFile::ReadUntilFailure sets
    /// them (0: none; fewer bytes then mean the end of the file), how long it took, and
    /// bTimedOut where it did not return within the limit: then file was closed from the
    /// caller's side (its handle left with the read) and nothing came.
    struct Outcome {
        UINT nGot = 0;
        int nCause = 0;
        long nOsError = 0;
        BOOL bTimedOut = FALSE;
        std::chrono::steady_clock::duration took{};
    };

    /// Reads up to nCount bytes of file at nOffset into pBuf, within the limit.
    Outcome Read(CFile& file, ULONGLONG nOffset, void* pBuf, UINT nCount);

    /// Runs work on a worker within the limit: FALSE when it did not end in time, and goes
    /// on without the caller, so whatever it uses must be its own (held by shared_ptr).
    BOOL Run(std::function<void()> work);

private:
    struct Worker;
    struct Job;
    std::chrono::milliseconds m_limit;
    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<Job>
        m_spare; // the last read's, when it returned in time: its buffer serves again
};
