#include "CCardReader.h"

#include "CFile.h"
#include "CPassTakeEnds.h"
#include "CScanSpool.h"
#include "CTakeRun.h"
#include "FormatGroupedNumber.h"
#include "LittleEndian.h"
#include "NeverWritten.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <strings.h>

// Exported by the library for reading one entry of the FAT, but declared only in its
// internal headers; the file system handle is the FAT's own structure.
struct FATFS_INFO;
extern "C" uint8_t fatfs_getFAT(FATFS_INFO* fatfs, TSK_DADDR_T clust, TSK_DADDR_T* value);
// The same for the memory of an image of our own, which the library frees on its close.
extern "C" void* tsk_img_malloc(size_t len);
extern "C" void tsk_img_free(void* img);

namespace {

// The library's handles, closed by their owners.
struct ImgClose {
    void operator()(TSK_IMG_INFO* p) const { tsk_img_close(p); }
};
struct VsClose {
    void operator()(TSK_VS_INFO* p) const { tsk_vs_close(p); }
};
struct FsClose {
    void operator()(TSK_FS_INFO* p) const { tsk_fs_close(p); }
};
using ImgPtr = std::unique_ptr<TSK_IMG_INFO, ImgClose>;
using VsPtr = std::unique_ptr<TSK_VS_INFO, VsClose>;
using FsPtr = std::unique_ptr<TSK_FS_INFO, FsClose>;

constexpr ULONGLONG kSector = 512;

// A part of the card that the file system keeps a copy of elsewhere: the boot region of a
// FAT32 or exFAT volume and its backup, the first FAT and the second.
struct Mirror {
    ULONGLONG nOffset = 0;
    ULONGLONG nLength = 0;
    ULONGLONG nCopy = 0;
    std::string strWhat; // "the first FAT is read from the second FAT there"
};

// What became of a sector of the card that failed to read.
struct Failure {
    long lOsError = 0;
    int nCause = 0;
    const Mirror* pMirror = nullptr; // where it was read from its copy instead
};

// A piece of the card that the scan for takes could not read whole.
struct Unread {
    ULONGLONG nLength = 0;
    long lOsError = 0;
    int nCause = 0;
};

// The card's reads that failed, by sector, and the copies that stand in for them; the
// pieces the scan for takes could not read, by their first byte.
struct CardFaults {
    std::vector<Mirror> mirrors;
    std::map<ULONGLONG, Failure> failures;
    std::map<ULONGLONG, Unread> unread;

    const Mirror* MirrorOf(ULONGLONG nAt) const {
        for (const Mirror& mirror : mirrors) {
            if (nAt >= mirror.nOffset && nAt < mirror.nOffset + mirror.nLength)
                return &mirror;
        }
        return nullptr;
    }
    std::vector<std::string> Notes() const;
};

// The sectors that failed, a run of them with the same cause and the same copy a line.
std::vector<std::string> CardFaults::Notes() const {
    std::vector<std::string> notes;
    for (auto it = failures.begin(); it != failures.end();) {
        const ULONGLONG nFrom = it->first;
        ULONGLONG nTo = nFrom + kSector;
        const Failure& failure = it->second;
        for (++it; it != failures.end() && it->first == nTo &&
                   it->second.nCause == failure.nCause && it->second.pMirror == failure.pMirror;
             ++it)
            nTo += kSector;
        std::string note = "Bytes " + FormatGroupedNumber(nFrom).str() + " to " +
                           FormatGroupedNumber(nTo).str() + " of the card do not read (" +
                           std::strerror(static_cast<int>(failure.lOsError)) +
                           ", File Error number: " + std::to_string(failure.nCause) + ")";
        notes.push_back(note + (failure.pMirror ? ": " + failure.pMirror->strWhat + "." : "."));
    }
    // A piece that holds a sector told of above is told of there; a run of pieces with the
    // same cause is one line.
    for (auto it = unread.begin(); it != unread.end();) {
        const ULONGLONG nFrom = it->first;
        ULONGLONG nTo = nFrom + it->second.nLength;
        const Unread& piece = it->second;
        for (++it; it != unread.end() && it->first == nTo && it->second.nCause == piece.nCause;
             ++it)
            nTo += it->second.nLength;
        const auto told = failures.lower_bound(nFrom / kSector * kSector);
        if (told != failures.end() && told->first < nTo)
            continue;
        notes.push_back("Bytes " + FormatGroupedNumber(nFrom).str() + " to " +
                        FormatGroupedNumber(nTo).str() + " of the card do not read whole (" +
                        std::strerror(static_cast<int>(piece.lOsError)) + ", File Error number: " +
                        std::to_string(piece.nCause) + "): no take is looked for in them.");
    }
    return notes;
}

// nLength bytes at nAt, as many as there are; FALSE with the error when a read fails.
BOOL ReadAt(CFile& file, ULONGLONG nAt, char* buf, size_t nLength, size_t& nGot,
            CFileException& error) {
    nGot = 0;
    try {
        file.Seek(static_cast<LONGLONG>(nAt), CFile::begin);
        while (nGot < nLength) {
            const UINT nMore = file.Read(buf + nGot, static_cast<UINT>(nLength - nGot));
            if (nMore == 0)
                break;
            nGot += nMore;
        }
        return TRUE;
    } catch (const CFileException& e) {
        error = e;
        return FALSE;
    }
}

// The card as the library sees it: its reads are ours, through the installed file system,
// so a failing card fails them as it fails the rescue's.
struct CardImage {
    TSK_IMG_INFO info; // first: the library hands this back as its own
    CFile* pFile;
    CardFaults* pFaults;
    CScanSpool* pSpool; // where the bytes read of takes are kept for their rescues
};

// A read that fails is read again sector by sector: a sector with a copy is read from it,
// one without fails the read. Every failed sector is noted.
ssize_t ReadCard(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
    CardImage& card = *reinterpret_cast<CardImage*>(img);
    CFile& file = *card.pFile;
    const auto nOff = static_cast<ULONGLONG>(off);
    size_t nGot = 0;
    CFileException error;
    if (ReadAt(file, nOff, buf, len, nGot, error))
        return static_cast<ssize_t>(nGot);
    size_t nDone = 0;
    while (nDone < len) {
        const ULONGLONG nAt = nOff + nDone;
        const size_t nPiece =
            static_cast<size_t>(std::min<ULONGLONG>(len - nDone, kSector - nAt % kSector));
        if (ReadAt(file, nAt, buf + nDone, nPiece, nGot, error)) {
            nDone += nGot;
            if (nGot < nPiece)
                break;
            continue;
        }
        Failure& failure = card.pFaults->failures[nAt / kSector * kSector];
        failure.lOsError = error.m_lOsError;
        failure.nCause = error.m_cause;
        const Mirror* pMirror = card.pFaults->MirrorOf(nAt);
        CFileException copyError;
        if (!pMirror ||
            !ReadAt(file, pMirror->nCopy + (nAt - pMirror->nOffset), buf + nDone, nPiece, nGot,
                    copyError) ||
            nGot < nPiece) {
            tsk_error_reset();
            tsk_error_set_errno(TSK_ERR_IMG_READ);
            tsk_error_set_errstr("File Error number: %d", error.m_cause);
            return -1;
        }
        failure.pMirror = pMirror;
        nDone += nPiece;
    }
    return static_cast<ssize_t>(nDone);
}

void CloseCard(TSK_IMG_INFO* img) {
    tsk_img_free(img);
}

void StatCard(TSK_IMG_INFO*, FILE*) {}

BOOL IsWavHeader(const BYTE* p) {
    return (std::memcmp(p, "RIFF", 4) == 0 || std::memcmp(p, "RF64", 4) == 0 ||
            std::memcmp(p, "BW64", 4) == 0) &&
           std::memcmp(p + 8, "WAVE", 4) == 0;
}

// The most digital silence a take without a chain is followed through, looking for the
// sound after it: a minute and a half of 48 kHz 16-bit stereo; and the most of it that
// does not read.
constexpr ULONGLONG kLongestSilence = 16ull << 20;

// The first bytes of a take: its header's id and sizes, and "ds64" with the 64-bit sizes.
constexpr UINT kHeadSize = 32;

// The length of the file a header at head announces, or 0 where it promises nothing (the
// sizes of a recorder that could not finish it).
ULONGLONG AnnouncedLength(const BYTE* head) {
    if (std::memcmp(head, "RIFF", 4) == 0) {
        const DWORD nSize = ReadLE32(head + 4);
        return nSize == 0 || nSize >= 0x7FFFF000 ? 0 : nSize + 8ull;
    }
    if (std::memcmp(head + 12, "ds64", 4) != 0)
        return 0;
    const ULONGLONG nSize = ReadLE32(head + 20) | static_cast<ULONGLONG>(ReadLE32(head + 24)) << 32;
    return nSize == 0 || nSize >= (~0ull >> 1) ? 0 : nSize + 8;
}

BOOL IsWavName(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".wav") == 0;
}

