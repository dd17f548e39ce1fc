#include "CTakeEndJudge.h"

#include "CardReads.h"
#include "FormatGroupedNumber.h"
#include "NeverWritten.h"
#include "WavHead.h"

#include <algorithm>
#include <cstring>
#include <optional>

// The most digital silence a take without a chain is followed through, looking for the
// sound after it: a minute and a half of 48 kHz 16-bit stereo; and the most of it that
// does not read.
constexpr ULONGLONG kLongestSilence = 16ull << 20;
// How much smoother than any other take's seam with a cluster the seam of the take it goes
// on with is, among takes recorded at once that it may go on with, for it to be that one's.
constexpr double kClearlySmoother = 4;

// From c on, the free clusters no take holds, as Follow goes on through them.
// bAllocatedToo: allocated ones as well, for an exFAT file whose clusters were allocated as
// one run with no chain to tell them. nFrom: the take starts that many bytes into c, at a
// header the scan saw there (c may then hold the end of the take before).
std::vector<TSK_DADDR_T> CTakeEndJudge::FreeRun(TSK_DADDR_T c, BOOL bAllocatedToo,
                                                std::string* pWhy, CTakeRun::End* pEnd,
                                                ULONGLONG nFrom, const CTakeSeam::Format* pFormat,
                                                BOOL* pUncertain) const {
    std::vector<TSK_DADDR_T> run;
    const ULONGLONG nCluster = m_volume.ClusterSize();
    const auto isOpen = [&](TSK_DADDR_T d) {
        return m_volume.IsCluster(d) && (bAllocatedToo || m_volume.IsFree(d)) &&
               !m_volume.IsClaimed(d);
    };
    if (nFrom == 0 && !isOpen(c))
        return run;
    std::vector<BYTE> bytes;
    run.push_back(c);
    // Where the next take's header inside a cluster cuts it, else its end.
    const auto cut = [&](TSK_DADDR_T d, ULONGLONG nAt) {
        const ULONGLONG nHead = m_volume.HeadInside(d, nAt + 1);
        return nHead > 0 ? nHead : nCluster;
    };
    ULONGLONG nCut = cut(c, nFrom);
    // The last cluster is judged for where in it the take ends only where it read.
    BOOL bLastRead = m_volume.ReadCluster(c, bytes, nCluster);
    if (!bLastRead)
        bytes.assign(nCluster, 0);
    else
        m_volume.Keep(c, bytes.data());
    ULONGLONG nTaken = nCut - nFrom; // the take's bytes in the clusters of run
    std::vector<BYTE> first(bytes.begin() + long(nFrom), bytes.begin() + long(nCut));
    CTakeRun take = pFormat ? CTakeRun(*pFormat, std::move(first)) : CTakeRun(std::move(first));
    if (nCut == nCluster)
        Follow(take, c + 1, bAllocatedToo, run, nTaken, bLastRead, pWhy, pUncertain);
    if (pEnd)
        *pEnd = bLastRead ? take.EndInLast() : CTakeRun::End{nTaken, ""};
    return run;
}

