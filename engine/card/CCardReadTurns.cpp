/*
 * Lets several processes read one card in order of offset, through a block of memory they map from
 * a shared descriptor. Make lays the block out, and each run joins it as one member. A run calls
 * BeginPass, then AwaitTurn ahead of a read and ReadDone behind it, and EndPass when its first
 * pass is over. Within a group the waiting member with the lowest offset goes once no other is at
 * work. A member that shows no activity for the patience time is marked gone, so a stuck run can't
 * hold up the others for good.
 */
#include "CCardReadTurns.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kMagic = 0x5155524e53303031ull; // "QURNS001"
constexpr std::size_t kNotMember = ~std::size_t{0};
// No activity count reaches this value, so the next look at the member starts its patience time
// anew.
constexpr ULONGLONG kUnseen = ~0ull;
constexpr std::chrono::microseconds kSpin{100};

enum State : std::uint32_t {
    before,  // not in its first pass yet: it may still read anywhere on the card
    inPass,  // in its first pass, between reads or reading
    waiting, // in its first pass, waiting for its turn to read at nOffset
    after,   // its first pass is over
    gone,    // ended, never started, or given up on
};

struct Member {
    std::uint32_t state;
    std::uint64_t nGroup;
    // Holds good only while the state is waiting.
    std::uint64_t nOffset;
    std::uint64_t nActivity; // counts its reads and its changes of state
};

// Atomic because ReadDone counts without taking the lock.
void Bump(Member& member) {
    std::atomic_ref<std::uint64_t>(member.nActivity).fetch_add(1, std::memory_order_relaxed);
}

} // namespace

struct CCardReadTurns::Block {
    std::uint64_t nMagic;
    std::uint64_t nMembers;
    std::int64_t nPatienceMs;
    std::uint64_t nChanges; // counts the changes that may let a waiting run go
    pthread_mutex_t mutex;
    pthread_cond_t changed;

    // The members lie directly behind the block, in the same mapping.
    Member* Members() { return reinterpret_cast<Member*>(this + 1); }
    static std::size_t Bytes(std::size_t nMembers) {
        return sizeof(Block) + nMembers * sizeof(Member);
    }
};

CCardReadTurns::CCardReadTurns(Block* pBlock, std::size_t nBytes, std::size_t nMember)
    : m_pBlock(pBlock), m_nBytes(nBytes), m_nMember(nMember),
      m_seenReads(pBlock->nMembers, kUnseen), m_seenSince(pBlock->nMembers) {}

CCardReadTurns::~CCardReadTurns() {
    ::munmap(m_pBlock, m_nBytes);
}

std::unique_ptr<CCardReadTurns> CCardReadTurns::Make(int fd, const std::vector<std::size_t>& groups,
                                                     std::chrono::milliseconds patience) {
    const std::size_t nBytes = Block::Bytes(groups.size());
    if (::ftruncate(fd, static_cast<off_t>(nBytes)) != 0)
        return nullptr;
    void* p = ::mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto* pBlock = new (p) Block{};
    pBlock->nMembers = groups.size();
    pBlock->nPatienceMs = patience.count();
    // Shared between processes, and robust: a run killed while it holds the lock leaves
    // it to the next one instead of to no one.
    pthread_mutexattr_t mutexAttr;
    pthread_mutexattr_init(&mutexAttr);
    pthread_mutexattr_setpshared(&mutexAttr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&mutexAttr, PTHREAD_MUTEX_ROBUST);
    const int nMutex = pthread_mutex_init(&pBlock->mutex, &mutexAttr);
    pthread_mutexattr_destroy(&mutexAttr);
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    pthread_condattr_setpshared(&condAttr, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    const int nCond = pthread_cond_init(&pBlock->changed, &condAttr);
    pthread_condattr_destroy(&condAttr);
    if (nMutex != 0 || nCond != 0) {
        ::munmap(p, nBytes);
        return nullptr;
    }
    for (std::size_t i = 0; i < groups.size(); ++i)
        new (&pBlock->Members()[i]) Member{before, groups[i], 0, 0};
    // Set last: a block whose setup failed keeps 0 here, and Join refuses it.
    pBlock->nMagic = kMagic;
    return std::unique_ptr<CCardReadTurns>(new CCardReadTurns(pBlock, nBytes, kNotMember));
}

std::unique_ptr<CCardReadTurns> CCardReadTurns::Join(int fd, std::size_t nMember) {
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < sizeof(Block))
        return nullptr;
    const auto nBytes = static_cast<std::size_t>(st.st_size);
    void* p = ::mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto* pBlock = static_cast<Block*>(p);
    // The exact size ties nMembers to the mapping, so no member index below it can reach past the
    // end.
    if (pBlock->nMagic != kMagic || nBytes != Block::Bytes(pBlock->nMembers) ||
        nMember >= pBlock->nMembers) {
        ::munmap(p, nBytes);
        return nullptr;
    }
    return std::unique_ptr<CCardReadTurns>(new CCardReadTurns(pBlock, nBytes, nMember));
}