// The scan reads the card this much at a time, in the order of its offsets.
constexpr size_t kScanRead = 1 << 20;

// Bytes [nFrom, nTo) of pieces of nPiece at nAt (nFrom at the start of one): read at once,
// and where that fails, from the first piece it did not read whole on, each half, down to
// the pieces that do not read, which are noted in pieceRead and, where the
// read failed (rather than ended with the card), in faults.
void ReadHalves(CFile& file, ULONGLONG nAt, BYTE* buf, size_t nFrom, size_t nTo, size_t nPiece,
                std::vector<bool>& pieceRead, CardFaults& faults) {
    size_t nGot = 0;
    CFileException error;
    const BOOL bRead =
        ReadAt(file, nAt + nFrom, reinterpret_cast<char*>(buf + nFrom), nTo - nFrom, nGot, error);
    if (bRead && nGot == nTo - nFrom)
        return;
    // The whole pieces that came before the failure (or the card's end) are not read again.
    if (const size_t nGood = nGot / nPiece * nPiece; nGood > 0) {
        ReadHalves(file, nAt, buf, nFrom + nGood, nTo, nPiece, pieceRead, faults);
        return;
    }
    const size_t nFirst = nFrom / nPiece, nEnd = (nTo + nPiece - 1) / nPiece;
    if (nEnd - nFirst <= 1) {
        pieceRead[nFirst] = false;
        if (!bRead)
            faults.unread[nAt + nFrom] = {nTo - nFrom, error.m_lOsError, error.m_cause};
        return;
    }
    const size_t nHalf = (nFirst + (nEnd - nFirst) / 2) * nPiece;
    ReadHalves(file, nAt, buf, nFrom, nHalf, nPiece, pieceRead, faults);
    ReadHalves(file, nAt, buf, nHalf, nTo, nPiece, pieceRead, faults);
}

// nLength bytes at nAt in one read; where that fails, in halves and halves of them down to
// pieces of nPiece bytes, so that a bad sector costs its piece and a few reads only.
// pieceRead[i] tells whether piece i read whole; a piece whose read failed is noted.
void ReadSpan(CFile& file, ULONGLONG nAt, BYTE* buf, size_t nLength, size_t nPiece,
              std::vector<bool>& pieceRead, CardFaults& faults) {
    pieceRead.assign((nLength + nPiece - 1) / nPiece, true);
    ReadHalves(file, nAt, buf, 0, nLength, nPiece, pieceRead, faults);
}

// A buffer for the scan's reads that starts at a page, so that a read of it reaches a
// medium read without a cache (a FUSE mount with direct I/O) as one request, not two.
class ScanBuffer {
public:
    explicit ScanBuffer(size_t nLength) : m_bytes(nLength + kPage) {}
    BYTE* Data() {
        const auto nAt = reinterpret_cast<std::uintptr_t>(m_bytes.data());
        return m_bytes.data() + (kPage - nAt % kPage) % kPage;
    }

private:
    static constexpr size_t kPage = 4096;
    std::vector<BYTE> m_bytes;
};

// A directory entry of a WAV file, as the walk found it.
struct Entry {
    std::string strName;
    BOOL bListed = TRUE; // the name is allocated; FALSE for a deleted entry
    ULONGLONG nSize = 0;
    TSK_DADDR_T nFirstCluster = 0;
    BOOL bNoFatChain = FALSE; // exFAT: the clusters run on from the first, with no chain
};

// One FAT or exFAT file system of the card: its clusters, their state and their chains.
class Volume {
public:
    Volume(TSK_IMG_INFO* img, FsPtr fs) : m_img(img), m_fs(std::move(fs)) {}

