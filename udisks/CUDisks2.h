// The system's disk service, UDisks2, on the system bus (DBUS_SYSTEM_BUS_ADDRESS, where set,
// names another bus): the removable media it knows, a change among them, and a block device
// opened read-only for this user (Block.OpenDevice), polkit asking for a password where its
// policy wants one.
#pragma once

#include "RemovableMedium.h"

#include <QDBusConnection>
#include <QObject>
#include <QVector>

class QDBusMessage;

class CUDisks2 : public QObject {
    Q_OBJECT
public:
    /// Why a device was not opened.
    enum class Refusal {
        none,
        noBus,         ///< no system bus to ask on
        notRunning,    ///< no UDisks2 on the bus
        unknownDevice, ///< UDisks2 knows no block device of that path
        notAuthorized, ///< polkit did not allow it
        noAgent,       ///< polkit wants a password, and nothing in the session asks for it
        dismissed,     ///< the password prompt was dismissed
        failed,        ///< any other failure; strError says what
    };
    struct Opened {
        int fd = -1; // open for reading, closed on exec; the caller's to close
        Refusal refusal = Refusal::none;
        QString strError; // the service's own words, where it gave any
    };

    /// A connection of its own to the system bus named now (a test's bus may come and go).
    explicit CUDisks2(QObject* pParent = nullptr);
    ~CUDisks2() override;

    /// Whether UDisks2 is on the bus or the bus starts it when asked.
    bool IsOnBus() const;
    /// The removable media UDisks2 knows: whole disks whose drive is removable, takes
    /// removable media, or sits on USB or SDIO; by name.
    QVector<RemovableMedium> RemovableMedia() const;
    /// Emits Changed whenever a disk, a partition or a medium comes, goes or changes.
    void WatchChanges();
    /// strDevice (a path in /dev, or a link to one) opened read-only. The call may wait for
    /// a password, as long as the person takes: meanwhile this thread's events are handled
    /// (a window goes on), without a busy wait. bDirect: for direct reads (O_DIRECT).
    Opened OpenForReading(const QString& strDevice, bool bDirect = false) const;

signals:
    void Changed();

private slots:
    void OnSignal(const QDBusMessage& message);

private:
    QString m_strConnection;
    QDBusConnection m_bus;
};
