// Takes on a card seen as files: each name added reads as the bytes of its extents of the
// card, one after another, through the file system installed beneath it, so the deep
// rescue's handling of failed reads, its read counts and its map see the card's own reads.
// The bytes the card's scan read already and kept in its spool are read there instead (and
// from the card where the spool fails them): the card is not read for them a second time.
// A take opened for direct reads reads the card past its page cache, in the card's
// sectors, where every extent starts on a sector and all but the last are whole sectors
// long: then each sector of the take is one sector of the card, and a bad one costs the
// take that sector alone. The spool's bytes need no alignment; only those of whole
// sectors are read there by such a handle, so that the card's reads stay on sectors.
// Every other path goes to the file system beneath unchanged.
#pragma once

#include "CFileSystem.h"
#include "CardTake.h"

class CCardReadTurns;

#include <atomic>
#include <map>
#include <string>
#include <vector>

class CTakeFileSystem : public CFileSystem {
public:
    /// Reads the card at strCardPath through base, which must outlive this one.
    CTakeFileSystem(CFileSystem& base, std::string strCardPath);

    /// Makes strPath read as the extents of the card, kept (bytes of the extents) read from
    /// the spool; a read-only regular file.
    void AddTake(const std::string& strPath, std::vector<CardExtent> extents,
                 const std::vector<KeptBytes>& kept = {});
    /// The spool the takes' kept bytes lie in, open for reading (-1: none, all is read
    /// from the card).
    void SetSpool(int fd) { m_nSpoolFd = fd; }
    /// Where nBytes of the take at strPath from nStart lie on the card, in the take's
    /// order; none for a path that is no take.
    std::vector<CardExtent> OnTheCard(const std::string& strPath, ULONGLONG nStart,
                                      ULONGLONG nBytes) const;
    /// Every read of the card waits for its turn among the runs of takes recorded at once
    /// (pTurns outlives this one; nullptr: no turns).
    void TakeTurns(CCardReadTurns* pTurns) { m_pTurns = pTurns; }

    int Open(const char* path, int oflags, unsigned mode) override;
    std::int64_t Read(int handle, void* buf, std::size_t n) override;
    std::int64_t Write(int handle, const void* buf, std::size_t n) override;
    std::int64_t Seek(int handle, std::int64_t offset, int whence) override;
    int Sync(int handle) override;
    int Close(int handle) override;
    int StatHandle(int handle, FileIdentity* info) override;
    int StatPath(const char* path, FileIdentity* info) override;
    int Exists(const char* path) override;
    int Rename(const char* from, const char* to) override;
    int Unlink(const char* path) override;
    std::string ResolvePath(const char* path) override;
    int CopyOwnership(int handle, const FileIdentity& info) override;
    int HoldWhileOpen(int handle) override {
        return FindOpen(handle) ? -EBADF : m_base.HoldWhileOpen(handle);
    }
    int IsHeld(const char* path) override { return Find(path) ? 0 : m_base.IsHeld(path); }
    int ListFolder(const char* folder, std::vector<std::string>* names) override {
        return m_base.ListFolder(folder, names);
    }
    /// For a take opened with O_DIRECT: the card's sector (an open that the card or the
    /// extents do not allow fails with -EINVAL, as a file system without direct reads
    /// does).
    unsigned DirectAlignment(int handle) override;

private:
    using KeptMap = std::map<ULONGLONG, KeptBytes>;
    struct Take {
        std::vector<CardExtent> extents;
        ULONGLONG nLength = 0;
        std::uint64_t nInode = 0;
        KeptMap kept; // by their first byte on the card
    };
    struct OpenTake {
        const Take* pTake = nullptr;
        int nCardHandle = -1;
        ULONGLONG nPosition = 0;
        // A read that failed after bytes that read: handed back by the next read from
        // there, which need not make the card read the failing sector again.
        std::int64_t nPendingError = 0;
        unsigned nAlign = 0; // the card's sector for a direct handle, else 0
        KeptMap alignedKept; // a direct handle's kept bytes, cut in to its sectors
    };

    const Take* Find(const char* path) const;
    OpenTake* FindOpen(int handle);
    void Identify(const Take& take, FileIdentity* info) const;
    /// nSector where every extent of take starts on a multiple of it and all but the last
    /// are multiples of it long, else 0.
    static unsigned AlignmentOf(const Take& take, unsigned nSector);
    /// The kept bytes of take that fill whole sectors of nSector bytes, and those that end
    /// where the take ends on the card: no read of the card between them is off a sector.
    static KeptMap KeptInSectors(const Take& take, unsigned nSector);
    /// Up to nBytes of the card at nCardAt, as far as they are all kept or all not: how
    /// many, and where in the spool (-1: not kept).
    std::size_t Piece(const KeptMap& kept, ULONGLONG nCardAt, std::size_t nBytes,
                      std::int64_t& nSpoolAt) const;
    BOOL ReadSpool(std::int64_t nAt, BYTE* buf, std::size_t n) const;

    CFileSystem& m_base;
    std::string m_strCardPath;
    CCardReadTurns* m_pTurns = nullptr;
    int m_nSpoolFd = -1;
    std::map<std::string, Take> m_takes;
    std::map<int, OpenTake> m_open;
    // Handles are numbered across every view of the process: one view stacked on another
    // (two cards) must not hand out a handle the other has.
    static std::atomic<int> s_nNextHandle;
    static constexpr int kFirstHandle = 1 << 24; // above any descriptor of the process
};
