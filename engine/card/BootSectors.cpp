#include "BootSectors.h"

#include "CBootSector.h"
#include "CCardImage.h"
#include "CardReads.h"
#include "FormatGroupedNumber.h"
#include "LittleEndian.h"

#include <algorithm>
#include <optional>

namespace {

// The sector at byte nAt, where it reads whole: past the library's cache where it stands in
// for a boot sector that did not read, else through it (the cache holds the boot region).
std::optional<CBootSector> ReadBoot(TSK_IMG_INFO* img, ULONGLONG nAt, BOOL bPastCache) {
    BYTE boot[kSector];
    char* bytes = reinterpret_cast<char*>(boot);
    if (bPastCache) {
        size_t nGot = 0;
        CFileException error;
        if (!ReadAt(*CCardImage::Of(img).pFile, nAt, bytes, kSector, nGot, error) || nGot < kSector)
            return std::nullopt;
    } else if (tsk_img_read(img, static_cast<TSK_OFF_T>(nAt), bytes, kSector) !=
               static_cast<ssize_t>(kSector)) {
        return std::nullopt;
    }
    return CBootSector(boot);
}

// The boot sector of the volume at nStart judged against the card; the first bytes of the
// FAT it gives are read for it where they lie on the card.
CBootSector::Verdict Judge(TSK_IMG_INFO* img, const CBootSector& boot, ULONGLONG nStart,
                           std::string& why) {
    const auto nCardSize = static_cast<ULONGLONG>(img->size);
    const ULONGLONG nRoom = nCardSize > nStart ? nCardSize - nStart : 0;
    // The second FAT's where the first's does not read or holds no FAT's first entry (its
    // sector written over): the two FATs are one FAT's copies.
    CBootSector::Verdict verdict = CBootSector::broken;
    for (unsigned i = 0; i < std::min(boot.Fats(), 2u); ++i) {
        const ULONGLONG nAt = boot.FatOffset() + i * boot.FatLength();
        BYTE head[4];
        size_t nGot = 0;
        CFileException error;
        const BOOL bHead = nAt + sizeof head <= nRoom &&
                           ReadAt(*CCardImage::Of(img).pFile, nStart + nAt,
                                  reinterpret_cast<char*>(head), sizeof head, nGot, error) &&
                           nGot == sizeof head;
        std::string whyThis;
        const CBootSector::Verdict verdictThis = boot.Judge(nRoom, bHead ? head : nullptr, whyThis);
        if (i == 0 || verdictThis < verdict) {
            verdict = verdictThis;
            why = whyThis;
        }
        if (verdict == CBootSector::sound || !bHead)
            break;
    }
    if (boot.Fats() == 0)
        verdict = boot.Judge(nRoom, nullptr, why);
    return verdict;
}

// Whether the sector at nBackup of a volume may be the backup of its boot region: FAT32
// keeps one at the sector its boot sector gives, exFAT at sector 12.
BOOL IsBackupKind(const CBootSector& backup, ULONGLONG nBackup) {
    return nBackup == 12 ? backup.IsExFat() : backup.IsFat32() && !backup.IsExFat();
}

// Installs a copy read in place of the boot region. The library's cache holds the boot
// region as it is: it is read again, the copy in its place.
void StandIn(TSK_IMG_INFO* img, CCardFaults& faults, CCardFaults::Mirror standIn) {
    faults.standIns.push_back(std::move(standIn));
    for (size_t& nCached : img->cache_len)
        nCached = 0;
}

void AddFatMirror(CCardFaults& faults, const CBootSector& boot, ULONGLONG nStart) {
    if (boot.IsExFat() || boot.SectorSize() < kSector || boot.FatLength() == 0 || boot.Fats() < 2)
        return;
    const ULONGLONG nFat = nStart + boot.FatOffset();
    faults.mirrors.push_back({nFat, boot.FatLength(), nFat + boot.FatLength(),
                              "the first FAT is read from the second FAT there"});
}

} // namespace

