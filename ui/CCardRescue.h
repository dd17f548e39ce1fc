// The dialog's card rescue: the rescue of quorvane-cli --card, run as that program in a
// process of its own (the card's takes are rescued there by its batch, each in a process of
// its own too), its lines handed to the dialog as they come.
#pragma once

#include <QString>

#include <functional>

class CCardRescue {
public:
    /// The quorvane-cli installed beside this program (or in its build tree), else the one
    /// on PATH.
    static QString CliPath();

    /// Rescues every take on the card image strCard into strFolder. onLine gets each line
    /// of the log and the table, onMessage each message (without the program's prefix),
    /// and pump runs while the rescue goes on. The exit status; -1 when it could not run.
    static int Run(const QString& strCard, const QString& strFolder,
                   const std::function<void(const QString&)>& onLine,
                   const std::function<void(const QString&)>& onMessage,
                   const std::function<void()>& pump);
};