// On EOWNERDEAD this process does hold the lock, but unless the mutex is marked consistent before
// the unlock, it becomes unusable for everyone.
void CCardReadTurns::Lock() {
    if (pthread_mutex_lock(&m_pBlock->mutex) == EOWNERDEAD)
        pthread_mutex_consistent(&m_pBlock->mutex);
}

void CCardReadTurns::Unlock() {
    pthread_mutex_unlock(&m_pBlock->mutex);
}

// Called with the lock held. The counter reaches runs that still spin, the broadcast those that
// sleep.
void CCardReadTurns::Changed() {
    std::atomic_ref<std::uint64_t>(m_pBlock->nChanges).fetch_add(1, std::memory_order_release);
    pthread_cond_broadcast(&m_pBlock->changed);
}

void CCardReadTurns::Leave(std::size_t nMember) {
    if (nMember >= m_pBlock->nMembers)
        return;
    Lock();
    Member& member = m_pBlock->Members()[nMember];
    member.state = gone;
    Bump(member);
    Changed();
    Unlock();
}

// Needs the lock. Any member of the group still before or in its pass blocks, since its next
// offset is unknown and may be lower. With bForRead FALSE, waiting members block too, so the
// answer is yes only when all others are after or gone.
bool CCardReadTurns::MayGo(bool bForRead, ULONGLONG nOffset) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::milliseconds patience(m_pBlock->nPatienceMs);
    Member* members = m_pBlock->Members();
    const Member& me = members[m_nMember];
    bool bGo = true;
    for (std::size_t i = 0; i < m_pBlock->nMembers; ++i) {
        Member& other = members[i];
        if (i == m_nMember || other.nGroup != me.nGroup || other.state == after ||
            other.state == gone) {
            m_seenReads[i] = kUnseen;
            continue;
        }
        if (other.state == waiting) {
            m_seenReads[i] = kUnseen; // it waits for someone else, or for this run
            // For a read at 5000, a member waiting at 8000 is passed over and one at 3000 goes
            // first. At equal offsets the lower index wins, so two runs never wait for each other.
            if (bForRead &&
                (other.nOffset > nOffset || (other.nOffset == nOffset && i > m_nMember)))
                continue;
            bGo = false;
            continue;
        }
        // At work, or stuck: the reads and changes it makes tell.
        const ULONGLONG nActivity =
            std::atomic_ref<std::uint64_t>(other.nActivity).load(std::memory_order_relaxed);
        // The time runs from when this process last saw the count move, so patience must be longer
        // than the slowest single read.
        if (nActivity != m_seenReads[i]) {
            m_seenReads[i] = nActivity;
            m_seenSince[i] = now;
        } else if (now - m_seenSince[i] >= patience) {
            // The member itself learns of this in its next AwaitTurn.
            other.state = gone;
            Bump(other);
            Changed();
            continue;
        }
        bGo = false;
    }
    return bGo;
}

