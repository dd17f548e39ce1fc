// The paths of one run from the command line, checked before anything is read or written.
#pragma once

#include "DeepCommandLine.h"

#include <string>

/// "" when the run may start, else why not: a file the run writes (DEST, the mapfile) that
/// is one it reads (SOURCE, the --like file) or the other one it writes. DEST against SOURCE
/// and whether DEST can take the new file are the run's own to refuse, with its lines.
std::string CheckSingleRunPaths(const std::string& strSource, const std::string& strDest,
                                const DeepCommandLine& deep);
