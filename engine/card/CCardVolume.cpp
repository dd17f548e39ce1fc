#include "CCardVolume.h"

#include "CBootSector.h"
#include "CCardImage.h"
#include "CardReads.h"
#include "FormatGroupedNumber.h"
#include "LittleEndian.h"
#include "NeverWritten.h"
#include "WavHead.h"

#include <algorithm>
#include <cstring>

// Exported by the library for reading one entry of the FAT, but declared only in its
// internal headers; the file system handle is the FAT's own structure.
struct FATFS_INFO;
extern "C" uint8_t fatfs_getFAT(FATFS_INFO* fatfs, TSK_DADDR_T clust, TSK_DADDR_T* value);

BOOL CCardVolume::ReadGeometry() {
    BYTE bytes[512];
    if (tsk_img_read(m_img, m_fs->offset, reinterpret_cast<char*>(bytes), sizeof bytes) !=
        static_cast<ssize_t>(sizeof bytes))
        return FALSE;
    const CBootSector boot(bytes);
    m_bExFat = boot.IsExFat();
    m_nCluster2 = boot.Cluster2();
    m_nClusterSize = boot.ClusterSize();
    m_nClusters = boot.Clusters();
    m_nRootCluster = boot.IsFat32() ? boot.RootCluster() : 0;
    // No cluster is looked for past the card's end, whatever the boot sector says.
    const auto nCard = static_cast<ULONGLONG>(m_img->size);
    const ULONGLONG nFirst = static_cast<ULONGLONG>(m_fs->offset) + m_nCluster2;
    if (m_nClusterSize > 0)
        m_nClusters =
            nFirst >= nCard
                ? 0
                : std::min(m_nClusters, (nCard - nFirst + m_nClusterSize - 1) / m_nClusterSize);
    m_claimed.assign(m_nClusters, false);
    return m_nClusterSize > 0 && m_nClusters > 0;
}

std::string CCardVolume::Description() const {
    const char* type = m_fs->ftype == TSK_FS_TYPE_EXFAT   ? "exFAT"
                       : m_fs->ftype == TSK_FS_TYPE_FAT12 ? "FAT12"
                       : m_fs->ftype == TSK_FS_TYPE_FAT16 ? "FAT16"
                                                          : "FAT32";
    return std::string(type) + " at byte " +
           FormatGroupedNumber(static_cast<ULONGLONG>(m_fs->offset)).str() + ", " +
           FormatGroupedNumber(m_nClusters).str() + " clusters of " +
           FormatGroupedNumber(m_nClusterSize).str() + " bytes";
}

BOOL CCardVolume::IsFree(TSK_DADDR_T c) const {
    const TSK_DADDR_T nSector = (ClusterOffset(c) - m_fs->offset) / m_fs->block_size;
    return (m_fs->block_getflags(m_fs.get(), nSector) & TSK_FS_BLOCK_FLAG_UNALLOC) != 0;
}

// The cluster after c in its chain, or 0 where the chain ends (or was never written).
TSK_DADDR_T CCardVolume::Next(TSK_DADDR_T c) const {
    TSK_DADDR_T value = 0;
    if (fatfs_getFAT(reinterpret_cast<FATFS_INFO*>(m_fs.get()), c, &value) != 0)
        return 0;
    return IsCluster(value) ? value : 0;
}

std::vector<TSK_DADDR_T> CCardVolume::Chain(TSK_DADDR_T c) const {
    std::vector<TSK_DADDR_T> chain;
    // A chain that loops is cut where it comes back: no cluster is taken twice.
    std::vector<bool> seen(m_nClusters, false);
    for (; IsCluster(c) && !seen[c - 2]; c = Next(c)) {
        seen[c - 2] = true;
        chain.push_back(c);
    }
    return chain;
}

// Reads past the library's cache, which reads 64 KiB at a time: the bytes of a take that
// the card reader looks at are read no further than it looks. A free cluster no take holds
// is read with those after it, in the window.
BOOL CCardVolume::ReadCluster(TSK_DADDR_T c, std::vector<BYTE>& bytes, size_t nCount) const {
    if (m_bWindowed && !(c >= m_window.nFirst && c < m_window.nEnd) && IsOpen(c))
        ReadWindow(c);
    if (c >= m_window.nFirst && c < m_window.nEnd) {
        if (!m_window.read[c - m_window.nFirst])
            return FALSE;
        const BYTE* at = m_window.buffer->Data() + (c - m_window.nFirst) * m_nClusterSize;
        bytes.assign(at, at + nCount);
        return TRUE;
    }
    bytes.resize(nCount);
    CFile& file = *CCardImage::Of(m_img).pFile;
    size_t nGot = 0;
    CFileException error;
    // A bad sector here is the rescue's to meet, if a take holds it.
    return ReadAt(file, ClusterOffset(c), reinterpret_cast<char*>(bytes.data()), nCount, nGot,
                  error) &&
           nGot == nCount;
}

