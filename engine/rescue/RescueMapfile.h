// A rescue map as a GNU ddrescue mapfile, so the standard tools for those files can read
// where the source's audio was lost.
#pragma once

#include "CRescueMap.h"

/// The mapfile's text: comment lines, the current-position line, then one "pos size
/// status" line per area of the audio region in file order, as absolute file offsets:
/// "+" for bytes that read (on a retry too), "-" for bytes that stayed lost.
CString MapfileText(const CRescueMap& map);

/// Writes MapfileText(map) to strPath; the file appears there only once it is complete.
/// File errors raise CFileException.
void WriteMapfile(const CRescueMap& map, const CString& strPath);