// The take goes on from cluster c through the free clusters no take holds (allocated ones
// too with bAllocatedToo), each added to run and its bytes to nTaken, up to one that was
// never written, that starts another take, or that is no longer this take's sound
// (CTakeRun), which pWhy then says. Clusters of zeros are the take's digital silence where
// the cluster after them goes on with the take and starts silent; clusters that fail to
// read are the take's where the cluster after them is sound of its format; else the take
// ends before them. A header inside a cluster ends the take at its sector, the bytes before
// it judged as a cluster. Where more clusters that do not read lie there than a take is
// followed through, nothing tells where it ends: pUncertain.
void CTakeEndJudge::Follow(CTakeRun& take, TSK_DADDR_T c, BOOL bAllocatedToo,
                           std::vector<TSK_DADDR_T>& run, ULONGLONG& nTaken, BOOL& bLastRead,
                           std::string* pWhy, BOOL* pUncertain) const {
    const ULONGLONG nCluster = m_volume.ClusterSize();
    const auto isOpen = [&](TSK_DADDR_T d) {
        return m_volume.IsCluster(d) && (bAllocatedToo || m_volume.IsFree(d)) &&
               !m_volume.IsClaimed(d);
    };
    const auto cut = [&](TSK_DADDR_T d, ULONGLONG nAt) {
        const ULONGLONG nHead = m_volume.HeadInside(d, nAt + 1);
        return nHead > 0 ? nHead : nCluster;
    };
    std::vector<BYTE> bytes;
    std::vector<TSK_DADDR_T> silence; // zeros that are the take's if a cluster after goes on
    std::vector<TSK_DADDR_T> unread;  // clusters that do not read, the same
    ULONGLONG nCut = nCluster;
    for (; nCut == nCluster && isOpen(c); ++c) {
        if (!m_volume.ReadCluster(c, bytes, nCluster)) {
            if (!silence.empty())
                break;
            if (unread.size() * nCluster >= kLongestSilence) {
                if (pUncertain)
                    *pUncertain = TRUE;
                if (pWhy)
                    *pWhy = "more clusters that do not read follow than a take is followed "
                            "through, and nothing tells whether it goes on after them";
                break;
            }
            unread.push_back(c);
            continue;
        }
        if (IsWavHeader(bytes.data()))
            break;
        nCut = cut(c, 0);
        const std::vector<BYTE> whole = std::move(bytes);
        bytes.assign(whole.begin(), whole.begin() + long(nCut));
        if (IsNeverWritten(bytes)) {
            if (bytes.front() != 0x00 || !unread.empty() || nCut < nCluster ||
                silence.size() * nCluster >= kLongestSilence)
                break;
            silence.push_back(c);
            continue;
        }
        if (!silence.empty()) {
            if (!take.StartsSilent(bytes))
                break;
            const std::vector<BYTE> zeros(nCluster, 0);
            for (const TSK_DADDR_T zero : silence) {
                take.Take(zeros);
                m_volume.Keep(zero, zeros.data());
                run.push_back(zero);
                nTaken += nCluster;
            }
            silence.clear();
        }
        // Across clusters that do not read no seam can be judged: the cluster after them
        // goes on with the take if it is sound of its format, and they are the take's,
        // for its rescue to meet their bad sectors and report them.
        const std::string why = take.WhyNot(bytes, !unread.empty());
        if (!why.empty()) {
            if (pWhy)
                *pWhy = why;
            break;
        }
        for (const TSK_DADDR_T bad : unread) {
            take.Take(std::vector<BYTE>(nCluster, 0));
            run.push_back(bad);
            nTaken += nCluster;
        }
        unread.clear();
        m_volume.Keep(c, whole.data());
        take.Take(std::move(bytes));
        run.push_back(c);
        nTaken += nCut;
        bLastRead = TRUE;
    }
}

std::vector<TSK_DADDR_T> CTakeEndJudge::ChainOn(const std::vector<TSK_DADDR_T>& chain,
                                                std::string* pWhy, CTakeRun::End* pEnd,
                                                BOOL* pUncertain, ULONGLONG nSize,
                                                BOOL* pBySize) const {
    std::vector<TSK_DADDR_T> more;
    const ULONGLONG nChain = chain.size() * m_volume.ClusterSize();
    ULONGLONG nTaken = nChain;
    if (pEnd)
        *pEnd = {nTaken, ""};
    std::vector<BYTE> last;
    std::optional<CTakeRun> take = ChainTake(chain, &last);
    if (!take)
        return more;
    BOOL bLastRead = TRUE;
    Follow(*take, chain.back() + 1, FALSE, more, nTaken, bLastRead, pWhy, pUncertain);
    if (!pEnd)
        return more;
    *pEnd = bLastRead ? take->EndInLast() : CTakeRun::End{nTaken, ""};
    // The slack after a size that ends in the last cluster, never written, is no part of the
    // take: the size is borne out there (a copy cut short, whose header says more).
    const ULONGLONG nLastStart = nChain - m_volume.ClusterSize();
    if (more.empty() && nSize > nLastStart && nSize < pEnd->nLength && pEnd->nLength <= nChain &&
        last.size() >= pEnd->nLength - nLastStart) {
        const auto from = last.begin() + static_cast<std::ptrdiff_t>(nSize - nLastStart);
        const auto to = last.begin() + static_cast<std::ptrdiff_t>(pEnd->nLength - nLastStart);
        const BYTE nFill = *from;
        if ((nFill == 0x00 || nFill == 0xFF) &&
            std::all_of(from, to, [nFill](BYTE b) { return b == nFill; })) {
            *pEnd = {nSize, ""};
            if (pBySize)
                *pBySize = TRUE;
        }
    }
    return more;
}

