/*
 * Walks the block folder below the given root and fills one record per accepted disk from the
 * small text files there. List reads the folder anew on each call and keeps no result. Describe
 * works from a record alone and reads nothing more.
 */
#include "CRemovableMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace {

// A file that can't be opened reads as empty, so a missing "removable" counts as no and a missing
// "size" as 0 bytes.
QString ReadTrimmed(const QString& strPath) {
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

CRemovableMedia::CRemovableMedia(QString strSys) : m_strSys(std::move(strSys)) {}

QString CRemovableMedia::BlockFolder() const {
    return m_strSys + QStringLiteral("/block");
}

QVector<CRemovableMedia::Medium> CRemovableMedia::List() const {
    QVector<Medium> media;
    const QDir block(BlockFolder());
    for (const QString& name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString entry = block.filePath(name);
        // Where the disk hangs in the device tree: a reader's disk sits below its USB or
        // MMC controller, also when it does not say it is removable.
        const QString strWhere = QFileInfo(entry).canonicalFilePath();
        const bool bRemovable = ReadTrimmed(entry + QStringLiteral("/removable")) == "1";
        if (!bRemovable && !strWhere.contains(QStringLiteral("/usb")) &&
            !strWhere.contains(QStringLiteral("/mmc")))
            continue;
        Medium medium;
        medium.strName = name;
        medium.strDevice = QStringLiteral("/dev/") + name;
        // /sys counts in sectors of 512 bytes, whatever the medium's own.
        medium.nBytes = ReadTrimmed(entry + QStringLiteral("/size")).toULongLong() * 512;
        // A missing or blank model leads on to device/name; if that gives nothing either, Describe
        // leaves the model out.
        medium.strModel = ReadTrimmed(entry + QStringLiteral("/device/model"));
        if (medium.strModel.isEmpty())
            medium.strModel = ReadTrimmed(entry + QStringLiteral("/device/name"));
        // Only a subfolder holding a "partition" entry is one; others, such as "queue", are passed
        // over.
        const QDir own(entry);
        for (const QString& part : own.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            if (QFileInfo::exists(own.filePath(part) + QStringLiteral("/partition")))
                medium.partitions << part;
        media << medium;
    }
    return media;
}

QString CRemovableMedia::Describe(const Medium& medium) {
    QString text = medium.strDevice + QStringLiteral(": ");
    // A size that could not be read also counts as 0 here. SI units go by thousands: 62333952
    // sectors are 31914983424 bytes, shown as 31.9 GB.
    text += medium.nBytes == 0 ? QStringLiteral("no card in it")
                               : QLocale(QLocale::English)
                                     .formattedDataSize(static_cast<qint64>(medium.nBytes), 1,
                                                        QLocale::DataSizeSIFormat);
    if (!medium.strModel.isEmpty())
        text += QStringLiteral(", ") + medium.strModel;
    if (!medium.partitions.isEmpty())
        text += QStringLiteral(" (") + medium.partitions.join(QStringLiteral(", ")) + ")";
    return text;
}
