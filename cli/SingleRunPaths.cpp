/*
 * Lists the files one run reads and writes, has CRunPaths look for a clash among them, and returns
 * its text unless it is DEST against SOURCE.
 */
#include "SingleRunPaths.h"

#include "CDeepRescue.h"
#include "CRunPaths.h"

std::string CheckSingleRunPaths(const std::string& strSource, const std::string& strDest,
                                const DeepCommandLine& deep) {
    CRunPaths paths;
    paths.Reads("source file", strSource);
    if (deep.bLikeGiven)
        paths.Reads("file given with --like", deep.strLike);
    for (const std::string& copy : deep.copies)
        paths.Reads("copy given with --also", copy);
    paths.Writes("new file", strDest);
    if (deep.bMapGiven)
        paths.Writes("mapfile", deep.strMap);
    else if (deep.bDeep)
        paths.Writes("state of the rescue", CDeepRescue::DefaultMapPath(strDest.c_str()).str());
    const std::optional<CRunPaths::Clash> clash = paths.FindClash();
    // Index 0 is the path named first: strDest among those written, strSource among those read.
    // Reordering the calls above would break this test.
    const bool bDestIsSource =
        clash && clash->nWritten == 0 && !clash->bOtherWritten && clash->nOther == 0;
    return clash && !bDestIsSource ? clash->strText : "";
}
