#include "CCardReader.h"

#include "BootSectors.h"
#include "CCardFaults.h"
#include "CCardImage.h"
#include "CCardVolume.h"
#include "CCarvedFinder.h"
#include "CDeletedFinder.h"
#include "CListedFinder.h"
#include "CNoChainFinder.h"
#include "CScanSpool.h"
#include "CShortChainFinder.h"
#include "CTailFinder.h"
#include "CTakeEndJudge.h"
#include "CUnlistedFinder.h"
#include "CarveWholeCard.h"
#include "DeletedTakeNames.h"
#include "TskHandles.h"

#include <algorithm>

namespace {

// The takes of one volume, each way a take is found in turn (CTakeFinder): those its
// entries name first, whose clusters are theirs; then, from the free clusters no take
// holds, in large reads, the rest. Why takes end where they do goes into notes, and so
// does the name a deleted take gets back.
void FindTakes(CCardVolume& volume, std::vector<CardTake>& takes, std::vector<std::string>& notes) {
    volume.ReadEntries();
    CTakeEndJudge judge(volume);
    CListedFinder listed;
    CDeletedFinder deleted;
    CShortChainFinder shortChain(listed);
    CNoChainFinder noChain;
    CUnlistedFinder unlisted;
    CTailFinder tails;
    CCarvedFinder carved(&tails);
    for (CTakeFinder* finder : std::initializer_list<CTakeFinder*>{&listed, &deleted, &shortChain,
                                                                   &noChain, &unlisted, &carved})
        finder->Find(volume, judge, takes);
    notes.insert(notes.end(), judge.Notes().begin(), judge.Notes().end());
    if (const std::string passed = tails.PassedOverNote(); !passed.empty())
        notes.push_back(passed);
    NameDeletedTakes(takes, notes);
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
    CCardFaults faults;
    CScanSpool spool(nSpoolFd);
    BOOL bOutOfMemory = FALSE;
    ImgPtr img(CCardImage::Open(file, nSize, faults, spool, bOutOfMemory));
    if (!img) {
        m_strProblem = bOutOfMemory ? "Out of memory."
                                    : "The card " + strPath + " can't be read: " + tsk_error_get();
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
    std::vector<std::string> bootNotes, endNotes;
    for (const TSK_OFF_T start : starts) {
        if (!ChooseBootSector(img.get(), faults, static_cast<ULONGLONG>(start), bootNotes))
            continue;
        // Only the FAT family is tried: probing for every other kind reads blocks all over
        // the card, audio included, that the rescue reads again.
        FsPtr fs{tsk_fs_open_img(img.get(), start, TSK_FS_TYPE_FAT_DETECT)};
        if (!fs || !(TSK_FS_TYPE_ISFAT(fs->ftype)))
            continue;
        CCardVolume volume(img.get(), std::move(fs));
        if (!volume.ReadGeometry())
            continue;
        m_volumes.push_back(volume.Description());
        FindTakes(volume, m_takes, endNotes);
    }
    if (m_volumes.empty()) {
        m_volumes.push_back("no FAT or exFAT file system: the whole card is read for takes");
        CarveWholeCard(file, nSize, m_takes, endNotes, faults, spool);
    }
    m_notes = bootNotes;
    const std::vector<std::string> faultNotes = faults.Notes();
    m_notes.insert(m_notes.end(), faultNotes.begin(), faultNotes.end());
    m_notes.insert(m_notes.end(), endNotes.begin(), endNotes.end());
    if (!spool.Problem().empty())
        m_notes.push_back(spool.Problem());
    std::stable_sort(m_takes.begin(), m_takes.end(),
                     [](const CardTake& a, const CardTake& b) { return a.Offset() < b.Offset(); });
    for (CardTake& take : m_takes)
        take.kept = spool.KeptOf(take.extents);
    return TRUE;
}
