#include "CCardRescue.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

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

// What has come on the progress pipe (non-blocking) since the last call.
QByteArray ReadAvailable(int fd) {
    QByteArray bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);) {
        if (n > 0)
            bytes.append(chunk, n);
    }
    return bytes;
}

// The pipe the batch writes its figures to: the read end for this process, which does not
// wait on it, the write end for the child, which alone keeps it past exec.
struct ProgressPipe {
    ProgressPipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            fds[0] = fds[1] = -1;
        else
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~ProgressPipe() {
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    ProgressPipe(const ProgressPipe&) = delete;
    ProgressPipe& operator=(const ProgressPipe&) = delete;
    void CloseWriteEnd() {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2];
};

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

CCardRescue::Outcome CCardRescue::Run(const QString& strCard, const QString& strFolder,
                                      const Handlers& handlers,
                                      const volatile std::sig_atomic_t* pStop,
                                      const QStringList& options, int nCardFd, int nCardDirectFd) {
    Outcome outcome;
    const QString program = CliPath();
    if (program.isEmpty()) {
        handlers.onMessage(
            QStringLiteral("The card can't be rescued: %1 was not found.").arg(kCli));
        return outcome;
    }
    ProgressPipe progress;
    QProcess process;
    process.setProgram(program);
    QStringList arguments{QStringLiteral("--card"), strCard, QStringLiteral("--out-dir"), strFolder,
                          QStringLiteral("--quiet")};
    arguments << options;
    if (progress.fds[1] >= 0)
        arguments << QStringLiteral("--progress-fd") << QString::number(progress.fds[1]);
    if (nCardFd >= 0)
        arguments << QStringLiteral("--card-fd") << QString::number(nCardFd);
    if (nCardFd >= 0 && nCardDirectFd >= 0)
        arguments << QStringLiteral("--card-direct-fd") << QString::number(nCardDirectFd);
    process.setArguments(arguments);
    const int nWriteEnd = progress.fds[1];
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([nWriteEnd, nCardFd, nCardDirectFd, parent] {
        // A process group of its own, as a command started from a shell gets, so that Stop
        // reaches it and the card's reader as Ctrl-C would, and the takes' runs through it.
        ::setpgid(0, 0);
        // Nor may it inherit a signal ignored here, as a program started in the background
        // by a shell ignores SIGINT.
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(sig, &byDefault, nullptr);
        // The rescue must not go on unseen once this program is gone, however it ended.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::raise(SIGTERM);
        for (const int fd : {nWriteEnd, nCardFd, nCardDirectFd})
            if (fd >= 0)
                ::fcntl(fd, F_SETFD, 0);
    });
    process.start(QIODevice::ReadOnly);
    progress.CloseWriteEnd();
    if (!process.waitForStarted()) {
        handlers.onMessage(QStringLiteral("The card can't be rescued: %1 did not start (%2).")
                               .arg(program, process.errorString()));
        return outcome;
    }
    const auto toMessage = [&handlers](const QString& line) {
        handlers.onMessage(line.startsWith(kPrefix) ? line.mid(kPrefix.size()) : line);
    };
    // "progress FILES_DONE FILES BYTES_DONE BYTES"
    const auto toProgress = [&handlers](const QString& line) {
        const QStringList words = line.split(' ');
        if (words.size() != 5 || words[0] != QStringLiteral("progress")) {
            if (handlers.onFigures)
                handlers.onFigures(line);
            return;
        }
        if (handlers.onTakes)
            handlers.onTakes(words[1].toInt(), words[2].toInt());
        handlers.onProgress(words[3].toULongLong(), words[4].toULongLong());
    };
    const qint64 nPid = process.processId();
    bool bSignalled = false;
    QByteArray out, err, figures;
    bool bEnded = false;
    while (!bEnded) {
        // The pump's events may have seen the end already, after which waitForFinished
        // returns at once with false.
        bEnded = process.waitForFinished(50) || process.state() == QProcess::NotRunning;
        TakeLines(out, process.readAllStandardOutput(), handlers.onLine, bEnded);
        TakeLines(err, process.readAllStandardError(), toMessage, bEnded);
        if (progress.fds[0] >= 0)
            TakeLines(figures, ReadAvailable(progress.fds[0]), toProgress, bEnded);
        if (!bEnded && !bSignalled && *pStop && process.state() == QProcess::Running) {
            bSignalled = true;
            if (::kill(-static_cast<pid_t>(nPid), SIGINT) != 0)
                ::kill(static_cast<pid_t>(nPid), SIGINT);
        }
        handlers.pump();
    }
    if (process.exitStatus() == QProcess::NormalExit)
        outcome.nStatus = process.exitCode();
    else
        outcome.bStopped = bSignalled;
    return outcome;
}
