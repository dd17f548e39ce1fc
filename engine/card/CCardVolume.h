// One FAT or exFAT file system of the card, as it reads: its geometry, its FAT's chains,
// its clusters and which are free, the WAV entries its folders hold (listed and deleted),
// and which clusters a take found so far holds. It finds no take itself (CTakeFinder) and
// judges no end (CTakeEndJudge). Its reads of a cluster go past the library's cache; once
// the finders look at the free clusters no take holds, those are read in large reads (the
// window), each once, and what is read of a take is kept for its rescue (CScanSpool).
#pragma once

#include "CScanBuffer.h"
#include "CardTake.h"
#include "TskHandles.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CCardVolume {
public:
    // A directory entry of a WAV file, as the walk found it.
    struct Entry {
        std::string strName;
        BOOL bListed = TRUE; // the name is allocated; FALSE for a deleted entry
        ULONGLONG nSize = 0;
        TSK_DADDR_T nFirstCluster = 0;
        BOOL bNoFatChain = FALSE; // exFAT: the clusters run on from the first, with no chain
    };

    CCardVolume(TSK_IMG_INFO* img, FsPtr fs) : m_img(img), m_fs(std::move(fs)) {}

    BOOL ReadGeometry();
    std::string Description() const;
    /// Walks the folders for the entries of WAV files.
    void ReadEntries() { Walk(m_fs->root_inum, 0); }
    const std::vector<Entry>& Entries() const { return m_entries; }
    /// Whether a listed entry's clusters are told: a FAT chain from an allocated first
    /// cluster, or an exFAT run without a chain that its size gives.
    BOOL HasChain(const Entry& entry) const {
        return entry.bListed &&
               (entry.bNoFatChain ? entry.nSize > 0 : !IsFree(entry.nFirstCluster));
    }
    /// The first clusters of listed files and folders.
    const std::vector<TSK_DADDR_T>& Owned() const { return m_owned; }
    /// FAT32's root folder.
    ULONGLONG RootCluster() const { return m_nRootCluster; }
    BOOL IsExFat() const { return m_bExFat; }
    ULONGLONG ClusterSize() const { return m_nClusterSize; }
    ULONGLONG Clusters() const { return m_nClusters; }

    ULONGLONG ClusterOffset(TSK_DADDR_T c) const {
        return static_cast<ULONGLONG>(m_fs->offset) + m_nCluster2 + (c - 2) * m_nClusterSize;
    }
    BOOL IsCluster(TSK_DADDR_T c) const { return c >= 2 && c < 2 + m_nClusters; }
    BOOL IsFree(TSK_DADDR_T c) const;
    /// By a take found before.
    BOOL IsClaimed(TSK_DADDR_T c) const { return m_claimed[c - 2]; }
    /// Free, and held by no take found before.
    BOOL IsOpen(TSK_DADDR_T c) const { return IsCluster(c) && IsFree(c) && !m_claimed[c - 2]; }
    void Claim(const std::vector<TSK_DADDR_T>& clusters);
    std::vector<TSK_DADDR_T> Chain(TSK_DADDR_T c) const;
    /// nCount clusters from c on, as far as the file system reaches.
    std::vector<TSK_DADDR_T> Run(TSK_DADDR_T c, ULONGLONG nCount) const;
    /// The take of entry in the first nLength bytes of clusters.
    /// nFrom: the take starts that many bytes into the first cluster.
    CardTake MakeTake(const Entry& entry, CardTake::Found found,
                      const std::vector<TSK_DADDR_T>& clusters, ULONGLONG nLength,
                      ULONGLONG nFrom = 0) const;

    /// The first nCount bytes of cluster c; FALSE where they do not read.
    BOOL ReadCluster(TSK_DADDR_T c, std::vector<BYTE>& bytes, size_t nCount) const;
    /// TRUE when cluster c starts with a WAV header, whose first bytes are then in head.
    BOOL StartsTake(TSK_DADDR_T c, std::vector<BYTE>& head) const;
    /// Where in cluster c, at a sector from nFrom on (past its first), the scan's large
    /// reads saw a WAV header (a format of another geometry leaves them anywhere); 0 for
    /// none, or where c was not read so.
    ULONGLONG HeadInside(TSK_DADDR_T c, ULONGLONG nFrom = 1) const;
    /// Whether the scan's large reads found cluster c never written (all 0x00 or 0xFF).
    BOOL SeenNeverWritten(TSK_DADDR_T c) const {
        return !m_seen.empty() && m_seen[c - 2] == neverWritten;
    }
    /// The first bytes of the header the scan saw at nOffset of the card; FALSE for none.
    BOOL HeadAt(ULONGLONG nOffset, std::vector<BYTE>& head) const;
    /// From here on the free clusters no take holds are read in the window, in large reads.
    void ReadOpenInWindows() { m_bWindowed = TRUE; }
    /// The window's reads stop before cluster nEnd (0: where the free clusters do), so that
    /// a take whose length is told is read no further.
    void LimitWindow(TSK_DADDR_T nEnd) const { m_nWindowEnd = nEnd; }
    /// Keeps the bytes of cluster c, which read, for the rescue of the take that holds it.
    void Keep(TSK_DADDR_T c, const BYTE* bytes) const;
    /// Keeps the first nLength bytes of cluster c, the same.
    void Keep(TSK_DADDR_T c, const BYTE* bytes, size_t nLength) const;
    void KeepFromWindow(TSK_DADDR_T c) const;

    /// The cluster after c in its chain, or 0 where the chain ends (or was never written).
    TSK_DADDR_T Next(TSK_DADDR_T c) const;

private:
    void ReadWindow(TSK_DADDR_T c) const;
    void Walk(TSK_INUM_T dir, int nDepth);
    static TSK_WALK_RET_ENUM OnName(TSK_FS_FILE* file, const char* path, void* ptr);

    TSK_IMG_INFO* m_img;
    FsPtr m_fs;
    BOOL m_bExFat = FALSE;
    ULONGLONG m_nCluster2 = 0; // where cluster 2 starts in the file system
    ULONGLONG m_nClusterSize = 0;
    ULONGLONG m_nClusters = 0;
    std::vector<Entry> m_entries;
    std::vector<TSK_INUM_T> m_dirs;
    std::vector<TSK_DADDR_T> m_owned; // the first clusters of listed files and folders
    ULONGLONG m_nRootCluster = 0;     // FAT32's root folder
    std::vector<bool> m_claimed;      // by a take found before, by cluster - 2

    // What the scan has read of the free clusters no take held then, by cluster - 2, and
    // the first bytes of the WAV headers at their sectors, by their offset on the card:
    // their reads are not made twice. The window holds the clusters of the last of its reads.
    enum Seen : BYTE { notSeen, unreadable, neverWritten, written };
    mutable std::vector<Seen> m_seen;
    mutable std::map<ULONGLONG, std::vector<BYTE>> m_heads;
    struct Window {
        TSK_DADDR_T nFirst = 0, nEnd = 0;
        std::unique_ptr<CScanBuffer> buffer;
        std::vector<bool> read; // by cluster - nFirst
    };
    mutable Window m_window;
    mutable TSK_DADDR_T m_nWindowEnd = 0;
    BOOL m_bWindowed = FALSE; // once every take the entries name holds its clusters
};