    BOOL ReadGeometry();
    std::string Description() const;
    void FindTakes(std::vector<CardTake>& takes);
    /// Why takes without a chain end where they do, where that is no sound of theirs.
    const std::vector<std::string>& Notes() const { return m_notes; }

private:
    ULONGLONG ClusterOffset(TSK_DADDR_T c) const {
        return static_cast<ULONGLONG>(m_fs->offset) + m_nCluster2 + (c - 2) * m_nClusterSize;
    }
    BOOL IsCluster(TSK_DADDR_T c) const { return c >= 2 && c < 2 + m_nClusters; }
    BOOL IsFree(TSK_DADDR_T c) const;
    TSK_DADDR_T Next(TSK_DADDR_T c) const;
    std::vector<TSK_DADDR_T> Chain(TSK_DADDR_T c) const;
    std::vector<TSK_DADDR_T> FreeRun(TSK_DADDR_T c, BOOL bAllocatedToo = FALSE,
                                     std::string* pWhy = nullptr,
                                     CTakeRun::End* pEnd = nullptr) const;
    std::vector<std::vector<TSK_DADDR_T>> InterleavedRuns(const std::vector<TSK_DADDR_T>& firsts,
                                                          std::string& why, BOOL& bUncertain,
                                                          std::vector<CTakeRun::End>& ends) const;
    CTakeRun::End ChainEnd(const std::vector<TSK_DADDR_T>& chain) const;
    void NoteEnd(const CardTake& take, const std::string& why);
    void FindWithoutChain(const std::vector<std::size_t>& entries, std::vector<CardTake>& takes);
    std::vector<TSK_DADDR_T> Run(TSK_DADDR_T c, ULONGLONG nCount) const;
    BOOL ReadCluster(TSK_DADDR_T c, std::vector<BYTE>& bytes, size_t nCount) const;
    void Keep(TSK_DADDR_T c, const BYTE* bytes) const;
    void KeepFromWindow(TSK_DADDR_T c) const;
    BOOL StartsTake(TSK_DADDR_T c, std::vector<BYTE>& head) const;
    BOOL IsOpen(TSK_DADDR_T c) const { return IsCluster(c) && IsFree(c) && !m_claimed[c - 2]; }
    void ReadWindow(TSK_DADDR_T c) const;
    void Carve(std::vector<CardTake>& takes);
    void FindUnlisted(std::vector<CardTake>& takes);
    void Walk(TSK_INUM_T dir, int nDepth);
    static TSK_WALK_RET_ENUM OnName(TSK_FS_FILE* file, const char* path, void* ptr);
    void Claim(const std::vector<TSK_DADDR_T>& clusters);
    CardTake MakeTake(const Entry& entry, CardTake::Found found,
                      const std::vector<TSK_DADDR_T>& clusters, ULONGLONG nLength) const;
    BOOL EndWhereHeaderSays(CardTake& take, TSK_DADDR_T first) const;
    void EndSizeless(CardTake& take, TSK_DADDR_T first, CTakeRun::End end, std::string& why,
                     const std::vector<TSK_DADDR_T>* pChain = nullptr) const;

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
    std::vector<std::string> m_notes; // why takes without a chain end where they do

    // What the scan has read of the free clusters no take held then, by cluster - 2, and
    // the first bytes of those that start with a WAV header: their reads are not made
    // twice. The window holds the clusters of the last of its reads.
    enum Seen : BYTE { notSeen, unreadable, neverWritten, written };
    mutable std::vector<Seen> m_seen;
    mutable std::map<TSK_DADDR_T, std::vector<BYTE>> m_heads;
    struct Window {
        TSK_DADDR_T nFirst = 0, nEnd = 0;
        std::unique_ptr<ScanBuffer> buffer;
        std::vector<bool> read; // by cluster - nFirst
    };
    mutable Window m_window;
    BOOL m_bWindowed = FALSE; // once every take the entries name holds its clusters
};

BOOL Volume::ReadGeometry() {
    BYTE boot[512];
    if (tsk_img_read(m_img, m_fs->offset, reinterpret_cast<char*>(boot), sizeof boot) !=
        static_cast<ssize_t>(sizeof boot))
        return FALSE;
    if (std::memcmp(boot + 3, "EXFAT   ", 8) == 0) {
        m_bExFat = TRUE;
        const ULONGLONG nSector = 1ull << boot[108];
        m_nCluster2 = ReadLE32(boot + 88) * nSector;
        m_nClusters = ReadLE32(boot + 92);
        m_nClusterSize = nSector << boot[109];
    } else {
        const ULONGLONG nSector = ReadLE16(boot + 11);
        const ULONGLONG nFatSize = ReadLE16(boot + 22) ? ReadLE16(boot + 22) : ReadLE32(boot + 36);
        const ULONGLONG nTotal = ReadLE16(boot + 19) ? ReadLE16(boot + 19) : ReadLE32(boot + 32);
        const ULONGLONG nRoot = nSector ? (ReadLE16(boot + 17) * 32ull + nSector - 1) / nSector : 0;
        const ULONGLONG nFirstData = ReadLE16(boot + 14) + boot[16] * nFatSize + nRoot;
        m_nClusterSize = nSector * boot[13];
        m_nCluster2 = nFirstData * nSector;
        m_nClusters = boot[13] && nTotal > nFirstData ? (nTotal - nFirstData) / boot[13] : 0;
        m_nRootCluster = ReadLE16(boot + 22) == 0 ? ReadLE32(boot + 44) : 0;
    }
    m_claimed.assign(m_nClusters, false);
    return m_nClusterSize > 0 && m_nClusters > 0;
}

std::string Volume::Description() const {
    const char* type = m_fs->ftype == TSK_FS_TYPE_EXFAT   ? "exFAT"
                       : m_fs->ftype == TSK_FS_TYPE_FAT12 ? "FAT12"
                       : m_fs->ftype == TSK_FS_TYPE_FAT16 ? "FAT16"
                                                          : "FAT32";
    return std::string(type) + " at byte " +
           FormatGroupedNumber(static_cast<ULONGLONG>(m_fs->offset)).str() + ", " +
           FormatGroupedNumber(m_nClusters).str() + " clusters of " +
           FormatGroupedNumber(m_nClusterSize).str() + " bytes";
}

BOOL Volume::IsFree(TSK_DADDR_T c) const {
    const TSK_DADDR_T nSector = (ClusterOffset(c) - m_fs->offset) / m_fs->block_size;
    return (m_fs->block_getflags(m_fs.get(), nSector) & TSK_FS_BLOCK_FLAG_UNALLOC) != 0;
}

// The cluster after c in its chain, or 0 where the chain ends (or was never written).
TSK_DADDR_T Volume::Next(TSK_DADDR_T c) const {
    TSK_DADDR_T value = 0;
    if (fatfs_getFAT(reinterpret_cast<FATFS_INFO*>(m_fs.get()), c, &value) != 0)
        return 0;
    return IsCluster(value) ? value : 0;
}

std::vector<TSK_DADDR_T> Volume::Chain(TSK_DADDR_T c) const {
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
BOOL Volume::ReadCluster(TSK_DADDR_T c, std::vector<BYTE>& bytes, size_t nCount) const {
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
    CFile& file = *reinterpret_cast<CardImage*>(m_img)->pFile;
    size_t nGot = 0;
    CFileException error;
    // A bad sector here is the rescue's to meet, if a take holds it.
    return ReadAt(file, ClusterOffset(c), reinterpret_cast<char*>(bytes.data()), nCount, nGot,
                  error) &&
           nGot == nCount;
}

// Keeps the bytes of cluster c, which read, for the rescue of the take that holds it.
void Volume::Keep(TSK_DADDR_T c, const BYTE* bytes) const {
    reinterpret_cast<CardImage*>(m_img)->pSpool->Keep(ClusterOffset(c), bytes,
                                                      static_cast<size_t>(m_nClusterSize));
}

// Keeps cluster c if the window holds it and it read; one it no longer holds is left to
// the rescue to read, as it is not read again here.
void Volume::KeepFromWindow(TSK_DADDR_T c) const {
    if (c >= m_window.nFirst && c < m_window.nEnd && m_window.read[c - m_window.nFirst])
        Keep(c, m_window.buffer->Data() + (c - m_window.nFirst) * m_nClusterSize);
}

// Reads the free clusters no take holds from c on, up to kScanRead of them, in one read, as
// the carving and the runs without a chain go through them in the order of the card: one
// small read a cluster would make a slow card wait for each. Notes of each whether it
// reads, whether it was ever written and whether it starts with a WAV header. A read that
// fails is read in halves, so a bad sector costs its cluster and a few reads only.
void Volume::ReadWindow(TSK_DADDR_T c) const {
    if (m_seen.empty())
        m_seen.assign(m_nClusters, notSeen);
    const ULONGLONG nPer = std::max<ULONGLONG>(1, kScanRead / m_nClusterSize);
    if (!m_window.buffer)
        m_window.buffer = std::make_unique<ScanBuffer>(static_cast<size_t>(nPer * m_nClusterSize));
    TSK_DADDR_T end = c + 1;
    while (end - c < nPer && IsOpen(end))
        ++end;
    m_window.nFirst = c;
    m_window.nEnd = end;
    BYTE* buf = m_window.buffer->Data();
    CFile& file = *reinterpret_cast<CardImage*>(m_img)->pFile;
    ReadSpan(file, ClusterOffset(c), buf, static_cast<size_t>((end - c) * m_nClusterSize),
             static_cast<size_t>(m_nClusterSize), m_window.read,
             *reinterpret_cast<CardImage*>(m_img)->pFaults);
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
            m_heads[d] = std::move(head);
    }
}