// Takes recorded at once, from their first clusters firsts on (in the order of the card),
// which lie in turns or in runs: each free cluster after the first of them goes to the take
// already started whose sound it goes on with, where that is one take alone, or one whose
// seam with it is far smoother than any other's (tracks of one sound, recorded at once, go
// on smoothly only from their own). Where the first clusters lie the same stride apart, the
// recorder writes each take a run of that many clusters in turn: once the sound has chosen
// among takes in their turns and never out of them, the turn tells whose a cluster is that
// the sound of more than one may go on into (the seams of quiet tracks, or of tracks of one
// sound, tell too little), where its own take's may; and a cluster of zeros in a take's
// turn is its silence where its next cluster goes on with it from silence (a pause the
// takes hold at once), as a take alone goes on through its silence. Where it goes on with
// none, they all end there, as a take alone does; where nothing tells which of several it
// goes on with, they all end there uncertain. Each first cluster is read as the walk meets
// it, in the card's order.
std::vector<std::vector<TSK_DADDR_T>>
CTakeEndJudge::InterleavedRuns(const std::vector<TSK_DADDR_T>& firsts, std::string& why,
                               BOOL& bUncertain, std::vector<CTakeRun::End>& ends) const {
    const ULONGLONG nCluster = m_volume.ClusterSize();
    std::vector<std::vector<TSK_DADDR_T>> runs(firsts.size());
    std::vector<std::optional<CTakeRun>> takes(firsts.size());
    std::vector<bool> firstRead(firsts.size(), false); // one that did not read is not judged
    std::vector<BYTE> bytes;
    std::size_t nStarted = 0;
    TSK_DADDR_T nStride = firsts.size() > 1 ? firsts[1] - firsts[0] : 0;
    for (std::size_t i = 2; i < firsts.size(); ++i) {
        if (firsts[i] - firsts[i - 1] != nStride)
            nStride = 0;
    }
    BOOL bTurns = nStride > 0; // the sound has chosen none out of its turn
    BOOL bTurnShown = FALSE;   // and one in its turn, among takes started
    // Clusters of zeros in a take's turn: its digital silence where its next cluster goes on
    // with it and starts silent (a pause the takes hold at once), else none of it; and the
    // take as it stands after them, for that cluster to be judged against.
    std::vector<std::vector<TSK_DADDR_T>> silence(firsts.size());
    std::vector<std::optional<CTakeRun>> resumed(firsts.size());
    const std::vector<BYTE> zeros(static_cast<size_t>(nCluster), 0);
    const auto judged = [&](std::size_t i) -> const CTakeRun& {
        if (silence[i].empty())
            return *takes[i];
        if (!resumed[i]) {
            resumed[i] = takes[i];
            for (std::size_t k = 0; k < silence[i].size(); ++k)
                resumed[i]->Take(zeros);
        }
        return *resumed[i];
    };
    for (TSK_DADDR_T c = firsts.front(); m_volume.IsCluster(c); ++c) {
        if (nStarted < firsts.size() && c == firsts[nStarted]) {
            runs[nStarted].push_back(c);
            firstRead[nStarted] = m_volume.ReadCluster(c, bytes, static_cast<size_t>(nCluster));
            if (!firstRead[nStarted])
                bytes.assign(static_cast<size_t>(nCluster), 0);
            else
                m_volume.Keep(c, bytes.data());
            takes[nStarted].emplace(bytes);
            ++nStarted;
            continue;
        }
        if (!m_volume.IsFree(c) || m_volume.IsClaimed(c) ||
            !m_volume.ReadCluster(c, bytes, static_cast<size_t>(nCluster)) ||
            IsWavHeader(bytes.data()))
            break;
        const std::size_t nTurn =
            bTurns ? static_cast<std::size_t>((c - firsts.front()) / nStride % firsts.size()) : 0;
        if (IsNeverWritten(bytes)) {
            // Only the turns tell whose silence it may be.
            if (!bTurns || !bTurnShown || nStarted < firsts.size() || bytes.front() != 0x00 ||
                silence[nTurn].size() * nCluster >= kLongestSilence)
                break;
            silence[nTurn].push_back(c);
            resumed[nTurn].reset();
            continue;
        }
        std::vector<std::size_t> owners;
        std::string whyNot;
        for (std::size_t i = 0; i < nStarted; ++i) {
            const std::string whyNotThis =
                silence[i].empty() || takes[i]->StartsSilent(bytes)
                    ? judged(i).WhyNot(bytes)
                    : "its sound ends in digital silence there, and what follows does not start "
                      "from silence (another recording, or older data)";
            if (whyNotThis.empty())
                owners.push_back(i);
            else if (whyNot.empty())
                whyNot = whyNotThis;
        }
        if (owners.size() > 1 && bTurns && bTurnShown &&
            std::find(owners.begin(), owners.end(), nTurn) != owners.end()) {
            owners = {nTurn};
        } else {
            if (owners.size() > 1) {
                // The one whose seam with it is far the smoothest, if one is.
                std::vector<std::pair<double, std::size_t>> jumps;
                for (const std::size_t i : owners)
                    jumps.push_back({judged(i).Misfit(bytes), i});
                std::sort(jumps.begin(), jumps.end());
                if (jumps[0].first * kClearlySmoother <= jumps[1].first)
                    owners = {jumps[0].second};
            }
            if (bTurns && owners.size() == 1) {
                bTurns = owners.front() == nTurn;
                bTurnShown = bTurnShown || (bTurns && nStarted > 1);
            }
        }
        if (owners.size() != 1) {
            bUncertain = !owners.empty();
            why = bUncertain ? "what follows may go on from more than one of the takes "
                               "recorded at once (their clusters alternate, and no chain "
                               "tells whose is whose), so each of them ends there"
                             : whyNot;
            break;
        }
        const std::size_t nOwner = owners.front();
        if (!silence[nOwner].empty()) {
            takes[nOwner] = judged(nOwner);
            for (const TSK_DADDR_T zero : silence[nOwner]) {
                m_volume.Keep(zero, zeros.data());
                runs[nOwner].push_back(zero);
            }
            silence[nOwner].clear();
            resumed[nOwner].reset();
        }
        m_volume.Keep(c, bytes.data());
        takes[nOwner]->Take(bytes);
        runs[nOwner].push_back(c);
    }
    ends.clear();
    for (std::size_t i = 0; i < firsts.size(); ++i)
        ends.push_back(!takes[i] || (runs[i].size() == 1 && !firstRead[i])
                           ? CTakeRun::End{nCluster, ""}
                           : takes[i]->EndInLast());
    return runs;
}

