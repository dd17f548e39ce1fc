// quorvane-card-scan CARD: reads the card's partition table and file system and prints
// what it found (CardScan's text) for quorvane-cli --card, which runs it as a process of
// its own: the file system library, its shared libraries and its parse of structures a
// damaged or hostile card may hold stay out of the rescue's process.
#include "CCardReader.h"
#include "CardScan.h"

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quorvane-card-scan CARD\n", stderr);
        return 2;
    }
    // A run that ended without waiting for the scan (killed outright) leaves no scan
    // reading the card on its own.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        return 1;
    CCardReader reader;
    CardScan scan;
    if (reader.Read(argv[1])) {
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