// TRUE when cluster c starts with a WAV header, whose first bytes are then in head.
BOOL Volume::StartsTake(TSK_DADDR_T c, std::vector<BYTE>& head) const {
    if (!m_seen.empty() && m_seen[c - 2] != notSeen) {
        const auto it = m_heads.find(c);
        if (it == m_heads.end())
            return FALSE;
        head = it->second;
        return TRUE;
    }
    return ReadCluster(c, head, kHeadSize) && IsWavHeader(head.data());
}

// From c on, the free clusters no take holds, up to one that was never written, that
// starts another take, or that is no longer this take's sound (CTakeRun), which pWhy then
// says. Clusters of zeros are the take's digital silence where the cluster after them goes
// on with the take and starts silent; clusters that fail to read are the take's where the
// cluster after them is sound of its format; else the take ends before them.
// bAllocatedToo: allocated ones as well, for an exFAT file whose clusters were allocated as
// one run with no chain to tell them.
std::vector<TSK_DADDR_T> Volume::FreeRun(TSK_DADDR_T c, BOOL bAllocatedToo, std::string* pWhy,
                                         CTakeRun::End* pEnd) const {
    std::vector<TSK_DADDR_T> run;
    const auto isOpen = [&](TSK_DADDR_T d) {
        return IsCluster(d) && (bAllocatedToo || IsFree(d)) && !m_claimed[d - 2];
    };
    if (!isOpen(c))
        return run;
    std::vector<BYTE> bytes;
    run.push_back(c);
    // The last cluster is judged for where in it the take ends only where it read.
    BOOL bLastRead = ReadCluster(c, bytes, m_nClusterSize);
    if (!bLastRead)
        bytes.assign(m_nClusterSize, 0);
    else
        Keep(c, bytes.data());
    CTakeRun take(std::move(bytes));
    std::vector<TSK_DADDR_T> silence; // zeros that are the take's if a cluster after goes on
    std::vector<TSK_DADDR_T> unread;  // clusters that do not read, the same
    for (++c; isOpen(c); ++c) {
        if (!ReadCluster(c, bytes, m_nClusterSize)) {
            if (!silence.empty() || unread.size() * m_nClusterSize >= kLongestSilence)
                break;
            unread.push_back(c);
            continue;
        }
        if (IsWavHeader(bytes.data()))
            break;
        if (IsNeverWritten(bytes)) {
            if (bytes.front() != 0x00 || !unread.empty() ||
                silence.size() * m_nClusterSize >= kLongestSilence)
                break;
            silence.push_back(c);
            continue;
        }
        if (!silence.empty()) {
            if (!take.StartsSilent(bytes))
                break;
            const std::vector<BYTE> zeros(m_nClusterSize, 0);
            for (const TSK_DADDR_T zero : silence) {
                take.Take(zeros);
                Keep(zero, zeros.data());
                run.push_back(zero);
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
            take.Take(std::vector<BYTE>(m_nClusterSize, 0));
            run.push_back(bad);
        }
        unread.clear();
        Keep(c, bytes.data());
        take.Take(std::move(bytes));
        run.push_back(c);
        bLastRead = TRUE;
    }
    if (pEnd)
        *pEnd = bLastRead ? take.EndInLast() : CTakeRun::End{run.size() * m_nClusterSize, ""};
    return run;
}

// nCount clusters from c on, as far as the file system reaches.
std::vector<TSK_DADDR_T> Volume::Run(TSK_DADDR_T c, ULONGLONG nCount) const {
    std::vector<TSK_DADDR_T> run;
    for (; IsCluster(c) && run.size() < nCount; ++c)
        run.push_back(c);
    return run;
}

void Volume::Claim(const std::vector<TSK_DADDR_T>& clusters) {
    for (const TSK_DADDR_T c : clusters)
        m_claimed[c - 2] = true;
}

TSK_WALK_RET_ENUM Volume::OnName(TSK_FS_FILE* file, const char*, void* ptr) {
    auto& self = *static_cast<Volume*>(ptr);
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

void Volume::Walk(TSK_INUM_T dir, int nDepth) {
    const std::size_t nFirst = m_dirs.size();
    tsk_fs_dir_walk(m_fs.get(), dir,
                    static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(TSK_FS_DIR_WALK_FLAG_ALLOC |
                                                           TSK_FS_DIR_WALK_FLAG_UNALLOC),
                    &Volume::OnName, this);
    const std::vector<TSK_INUM_T> subdirs(m_dirs.begin() + nFirst, m_dirs.end());
    m_dirs.resize(nFirst);
    if (nDepth < 32) // a folder that holds itself stops here
        for (const TSK_INUM_T sub : subdirs)
            Walk(sub, nDepth + 1);
}

CardTake Volume::MakeTake(const Entry& entry, CardTake::Found found,
                          const std::vector<TSK_DADDR_T>& clusters, ULONGLONG nLength) const {
    CardTake take;
    take.found = found;
    take.strName = entry.strName;
    take.nEntrySize = entry.nSize;
    for (const TSK_DADDR_T c : clusters) {
        if (nLength == 0)
            break;
        const ULONGLONG nPiece = std::min(nLength, m_nClusterSize);
        nLength -= nPiece;
        const ULONGLONG nAt = ClusterOffset(c);
        if (!take.extents.empty() &&
            take.extents.back().nOffset + take.extents.back().nLength == nAt)
            take.extents.back().nLength += nPiece;
        else
            take.extents.push_back({nAt, nPiece});
    }
    return take;
}

// A take whose entry gave no length ends where its RIFF size says, where its clusters bear
// that out: the size ends in its last cluster. The rest of that cluster was never audio.
// The sizes of a recorder that lost power (0, placeholders) end nowhere near it.
BOOL Volume::EndWhereHeaderSays(CardTake& take, TSK_DADDR_T first) const {
    std::vector<BYTE> head;
    if (!StartsTake(first, head) || std::memcmp(head.data(), "RIFF", 4) != 0)
        return FALSE;
    // A size of 0 is a placeholder: it would cut a take of one cluster to its first bytes.
    const ULONGLONG nFileSize = AnnouncedLength(head.data());
    const ULONGLONG nLength = take.Length();
    if (nFileSize == 0 || nFileSize > nLength || nFileSize + m_nClusterSize <= nLength)
        return FALSE;
    take.Truncate(nFileSize);
    return TRUE;
}

// A take whose entry gave no length and whose header's size its clusters do not bear out
// ends in its last cluster where that cluster's sound does (end, of CTakeRun::EndInLast; for
// a take of the FAT chain pChain, ChainEnd's, read only then); why then says so.
void Volume::EndSizeless(CardTake& take, TSK_DADDR_T first, CTakeRun::End end, std::string& why,
                         const std::vector<TSK_DADDR_T>* pChain) const {
    if (EndWhereHeaderSays(take, first))
        return;
    if (pChain)
        end = ChainEnd(*pChain);
    if (end.nLength >= take.Length())
        return;
    take.Truncate(end.nLength);
    why = end.strWhy;
}

// The end in its last cluster of a take whose clusters a FAT chain gives, from its first
// sector (its header, for its format) and its last cluster, both kept for its rescue. The
// clusters between are the rescue's to read, in the order of the card: the last cluster's
// first sector is judged by what it is, not by its seam with the cluster before.
CTakeRun::End Volume::ChainEnd(const std::vector<TSK_DADDR_T>& chain) const {
    CTakeRun::End whole{chain.size() * m_nClusterSize, ""};
    const size_t nHead = static_cast<size_t>(std::min(kSector, m_nClusterSize));
    std::vector<BYTE> head, last;
    if (chain.empty() || !ReadCluster(chain.front(), head, nHead) ||
        (chain.size() > 1 && !ReadCluster(chain.back(), last, m_nClusterSize)))
        return whole;
    reinterpret_cast<CardImage*>(m_img)->pSpool->Keep(ClusterOffset(chain.front()), head.data(),
                                                      nHead);
    if (chain.size() == 1) {
        // Its header's cluster is its last: read whole, the header's sector again.
        if (!ReadCluster(chain.front(), last, m_nClusterSize))
            return whole;
        return CTakeRun(std::move(last)).EndInLast();
    }
    Keep(chain.back(), last.data());
    CTakeRun take(std::move(head));
    take.TakeAt(std::move(last), (chain.size() - 1) * m_nClusterSize);
    return take.EndInLast();
}

// Takes no entry names (a quick format, a deleted entry written over): a WAV header at the
// start of a free cluster no take holds. Each ends where its header says if the free
// clusters from there on bear that out (none of them starts another take); otherwise as a
// take without a chain ends.
void Volume::Carve(std::vector<CardTake>& takes) {
    const Entry entry; // no name: the take is named by its place
    std::vector<BYTE> head;
    // The header that cut the take before short of its size, and how many clusters that
    // take had: two takes recorded at once, whose clusters alternate, look so.
    TSK_DADDR_T nCutBy = 0;
    std::size_t nCutAfter = 0;
    for (TSK_DADDR_T c = 2; IsCluster(c); ++c) {
        if (m_claimed[c - 2] || !IsFree(c) || !StartsTake(c, head))
            continue;
        const ULONGLONG nLength = AnnouncedLength(head.data());
        const ULONGLONG nCount = (nLength + m_nClusterSize - 1) / m_nClusterSize;
        std::vector<TSK_DADDR_T> clusters = {c};
        std::vector<BYTE> next;
        TSK_DADDR_T nHeader = 0;
        // Kept as they pass through the window, which holds them no longer than that.
        if (nCount > 0)
            KeepFromWindow(c);
        while (clusters.size() < nCount) {
            const TSK_DADDR_T d = c + clusters.size();
            if (!IsCluster(d) || !IsFree(d) || m_claimed[d - 2])
                break;
            if (StartsTake(d, next)) {
                nHeader = d;
                break;
            }
            clusters.push_back(d);
            KeepFromWindow(d);
        }
        const BOOL bAfterCut = c == nCutBy;
        // Takes recorded at once and never finished: their headers side by side, with no
        // size, and their clusters alternating after them.
        std::vector<TSK_DADDR_T> firsts = {c};
        while (nCount == 0 && !bAfterCut && IsCluster(firsts.back() + 1) &&
               IsFree(firsts.back() + 1) && !m_claimed[firsts.back() - 1] &&
               StartsTake(firsts.back() + 1, next) && AnnouncedLength(next.data()) == 0)
            firsts.push_back(firsts.back() + 1);
        if (firsts.size() > 1) {
            std::string why;
            BOOL bUncertain = FALSE;
            std::vector<CTakeRun::End> ends;
            const std::vector<std::vector<TSK_DADDR_T>> runs =
                InterleavedRuns(firsts, why, bUncertain, ends);
            for (std::size_t i = 0; i < runs.size(); ++i) {
                const std::vector<TSK_DADDR_T>& run = runs[i];
                takes.push_back(
                    MakeTake(entry, CardTake::carved, run, run.size() * m_nClusterSize));
                std::string whyThis = why;
                EndSizeless(takes.back(), run.front(), ends[i], whyThis);
                takes.back().bEndUncertain = bUncertain;
                NoteEnd(takes.back(), whyThis);
                Claim(run);
            }
            nCutBy = 0;
            c = firsts.back();
            continue;
        }
        if (nCount > 0 && clusters.size() == nCount && !bAfterCut) {
            takes.push_back(MakeTake(entry, CardTake::carved, clusters, nLength));
        } else {
            std::string why;
            CTakeRun::End end;
            clusters = FreeRun(c, FALSE, &why, &end);
            // This take's clusters may be the other half of the take the header of this
            // one cut: it is taken no further than that one, whose end is just as unsure.
            if (bAfterCut && clusters.size() > nCutAfter) {
                clusters.resize(nCutAfter);
                end = {clusters.size() * m_nClusterSize, ""};
            }
            takes.push_back(
                MakeTake(entry, CardTake::carved, clusters, clusters.size() * m_nClusterSize));
            EndSizeless(takes.back(), c, end, why);
            NoteEnd(takes.back(), why);
        }
        // A header inside the size this one announced: the two may be recorded at once.
        takes.back().bEndUncertain = bAfterCut || nHeader != 0;
        nCutBy = nHeader;
        nCutAfter = clusters.size();
        Claim(clusters);
        c = clusters.back();
    }
}

void Volume::FindTakes(std::vector<CardTake>& takes) {
    Walk(m_fs->root_inum, 0);
    // Listed entries first: their chains are theirs, so no other take may use them.
    std::vector<std::vector<TSK_DADDR_T>> chains(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        if (entry.bListed && entry.bNoFatChain && entry.nSize > 0) {
            chains[i] =
                Run(entry.nFirstCluster, (entry.nSize + m_nClusterSize - 1) / m_nClusterSize);
            Claim(chains[i]);
        } else if (entry.bListed && !entry.bNoFatChain && !IsFree(entry.nFirstCluster)) {
            chains[i] = Chain(entry.nFirstCluster);
            Claim(chains[i]);
        }
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        const std::vector<TSK_DADDR_T>& chain = chains[i];
        if (!entry.bListed || chain.empty())
            continue;
        const ULONGLONG nChainBytes = chain.size() * m_nClusterSize;
        // A size that ends in the chain's last cluster is the take's; a smaller one is
        // what a recorder that lost power left, and the chain is the take.
        if (entry.nSize + m_nClusterSize > nChainBytes)
            takes.push_back(
                MakeTake(entry, CardTake::listed, chain, std::min(entry.nSize, nChainBytes)));
        else {
            takes.push_back(MakeTake(entry, CardTake::shortChain, chain, nChainBytes));
            std::string why;
            EndSizeless(takes.back(), entry.nFirstCluster, {}, why, &chain);
            NoteEnd(takes.back(), why);
        }
    }
    // Deleted entries whose clusters, taken one after another as a format leaves them
    // without a chain, are all still free.
    for (const Entry& entry : m_entries) {
        if (entry.bListed || entry.nSize == 0)
            continue;
        const ULONGLONG nCount = (entry.nSize + m_nClusterSize - 1) / m_nClusterSize;
        std::vector<TSK_DADDR_T> clusters;
        for (TSK_DADDR_T c = entry.nFirstCluster; clusters.size() < nCount; ++c) {
            if (!IsCluster(c) || !IsFree(c) || m_claimed[c - 2])
                break;
            clusters.push_back(c);
        }
        if (clusters.size() < nCount)
            continue;
        Claim(clusters);
        takes.push_back(MakeTake(entry, CardTake::deleted, clusters, entry.nSize));
    }
    // From here on the free clusters no take holds are what is looked at, in large reads.
    m_bWindowed = TRUE;
    // Listed entries whose chain was never written: the free clusters after the first.
    std::vector<std::size_t> noChain;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].bListed && chains[i].empty())
            noChain.push_back(i);
    }
    FindWithoutChain(noChain, takes);
    FindUnlisted(takes);
    Carve(takes);
}

