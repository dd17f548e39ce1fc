#include "CUnlistedFinder.h"

#include "CAudioSample.h"
#include "HeaderlessSound.h"
#include "WavHead.h"

namespace {

// The bytes of chain from its second cluster on, as many clusters as the finder needs to
// tell sound by (small clusters hold too few), each kept for the rescue; FALSE where one
// does not read.
BOOL ReadSound(const CCardVolume& volume, const std::vector<TSK_DADDR_T>& chain,
               std::vector<BYTE>& sound) {
    sound.clear();
    std::vector<BYTE> bytes;
    for (std::size_t i = 1; i < chain.size() && sound.size() < CAudioSample::kBlockBytes; ++i) {
        if (!volume.ReadCluster(chain[i], bytes, static_cast<size_t>(volume.ClusterSize())))
            return FALSE;
        volume.Keep(chain[i], bytes.data());
        sound.insert(sound.end(), bytes.begin(), bytes.end());
    }
    return TRUE;
}

} // namespace

void CUnlistedFinder::Find(CCardVolume& volume, CTakeEndJudge& judge,
                           std::vector<CardTake>& takes) {
    volume.ReadOpenInWindows();
    if (volume.IsExFat())
        return;
    std::vector<bool> owned(volume.Clusters(), false);
    std::vector<TSK_DADDR_T> firsts = volume.Owned();
    if (volume.IsCluster(volume.RootCluster()))
        firsts.push_back(static_cast<TSK_DADDR_T>(volume.RootCluster()));
    for (const TSK_DADDR_T first : firsts) {
        for (const TSK_DADDR_T c : volume.Chain(first))
            owned[c - 2] = true;
    }
    // The clusters another cluster's FAT entry leads to, told only once a header that does
    // not read asks whether its cluster starts a chain.
    std::vector<bool> led;
    const CCardVolume::Entry entry; // named by its place
    std::vector<BYTE> head, sound;
    CTakeSeam::Format format;
    for (TSK_DADDR_T c = 2; volume.IsCluster(c); ++c) {
        if (owned[c - 2] || volume.IsClaimed(c) || volume.IsFree(c))
            continue;
        // Allocated clusters are read past the window, their header's bytes alone.
        const BOOL bHeadRead = volume.ReadCluster(c, head, kHeadSize);
        if (bHeadRead && !IsWavHeader(head.data()))
            continue;
        const std::vector<TSK_DADDR_T> chain = volume.Chain(c);
        if (!bHeadRead) {
            // A header that does not read still heads a take where its chain starts there
            // and holds sound: its format is the rescue's to find, from a sibling or the
            // audio. The chain's second cluster tells, and is kept for the rescue.
            if (led.empty()) {
                led.assign(volume.Clusters(), false);
                for (TSK_DADDR_T d = 2; volume.IsCluster(d); ++d) {
                    if (const TSK_DADDR_T next = volume.Next(d); volume.IsCluster(next))
                        led[next - 2] = true;
                }
            }
            if (led[c - 2] || chain.size() < 2 || !ReadSound(volume, chain, sound))
                continue;
            format = HeaderlessSound(sound);
            if (!format.IsKnown())
                continue;
        }
        if (bHeadRead) {
            // No entry's size tells the chain whole: it is the least of the take, as a
            // chain whose entry gave 0 is.
            volume.Claim(chain);
            takes.push_back(TakeOnFromChain(volume, judge, entry, CardTake::unlisted, chain, c));
            continue;
        }
        takes.push_back(
            volume.MakeTake(entry, CardTake::unlisted, chain, chain.size() * volume.ClusterSize()));
        takes.back().bHeaderUnread = TRUE;
        std::string why;
        const CTakeRun::End end = judge.HeaderlessChainEnd(chain, format, std::move(sound));
        if (end.nLength < takes.back().Length()) {
            takes.back().Truncate(end.nLength);
            why = end.strWhy;
        }
        judge.NoteEnd(takes.back(), why);
        volume.Claim(chain);
    }
}
