#include "CCardOpener.h"

#include "CUDisks2.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the person can do instead, whatever kept the service from opening the card.
const std::string kInstead = " Or make an image of the card as root (dd or ddrescue) and "
                             "rescue the image.";

std::string Problem(const std::string& strCard, const std::string& strOwn,
                    const CUDisks2::Opened& opened) {
    const std::string strError = opened.strError.toStdString();
    const std::string strCant =
        "The card " + strCard + " can't be read: this user may not open it (" + strOwn + ")";
    switch (opened.refusal) {
    case CUDisks2::Refusal::none:
        return "";
    case CUDisks2::Refusal::noBus:
        return strCant + ", and there is no system bus to ask the disk service (UDisks2) on" +
               (strError.empty() ? "" : " (" + strError + ")") + ". Rescue it as root (sudo)." +
               kInstead;
    case CUDisks2::Refusal::notRunning:
        return strCant +
               ", and the disk service that opens cards for users (UDisks2) is not running. "
               "Install or start udisks2, or rescue it as root (sudo)." +
               kInstead;
    case CUDisks2::Refusal::unknownDevice: {
        // An image of a card is a file like any other: no disk service opens it.
        struct stat st = {};
        if (::stat(strCard.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return "The image " + strCard + " can't be read: this user may not open it (" + strOwn +
                   "). Let this user read it (chmod, or ask its owner), or rescue it "
                   "as root (sudo).";
        return strCant + ", and the disk service (UDisks2) knows no disk " + strCard +
               ". Choose the card's device (as /dev/sdb), or rescue it as root (sudo)." + kInstead;
    }
    case CUDisks2::Refusal::notAuthorized:
        return strCant + ", and the disk service (UDisks2) was not allowed to open it for you (" +
               strError +
               "). Ask whoever looks after this computer to let you read removable media, or "
               "rescue it as root (sudo)." +
               kInstead;
    case CUDisks2::Refusal::noAgent:
        return strCant +
               ", and the disk service (UDisks2) opens it only once a password is given, which "
               "nothing here asked for (no polkit agent in this session). Rescue it in the "
               "desktop's session, where the password is asked for, or as root (sudo)." +
               kInstead;
    case CUDisks2::Refusal::dismissed:
        return "The card " + strCard +
               " was not opened: the password it needs was not given. Start again and give it.";
    case CUDisks2::Refusal::failed:
        break;
    }
    return strCant + ", and the disk service (UDisks2) could not open it (" + strError + ")." +
           kInstead;
}

void QuietUnlessFatal(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

CCardOpener::Opened CCardOpener::Open(const std::string& strCard) {
    Opened opened;
    const int fd = ::open(strCard.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd); // the run opens it itself
        return opened;
    }
    const int nError = errno;
    // A card that is missing or no file at all is the run's to refuse, in its own words.
    if (nError != EACCES && nError != EPERM)
        return opened;
    // QtDBus wants an application object; a program without one gets one for the call.
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char arg0[] = "quorvane";
    char* argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance()) {
        // Qt's own warnings are not this program's words: its bus thread may warn of the
        // types it still holds as the program ends, after the last line the run wrote.
        qInstallMessageHandler(QuietUnlessFatal);
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const CUDisks2 service;
    const CUDisks2::Opened byService = service.OpenForReading(QString::fromStdString(strCard));
    opened.fd = byService.fd;
    // A take's run reads the card's sectors by direct reads, so that a bad sector costs
    // that sector alone, not the page around it; the descriptor's flags are shared by every
    // run that holds it, so those reads have one of their own. A policy that keeps the
    // password asks no second time.
    if (opened.fd >= 0)
        opened.directFd = service.OpenForReading(QString::fromStdString(strCard), true).fd;
    opened.strProblem = Problem(strCard, std::strerror(nError), byService);
    return opened;
}
