// The dialog's card rescue without a window: CARD and FOLDER from the command line, the
// rescue's lines on standard output as they come. The test of a dialog that ends during a
// card's rescue kills this program instead of the test itself.
#include "CCardRescue.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: card_rescue_runner CARD FOLDER\n");
        return 2;
    }
    const volatile std::sig_atomic_t nStop = 0;
    CCardRescue::Handlers handlers;
    handlers.onLine = [](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };
    handlers.onMessage = [](const QString& message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    };
    handlers.onProgress = [](qulonglong, qulonglong) {};
    handlers.pump = [] {};
    return CCardRescue::Run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                            handlers, &nStop)
        .nStatus;
}
