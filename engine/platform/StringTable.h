// The program's string table and the %1/%2 fill of its entries.
#pragma once

#include "CString.h"

inline constexpr UINT IDS_ABOUT_MENU = 101;
inline constexpr UINT IDS_FILE_OPEN_FAILED = 102;

/// The text of string id, or nullptr when the table has no such entry.
const char* FindResourceString(UINT id);

/// Sets rString to string id with "%1" replaced by lpsz1 and "%2" by lpsz2.
void AfxFormatString2(CString& rString, UINT id, const char* lpsz1, const char* lpsz2);
