// quorvane started where there is no display (over SSH, on a console): it says so and ends
// with status 1, without the toolkit's abort.
#include "Subprocess.h"

#include <QTest>

class TestNoDisplay : public QObject {
    Q_OBJECT

private slots:
    void saysSoAndEnds_data() {
        QTest::addColumn<QString>("display");
        QTest::newRow("no display named") << QString();
        QTest::newRow("a display that does not answer") << QStringLiteral(":65000");
    }

    void saysSoAndEnds() {
        QFETCH(QString, display);
        // This test runs offscreen; the program must not.
        qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("WAYLAND_DISPLAY");
        const ProcessResult run =
            RunProcess({QUORVANE_DIALOG}, {"DISPLAY=" + display.toStdString()}, 60);
        QCOMPARE(run.termSignal, 0);
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = QString::fromStdString(run.err).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty(), "nothing on standard error");
        QCOMPARE(
            lines.last(),
            QStringLiteral("quorvane needs a graphical display; quorvane-cli rescues without one"));
        QCOMPARE(QString::fromStdString(run.out), QString());
    }
};

QTEST_GUILESS_MAIN(TestNoDisplay)
#include "tst_nodisplay.moc"