// Listed entries without a chain, each by the free clusters after its first one. Entries
// whose first clusters lie side by side are takes recorded at once, whose clusters
// alternate: each cluster after them goes to the one take whose sound it goes on with.
void Volume::FindWithoutChain(const std::vector<std::size_t>& entries,
                              std::vector<CardTake>& takes) {
    std::vector<std::size_t> order = entries;
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return m_entries[a].nFirstCluster < m_entries[b].nFirstCluster;
    });
    for (std::size_t k = 0; k < order.size();) {
        std::size_t n = 1;
        // An exFAT file without a chain lies in one run: it alternates with nothing.
        while (k + n < order.size() && !m_entries[order[k]].bNoFatChain &&
               !m_entries[order[k + n]].bNoFatChain &&
               m_entries[order[k + n]].nFirstCluster ==
                   m_entries[order[k + n - 1]].nFirstCluster + 1 &&
               IsFree(m_entries[order[k + n]].nFirstCluster) &&
               !m_claimed[m_entries[order[k + n]].nFirstCluster - 2])
            ++n;
        std::vector<std::vector<TSK_DADDR_T>> runs;
        std::vector<CTakeRun::End> ends(1);
        std::string why;
        BOOL bUncertain = FALSE;
        if (n == 1 || !IsFree(m_entries[order[k]].nFirstCluster) ||
            m_claimed[m_entries[order[k]].nFirstCluster - 2]) {
            n = 1;
            const Entry& entry = m_entries[order[k]];
            runs.push_back(FreeRun(entry.nFirstCluster, entry.bNoFatChain, &why, &ends.front()));
        } else {
            std::vector<TSK_DADDR_T> firsts;
            for (std::size_t i = 0; i < n; ++i)
                firsts.push_back(m_entries[order[k + i]].nFirstCluster);
            runs = InterleavedRuns(firsts, why, bUncertain, ends);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Entry& entry = m_entries[order[k + i]];
            if (runs[i].empty())
                continue;
            Claim(runs[i]);
            takes.push_back(
                MakeTake(entry, CardTake::shortNoChain, runs[i], runs[i].size() * m_nClusterSize));
            std::string whyThis = why;
            EndSizeless(takes.back(), entry.nFirstCluster, ends[i], whyThis);
            takes.back().bEndUncertain = bUncertain;
            NoteEnd(takes.back(), whyThis);
        }
        k += n;
    }
}

