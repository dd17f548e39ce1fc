// Which boot sector a FAT or exFAT volume is read by, and the copies it keeps of its boot
// region and its FAT, which stand in for them where the card's reads of them fail.
#pragma once

#include "CCardFaults.h"

#include <string>
#include <tsk/libtsk.h>
#include <vector>

/// The boot sector of the volume at nStart: its own where that is sound (CBootSector); else
/// its backup where that is, which is then read in its place; else its own where only its
/// size runs past the card, read no further than the card. Where the boot sector's read
/// fails, its backup stands in for it. notes say why another than its own is used. FALSE
/// where the volume has a boot sector but none is fit to read it by: no file system is read
/// there.
BOOL ChooseBootSector(TSK_IMG_INFO* img, CCardFaults& faults, ULONGLONG nStart,
                      std::vector<std::string>& notes);
