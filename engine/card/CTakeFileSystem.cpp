/*
 * Serves takes, each a list of byte extents on a card, as read-only files beside those of a base
 * file system. A path or handle that belongs to no take goes to the base unchanged. AddTake enters
 * a take under its path, Open opens the card once more for each handle, and Read turns the
 * position in the take into card offsets, extent by extent. Bytes kept in the spool are read from
 * there, the others from the card. An open handle points at its take's entry, so a take is to be
 * added before it is opened and left as it is while open.
 */
#include "CTakeFileSystem.h"

#include "CCardReadTurns.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#include <utility>

// One counter for all instances, so two of them give out different handles. Every call looks its
// handle up among the open takes first: a handle of the base with the same number would be taken
// for a take's.
std::atomic<int> CTakeFileSystem::s_nNextHandle{CTakeFileSystem::kFirstHandle};

CTakeFileSystem::CTakeFileSystem(CFileSystem& base, std::string strCardPath)
    : m_base(base), m_strCardPath(std::move(strCardPath)) {}

// The kept runs are keyed by their offset on the card, not in the take, which is what Piece
// searches by.
void CTakeFileSystem::AddTake(const std::string& strPath, std::vector<CardExtent> extents,
                              const std::vector<KeptBytes>& kept) {
    Take take;
    for (const KeptBytes& bytes : kept)
        take.kept[bytes.nOffset] = bytes;
    // Summed before the extents are moved into the take.
    for (const CardExtent& extent : extents)
        take.nLength += extent.nLength;
    take.extents = std::move(extents);
    // No two takes are one file, and none is a file of the disk: the rescue tells a
    // format file from its source by identity.
    take.nInode = (1ull << 63) | m_takes.size();
    m_takes[strPath] = std::move(take);
}

// Cuts the range of the take's bytes against each extent in turn. With extents of 100 bytes at
// 1000 and 50 at 5000, 40 bytes from 80 on give 20 at 1080 and 20 at 5000. What lies past the
// take's end gives no piece, so the pieces may add up to less than nBytes.
std::vector<CardExtent> CTakeFileSystem::OnTheCard(const std::string& strPath, ULONGLONG nStart,
                                                   ULONGLONG nBytes) const {
    std::vector<CardExtent> pieces;
    const Take* pTake = Find(strPath.c_str());
    if (!pTake)
        return pieces;
    const ULONGLONG nEnd = nStart + nBytes;
    ULONGLONG nAt = 0; // where the extent starts in the take
    for (const CardExtent& extent : pTake->extents) {
        const ULONGLONG nFrom = std::max(nStart, nAt);
        const ULONGLONG nTo = std::min(nEnd, nAt + extent.nLength);
        if (nFrom < nTo)
            pieces.push_back({extent.nOffset + (nFrom - nAt), nTo - nFrom});
        nAt += extent.nLength;
    }
    return pieces;
}

const CTakeFileSystem::Take* CTakeFileSystem::Find(const char* path) const {
    const auto it = m_takes.find(path);
    return it == m_takes.end() ? nullptr : &it->second;
}

CTakeFileSystem::OpenTake* CTakeFileSystem::FindOpen(int handle) {
    const auto it = m_open.find(handle);
    return it == m_open.end() ? nullptr : &it->second;
}

// Device and owner are the card's, while inode and size are the take's own: two takes on one card
// differ by inode alone.
void CTakeFileSystem::Identify(const Take& take, FileIdentity* info) const {
    FileIdentity card;
    m_base.StatPath(m_strCardPath.c_str(), &card);
    *info = FileIdentity();
    info->device = card.device;
    info->inode = take.nInode;
    info->size = take.nLength;
    info->isRegular = true;
    info->mode = 0444;
    info->owner = card.owner;
    info->group = card.group;
}

