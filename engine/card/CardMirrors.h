// The copies a FAT or exFAT volume keeps of its boot region and its FAT, which stand in for
// them where the card's reads of them fail.
#pragma once

#include "CCardFaults.h"

#include <tsk/libtsk.h>

/// The copies of the volume at nStart, found from its boot sector or, where that does not
/// read, from the backup of it.
void AddMirrors(TSK_IMG_INFO* img, CCardFaults& faults, ULONGLONG nStart);