void CTakeEndJudge::NoteEnd(const CardTake& take, const std::string& why) {
    if (why.empty() || take.extents.empty())
        return;
    const std::string name =
        take.strName.empty() ? "The take found at byte " + FormatGroupedNumber(take.Offset()).str()
                             : take.strName;
    const CardExtent& last = take.extents.back();
    m_notes.push_back(name + " ends at byte " +
                      FormatGroupedNumber(last.nOffset + last.nLength).str() +
                      " of the card: " + why + ".");
}

// A take whose entry gave no length ends where its RIFF size says, where its clusters bear
// that out: the size ends in its last cluster. The rest of that cluster was never audio.
// The sizes of a recorder that lost power (0, placeholders) end nowhere near it.
BOOL CTakeEndJudge::EndWhereHeaderSays(CardTake& take, TSK_DADDR_T first) const {
    std::vector<BYTE> head;
    const BOOL bHead = take.Offset() == m_volume.ClusterOffset(first)
                           ? m_volume.StartsTake(first, head)
                           : m_volume.HeadAt(take.Offset(), head);
    if (!bHead || std::memcmp(head.data(), "RIFF", 4) != 0)
        return FALSE;
    // A size of 0 is a placeholder: it would cut a take of one cluster to its first bytes.
    const ULONGLONG nFileSize = AnnouncedLength(head.data());
    const ULONGLONG nLength = take.Length();
    if (nFileSize == 0 || nFileSize > nLength || nFileSize + m_volume.ClusterSize() <= nLength)
        return FALSE;
    take.Truncate(nFileSize);
    take.evidence = CardTake::bySize;
    return TRUE;
}