int CTakeFileSystem::Open(const char* path, int oflags, unsigned mode) {
    const Take* pTake = Find(path);
    if (!pTake)
        return m_base.Open(path, oflags, mode);
    // O_CREAT is refused even with read-only access, since the path already names a take.
    if ((oflags & O_ACCMODE) != O_RDONLY || (oflags & O_CREAT))
        return -EROFS;
    // Of the caller's flags only O_DIRECT reaches the card. Each handle has a card handle of its
    // own, which Close gives back.
    const int nCard =
        m_base.Open(m_strCardPath.c_str(), O_RDONLY | O_CLOEXEC | (oflags & O_DIRECT), 0);
    if (nCard < 0)
        return nCard;
    OpenTake open;
    open.pTake = pTake;
    open.nCardHandle = nCard;
    // Direct reads need the take to lie on the card's sectors. Where it does not, the open fails
    // with EINVAL, and the card handle just opened is closed first.
    if (oflags & O_DIRECT) {
        open.nAlign = AlignmentOf(*pTake, m_base.DirectAlignment(nCard));
        if (open.nAlign == 0) {
            m_base.Close(nCard);
            return -EINVAL;
        }
        open.alignedKept = KeptInSectors(*pTake, open.nAlign);
    }
    const int handle = s_nNextHandle++;
    m_open[handle] = std::move(open);
    return handle;
}

// Gives nSector back, or 0 where direct reads cannot serve the take. Only the last extent may end
// inside a sector: with sectors of 512, lengths of 1024 and then 700 pass, 700 and then 1024 do
// not.
unsigned CTakeFileSystem::AlignmentOf(const Take& take, unsigned nSector) {
    if (nSector == 0)
        return 0;
    for (std::size_t i = 0; i < take.extents.size(); ++i) {
        const CardExtent& extent = take.extents[i];
        if (extent.nOffset % nSector != 0 ||
            (i + 1 < take.extents.size() && extent.nLength % nSector != 0))
            return 0;
    }
    return nSector;
}

// Shrinks each kept run to the whole sectors inside it, so that the card reads left between runs
// stay aligned. With sectors of 512, a run of 2000 bytes at 1000 becomes 1536 at 1024, and its
// spool offset moves on by 24. A run that covers no whole sector drops out.
CTakeFileSystem::KeptMap CTakeFileSystem::KeptInSectors(const Take& take, unsigned nSector) {
    KeptMap aligned;
    const ULONGLONG nTakeEnd =
        take.extents.empty() ? 0 : take.extents.back().nOffset + take.extents.back().nLength;
    for (const auto& [nAt, kept] : take.kept) {
        const ULONGLONG nFrom = (kept.nOffset + nSector - 1) / nSector * nSector;
        ULONGLONG nTo = kept.nOffset + kept.nLength;
        // A run that reaches the take's end keeps its odd end, as no card read follows it.
        if (nTo != nTakeEnd)
            nTo = nTo / nSector * nSector;
        if (nFrom < nTo)
            aligned[nFrom] = {nFrom, nTo - nFrom, kept.nSpoolOffset + (nFrom - kept.nOffset)};
    }
    return aligned;
}

unsigned CTakeFileSystem::DirectAlignment(int handle) {
    const OpenTake* pOpen = FindOpen(handle);
    return pOpen ? pOpen->nAlign : m_base.DirectAlignment(handle);
}

