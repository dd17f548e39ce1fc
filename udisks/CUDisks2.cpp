/*
 * Talks to UDisks2 over a private bus connection, to list removable media and to have a block
 * device opened read-only. RemovableMedia and OpenForReading each take a new snapshot of the
 * service's objects through Objects, so nothing is cached between calls. Both tie an object to a
 * device node by the Device property of its Block interface. A failed open is returned as a
 * Refusal with the error text, not thrown. Changed is emitted only after WatchChanges was called,
 * and carries no detail, so a listener has to ask again.
 */
#include "CUDisks2.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kPartition = QStringLiteral("org.freedesktop.UDisks2.Partition");

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

// Every object of the service with its interfaces and their properties; none where the
// service does not answer. Taken apart here rather than by types registered with QtDBus,
// whose registry a program's end may tear down under its bus thread.
ManagedObjects Objects(const QDBusConnection& bus) {
    ManagedObjects objects;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kRoot, kObjectManager, "GetManagedObjects");
    const QDBusMessage reply = bus.call(call);
    // The signature is object path, then interface name, then property name and value. The reading
    // below relies on exactly this nesting, so any other reply, an error included, gives an empty
    // map.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
        reply.signature() != QLatin1String("a{oa{sa{sv}}}"))
        return objects;
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    // Each begin needs its matching end at the same depth, or the next read starts in the wrong
    // container.
    argument.beginMap();
    while (!argument.atEnd()) {
        QDBusObjectPath path;
        Interfaces interfaces;
        argument.beginMapEntry();
        argument >> path;
        argument.beginMap();
        while (!argument.atEnd()) {
            QString strName;
            QVariantMap properties;
            argument.beginMapEntry();
            // QtDBus reads the innermost map into a QVariantMap by itself, so two loops are enough
            // for three levels.
            argument >> strName >> properties;
            argument.endMapEntry();
            interfaces.insert(strName, properties);
        }
        argument.endMap();
        argument.endMapEntry();
        objects.insert(path, interfaces);
    }
    argument.endMap();
    return objects;
}

// A device path as UDisks2 gives it: bytes that end in a NUL.
QString DevicePath(const QVariant& value) {
    // Left in place, the NUL would make the comparison with a plain path such as /dev/sdb fail.
    QByteArray bytes = value.toByteArray();
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return QString::fromLocal8Bit(bytes);
}

// For "/dev/sdb1" the last slash is at 4, so the text from 5 on is "sdb1". Without a slash, -1 + 1
// keeps the whole string.
QString Basename(const QString& strPath) {
    return strPath.mid(strPath.lastIndexOf('/') + 1);
}

