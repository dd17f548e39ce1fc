// quorvane-card-scan CARD [SPOOL-FD [CARD-FD]]: reads the card's partition table and file
// system and prints what it found (CardScan's text) for quorvane-cli --card, which runs it
// as a process of its own: the file system library, its shared libraries and its parse of
// structures a damaged or hostile card may hold stay out of the rescue's process. What it
// reads of the takes' clusters goes into the file open as SPOOL-FD (-1: none), for their
// rescues. CARD-FD: the card open for reading, which CARD names (a device this user may
// not open, opened for him by the system's disk service).
#include "CCardReader.h"
#include "CDescriptorFileSystem.h"
#include "CardScan.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// A descriptor above the standard ones, -1 for "-1", else -2.
int DescriptorIn(const char* text) {
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    if (end == text || *end != '\0')
        return -2;
    return fd == -1 ? -1 : (fd > STDERR_FILENO && fd < 65536 ? static_cast<int>(fd) : -2);
}

} // namespace

int main(int argc, char** argv) {
    const int nSpoolFd = argc >= 3 ? DescriptorIn(argv[2]) : -1;
    const int nCardFd = argc >= 4 ? DescriptorIn(argv[3]) : -1;
    if (argc < 2 || argc > 4 || nSpoolFd < -1 || nCardFd < -1 || (argc == 3 && nSpoolFd < 0)) {
        std::fputs("usage: quorvane-card-scan CARD [SPOOL-FD [CARD-FD]]\n", stderr);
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
    std::unique_ptr<CDescriptorFileSystem> handed;
    if (nCardFd >= 0) {
        handed = std::make_unique<CDescriptorFileSystem>(CFileSystem::Current(), argv[1], nCardFd);
        CFileSystem::Install(handed.get());
    }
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