std::int64_t CTakeFileSystem::Read(int handle, void* buf, std::size_t n) {
    OpenTake* pOpen = FindOpen(handle);
    if (!pOpen)
        return m_base.Read(handle, buf, n);
    // An error met after some bytes had been read was held back then and is reported now, once;
    // the read after this one tries the card again.
    if (const std::int64_t nError = std::exchange(pOpen->nPendingError, 0))
        return nError;
    auto* out = static_cast<BYTE*>(buf);
    const Take& take = *pOpen->pTake;
    // A direct read on the take's sectors reads the card on its own: every piece below
    // starts and ends on a sector of the card, but at the take's end.
    const unsigned nAlign = pOpen->nAlign;
    const KeptMap& kept = nAlign != 0 ? pOpen->alignedKept : take.kept;
    const ULONGLONG nFirst = pOpen->nPosition;
    std::size_t nGot = 0;
    ULONGLONG nStart = 0; // where the extent starts in the take
    for (const CardExtent& extent : take.extents) {
        const ULONGLONG nEnd = nStart + extent.nLength;
        // One read of the card for the part of this extent the request covers, or for
        // each part of it between the kept ones, which are read from the spool.
        while (nGot < n && pOpen->nPosition >= nStart && pOpen->nPosition < nEnd) {
            const ULONGLONG nCardAt = extent.nOffset + (pOpen->nPosition - nStart);
            std::int64_t nSpoolAt = -1;
            // Piece may give less than is asked, up to the next border between kept and other
            // bytes; the loop comes back for the rest.
            const std::size_t nWant = Piece(
                kept, nCardAt,
                static_cast<std::size_t>(std::min<ULONGLONG>(n - nGot, nEnd - pOpen->nPosition)),
                nSpoolAt);
            if (nSpoolAt >= 0 && ReadSpool(nSpoolAt, out + nGot, nWant)) {
                nGot += nWant;
                pOpen->nPosition += nWant;
                continue;
            }
            // ReadDone below follows each AwaitTurn, also where the seek or the read fails, so no
            // turn is left open.
            if (m_pTurns)
                m_pTurns->AwaitTurn(nCardAt);
            const std::int64_t nAt =
                m_base.Seek(pOpen->nCardHandle, static_cast<std::int64_t>(nCardAt), SEEK_SET);
            // The take's last sector is read whole; the bytes past its end are dropped.
            std::size_t nAsk = nWant;
            if (nAlign != 0) {
                // With sectors of 512, the last 700 bytes at 8192 are asked for as 1024, up to
                // 9216, but never more than the caller's buffer still holds.
                const ULONGLONG nSectorEnd = (nCardAt + nWant + nAlign - 1) / nAlign * nAlign;
                nAsk =
                    static_cast<std::size_t>(std::min<ULONGLONG>(n - nGot, nSectorEnd - nCardAt));
            }
            const std::int64_t nRead =
                nAt < 0 ? nAt : m_base.Read(pOpen->nCardHandle, out + nGot, nAsk);
            if (m_pTurns)
                m_pTurns->ReadDone();
            if (nRead < 0 && nAlign != 0) {
                // Fails whole, as a device's direct read does: the rescue takes a direct
                // read that fails after bytes that read to fail where they end, which a
                // failed read of a later piece of the card does not tell.
                pOpen->nPosition = nFirst;
                return nRead;
            }
            // Bytes already read are returned first, and the error waits for the next call.
            if (nRead < 0 && nGot > 0)
                pOpen->nPendingError = nRead;
            if (nRead < 0)
                return nGot > 0 ? static_cast<std::int64_t>(nGot) : nRead;
            const std::size_t nTook = std::min(static_cast<std::size_t>(nRead), nWant);
            nGot += nTook;
            pOpen->nPosition += nTook;
            if (nTook < nWant)
                return static_cast<std::int64_t>(nGot); // the card ends short of the extent
        }
        if (nGot == n)
            break;
        nStart = nEnd;
    }
    return static_cast<std::int64_t>(nGot);
}

// Tells how many bytes from nCardAt on come from one source: nSpoolAt is their place in the spool,
// or -1 for the card. With a run of 200 bytes kept at 1000, 500 bytes from 900 on come as 100 from
// the card, 200 from the spool and 200 from the card.
std::size_t CTakeFileSystem::Piece(const KeptMap& kept, ULONGLONG nCardAt, std::size_t nBytes,
                                   std::int64_t& nSpoolAt) const {
    nSpoolAt = -1;
    if (m_nSpoolFd < 0 || kept.empty())
        return nBytes;
    // The first run that starts after nCardAt bounds the piece; the one before it is the one that
    // may cover nCardAt. As that bound lies past nCardAt, a request for some bytes never shrinks
    // to none.
    auto it = kept.upper_bound(nCardAt);
    if (it != kept.end() && it->first < nCardAt + nBytes)
        nBytes = static_cast<std::size_t>(it->first - nCardAt);
    if (it == kept.begin())
        return nBytes;
    const KeptBytes& run = std::prev(it)->second;
    if (nCardAt >= run.nOffset + run.nLength)
        return nBytes;
    nSpoolAt = static_cast<std::int64_t>(run.nSpoolOffset + (nCardAt - run.nOffset));
    return static_cast<std::size_t>(
        std::min<ULONGLONG>(nBytes, run.nOffset + run.nLength - nCardAt));
}

