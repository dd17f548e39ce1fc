// What quorvane-cli printed on standard output, as the dialog's two lists would hold it.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

struct CliLists {
    QStringList details;
    QStringList results;
};

/// The lines of out: those marked "result: " are the results list's, without the mark,
/// the others the details list's.
inline CliLists SplitCliLog(const std::string& out) {
    CliLists lists;
    QStringList lines = QString::fromStdString(out).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the last line's end
    for (const QString& strLine : lines) {
        if (strLine.startsWith("result: "))
            lists.results << strLine.mid(8);
        else
            lists.details << strLine;
    }
    return lists;
}
