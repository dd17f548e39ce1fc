// Takes recorded at once lie in clusters that alternate on the card. Rescued one after the
// other, they would make the card go over their stretch once for each take; rescued side by
// side without a rule, seek back and forth between them. Their runs (processes of their
// own) take turns instead: in its first pass each run says where on the card its next read
// lies, and the lowest of the group reads once every other run of the group is waiting to
// read or has left its first pass. So the group's first passes make one forward pass.
//
// The turns live in a block of memory shared by the batch (which makes it over a
// descriptor, one member a run) and the runs (which join it through the descriptor they
// are handed). A run that is busy between reads is waited for, as it may next read lower on
// the card. A run that ends (however it ends) is taken out by the batch, which waits for
// its children. A run that makes no read for a long time is given up on by the others, who
// then read without waiting for it, so no run can hold the others forever.
#pragma once

#include "Types.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

class CCardReadTurns {
public:
    /// How long a run may go without a read of the card while others wait for it.
    static constexpr std::chrono::milliseconds kPatience{60000};

    /// The batch's side: puts the block for members runs on fd (made to size here), each
    /// member in group groups[i]; a member takes turns only with those of its group. nullptr
    /// when the block can't be made.
    static std::unique_ptr<CCardReadTurns> Make(int fd, const std::vector<std::size_t>& groups,
                                                std::chrono::milliseconds patience = kPatience);
    /// A run's side: member nMember of the block on fd; nullptr when fd holds no such block.
    static std::unique_ptr<CCardReadTurns> Join(int fd, std::size_t nMember);

    ~CCardReadTurns();
    CCardReadTurns(const CCardReadTurns&) = delete;
    CCardReadTurns& operator=(const CCardReadTurns&) = delete;

    /// The batch: member nMember's run has ended or will not start; no one waits for it.
    void Leave(std::size_t nMember);

    /// The run: its first pass begins; its reads of the card take turns from now on.
    void BeginPass();
    /// The run: its first pass is over (or it had none). Where more reads follow (the
    /// areas it skipped, retries), waits for the group's other runs to end theirs first, so
    /// that bad areas are pressed after every good area of the group.
    void EndPass(bool bReadsFollow);
    /// The run: waits until it is its turn to read at nCardOffset (at once outside the
    /// first pass). ReadDone after the read.
    void AwaitTurn(ULONGLONG nCardOffset);
    /// The run: a read of the card is over; it is busy until its next AwaitTurn.
    void ReadDone();

private:
    struct Block;
    CCardReadTurns(Block* pBlock, std::size_t nBytes, std::size_t nMember);

    /// Nothing of the group stands in the way: of a read at nOffset (bForRead), or of the
    /// end of the member's pass. Gives up on members that have kept the others waiting too
    /// long. Called with the block's lock held.
    bool MayGo(bool bForRead, ULONGLONG nOffset);
    /// Waits, the lock held, until MayGo.
    void WaitUntilMayGo(bool bForRead, ULONGLONG nOffset);
    void Lock();
    void Unlock();
    void Changed();

    Block* m_pBlock;
    std::size_t m_nBytes;
    std::size_t m_nMember; // this run's, or the batch's count of members
    bool m_bInPass = false;
    // What this run last saw of each member's reads, and since when: to tell a member that
    // keeps the others waiting from one that works.
    std::vector<ULONGLONG> m_seenReads;
    std::vector<std::chrono::steady_clock::time_point> m_seenSince;
};