// Takes recorded at once, from their first clusters firsts on, which lie side by side: each
// cluster after them is the take's whose sound it goes on with, where that is one take
// alone. Where it goes on with none, they all end there, as a take alone does; where it may
// go on with more than one, nothing tells whose it is, and they all end there uncertain.
std::vector<std::vector<TSK_DADDR_T>>
Volume::InterleavedRuns(const std::vector<TSK_DADDR_T>& firsts, std::string& why, BOOL& bUncertain,
                        std::vector<CTakeRun::End>& ends) const {
    std::vector<std::vector<TSK_DADDR_T>> runs;
    std::vector<CTakeRun> takes;
    std::vector<BYTE> bytes;
    std::vector<bool> firstRead; // a first cluster that did not read is not judged
    for (const TSK_DADDR_T first : firsts) {
        runs.push_back({first});
        firstRead.push_back(ReadCluster(first, bytes, m_nClusterSize));
        if (!firstRead.back())
            bytes.assign(m_nClusterSize, 0);
        else
            Keep(first, bytes.data());
        takes.emplace_back(bytes);
    }
    for (TSK_DADDR_T c = firsts.back() + 1; IsCluster(c) && IsFree(c) && !m_claimed[c - 2]; ++c) {
        if (!ReadCluster(c, bytes, m_nClusterSize) || IsWavHeader(bytes.data()) ||
            IsNeverWritten(bytes))
            break;
        std::vector<std::size_t> owners;
        std::string whyNot;
        for (std::size_t i = 0; i < takes.size(); ++i) {
            const std::string whyNotThis = takes[i].WhyNot(bytes);
            if (whyNotThis.empty())
                owners.push_back(i);
            else if (whyNot.empty())
                whyNot = whyNotThis;
        }
        if (owners.size() != 1) {
            bUncertain = !owners.empty();
            why = bUncertain ? "what follows may go on from more than one of the takes "
                               "recorded at once (their clusters alternate, and no chain "
                               "tells whose is whose), so each of them ends there"
                             : whyNot;
            break;
        }
        Keep(c, bytes.data());
        takes[owners.front()].Take(bytes);
        runs[owners.front()].push_back(c);
    }
    ends.clear();
    for (std::size_t i = 0; i < takes.size(); ++i)
        ends.push_back(runs[i].size() == 1 && !firstRead[i] ? CTakeRun::End{m_nClusterSize, ""}
                                                            : takes[i].EndInLast());
    return runs;
}

