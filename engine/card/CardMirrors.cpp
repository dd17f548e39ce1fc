/*
 * Notes in faults which stretches of a volume have a copy elsewhere, the boot region first and
 * then the first FAT. The FAT's place is worked out from whichever boot sector read, the volume's
 * own or its backup, so the boot buffer carries over from one step to the next.
 */
#include "CardMirrors.h"

#include "CCardImage.h"
#include "CardReads.h"
#include "FormatGroupedNumber.h"
#include "LittleEndian.h"

#include <cstring>

void AddMirrors(TSK_IMG_INFO* img, CCardFaults& faults, ULONGLONG nStart) {
    CFile& file = *CCardImage::Of(img).pFile;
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
            // A backup counts only at its own format's sector; exFAT's zeros at bytes 11 and 22
            // fail the FAT32 test too.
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
    // FAT32 leaves the 16-bit size at 0 and keeps a 32-bit one at byte 36.
    const ULONGLONG nFatSize = ReadLE16(boot + 22) ? ReadLE16(boot + 22) : ReadLE32(boot + 36);
    if (nSector < kSector || nFatSize == 0 || boot[16] < 2)
        return;
    const ULONGLONG nFat = nStart + ReadLE16(boot + 14) * nSector;
    // The second FAT follows the first directly: 32 reserved sectors of 512 bytes and a FAT of
    // 1000 put the first at byte 16384 and its copy at 528384.
    faults.mirrors.push_back({nFat, nFatSize * nSector, nFat + nFatSize * nSector,
                              "the first FAT is read from the second FAT there"});
}
