/*
 * Decides whether a free cluster that no header heads starts a run of sound, and adds the run as a
 * take when its format is borne out. Follow finds a format in the cluster, lets the judge extend
 * the run with it, then compares it with the headers of the takes gathered so far. Formats read
 * from those headers are remembered by card offset between calls, so one finder serves one card.
 */
#include "CTailFinder.h"

#include "FormatGroupedNumber.h"
#include "HeaderlessSound.h"

namespace {

// The deleted entry whose take a tail from cluster c on may be the rest of: another file
// holds its first clusters now, up to c, and its size reaches past c.
const CCardVolume::Entry* OverwrittenEntry(const CCardVolume& volume, TSK_DADDR_T c) {
    const ULONGLONG nClusterSize = volume.ClusterSize();
    for (const CCardVolume::Entry& entry : volume.Entries()) {
        const TSK_DADDR_T f = entry.nFirstCluster;
        // With 32 KiB clusters, f = 10 and c = 12, a size of 64 KiB ends right before c and is
        // skipped; one byte more reaches into c.
        if (entry.bListed || !volume.IsCluster(f) || f >= c ||
            (c - f) * nClusterSize >= entry.nSize)
            continue;
        // A single free cluster between f and c rules the entry out.
        BOOL bTaken = TRUE;
        for (TSK_DADDR_T d = f; bTaken && d < c; ++d)
            bTaken = !volume.IsFree(d);
        if (bTaken)
            return &entry;
    }
    return nullptr;
}

// The format a take's header gives, read from the card; not known for a take with none.
CTakeSeam::Format HeaderFormat(const CCardVolume& volume, const CardTake& take) {
    if (take.found == CardTake::tail || take.bHeaderUnread || take.extents.empty())
        return {};
    const ULONGLONG nAt = take.Offset();
    const ULONGLONG nClusterSize = volume.ClusterSize();
    // Keeps the unsigned subtraction below from wrapping round and its division from dividing by
    // zero.
    if (nClusterSize == 0 || nAt < volume.ClusterOffset(2))
        return {};
    const TSK_DADDR_T c = 2 + (nAt - volume.ClusterOffset(2)) / nClusterSize;
    std::vector<BYTE> bytes;
    if (!volume.IsCluster(c) || !volume.ReadCluster(c, bytes, static_cast<size_t>(nClusterSize)))
        return {};
    // A take may start inside its cluster; FromHeader needs the header's first byte in front.
    bytes.erase(bytes.begin(), bytes.begin() + long(nAt - volume.ClusterOffset(c)));
    return CTakeSeam::FromHeader(bytes);
}

} // namespace

BOOL CTailFinder::IsBorneOut(const CCardVolume& volume, const std::vector<CardTake>& takes,
                             const CTakeSeam::Format& format, double score) {
    // The encoding is dereferenced unchecked, so callers pass a known format only.
    if (format.pEncoding->nBytes >= 2 && score >= kStrongScore)
        return TRUE;
    for (const CardTake& take : takes) {
        auto it = m_headers.find(take.Offset());
        // Unknown formats are remembered too, so a header that failed to read is not tried again.
        if (it == m_headers.end())
            it = m_headers.emplace(take.Offset(), HeaderFormat(volume, take)).first;
        if (it->second.IsKnown() && it->second.pEncoding == format.pEncoding &&
            it->second.nChannels == format.nChannels)
            return TRUE;
    }
    return FALSE;
}

std::string CTailFinder::PassedOverNote() const {
    if (m_nPassedOver == 0)
        return "";
    return FormatGroupedNumber(m_nPassedOver).str() +
           (m_nPassedOver == 1 ? " area of free space looks" : " areas of free space look") +
           " like no take's audio: not written.";
}

TSK_DADDR_T CTailFinder::Follow(CCardVolume& volume, CTakeEndJudge& judge, TSK_DADDR_T c,
                                std::vector<CardTake>& takes) {
    const ULONGLONG nClusterSize = volume.ClusterSize();
    std::vector<BYTE> bytes;
    // The card's never-written clusters, most of a card's free space, hold no tail.
    if (volume.SeenNeverWritten(c) ||
        !volume.ReadCluster(c, bytes, static_cast<size_t>(nClusterSize)))
        return 0;
    double score = 0;
    const CTakeSeam::Format format = HeaderlessSound(bytes, &score);
    if (!format.IsKnown())
        return 0;
    std::string why;
    CTakeRun::End end;
    const std::vector<TSK_DADDR_T> clusters = judge.FreeRun(c, FALSE, &why, &end, 0, &format);
    // 0 can't be mistaken for a last cluster, as clusters are numbered from 2.
    if (clusters.empty() || end.nLength < kLeastTail)
        return 0;
    if (!IsBorneOut(volume, takes, format, score)) {
        // Counted once for the whole run, whose clusters stay unclaimed.
        ++m_nPassedOver;
        return clusters.back();
    }
    const CCardVolume::Entry entry; // named by its place
    takes.push_back(volume.MakeTake(entry, CardTake::tail, clusters, end.nLength));
    judge.Note("The take found at byte " + FormatGroupedNumber(takes.back().Offset()).str() +
               " has no header (its first cluster was written over): it is kept from there, " +
               "its format found from the card's takes or its audio.");
    if (const CCardVolume::Entry* deleted = OverwrittenEntry(volume, c)) {
        const TSK_DADDR_T nTaken = c - deleted->nFirstCluster;
        judge.Note("The take found at byte " + FormatGroupedNumber(takes.back().Offset()).str() +
                   " may be the rest of the deleted take " + deleted->strName + ", whose first " +
                   (nTaken == 1 ? std::string("cluster")
                                : FormatGroupedNumber(nTaken).str() + " clusters") +
                   " another file holds now.");
    }
    judge.NoteEnd(takes.back(), why);
    volume.Claim(clusters);
    return clusters.back();
}
