// The removable media present, as /sys shows them: the disks that say they are removable or
// that sit on USB or MMC, the way a card in a reader shows.
#pragma once

#include "RemovableMedium.h"

#include <QString>
#include <QStringList>
#include <QVector>

class CRemovableMedia {
public:
    using Medium = RemovableMedium;

    /// Reads below strSys (a test gives a tree of its own).
    explicit CRemovableMedia(QString strSys = QStringLiteral("/sys"));

    QVector<Medium> List() const;
    /// The folder whose changes mean a medium came or went.
    QString BlockFolder() const;
    /// What the card list shows: "/dev/sdb: 31.9 GB, Card Reader (sdb1)".
    static QString Describe(const Medium& medium);

private:
    QString m_strSys;
};
