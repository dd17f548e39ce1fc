// Where a take found on a card's volume ends, and on what evidence: the size its header
// announces where its clusters bear that out, or its own sound going on (CTakeRun) through
// the free clusters after its first one or after its FAT chain, which no size bore out,
// alone or with the takes recorded at once beside it, and judged sector by sector in its
// last. Where a take ends because what follows is no
// sound of its, the log says why (Notes).
#pragma once

#include "CCardVolume.h"
#include "CTakeRun.h"

#include <optional>
#include <string>
#include <vector>

class CTakeEndJudge {
public:
    /// The most clusters a recorder writes of one of the takes it records at once before the
    /// next one's: their first clusters lie at most this far apart.
    static constexpr TSK_DADDR_T kLongestTurn = 16;

    explicit CTakeEndJudge(const CCardVolume& volume) : m_volume(volume) {}

    /// From c on, the free clusters no take holds while the take's sound goes on; pWhy says
    /// why it ends where that is no sound of its, pEnd where it ends in its last cluster,
    /// pUncertain that nothing tells where it ends. bAllocatedToo: allocated ones as well,
    /// for an exFAT file whose clusters were allocated as one run with no chain to tell them.
    /// nFrom: the take starts that many bytes into c, at a header inside it; a header inside
    /// a cluster ends the take there. pFormat: the take's format where no header heads it
    /// (a take's tail).
    std::vector<TSK_DADDR_T> FreeRun(TSK_DADDR_T c, BOOL bAllocatedToo = FALSE,
                                     std::string* pWhy = nullptr, CTakeRun::End* pEnd = nullptr,
                                     ULONGLONG nFrom = 0,
                                     const CTakeSeam::Format* pFormat = nullptr,
                                     BOOL* pUncertain = nullptr) const;
    /// A take whose FAT chain (or exFAT run) no size bears out: the chain is the least of
    /// it, and it goes on through the free clusters no take holds after the chain's last
    /// one while its sound goes on. Those clusters; the rest as FreeRun's, pEnd of the
    /// chain and them. nSize: the entry's size, which ends the take (*pBySize) where it
    /// ends in the chain's last cluster and nothing of the take follows it but bytes never
    /// written.
    std::vector<TSK_DADDR_T> ChainOn(const std::vector<TSK_DADDR_T>& chain,
                                     std::string* pWhy = nullptr, CTakeRun::End* pEnd = nullptr,
                                     BOOL* pUncertain = nullptr, ULONGLONG nSize = 0,
                                     BOOL* pBySize = nullptr) const;
    /// Takes recorded at once from their first clusters firsts on, which lie side by side:
    /// the clusters of each, why they end, whether that is uncertain, and each one's end in
    /// its last cluster.
    std::vector<std::vector<TSK_DADDR_T>> InterleavedRuns(const std::vector<TSK_DADDR_T>& firsts,
                                                          std::string& why, BOOL& bUncertain,
                                                          std::vector<CTakeRun::End>& ends) const;
    /// The end in its last cluster of a take whose clusters a FAT chain gives and whose
    /// header did not read, from sound, the bytes of its clusters from the second on as read
    /// (whole clusters), which read as format.
    CTakeRun::End HeaderlessChainEnd(const std::vector<TSK_DADDR_T>& chain,
                                     const CTakeSeam::Format& format,
                                     std::vector<BYTE> sound) const;
    /// A take whose entry gave no length, from its first cluster first, cut where its
    /// header's size or its sound (end) ends; why then says why, and its evidence which.
    void EndSizeless(CardTake& take, TSK_DADDR_T first, CTakeRun::End end, std::string& why) const;
    /// A take whose entry gave no length, from its first cluster first, ends where its
    /// header's size says where its clusters bear that out: TRUE, cut there.
    BOOL EndWhereHeaderSays(CardTake& take, TSK_DADDR_T first) const;
    /// Where a take ended because what follows it is no sound of its, the log says so.
    void NoteEnd(const CardTake& take, const std::string& why);
    /// Something else of a take the log says.
    void Note(std::string note) { m_notes.push_back(std::move(note)); }
    /// Why takes without a chain end where they do, where that is no sound of theirs.
    const std::vector<std::string>& Notes() const { return m_notes; }

private:
    void Follow(CTakeRun& take, TSK_DADDR_T c, BOOL bAllocatedToo, std::vector<TSK_DADDR_T>& run,
                ULONGLONG& nTaken, BOOL& bLastRead, std::string* pWhy, BOOL* pUncertain) const;
    std::optional<CTakeRun> ChainTake(const std::vector<TSK_DADDR_T>& chain,
                                      std::vector<BYTE>* pLast = nullptr) const;

    const CCardVolume& m_volume;
    std::vector<std::string> m_notes;
};