BOOL ChooseBootSector(TSK_IMG_INFO* img, CCardFaults& faults, ULONGLONG nStart,
                      std::vector<std::string>& notes) {
    BYTE bytes[kSector];
    const std::string at = "The boot sector at byte " + FormatGroupedNumber(nStart).str();
    // Through the library's cache, which reads it anyway; a failure is noted by ReadCard.
    if (tsk_img_read(img, static_cast<TSK_OFF_T>(nStart), reinterpret_cast<char*>(bytes),
                     kSector) != static_cast<ssize_t>(kSector)) {
        // FAT32 keeps a backup of its three boot sectors at sector 6, exFAT of its twelve
        // at sector 12.
        for (const ULONGLONG nBackup : {6ull, 12ull}) {
            const std::optional<CBootSector> backup =
                ReadBoot(img, nStart + nBackup * kSector, TRUE);
            std::string why;
            if (!backup || !backup->IsBoot() || !IsBackupKind(*backup, nBackup) ||
                Judge(img, *backup, nStart, why) == CBootSector::broken)
                continue;
            faults.mirrors.push_back({nStart, backup->BootRegionSectors() * kSector,
                                      nStart + nBackup * kSector,
                                      "the boot sector is read from its backup at byte " +
                                          FormatGroupedNumber(nStart + nBackup * kSector).str()});
            AddFatMirror(faults, *backup, nStart);
            return TRUE;
        }
        return TRUE;
    }
    const CBootSector own(bytes);
    if (own.IsNtfs())
        return TRUE; // no FAT volume's to judge: the library finds none there
    std::string whyOwn;
    const CBootSector::Verdict ownVerdict =
        own.IsBoot() ? Judge(img, own, nStart, whyOwn) : CBootSector::broken;
    if (ownVerdict == CBootSector::sound) {
        AddFatMirror(faults, own, nStart);
        return TRUE;
    }
    // The backup is looked for where the boot sector gives it, and where formats put it.
    std::vector<ULONGLONG> places;
    if (own.IsBoot() && own.BackupSector() > 0)
        places.push_back(own.BackupSector());
    for (const ULONGLONG nPlace : {6ull, 12ull}) {
        if (places.empty() || places.front() != nPlace)
            places.push_back(nPlace);
    }
    for (const ULONGLONG nBackup : places) {
        const std::optional<CBootSector> backup = ReadBoot(img, nStart + nBackup * kSector, FALSE);
        std::string why;
        if (!backup || !backup->IsBoot() || !IsBackupKind(*backup, nBackup) ||
            Judge(img, *backup, nStart, why) != CBootSector::sound)
            continue;
        const ULONGLONG nCopy = nStart + nBackup * kSector;
        StandIn(img, faults, {nStart, backup->BootRegionSectors() * kSector, nCopy, "", {}});
        notes.push_back(at + (own.IsBoot() ? " " + whyOwn : " holds no boot sector") +
                        ": the volume is read by its backup at byte " +
                        FormatGroupedNumber(nCopy).str() + ".");
        AddFatMirror(faults, *backup, nStart);
        return TRUE;
    }
    if (!own.IsBoot())
        return TRUE; // no file system the library would read either
    if (ownVerdict == CBootSector::pastEnd) {
        // The library is given a FAT volume that ends with the card, so that it sizes
        // nothing by the count of sectors (exFAT's is sealed by its checksum: left as it is).
        if (!own.IsExFat()) {
            std::vector<BYTE> fitted(bytes, bytes + kSector);
            const ULONGLONG nRoom = static_cast<ULONGLONG>(img->size) - nStart;
            WriteLE16(fitted.data() + 19, 0);
            WriteLE32(fitted.data() + 32, static_cast<DWORD>(std::min<ULONGLONG>(
                                              nRoom / own.SectorSize(), 0xFFFFFFFF)));
            StandIn(img, faults, {nStart, kSector, nStart, "", std::move(fitted)});
        }
        notes.push_back(at + " " + whyOwn + ": nothing past the card's end is looked at.");
        AddFatMirror(faults, own, nStart);
        return TRUE;
    }
    notes.push_back(at + " " + whyOwn + ", and no backup of it is sound: no file system is " +
                    "read there.");
    return FALSE;
}
