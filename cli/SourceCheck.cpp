#include "SourceCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string SourceProblem(const std::string& strSource) {
    struct stat st = {};
    int nError = 0;
    if (::stat(strSource.c_str(), &st) != 0) {
        nError = errno;
    } else if (S_ISREG(st.st_mode) &&
               ::faccessat(AT_FDCWD, strSource.c_str(), R_OK, AT_EACCESS) != 0) {
        // Asked without opening: an open of a failing medium is the run's to make.
        nError = errno;
    }
    if (nError == 0)
        return "";
    return "The source " + strSource + " can't be read: " + std::strerror(nError) + ".";
}
