#include "CTailFinder.h"

#include "FormatGroupedNumber.h"
#include "HeaderlessSound.h"

TSK_DADDR_T CTailFinder::Follow(CCardVolume& volume, CTakeEndJudge& judge, TSK_DADDR_T c,
                                std::vector<CardTake>& takes) const {
    const ULONGLONG nClusterSize = volume.ClusterSize();
    std::vector<BYTE> bytes;
    // The card's never-written clusters, most of a card's free space, hold no tail.
    if (volume.SeenNeverWritten(c) ||
        !volume.ReadCluster(c, bytes, static_cast<size_t>(nClusterSize)))
        return 0;
    const CTakeSeam::Format format = HeaderlessSound(bytes);
    if (!format.IsKnown())
        return 0;
    std::string why;
    CTakeRun::End end;
    const std::vector<TSK_DADDR_T> clusters = judge.FreeRun(c, FALSE, &why, &end, 0, &format);
    if (clusters.empty() || end.nLength < kLeastTail)
        return 0;
    const CCardVolume::Entry entry; // named by its place
    takes.push_back(volume.MakeTake(entry, CardTake::tail, clusters, end.nLength));
    judge.Note("The take found at byte " + FormatGroupedNumber(takes.back().Offset()).str() +
               " has no header (its first cluster was written over): it is kept from there, " +
               "its format found from the card's takes or its audio.");
    judge.NoteEnd(takes.back(), why);
    volume.Claim(clusters);
    return clusters.back();
}
