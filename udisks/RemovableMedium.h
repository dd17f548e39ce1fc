// A removable medium present: a card reader's disk, or a card on USB or MMC.
#pragma once

#include <QString>
#include <QStringList>

struct RemovableMedium {
    QString strName;        // as in /dev, "sdb", "mmcblk0"
    QString strDevice;      // "/dev/sdb"
    qulonglong nBytes = 0;  // 0: no medium in the reader
    QString strModel;       // may be empty
    QStringList partitions; // "sdb1", "mmcblk0p1"
};