void CCardVolume::Keep(TSK_DADDR_T c, const BYTE* bytes) const {
    CCardImage::Of(m_img).pSpool->Keep(ClusterOffset(c), bytes,
                                       static_cast<size_t>(m_nClusterSize));
}

void CCardVolume::Keep(TSK_DADDR_T c, const BYTE* bytes, size_t nLength) const {
    CCardImage::Of(m_img).pSpool->Keep(ClusterOffset(c), bytes, nLength);
}

// Keeps cluster c if the window holds it and it read; one it no longer holds is left to
// the rescue to read, as it is not read again here.
void CCardVolume::KeepFromWindow(TSK_DADDR_T c) const {
    if (c >= m_window.nFirst && c < m_window.nEnd && m_window.read[c - m_window.nFirst])
        Keep(c, m_window.buffer->Data() + (c - m_window.nFirst) * m_nClusterSize);
}

// Reads the free clusters no take holds from c on, up to kScanRead of them, in one read, as
// the carving and the runs without a chain go through them in the order of the card: one
// small read a cluster would make a slow card wait for each. Notes of each whether it
// reads, whether it was ever written and whether it starts with a WAV header. A read that
// fails is read in halves, so a bad sector costs its cluster and a few reads only.
void CCardVolume::ReadWindow(TSK_DADDR_T c) const {
    if (m_seen.empty())
        m_seen.assign(m_nClusters, notSeen);
    const ULONGLONG nPer = std::max<ULONGLONG>(1, kScanRead / m_nClusterSize);
    if (!m_window.buffer)
        m_window.buffer = std::make_unique<CScanBuffer>(static_cast<size_t>(nPer * m_nClusterSize));
    TSK_DADDR_T end = c + 1;
    while (end - c < nPer && IsOpen(end) && (m_nWindowEnd == 0 || end < m_nWindowEnd))
        ++end;
    m_window.nFirst = c;
    m_window.nEnd = end;
    BYTE* buf = m_window.buffer->Data();
    CFile& file = *CCardImage::Of(m_img).pFile;
    ReadSpan(file, ClusterOffset(c), buf, static_cast<size_t>((end - c) * m_nClusterSize),
             static_cast<size_t>(m_nClusterSize), m_window.read, *CCardImage::Of(m_img).pFaults);
    for (TSK_DADDR_T d = c; d < end; ++d) {
        const BYTE* bytes = buf + (d - c) * m_nClusterSize;
        std::vector<BYTE> head;
        if (m_window.read[d - c]) {
            m_seen[d - 2] = IsNeverWritten(bytes, m_nClusterSize) ? neverWritten : written;
            head.assign(bytes, bytes + kHeadSize);
        } else {
            // Its header may still read where a later sector of it does not.
            m_seen[d - 2] = unreadable;
            size_t nGot = 0;
            CFileException error;
            head.resize(kHeadSize);
            if (!ReadAt(file, ClusterOffset(d), reinterpret_cast<char*>(head.data()), kHeadSize,
                        nGot, error) ||
                nGot < kHeadSize)
                head.clear();
        }
        if (!head.empty() && IsWavHeader(head.data()))
            m_heads[ClusterOffset(d)] = std::move(head);
        if (!m_window.read[d - c])
            continue;
        for (ULONGLONG nAt = kSector; nAt + kHeadSize <= m_nClusterSize; nAt += kSector) {
            if (IsWavHeader(bytes + nAt))
                m_heads[ClusterOffset(d) + nAt].assign(bytes + nAt, bytes + nAt + kHeadSize);
        }
    }
}

BOOL CCardVolume::StartsTake(TSK_DADDR_T c, std::vector<BYTE>& head) const {
    if (!m_seen.empty() && m_seen[c - 2] != notSeen) {
        const auto it = m_heads.find(ClusterOffset(c));
        if (it == m_heads.end())
            return FALSE;
        head = it->second;
        return TRUE;
    }
    return ReadCluster(c, head, kHeadSize) && IsWavHeader(head.data());
}

ULONGLONG CCardVolume::HeadInside(TSK_DADDR_T c, ULONGLONG nFrom) const {
    if (m_seen.empty() || m_seen[c - 2] == notSeen)
        return 0;
    const auto it = m_heads.lower_bound(ClusterOffset(c) + std::max<ULONGLONG>(nFrom, 1));
    return it != m_heads.end() && it->first < ClusterOffset(c) + m_nClusterSize
               ? it->first - ClusterOffset(c)
               : 0;
}