// All n bytes or FALSE: short reads are continued, and the spool's end counts as failure. pread
// leaves the descriptor's own offset alone.
BOOL CTakeFileSystem::ReadSpool(std::int64_t nAt, BYTE* buf, std::size_t n) const {
    for (std::size_t nDone = 0; nDone < n;) {
        const ssize_t nRead =
            ::pread(m_nSpoolFd, buf + nDone, n - nDone, static_cast<off_t>(nAt + nDone));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            return FALSE; // the card is read for them
        nDone += static_cast<std::size_t>(nRead);
    }
    return TRUE;
}

std::int64_t CTakeFileSystem::Write(int handle, const void* buf, std::size_t n) {
    return FindOpen(handle) ? -EBADF : m_base.Write(handle, buf, n);
}

// Moves only the position held here; Read seeks the card before each card read. A position past
// the take's end is accepted, and a read there gives 0 bytes.
std::int64_t CTakeFileSystem::Seek(int handle, std::int64_t offset, int whence) {
    OpenTake* pOpen = FindOpen(handle);
    if (!pOpen)
        return m_base.Seek(handle, offset, whence);
    std::int64_t nFrom = 0;
    if (whence == SEEK_CUR)
        nFrom = static_cast<std::int64_t>(pOpen->nPosition);
    else if (whence == SEEK_END)
        nFrom = static_cast<std::int64_t>(pOpen->pTake->nLength);
    else if (whence != SEEK_SET)
        return -EINVAL;
    if (nFrom + offset < 0)
        return -EINVAL;
    pOpen->nPendingError = 0; // a read from anywhere is made anew
    pOpen->nPosition = static_cast<ULONGLONG>(nFrom + offset);
    return nFrom + offset;
}

int CTakeFileSystem::Sync(int handle) {
    return FindOpen(handle) ? 0 : m_base.Sync(handle);
}

int CTakeFileSystem::Close(int handle) {
    OpenTake* pOpen = FindOpen(handle);
    if (!pOpen)
        return m_base.Close(handle);
    // The card is closed before the erase, which ends the life of what pOpen points to. The handle
    // is gone even where closing fails.
    const int rc = m_base.Close(pOpen->nCardHandle);
    m_open.erase(handle);
    return rc;
}

int CTakeFileSystem::StatHandle(int handle, FileIdentity* info) {
    OpenTake* pOpen = FindOpen(handle);
    if (!pOpen)
        return m_base.StatHandle(handle, info);
    Identify(*pOpen->pTake, info);
    return 0;
}

int CTakeFileSystem::StatPath(const char* path, FileIdentity* info) {
    const Take* pTake = Find(path);
    if (!pTake)
        return m_base.StatPath(path, info);
    Identify(*pTake, info);
    return 0;
}

int CTakeFileSystem::Exists(const char* path) {
    return Find(path) ? 0 : m_base.Exists(path);
}

// A take's path is refused as the target too: a file renamed onto it would be hidden behind the
// take.
int CTakeFileSystem::Rename(const char* from, const char* to) {
    return Find(from) || Find(to) ? -EROFS : m_base.Rename(from, to);
}

int CTakeFileSystem::Unlink(const char* path) {
    return Find(path) ? -EROFS : m_base.Unlink(path);
}

// A take's path is given back as it came, so that it still finds the take.
std::string CTakeFileSystem::ResolvePath(const char* path) {
    return Find(path) ? std::string(path) : m_base.ResolvePath(path);
}

int CTakeFileSystem::CopyOwnership(int handle, const FileIdentity& info) {
    return FindOpen(handle) ? -EBADF : m_base.CopyOwnership(handle, info);
}
