#include "CDeletedFinder.h"

#include "ForeignBytes.h"
#include "WavHead.h"

#include <algorithm>
#include <map>

namespace {

// The least of a cluster its format is told by, as a take's last cluster is judged.
constexpr size_t kLeastJudged = 4096;

} // namespace

void CDeletedFinder::Find(CCardVolume& volume, CTakeEndJudge& judge, std::vector<CardTake>& takes) {
    // Their clusters are read in the scan's large reads, in the order of the card, and kept
    // for their rescues: each is judged as it is met.
    volume.ReadOpenInWindows();
    const ULONGLONG nClusterSize = volume.ClusterSize();
    std::vector<const CCardVolume::Entry*> order;
    // The clusters each deleted take would hold from its first one on, by that first one.
    std::map<TSK_DADDR_T, ULONGLONG> counts;
    for (const CCardVolume::Entry& entry : volume.Entries()) {
        if (entry.bListed || entry.nSize == 0)
            continue;
        order.push_back(&entry);
        counts[entry.nFirstCluster] = (entry.nSize + nClusterSize - 1) / nClusterSize;
    }
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        return a->nFirstCluster < b->nFirstCluster;
    });
    std::vector<BYTE> bytes, head;
    for (const CCardVolume::Entry* pEntry : order) {
        const CCardVolume::Entry& entry = *pEntry;
        // A first cluster written over leaves the take's tail, which no entry tells.
        TSK_DADDR_T c = entry.nFirstCluster;
        if (!volume.IsOpen(c))
            continue;
        const ULONGLONG nCount = counts[c];
        // Read no further than the take may reach, so no cluster past it is read twice.
        volume.LimitWindow(c + nCount);
        if (!volume.ReadCluster(c, bytes, static_cast<size_t>(nClusterSize)))
            bytes.assign(nClusterSize, 0); // its rescue meets the bad sectors
        else
            volume.Keep(c, bytes.data());
        CTakeRun take(bytes);
        std::vector<TSK_DADDR_T> clusters = {c}, unread;
        std::string why;
        for (++c; clusters.size() + unread.size() < nCount && volume.IsCluster(c); ++c) {
            // The undelete rule: the clusters of live files, and of takes found before,
            // were not free when the take was recorded, and it went on after them. So did
            // it after a deleted take's clusters, which that take's own entry tells.
            if (!volume.IsOpen(c))
                continue;
            if (const auto other = counts.find(c); other != counts.end()) {
                c += other->second - 1;
                continue;
            }
            volume.LimitWindow(c + nCount - clusters.size() - unread.size());
            if (!volume.ReadCluster(c, bytes, static_cast<size_t>(nClusterSize))) {
                unread.push_back(c);
                continue;
            }
            if (volume.StartsTake(c, head)) {
                why = "another take's header follows, which no entry tells";
                break;
            }
            // The last cluster's bytes past the size were never the take's.
            const ULONGLONG nAt = (clusters.size() + unread.size()) * nClusterSize;
            std::vector<BYTE> own(bytes.begin(),
                                  bytes.begin() + long(std::min(nClusterSize, entry.nSize - nAt)));
            // A last piece too small to tell a format by is its size's: only what it is
            // (a picture's start, text) tells against it.
            if (own.size() >= kLeastJudged || own.size() == nClusterSize)
                why = take.WhyNot(own, !unread.empty());
            else if (const std::string foreign = ForeignBytes(own); !foreign.empty())
                why = "what follows is " + foreign + ", not its sound";
            if (!why.empty())
                break;
            for (const TSK_DADDR_T bad : unread) {
                take.Take(std::vector<BYTE>(nClusterSize, 0));
                clusters.push_back(bad);
            }
            unread.clear();
            volume.Keep(c, bytes.data());
            take.Take(std::move(own));
            clusters.push_back(c);
        }
        volume.LimitWindow(0);
        const BOOL bWhole = clusters.size() == nCount;
        if (!bWhole && why.empty())
            why = "no more free clusters of it follow";
        volume.Claim(clusters);
        takes.push_back(volume.MakeTake(entry, CardTake::deleted, clusters,
                                        std::min(entry.nSize, clusters.size() * nClusterSize)));
        // Short of its size: what the card holds of it ends where the evidence does.
        takes.back().evidence = CardTake::bySize;
        takes.back().bEndUncertain = !bWhole;
        if (!bWhole)
            judge.NoteEnd(takes.back(), why);
    }
}
