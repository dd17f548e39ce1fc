// The card as the library sees it: its reads are ours, through the installed file system,
// so a failing card fails them as it fails the rescue's. A read that fails is read again
// sector by sector: a sector with a copy (CCardFaults::Mirror) is read from it, one without
// fails the read. Every failed sector is noted.
#pragma once

#include "CCardFaults.h"
#include "CFile.h"
#include "CScanSpool.h"

#include <tsk/libtsk.h>

struct CCardImage {
    TSK_IMG_INFO info; // first: the library hands this back as its own
    CFile* pFile;
    CCardFaults* pFaults;
    CScanSpool* pSpool; // where the bytes read of takes are kept for their rescues

    /// The library's image of file, nSize bytes; nullptr where it refuses it (tsk_error_get
    /// says why) and bOutOfMemory where there was no memory for it.
    static TSK_IMG_INFO* Open(CFile& file, ULONGLONG nSize, CCardFaults& faults, CScanSpool& spool,
                              BOOL& bOutOfMemory);
    static CCardImage& Of(TSK_IMG_INFO* img) { return *reinterpret_cast<CCardImage*>(img); }
};
