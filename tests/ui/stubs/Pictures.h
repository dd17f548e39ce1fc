// Where the documentation's pictures go and the folder of recordings they show:
// scripts/screenshots.sh names both, so that the pictures show a user's home folder.
#pragma once

#include <QDir>
#include <QString>

/// The folder the pictures are saved in; empty when no picture is asked for.
inline QString PicturesFolder() {
    return qEnvironmentVariable("QUORVANE_TEST_OUTPUT");
}

/// "Recordings" in the home folder the script names, else in strFallbackHome; made.
inline QDir RecordingsFolder(const QString& strFallbackHome) {
    const QDir home(qEnvironmentVariable("QUORVANE_PICTURE_HOME", strFallbackHome));
    home.mkpath("Recordings");
    return QDir(home.filePath("Recordings"));
}
