// The dialog's card rescue: the rescue of quorvane-cli --card, run as that program in a
// process of its own (the card's takes are rescued there by its batch, each in a process of
// its own too), its lines and its progress handed to the dialog as they come.
#pragma once

#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>

class CCardRescue {
public:
    /// What the dialog is told while the rescue goes on.
    struct Handlers {
        std::function<void(const QString&)> onLine;    // each line of the log and the table
        std::function<void(const QString&)> onMessage; // each message, without the prefix
        std::function<void(qulonglong nBytesDone, qulonglong nBytes)> onProgress; // all takes
        std::function<void()> pump;                              // runs while the rescue goes on
        std::function<void(int nTakesDone, int nTakes)> onTakes; // may be empty
        // Each other line of the batch's figures: "file INDEX JSON" for each take before
        // the first is rescued, "run INDEX FIGURES" as a take's rescue goes on. May be empty.
        std::function<void(const QString&)> onFigures;
    };
    struct Outcome {
        int nStatus = -1;      // the exit status; -1 when it could not run or a signal ended it
        bool bStopped = false; // a signal ended it once the stop was asked for
    };

    /// The quorvane-cli installed beside this program (or in its build tree), else the one
    /// on PATH.
    static QString CliPath();

    /// Rescues every take on the card image strCard into strFolder. Once *pStop is set, the
    /// program gets SIGINT, as from Ctrl-C on a terminal: its batch stops the take it
    /// rescues, which keeps its new file and its state, and ends. Should this program end
    /// first, the rescue gets SIGTERM, which stops it the same way.
    /// options go to the program after the card and the folder (--json: one line per take).
    /// nCardFd: the card open for reading (a device the disk service opened for this user),
    /// which the program inherits and reads in its place (--card-fd); -1: it opens strCard.
    /// nCardDirectFd: the same for direct reads (--card-direct-fd), or -1.
    static Outcome Run(const QString& strCard, const QString& strFolder, const Handlers& handlers,
                       const volatile std::sig_atomic_t* pStop, const QStringList& options = {},
                       int nCardFd = -1, int nCardDirectFd = -1);
};
