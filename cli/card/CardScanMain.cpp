// quorvane-card-scan CARD [SPOOL-FD]: reads the card's partition table and file system and
// prints what it found (CardScan's text) for quorvane-cli --card, which runs it as a
// process of its own: the file system library, its shared libraries and its parse of
// structures a damaged or hostile card may hold stay out of the rescue's process. What it
// reads of the takes' clusters goes into the file open as SPOOL-FD, for their rescues.
#include "CCardReader.h"
#include "CardScan.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    int nSpoolFd = -1;
    if (argc == 3) {
        char* end = nullptr;
        const long fd = std::strtol(argv[2], &end, 10);
        if (end != argv[2] && *end == '\0' && fd > STDERR_FILENO && fd < 65536)
            nSpoolFd = static_cast<int>(fd);
    }
    if (argc < 2 || argc > 3 || (argc == 3 && nSpoolFd < 0)) {
        std::fputs("usage: quorvane-card-scan CARD [SPOOL-FD]\n", stderr);
        return 2;
    }
    // A run that ended without waiting for the scan (killed outright) leaves no scan
    // reading the card on its own.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        return 1;
    // A spool past the folder's or the user's file size limit fails its write (the scan
    // then keeps no more), rather than ending the scan.
    std::signal(SIGXFSZ, SIG_IGN);
    CCardReader reader;
    CardScan scan;
    if (reader.Read(argv[1], nSpoolFd)) {
        scan.volumes = reader.Volumes();
        scan.notes = reader.Notes();
        scan.takes = reader.Takes();
    } else {
        scan.strProblem = reader.Problem();
    }
    const std::string text = scan.ToText();
    const bool bWritten = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return bWritten && std::fflush(stdout) == 0 ? 0 : 1;
}