// Where a take ended because what follows it is no sound of its, the log says so.
void Volume::NoteEnd(const CardTake& take, const std::string& why) {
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

// Takes whose entry no longer reads as one (a byte of it broken: the library skips it) but
// whose FAT chain is whole: an allocated cluster that starts with a WAV header and that no
// listed file or folder holds starts a take, its chain. The clusters are met in order, so
// a chain's first cluster comes before the rest of it, which it then holds. The FAT tells
// this on FAT12/16/32 only; an exFAT file may lie in allocated clusters with no chain.
void Volume::FindUnlisted(std::vector<CardTake>& takes) {
    if (m_bExFat)
        return;
    std::vector<bool> owned(m_nClusters, false);
    std::vector<TSK_DADDR_T> firsts = m_owned;
    if (IsCluster(m_nRootCluster))
        firsts.push_back(static_cast<TSK_DADDR_T>(m_nRootCluster));
    for (const TSK_DADDR_T first : firsts) {
        for (const TSK_DADDR_T c : Chain(first))
            owned[c - 2] = true;
    }
    const Entry entry; // named by its place
    std::vector<BYTE> head;
    for (TSK_DADDR_T c = 2; IsCluster(c); ++c) {
        if (owned[c - 2] || m_claimed[c - 2] || IsFree(c) || !StartsTake(c, head))
            continue;
        const std::vector<TSK_DADDR_T> chain = Chain(c);
        takes.push_back(MakeTake(entry, CardTake::unlisted, chain, chain.size() * m_nClusterSize));
        std::string why;
        EndSizeless(takes.back(), c, {}, why, &chain);
        NoteEnd(takes.back(), why);
        Claim(chain);
    }
}

// A card whose file system is gone (its boot sector broken): read whole, in order, for WAV
// headers at the start of a sector. A take ends where its header's size says if no other
// header comes first; else at the next header, at the first 64 KiB block after its start
// that was never written, or at the first 4 KiB from its header on that is not its sound
// (CPassTakeEnds), and where its RIFF size then ends in its last block, there.
void CarveWholeCard(CFile& file, ULONGLONG nSize, std::vector<CardTake>& takes,
                    std::vector<std::string>& notes, CardFaults& faults, CScanSpool& spool) {
    constexpr ULONGLONG kChunk = kScanRead, kBlock = 64 * 1024, kPiece = 4096;
    std::vector<ULONGLONG> heads, announced;
    std::vector<bool> blank((nSize + kBlock - 1) / kBlock, false);
    ScanBuffer scanBuffer(kChunk);
    BYTE* chunk = scanBuffer.Data();
    std::vector<bool> read;
    CPassTakeEnds ends;
    // What is kept for the rescues: the bytes that read from a header on, while the pass
    // judges them the take's and within the size its header announces.
    ULONGLONG nKeepTo = 0;
    for (ULONGLONG nAt = 0; nAt < nSize; nAt += kChunk) {
        // What reads is looked at, a 4 KiB piece around a bad sector aside; a bad sector
        // is the rescue's to meet.
        const size_t nLength = static_cast<size_t>(std::min(kChunk, nSize - nAt));
        ReadSpan(file, nAt, chunk, nLength, kPiece, read, faults);
        // Each piece that read goes to the take whose header came last before it.
        size_t nFed = 0;
        const auto feed = [&](size_t nTo) {
            for (size_t nNext; nFed < nTo; nFed = nNext) {
                nNext = std::min(nTo, (nFed / kPiece + 1) * kPiece);
                ends.Feed(&chunk[nFed], nNext - nFed, nAt + nFed, read[nFed / kPiece]);
                if (ends.Judging() && read[nFed / kPiece] && nAt + nFed < nKeepTo)
                    spool.Keep(nAt + nFed, &chunk[nFed],
                               static_cast<size_t>(
                                   std::min<ULONGLONG>(nNext - nFed, nKeepTo - nAt - nFed)));
            }
        };
        for (size_t nOff = 0; nOff + kHeadSize <= nLength; nOff += kSector) {
            if (read[nOff / kPiece] && IsWavHeader(&chunk[nOff])) {
                heads.push_back(nAt + nOff);
                announced.push_back(AnnouncedLength(&chunk[nOff]));
                feed(nOff);
                ends.StartTake(nAt + nOff);
                nKeepTo = announced.back() > 0 ? nAt + nOff + announced.back() : nSize;
            }
        }
        feed(nLength);
        for (size_t nOff = 0; nOff + kBlock <= nLength; nOff += kBlock)
            blank[(nAt + nOff) / kBlock] =
                std::all_of(read.begin() + nOff / kPiece, read.begin() + (nOff + kBlock) / kPiece,
                            [](bool b) { return b; }) &&
                IsNeverWritten(&chunk[nOff], kBlock);
    }
    // The length of the take before when the header of this one cut it short of its
    // size (two takes recorded at once), else 0.
    ULONGLONG nCutAfter = 0;
    for (size_t i = 0; i < heads.size(); ++i) {
        const ULONGLONG nStart = heads[i];
        const ULONGLONG nNext = i + 1 < heads.size() ? heads[i + 1] : nSize;
        const BOOL bCut = i + 1 < heads.size() && announced[i] > 0 && nStart + announced[i] > nNext;
        ULONGLONG nEnd = nNext;
        std::string strWhy; // where a piece that is not its sound ends it, at nBrokeAt
        ULONGLONG nBrokeAt = 0;
        if (nCutAfter > 0) {
            // Its bytes may alternate with those of the take before: it is taken no
            // further than that one was.
            nEnd = std::min(nNext, nStart + nCutAfter);
        } else if (announced[i] > 0 && nStart + announced[i] <= nNext) {
            nEnd = nStart + announced[i];
        } else {
            for (ULONGLONG nBlock = nStart / kBlock + 1; nBlock * kBlock < nNext; ++nBlock) {
                if (blank[nBlock]) {
                    nEnd = nBlock * kBlock;
                    break;
                }
            }
            const CPassTakeEnds::End end = ends.EndOf(nStart);
            if (end.nAt > 0 && end.nAt < nEnd) {
                nEnd = nBrokeAt = end.nAt;
                strWhy = end.strWhy;
            }
            if (announced[i] > 0 && nStart + announced[i] < nEnd &&
                nStart + announced[i] + kBlock > nEnd)
                nEnd = nStart + announced[i];
        }
        CardTake take;
        take.found = CardTake::carved;
        take.bEndUncertain = bCut || nCutAfter > 0;
        take.extents.push_back({nStart, nEnd - nStart});
        if (!strWhy.empty() && nEnd == nBrokeAt)
            notes.push_back("The take found at byte " + FormatGroupedNumber(nStart).str() +
                            " ends at byte " + FormatGroupedNumber(nEnd).str() +
                            " of the card: " + strWhy + ".");
        takes.push_back(std::move(take));
        nCutAfter = bCut ? nEnd - nStart : 0;
    }
}

// The copies a FAT or exFAT volume at nStart keeps of its boot region and its FAT, found
// from its boot sector or, where that does not read, from the backup of it.
void AddMirrors(TSK_IMG_INFO* img, CardFaults& faults, ULONGLONG nStart) {
    CFile& file = *reinterpret_cast<CardImage*>(img)->pFile;
    BYTE boot[kSector];
    size_t nGot = kSector;
    CFileException error;
    char* bytes = reinterpret_cast<char*>(boot);
    const auto isBoot = [&boot] { return boot[510] == 0x55 && boot[511] == 0xAA; };
    // Through the library's cache, which reads it anyway; a failure is noted by ReadCard.
    if (tsk_img_read(img, static_cast<TSK_OFF_T>(nStart), bytes, kSector) !=
        static_cast<ssize_t>(kSector)) {
        // FAT32 keeps a backup of its three boot sectors at sector 6, exFAT of its twelve
        // at sector 12.
        BOOL bFound = FALSE;
        for (const ULONGLONG nBackup : {6ull, 12ull}) {
            if (!ReadAt(file, nStart + nBackup * kSector, bytes, kSector, nGot, error) ||
                nGot < kSector || !isBoot())
                continue;
            const BOOL bExFat = std::memcmp(boot + 3, "EXFAT   ", 8) == 0;
            const BOOL bFat32 = ReadLE16(boot + 22) == 0 && ReadLE16(boot + 11) >= kSector;
            if (nBackup == 6 ? !bFat32 || bExFat : !bExFat)
                continue;
            faults.mirrors.push_back({nStart, (nBackup == 6 ? 3 : 12) * kSector,
                                      nStart + nBackup * kSector,
                                      "the boot sector is read from its backup at byte " +
                                          FormatGroupedNumber(nStart + nBackup * kSector).str()});
            bFound = TRUE;
            break;
        }
        if (!bFound)
            return;
    } else if (nGot < kSector || !isBoot()) {
        return;
    }
    if (std::memcmp(boot + 3, "EXFAT   ", 8) == 0)
        return;
    const ULONGLONG nSector = ReadLE16(boot + 11);
    const ULONGLONG nFatSize = ReadLE16(boot + 22) ? ReadLE16(boot + 22) : ReadLE32(boot + 36);
    if (nSector < kSector || nFatSize == 0 || boot[16] < 2)
        return;
    const ULONGLONG nFat = nStart + ReadLE16(boot + 14) * nSector;
    faults.mirrors.push_back({nFat, nFatSize * nSector, nFat + nFatSize * nSector,
                              "the first FAT is read from the second FAT there"});
}

} // namespace