// A take whose entry gave no length and whose header's size its clusters do not bear out
// ends in its last cluster where that cluster's sound does (end, of CTakeRun::EndInLast);
// why then says so. What ends it is its header's size or its sound.
void CTakeEndJudge::EndSizeless(CardTake& take, TSK_DADDR_T first, CTakeRun::End end,
                                std::string& why) const {
    if (EndWhereHeaderSays(take, first)) {
        why.clear();
        return;
    }
    take.evidence = CardTake::bySound;
    if (end.nLength >= take.Length())
        return;
    take.Truncate(end.nLength);
    why = end.strWhy;
}

// A take whose clusters a FAT chain gives, as far as its end is judged: its first sector (its
// header, for its format) and its last cluster, both kept for its rescue. The clusters
// between are the rescue's to read, in the order of the card: the last cluster's first
// sector is judged by what it is, not by its seam with the cluster before. None where they
// do not read.
std::optional<CTakeRun> CTakeEndJudge::ChainTake(const std::vector<TSK_DADDR_T>& chain,
                                                 std::vector<BYTE>* pLast) const {
    const size_t nHead = static_cast<size_t>(std::min(kSector, m_volume.ClusterSize()));
    std::vector<BYTE> head, last;
    if (chain.empty() || !m_volume.ReadCluster(chain.front(), head, nHead) ||
        (chain.size() > 1 && !m_volume.ReadCluster(chain.back(), last, m_volume.ClusterSize())))
        return std::nullopt;
    m_volume.Keep(chain.front(), head.data(), nHead);
    if (chain.size() == 1) {
        // Its header's cluster is its last: read whole, the header's sector again.
        if (!m_volume.ReadCluster(chain.front(), last, m_volume.ClusterSize()))
            return std::nullopt;
        if (pLast)
            *pLast = last;
        return CTakeRun(std::move(last));
    }
    m_volume.Keep(chain.back(), last.data());
    if (pLast)
        *pLast = last;
    CTakeRun take(std::move(head));
    take.TakeAt(std::move(last), (chain.size() - 1) * m_volume.ClusterSize());
    return take;
}

CTakeRun::End CTakeEndJudge::HeaderlessChainEnd(const std::vector<TSK_DADDR_T>& chain,
                                                const CTakeSeam::Format& format,
                                                std::vector<BYTE> sound) const {
    const ULONGLONG nCluster = m_volume.ClusterSize();
    CTakeRun::End whole{chain.size() * nCluster, ""};
    // Judged from the second cluster on, in its bytes: the header's cluster before it is
    // the take's whatever it holds.
    const std::size_t nRead = 1 + sound.size() / nCluster;
    CTakeRun take(format, std::move(sound));
    if (chain.size() > nRead) {
        std::vector<BYTE> last;
        if (!m_volume.ReadCluster(chain.back(), last, static_cast<size_t>(nCluster)))
            return whole;
        m_volume.Keep(chain.back(), last.data());
        take.TakeAt(std::move(last), (chain.size() - 2) * nCluster);
    }
    CTakeRun::End end = take.EndInLast();
    end.nLength += nCluster;
    return end;
}
