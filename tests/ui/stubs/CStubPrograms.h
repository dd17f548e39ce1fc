// Stand-ins for the desktop's programs in tests: a folder put first on PATH that holds
// copies of record-args under the names asked for, and XDG folders of its own, so that
// no real opener, browser or desktop entry is ever reached.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class CStubPrograms {
public:
    /// Installs the stand-ins xdg-open and xdg-mime (xdg-mime knows no default handler).
    CStubPrograms() {
        for (const char* name : {"bin", "data/applications", "config", "home"})
            QDir(m_root.path()).mkpath(QString::fromLatin1(name));
        SetEnv("XDG_DATA_HOME", m_root.filePath("data"));
        SetEnv("XDG_DATA_DIRS", m_root.filePath("data"));
        SetEnv("XDG_CONFIG_HOME", m_root.filePath("config"));
        SetEnv("XDG_CONFIG_DIRS", m_root.filePath("config"));
        SetEnv("HOME", m_root.filePath("home"));
        SetEnv("PATH", BinDir() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        Install("xdg-open");
        Install("xdg-mime");
        SetStatus("xdg-mime", 4);
    }

    ~CStubPrograms() {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

    CStubPrograms(const CStubPrograms&) = delete;
    CStubPrograms& operator=(const CStubPrograms&) = delete;

    QString BinDir() const { return m_root.filePath("bin"); }
    QString ApplicationsDir() const { return m_root.filePath("data/applications"); }
    QString ConfigDir() const { return m_root.filePath("config"); }

    /// Puts record-args into the stub folder as name.
    void Install(const QString& name) {
        const QString source = QFINDTESTDATA("record-args");
        const QString target = BinDir() + QLatin1Char('/') + name;
        QFile::remove(target);
        QVERIFY2(QFile::copy(source, target), qPrintable(source));
        QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    }
    /// Removes the stand-in name.
    void Remove(const QString& name) { QFile::remove(BinDir() + QLatin1Char('/') + name); }
    /// Leaves nothing but the stub folder on PATH.
    void UseStubsOnly() { SetEnv("PATH", BinDir()); }

    /// The exit status of name's later runs.
    void SetStatus(const QString& name, int status) {
        WriteFile(BinDir() + QLatin1Char('/') + name + QStringLiteral(".status"),
                  QByteArray::number(status));
    }
    /// How long name's later runs take before they end.
    void SetWait(const QString& name, int seconds) {
        WriteFile(BinDir() + QLatin1Char('/') + name + QStringLiteral(".wait"),
                  QByteArray::number(seconds));
    }
    /// The line that name's later runs print.
    void SetOutput(const QString& name, const QString& line) {
        WriteFile(BinDir() + QLatin1Char('/') + name + QStringLiteral(".out"), line.toLocal8Bit());
    }
    /// Writes the desktop entry id with the given Exec value.
    void WriteDesktopEntry(const QString& id, const QString& exec) {
        WriteFile(ApplicationsDir() + QLatin1Char('/') + id,
                  ("[Desktop Entry]\nType=Application\nName=Stub\nExec=" + exec + "\n").toUtf8());
    }

    /// Every run of a stand-in so far: its name, then its arguments.
    QList<QStringList> Calls() const {
        QFile log(BinDir() + QStringLiteral("/calls.log"));
        QList<QStringList> calls;
        if (!log.open(QIODevice::ReadOnly))
            return calls;
        QStringList call;
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (line == "--") {
                calls << call;
                call.clear();
            } else if (!line.isEmpty() || !call.isEmpty()) {
                call << QString::fromLocal8Bit(line);
            }
        }
        return calls;
    }
    /// The runs of stand-in name: its arguments each.
    QList<QStringList> CallsOf(const QString& name) const {
        QList<QStringList> found;
        for (const QStringList& call : Calls()) {
            if (call.value(0) == name)
                found << call.mid(1);
        }
        return found;
    }
    void ClearCalls() { QFile::remove(BinDir() + QStringLiteral("/calls.log")); }

    static void WriteFile(const QString& path, const QByteArray& text) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
        file.write(text);
    }

private:
    void SetEnv(const char* name, const QString& value) {
        if (!m_saved.contains(name)) {
            m_saved.insert(name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt);
        }
        qputenv(name, value.toLocal8Bit());
    }

    QTemporaryDir m_root;
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};
