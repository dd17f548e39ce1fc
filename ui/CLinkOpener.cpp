#include "CLinkOpener.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <memory>

namespace {

// How long the opener may take to hand the link over before we count it as opened:
// some openers stay until the browser they started is closed.
constexpr int kOpenerWaitMs = 3000;
constexpr int kQueryWaitMs = 3000;

// The raw value of key in [group] of an ini-style file (desktop entry, mimeapps.list);
// a null string when the file, the group or the key is missing.
QString IniValue(const QString& path, const QString& group, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == header;
            continue;
        }
        if (!inGroup || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}

// Undoes the escapes of a desktop entry's string values (\s, \n, \t, \r, \\).
QString UnescapeString(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        const qsizetype escape = QStringLiteral("sntr\\").indexOf(next);
        if (escape >= 0) {
            out += QStringLiteral(" \n\t\r\\")[escape];
            continue;
        }
        out += QLatin1Char('\\');
        out += next;
    }
    return out;
}

// The first desktop-entry id of a mimeapps.list default for mimeType whose entry exists.
QString MimeAppsDefault(const QString& mimeType) {
    QStringList lists;
    for (const QString& dir :
         QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        lists << dir + QStringLiteral("/mimeapps.list");
    for (const QString& dir :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        lists << dir + QStringLiteral("/applications/mimeapps.list");
    for (const QString& list : lists) {
        const QString ids = IniValue(list, QStringLiteral("Default Applications"), mimeType);
        for (const QString& id : ids.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!CLinkOpener::DesktopEntryExec(id.trimmed()).isEmpty())
                return id.trimmed();
        }
    }
    return QString();
}

// The program's only log is its dialog: what the desktop's programs print is dropped.
void Silence(QProcess& process) {
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

// Runs xdg-open with target as its one argument and maps its outcome to a result code.
int RunOpener(const QString& target) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({target});
    Silence(*process);
    process->start();
    if (!process->waitForStarted())
        return CLinkOpener::SE_ERR_NOASSOC;
    if (!process->waitForFinished(kOpenerWaitMs)) {
        // Still busy with the handler it started: leave it running, owned by the application.
        QProcess* running = process.release();
        running->setParent(QCoreApplication::instance());
        QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
        return CLinkOpener::RESULT_OPENED;
    }
    if (process->exitStatus() != QProcess::NormalExit)
        return CLinkOpener::SE_ERR_NOASSOC;
    return CLinkOpener::ResultFromExitStatus(process->exitCode());
}

} // namespace

int CLinkOpener::Open(const QString& target) {
    if (!IsOpenableTarget(target))
        return SE_ERR_NOASSOC;
    const int result = RunOpener(target);
    if (result > 32)
        return result;
    const QString handler = DefaultHtmlHandler();
    if (handler.isEmpty())
        return result;
    const QStringList command = FallbackCommand(DesktopEntryExec(handler), target);
    if (command.isEmpty())
        return result;
    QProcess browser;
    browser.setProgram(command.first());
    browser.setArguments(command.mid(1));
    Silence(browser);
    if (!browser.startDetached())
        return SE_ERR_FNF;
    return RESULT_OPENED;
}

int CLinkOpener::OpenFolder(const QString& strFolder) {
    return strFolder.isEmpty() ? SE_ERR_FNF : RunOpener(strFolder);
}

bool CLinkOpener::IsOpenableTarget(const QString& target) {
    for (const char* scheme : {"http://", "https://", "mailto:"}) {
        const QLatin1String prefix(scheme);
        if (target.size() > prefix.size() && target.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

int CLinkOpener::ResultFromExitStatus(int status) {
    if (status == 0)
        return RESULT_OPENED;
    if (status == 3)
        return SE_ERR_NOASSOC;
    // Any other status up to 32 keeps its number; larger ones would read as success.
    if (status > 0 && status <= 32)
        return status;
    return SE_ERR_NOASSOC;
}

QStringList CLinkOpener::FallbackCommand(const QString& exec, const QString& target) {
    QStringList args;
    QString current;
    bool inArg = false; // current holds an argument, possibly an empty quoted one
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar ch = exec[i];
        if (quoted && ch == QLatin1Char('\\') && i + 1 < exec.size()) {
            current += exec[++i];
            continue;
        }
        if (ch == QLatin1Char('"')) {
            quoted = !quoted;
            inArg = true;
            continue;
        }
        if (!quoted && (ch == QLatin1Char(' ') || ch == QLatin1Char('\t'))) {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
            continue;
        }
        if (ch == QLatin1Char('%') && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            if (code == QLatin1Char('%')) {
                current += code;
                inArg = true;
                continue;
            }
            if (QStringLiteral("uUfF").contains(code)) {
                // The link goes where the file or URL code stood; the rest is dropped.
                if (!current.isEmpty())
                    args << current;
                inArg = false;
                break;
            }
            // Codes for the icon, the name or the entry's location have nothing to fill.
            continue;
        }
        current += ch;
        inArg = true;
    }
    if (inArg)
        args << current;
    if (args.isEmpty())
        return {};
    args << target;
    return args;
}

QString CLinkOpener::DefaultHtmlHandler() {
    const QString mimeType = QStringLiteral("text/html");
    QProcess query;
    query.setStandardInputFile(QProcess::nullDevice());
    query.setStandardErrorFile(QProcess::nullDevice());
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (query.waitForStarted()) {
        if (!query.waitForFinished(kQueryWaitMs)) {
            query.kill();
            query.waitForFinished();
        } else if (query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0) {
            const QString id = QString::fromLocal8Bit(query.readAllStandardOutput())
                                   .section(QLatin1Char('\n'), 0, 0)
                                   .trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return MimeAppsDefault(mimeType);
}

QString CLinkOpener::DesktopEntryExec(const QString& id) {
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return QString();
    const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                QStringLiteral("applications/") + id);
    if (path.isEmpty())
        return QString();
    return UnescapeString(IniValue(path, QStringLiteral("Desktop Entry"), QStringLiteral("Exec")));
}