BOOL CCardReader::Read(const std::string& strPath, int nSpoolFd) {
    m_takes.clear();
    m_volumes.clear();
    m_notes.clear();
    m_strProblem.clear();
    CFile file;
    CFileException error;
    if (!file.Open(strPath.c_str(), CFile::modeRead | CFile::shareDenyNone, &error)) {
        m_strProblem = "The card " + strPath +
                       " can't be opened (File Error number: " + std::to_string(error.m_cause) +
                       ").";
        return FALSE;
    }
    ULONGLONG nSize = 0;
    try {
        // A block device gives its size at its end, not in its status.
        nSize = file.Seek(0, CFile::end);
    } catch (const CFileException& e) {
        m_strProblem = "The size of the card " + strPath +
                       " can't be told (File Error number: " + std::to_string(e.m_cause) + ").";
        return FALSE;
    }
    auto* card = static_cast<CardImage*>(tsk_img_malloc(sizeof(CardImage)));
    if (!card) {
        m_strProblem = "Out of memory.";
        return FALSE;
    }
    CardFaults faults;
    CScanSpool spool(nSpoolFd);
    card->pFile = &file;
    card->pFaults = &faults;
    card->pSpool = &spool;
    ImgPtr img(tsk_img_open_external(card, static_cast<TSK_OFF_T>(nSize), 512, ReadCard, CloseCard,
                                     StatCard));
    if (!img) {
        tsk_img_free(card);
        m_strProblem = "The card " + strPath + " can't be read: " + tsk_error_get();
        return FALSE;
    }

    // The partitions of a partition table, else the file system at the card's start.
    std::vector<TSK_OFF_T> starts;
    // The tables cards carry, MBR or GPT; probing for every kind reads the card's end. A
    // GPT is looked for only behind the MBR that protects one (its first entry of type 0xEE).
    BYTE mbr[512] = {};
    const BOOL bProtective =
        tsk_img_read(img.get(), 0, reinterpret_cast<char*>(mbr), sizeof mbr) == sizeof mbr &&
        mbr[450] == 0xEE;
    for (const TSK_VS_TYPE_ENUM type : {bProtective ? TSK_VS_TYPE_GPT : TSK_VS_TYPE_DOS}) {
        VsPtr vs{tsk_vs_open(img.get(), 0, type)};
        if (!vs)
            continue;
        for (TSK_PNUM_T i = 0; i < vs->part_count; ++i) {
            const TSK_VS_PART_INFO* part = tsk_vs_part_get(vs.get(), i);
            if (part && (part->flags & TSK_VS_PART_FLAG_ALLOC))
                starts.push_back(static_cast<TSK_OFF_T>(part->start * vs->block_size));
        }
        break;
    }
    if (starts.empty())
        starts.push_back(0);
    std::vector<std::string> endNotes;
    for (const TSK_OFF_T start : starts) {
        AddMirrors(img.get(), faults, static_cast<ULONGLONG>(start));
        // Only the FAT family is tried: probing for every other kind reads blocks all over
        // the card, audio included, that the rescue reads again.
        FsPtr fs{tsk_fs_open_img(img.get(), start, TSK_FS_TYPE_FAT_DETECT)};
        if (!fs || !(TSK_FS_TYPE_ISFAT(fs->ftype)))
            continue;
        Volume volume(img.get(), std::move(fs));
        if (!volume.ReadGeometry())
            continue;
        m_volumes.push_back(volume.Description());
        volume.FindTakes(m_takes);
        endNotes.insert(endNotes.end(), volume.Notes().begin(), volume.Notes().end());
    }
    if (m_volumes.empty()) {
        m_volumes.push_back("no FAT or exFAT file system: the whole card is read for takes");
        CarveWholeCard(file, nSize, m_takes, endNotes, faults, spool);
    }
    m_notes = faults.Notes();
    m_notes.insert(m_notes.end(), endNotes.begin(), endNotes.end());
    if (!spool.Problem().empty())
        m_notes.push_back(spool.Problem());
    std::stable_sort(m_takes.begin(), m_takes.end(),
                     [](const CardTake& a, const CardTake& b) { return a.Offset() < b.Offset(); });
    for (CardTake& take : m_takes)
        take.kept = spool.KeptOf(take.extents);
    return TRUE;
}