BOOL CCardVolume::HeadAt(ULONGLONG nOffset, std::vector<BYTE>& head) const {
    const auto it = m_heads.find(nOffset);
    if (it == m_heads.end())
        return FALSE;
    head = it->second;
    return TRUE;
}

std::vector<TSK_DADDR_T> CCardVolume::Run(TSK_DADDR_T c, ULONGLONG nCount) const {
    std::vector<TSK_DADDR_T> run;
    for (; IsCluster(c) && run.size() < nCount; ++c)
        run.push_back(c);
    return run;
}

void CCardVolume::Claim(const std::vector<TSK_DADDR_T>& clusters) {
    for (const TSK_DADDR_T c : clusters)
        m_claimed[c - 2] = true;
}

TSK_WALK_RET_ENUM CCardVolume::OnName(TSK_FS_FILE* file, const char*, void* ptr) {
    auto& self = *static_cast<CCardVolume*>(ptr);
    const TSK_FS_NAME* name = file->name;
    const TSK_FS_META* meta = file->meta;
    if (!name || !meta || std::strcmp(name->name, ".") == 0 || std::strcmp(name->name, "..") == 0)
        return TSK_WALK_CONT;
    const BOOL bListed = (name->flags & TSK_FS_NAME_FLAG_ALLOC) != 0;
    if (bListed && meta->content_ptr && meta->content_len >= sizeof(TSK_DADDR_T))
        self.m_owned.push_back(static_cast<const TSK_DADDR_T*>(meta->content_ptr)[0]);
    if (meta->type == TSK_FS_META_TYPE_DIR) {
        // Deleted folders and the library's own folder of orphans are not walked: the
        // orphans are found by reading every cluster, which would read the whole card.
        if (bListed && meta->addr != TSK_FS_ORPHANDIR_INUM(self.m_fs.get()))
            self.m_dirs.push_back(meta->addr);
        return TSK_WALK_CONT;
    }
    if (meta->type != TSK_FS_META_TYPE_REG || name->name[0] == '$' || !meta->content_ptr ||
        meta->content_len < sizeof(TSK_DADDR_T))
        return TSK_WALK_CONT;
    Entry entry;
    entry.strName = name->name;
    entry.bListed = bListed;
    entry.nSize = static_cast<ULONGLONG>(std::max<TSK_OFF_T>(meta->size, 0));
    entry.nFirstCluster = static_cast<const TSK_DADDR_T*>(meta->content_ptr)[0];
    // The library reads the run of a listed exFAT file without a chain at once, and
    // leaves a chained one to be followed when asked.
    entry.bNoFatChain = self.m_bExFat && bListed && meta->attr_state == TSK_FS_META_ATTR_STUDIED;
    if (!self.IsCluster(entry.nFirstCluster))
        return TSK_WALK_CONT;
    // A file not named as WAV counts if its first cluster starts with a WAV header.
    if (!IsWavName(entry.strName)) {
        std::vector<BYTE> head;
        if (!self.ReadCluster(entry.nFirstCluster, head, 12) || !IsWavHeader(head.data()))
            return TSK_WALK_CONT;
    }
    self.m_entries.push_back(entry);
    return TSK_WALK_CONT;
}

void CCardVolume::Walk(TSK_INUM_T dir, int nDepth) {
    const std::size_t nFirst = m_dirs.size();
    tsk_fs_dir_walk(m_fs.get(), dir,
                    static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(TSK_FS_DIR_WALK_FLAG_ALLOC |
                                                           TSK_FS_DIR_WALK_FLAG_UNALLOC),
                    &CCardVolume::OnName, this);
    const std::vector<TSK_INUM_T> subdirs(m_dirs.begin() + nFirst, m_dirs.end());
    m_dirs.resize(nFirst);
    if (nDepth < 32) // a folder that holds itself stops here
        for (const TSK_INUM_T sub : subdirs)
            Walk(sub, nDepth + 1);
}

CardTake CCardVolume::MakeTake(const Entry& entry, CardTake::Found found,
                               const std::vector<TSK_DADDR_T>& clusters, ULONGLONG nLength,
                               ULONGLONG nFrom) const {
    CardTake take;
    take.found = found;
    take.strName = entry.strName;
    take.nEntrySize = entry.nSize;
    for (const TSK_DADDR_T c : clusters) {
        if (nLength == 0)
            break;
        const ULONGLONG nPiece = std::min(nLength, m_nClusterSize - nFrom);
        nLength -= nPiece;
        const ULONGLONG nAt = ClusterOffset(c) + nFrom;
        nFrom = 0;
        if (!take.extents.empty() &&
            take.extents.back().nOffset + take.extents.back().nLength == nAt)
            take.extents.back().nLength += nPiece;
        else
            take.extents.push_back({nAt, nPiece});
    }
    return take;
}
