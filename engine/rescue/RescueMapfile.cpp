#include "RescueMapfile.h"

#include "CReplacementFile.h"

#include <cerrno>

namespace {

void AddArea(CString& text, ULONGLONG nPos, ULONGLONG nSize, char status) {
    if (nSize == 0)
        return;
    CString line;
    line.Format("0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(nPos),
                static_cast<unsigned long long>(nSize), status);
    text += line;
}

} // namespace

CString MapfileText(const CRescueMap& map) {
    CString text = "# Mapfile. Created by Quorvane " QUORVANE_VERSION "\n"
                   "# The audio region of the source; positions are offsets in the source file.\n"
                   "# current_pos  current_status  current_pass\n";
    CString line;
    // The rescue is over: no position to resume from, so the region's start stands there.
    line.Format("0x%08llX     +               1\n",
                static_cast<unsigned long long>(map.AudioOffset()));
    text += line;
    text += "#      pos        size  status\n";
    ULONGLONG nPos = map.AudioOffset();
    for (const CRescueMap::Range& lost : map.Lost()) {
        AddArea(text, nPos, lost.nStartByte - nPos, '+');
        AddArea(text, lost.nStartByte, lost.nBytes, '-');
        nPos = lost.nStartByte + lost.nBytes;
    }
    AddArea(text, nPos, map.AudioOffset() + map.AudioBytes() - nPos, '+');
    return text;
}

void WriteMapfile(const CRescueMap& map, const CString& strPath) {
    CReplacementFile file;
    CFileException error;
    if (!file.Create(strPath, &error))
        throw error;
    const CString text = MapfileText(map);
    file.File().Write(text.operator const char*(), static_cast<UINT>(text.GetLength()));
    file.Commit();
}
