#include "CCardRescue.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kCli = QStringLiteral("quorvane-cli");
const QString kPrefix = QStringLiteral("quorvane-cli: ");

// Hands on each whole line that has come in pending, keeping the unfinished rest.
void TakeLines(QByteArray& pending, const QByteArray& more,
               const std::function<void(const QString&)>& onLine, bool bEnded) {
    pending += more;
    for (qsizetype nEnd; (nEnd = pending.indexOf('\n')) >= 0;) {
        onLine(QString::fromUtf8(pending.left(nEnd)));
        pending.remove(0, nEnd + 1);
    }
    if (bEnded && !pending.isEmpty()) {
        onLine(QString::fromUtf8(pending));
        pending.clear();
    }
}

} // namespace

QString CCardRescue::CliPath() {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {dir + "/" + kCli, dir + "/../cli/" + kCli, dir + "/../../cli/" + kCli}) {
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QStandardPaths::findExecutable(kCli);
}

int CCardRescue::Run(const QString& strCard, const QString& strFolder,
                     const std::function<void(const QString&)>& onLine,
                     const std::function<void(const QString&)>& onMessage,
                     const std::function<void()>& pump) {
    const QString program = CliPath();
    if (program.isEmpty()) {
        onMessage(QStringLiteral("The card can't be rescued: %1 was not found.").arg(kCli));
        return -1;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--card"), strCard, QStringLiteral("--out-dir"), strFolder,
                          QStringLiteral("--quiet")});
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        onMessage(QStringLiteral("The card can't be rescued: %1 did not start (%2).")
                      .arg(program, process.errorString()));
        return -1;
    }
    const auto toMessage = [&onMessage](const QString& line) {
        onMessage(line.startsWith(kPrefix) ? line.mid(kPrefix.size()) : line);
    };
    QByteArray out, err;
    bool bEnded = false;
    while (!bEnded) {
        bEnded = process.waitForFinished(50);
        TakeLines(out, process.readAllStandardOutput(), onLine, bEnded);
        TakeLines(err, process.readAllStandardError(), toMessage, bEnded);
        pump();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