// Why the service answered a call with an error.
CUDisks2::Refusal RefusalOf(const QString& strName) {
    using Refusal = CUDisks2::Refusal;
    if (strName == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"))
        return Refusal::dismissed;
    // The password would have done, had an agent of the session asked for it.
    if (strName == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"))
        return Refusal::noAgent;
    // This prefix also fits the two names tested above, so it has to come after them.
    if (strName.startsWith(QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorized")))
        return Refusal::notAuthorized;
    if (strName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        strName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return Refusal::notRunning;
    if (strName == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
        strName == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return Refusal::noBus;
    return Refusal::failed;
}

} // namespace

namespace {

// The system bus as libdbus finds it, but read anew for each connection.
QString SystemBusAddress() {
    return qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS",
                                QStringLiteral("unix:path=/var/run/dbus/system_bus_socket"));
}

// QtDBus keeps connections by name, and a name used twice would share one connection. The counter
// gives quorvane-udisks-0, then quorvane-udisks-1; it is atomic so that objects made in different
// threads differ too.
QString ConnectionName() {
    static QAtomicInt nConnections;
    return QStringLiteral("quorvane-udisks-%1").arg(nConnections.fetchAndAddRelaxed(1));
}

} // namespace

// m_bus is built from m_strConnection, so the name must stay declared before it in the class. A
// failed connection shows only later, through isConnected.
CUDisks2::CUDisks2(QObject* pParent)
    : QObject(pParent), m_strConnection(ConnectionName()),
      m_bus(QDBusConnection::connectToBus(SystemBusAddress(), m_strConnection)) {}

CUDisks2::~CUDisks2() {
    QDBusConnection::disconnectFromBus(m_strConnection);
}

bool CUDisks2::IsOnBus() const {
    if (!m_bus.isConnected())
        return false;
    QDBusConnectionInterface* pBus = m_bus.interface();
    // A service that is not running still counts if the bus can start it, since the first call to
    // it then does so. A failed query counts as no.
    if (pBus->isServiceRegistered(kService))
        return true;
    const QDBusReply<QStringList> names = pBus->call(QStringLiteral("ListActivatableNames"));
    return names.isValid() && names.value().contains(kService);
}

QVector<RemovableMedium> CUDisks2::RemovableMedia() const {
    QVector<RemovableMedium> media;
    if (!m_bus.isConnected())
        return media;
    const ManagedObjects objects = Objects(m_bus);
    for (auto object = objects.begin(); object != objects.end(); ++object) {
        const Interfaces& interfaces = object.value();
        // Partitions are block devices as well; they are left out here and listed under their disk
        // below.
        if (!interfaces.contains(kBlock) || interfaces.contains(kPartition))
            continue;
        const QVariantMap& block = interfaces[kBlock];
        const QDBusObjectPath drivePath = block.value("Drive").value<QDBusObjectPath>();
        const auto drive = objects.find(drivePath);
        if (drive == objects.end() || !drive->contains(kDrive))
            continue;
        const QVariantMap& driveProps = (*drive)[kDrive];
        const QString strBus = driveProps.value("ConnectionBus").toString();
        // One of the four signs is enough: a USB disk that reports both properties as false is
        // still listed, by its bus.
        if (!driveProps.value("Removable").toBool() &&
            !driveProps.value("MediaRemovable").toBool() && strBus != QLatin1String("usb") &&
            strBus != QLatin1String("sdio"))
            continue;
        RemovableMedium medium;
        medium.strDevice = DevicePath(block.value("Device"));
        medium.strName = Basename(medium.strDevice);
        medium.nBytes = block.value("Size").toULongLong();
        medium.strModel = driveProps.value("Model").toString().trimmed();
        // A partition's Table property holds the object path of the disk it lies on, which is this
        // loop's key.
        for (auto part = objects.begin(); part != objects.end(); ++part) {
            if (part->contains(kPartition) && part->contains(kBlock) &&
                (*part)[kPartition].value("Table").value<QDBusObjectPath>() == object.key())
                medium.partitions << Basename(DevicePath((*part)[kBlock].value("Device")));
        }
        medium.partitions.sort();
        media << medium;
    }
    // The map is ordered by object path, so the order by device name has to be made here.
    std::sort(media.begin(), media.end(), [](const RemovableMedium& a, const RemovableMedium& b) {
        return a.strName < b.strName;
    });
    return media;
}

void CUDisks2::WatchChanges() {
    // A disk or partition that comes or goes is an object of its own; a card put in a
    // reader whose disk stays changes that disk's size.
    m_bus.connect(kService, kRoot, kObjectManager, QStringLiteral("InterfacesAdded"), this,
                  SLOT(OnSignal(QDBusMessage)));
    m_bus.connect(kService, kRoot, kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                  SLOT(OnSignal(QDBusMessage)));
    // The empty path takes the signal from every object of the service, as each announces its own
    // property changes.
    m_bus.connect(kService, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                  QStringLiteral("PropertiesChanged"), this, SLOT(OnSignal(QDBusMessage)));
}

void CUDisks2::OnSignal(const QDBusMessage& /*message*/) {
    emit Changed();
}

CUDisks2::Opened CUDisks2::OpenForReading(const QString& strDevice, bool bDirect) const {
    Opened opened;
    if (!m_bus.isConnected()) {
        opened.refusal = Refusal::noBus;
        opened.strError = m_bus.lastError().message();
        return opened;
    }
    if (!IsOnBus()) {
        opened.refusal = Refusal::notRunning;
        return opened;
    }
    // The block device whose node the path is, or links to.
    const QString strCanonical = QFileInfo(strDevice).canonicalFilePath();
    QString strObject;
    const ManagedObjects objects = Objects(m_bus);
    for (auto object = objects.begin(); object != objects.end() && strObject.isEmpty(); ++object) {
        if (!object->contains(kBlock))
            continue;
        const QString strNode = DevicePath((*object)[kBlock].value("Device"));
        // The second test lets a link to /dev/sdb find that disk. A path that does not exist has
        // an empty canonical form, which must not match a block device without a Device value.
        if (strNode == strDevice || (!strCanonical.isEmpty() && strNode == strCanonical))
            strObject = object.key().path();
    }
    if (strObject.isEmpty()) {
        opened.refusal = Refusal::unknownDevice;
        return opened;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, strObject, kBlock, QStringLiteral("OpenDevice"));
    QVariantMap options;
    // The access mode "r" goes as its own argument; the option only adds O_DIRECT to it.
    if (bDirect)
        options.insert(QStringLiteral("flags"), int(O_DIRECT));
    call << QStringLiteral("r") << options;
    // polkit may ask for a password, which takes as long as the person takes.
    call.setInteractiveAuthorizationAllowed(true);
    // INT_MAX means no timeout; the default one could end the call while the password is still
    // being typed.
    const QDBusPendingCall pending = m_bus.asyncCall(call, INT_MAX);
    QDBusPendingCallWatcher watcher(pending);
    // A call already finished must not enter the loop, which might then never be told to quit.
    // While the loop runs, other handlers of this thread can run before this method returns.
    if (!watcher.isFinished()) {
        QEventLoop waiting;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &waiting, &QEventLoop::quit);
        waiting.exec();
    }
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = pending;
    reply.waitForFinished();
    // A reply of another type than a descriptor counts as an error here too.
    if (reply.isError()) {
        opened.refusal = RefusalOf(reply.error().name());
        opened.strError = reply.error().message();
        return opened;
    }
    // The descriptor received is closed with this one; the caller gets its own.
    opened.fd = reply.value().isValid()
                    ? ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1)
                    : -1;
    // The copy was asked for from 3 upwards, so it can't take the place of a closed standard
    // stream. With this check, refusal is none only if fd is valid, and CCardOpener relies on
    // that: none becomes an empty problem text.
    if (opened.fd < 0) {
        opened.refusal = Refusal::failed;
        opened.strError = QStringLiteral("no descriptor came back");
    }
    return opened;
}