// Enters and returns with the lock held, but releases it in between, so states may have changed.
void CCardReadTurns::WaitUntilMayGo(bool bForRead, ULONGLONG nOffset) {
    // Times left from an earlier wait would make a busy member look stuck at once.
    std::fill(m_seenReads.begin(), m_seenReads.end(), kUnseen);
    const std::chrono::milliseconds patience(m_pBlock->nPatienceMs);
    // A stuck member sends no wake-up, so the sleep must end by itself to check on it: patience
    // 2000 ms gives naps of 500 ms, 2 ms gives 1 ms.
    const auto nap =
        std::clamp(patience / 4, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
    std::atomic_ref<std::uint64_t> changes(m_pBlock->nChanges);
    while (!MayGo(bForRead, nOffset)) {
        // The turn mostly comes within microseconds, when the run before has made its read:
        // looked for a while before the process sleeps, which costs a wake-up each turn.
        const std::uint64_t nSeen = changes.load(std::memory_order_relaxed);
        Unlock();
        const auto spinUntil = std::chrono::steady_clock::now() + kSpin;
        for (unsigned n = 1; changes.load(std::memory_order_acquire) == nSeen; ++n) {
            if (n % 64 == 0 && std::chrono::steady_clock::now() >= spinUntil)
                break;
        }
        Lock();
        // A change made between the spin and the lock has already sent its broadcast; sleeping now
        // would miss it.
        if (changes.load(std::memory_order_relaxed) != nSeen)
            continue;
        timespec until = {};
        clock_gettime(CLOCK_MONOTONIC, &until);
        const long long nNs =
            until.tv_nsec + std::chrono::duration_cast<std::chrono::nanoseconds>(nap).count();
        // Carries whole seconds, as tv_nsec must stay below 1000000000: 900000000 plus a 500 ms
        // nap gives one second more and 400000000.
        until.tv_sec += static_cast<time_t>(nNs / 1000000000);
        until.tv_nsec = static_cast<long>(nNs % 1000000000);
        if (pthread_cond_timedwait(&m_pBlock->changed, &m_pBlock->mutex, &until) == EOWNERDEAD)
            pthread_mutex_consistent(&m_pBlock->mutex);
    }
}

void CCardReadTurns::BeginPass() {
    if (m_nMember == kNotMember)
        return;
    Lock();
    Member& me = m_pBlock->Members()[m_nMember];
    // No wake-up is sent, since a member in its pass blocks the others just as one before it does.
    if (me.state == before) {
        me.state = inPass;
        m_bInPass = true;
        Bump(me);
    }
    Unlock();
}

void CCardReadTurns::EndPass(bool bReadsFollow) {
    if (m_nMember == kNotMember)
        return;
    m_bInPass = false;
    Lock();
    Member& me = m_pBlock->Members()[m_nMember];
    if (me.state == before || me.state == inPass) {
        // Set ahead of the wait: two runs that finish together would otherwise each wait for the
        // other.
        me.state = after;
        Bump(me);
        Changed();
        if (bReadsFollow)
            WaitUntilMayGo(false, 0);
    }
    Unlock();
}

void CCardReadTurns::AwaitTurn(ULONGLONG nCardOffset) {
    if (!m_bInPass)
        return;
    Lock();
    Member& me = m_pBlock->Members()[m_nMember];
    if (me.state != inPass) {
        m_bInPass = false; // given up on: it reads without turns from now on
        Unlock();
        return;
    }
    me.nOffset = nCardOffset;
    me.state = waiting;
    Bump(me);
    Changed();
    WaitUntilMayGo(true, nCardOffset);
    // The lock is released before the read is made; it is this state that keeps the group back
    // until the next AwaitTurn or EndPass.
    me.state = inPass;
    Bump(me);
    Unlock();
}

// Only renews the others' patience. It lets no one go, so it needs neither lock nor broadcast.
void CCardReadTurns::ReadDone() {
    if (m_nMember != kNotMember)
        Bump(m_pBlock->Members()[m_nMember]);
}
