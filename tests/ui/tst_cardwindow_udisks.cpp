// The card window with the system's disk service (a UDisks2 stand-in on a system bus of the
// test's own): it lists the service's removable media and follows a card taken out and put
// back; a card this user may not open (an image of mode 000 stands for its device node; for
// root, the override of file modes is dropped from this test and what it starts) is rescued
// from the descriptor the service hands out, into the takes quorvane-cli --card writes from
// the image; and where the service refuses or is not there, the window says why and what
// to do, and writes nothing.
#include "../support/WavFixture.h"
#include "CCardTakesModel.h"
#include "CCardWindow.h"
#include "Subprocess.h"
#include "UDisksMock.h"
#include "stubs/CScriptedPrompts.h"
#include "stubs/CardImageFile.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace {

QStringList Shown(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i)
        texts << combo.itemText(i);
    return texts;
}

std::map<std::string, Bytes> FilesIn(const QString& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.toStdString()))
        files[entry.path().filename().string()] = ReadBytes(entry.path());
    return files;
}

} // namespace

class TestCardWindowUDisks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (UDisksMock::OverridesFileModes())
            QVERIFY2(UDisksMock::DropFileModeOverride(),
                     "root's override of file modes could not be dropped");
        // The window finds the CLI beside the test program or on PATH.
        qputenv("PATH", QFileInfo(QUORVANE_CLI).path().toUtf8() + ":" + qgetenv("PATH"));
    }

    void init() {
        QVERIFY(m_dir.isValid());
        if (!ProgramExists("mkfs.vfat") || !ProgramExists("mcopy"))
            QSKIP("mkfs.vfat or mcopy is missing (dosfstools, mtools)");
        QVERIFY(MakeCard(
            Card(), {"-F", "32", "-s", "1"},
            {{"TAKE001.WAV", WavBuilder().Fmt(1, 48000).Data(AudioPattern(96000)).Build()},
             {"TAKE002.WAV", WavBuilder().Fmt(2, 48000).Data(AudioPattern(384000)).Build()}}));
        // Each test's folder starts empty.
        QVERIFY(QDir(m_dir.filePath("takes")).removeRecursively());
        QVERIFY(QDir().mkpath(m_dir.filePath("takes")));
    }
    void cleanup() { ::chmod(Card().c_str(), 0644); }

    // A reader's card on USB with a partition is listed as the service tells it; the
    // machine's own disk is not. Taken out, it leaves the list; put back, it is there again.
    void listsTheServicesCardsAndFollowsThemOutAndIn() {
        UDisksMock::Options options = WithCard();
        options.cards.push_back({"sda",
                                 "/dev/quorvane-test-sda",
                                 Card(),
                                 500107862016,
                                 "Samsung SSD 860",
                                 "ata",
                                 {"sda1"}});
        UDisksMock mock(options);
        if (!mock.SkipReason().empty())
            QSKIP(qPrintable("no mock of the disk service: " +
                             QString::fromStdString(mock.SkipReason())));
        CScriptedPrompts prompts;
        CCardWindow window(prompts);
        const QStringList listed{QString::fromStdString(Card()) +
                                 ": 41.9 MB, Mock Reader (card.img1)"};
        QCOMPARE(Shown(*window.m_comboCard), listed);
        QVERIFY(mock.Unplug("sdx"));
        QTRY_COMPARE(window.m_comboCard->count(), 0);
        QVERIFY(mock.Plug("sdx"));
        QTRY_COMPARE(Shown(*window.m_comboCard), listed);
        QCOMPARE(window.CardChosen(), QString::fromStdString(Card()));
    }

    // The card listed, which this user may not open, is rescued from the service's
    // descriptor into the takes the command writes from the image; the window goes on while
    // the service waits for the password.
    void rescuesACardFromTheServicesDescriptor() {
        QVERIFY(QDir().mkpath(m_dir.filePath("by-cli")));
        const ProcessResult cli = RunProcess({QUORVANE_CLI, "--card", Card(), "--out-dir",
                                              m_dir.filePath("by-cli").toStdString(), "--quiet"});
        QCOMPARE(cli.exitCode, 0);
        UDisksMock::Options options = WithCard();
        options.delaySeconds = 0.5;
        UDisksMock mock(options);
        if (!mock.SkipReason().empty())
            QSKIP(qPrintable("no mock of the disk service: " +
                             QString::fromStdString(mock.SkipReason())));
        QCOMPARE(::chmod(Card().c_str(), 0), 0);
        CScriptedPrompts prompts;
        CCardWindow window(prompts);
        QCOMPARE(window.CardChosen(), QString::fromStdString(Card()));
        window.SetFolder(m_dir.filePath("takes"));
        // While the service waits for the password, the window goes on.
        QString strWhileAsked;
        QTimer::singleShot(100, &window, [&] { strWhileAsked = window.m_labelPhase->text(); });
        window.Start();
        QCOMPARE(strWhileAsked, QStringLiteral("Opening the card..."));
        QVERIFY(!window.IsRunning());
        QVERIFY2(window.m_labelOutcome->text().startsWith("2 takes rescued."),
                 qPrintable(window.m_labelOutcome->text()));
        const std::map<std::string, Bytes> takes = FilesIn(m_dir.filePath("takes"));
        QCOMPARE(takes.size(), std::size_t(2));
        QVERIFY(takes == FilesIn(m_dir.filePath("by-cli")));
        QCOMPARE(window.m_takes.rowCount(), 2);
        // The window's descriptors are the rescue's: the card is opened once, and once for
        // direct reads.
        QCOMPARE(mock.OpenFlags(), "0," + std::to_string(O_DIRECT));
    }

    // polkit's refusal, and a bus without the service (the image then chosen with Image
    // file..., the card not listed): the window says why and what to do; nothing is written.
    void saysWhyTheCardCantBeRead_data() {
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<bool>("service");
        QTest::addColumn<QString>("says");
        QTest::newRow("polkit did not allow it")
            << "org.freedesktop.UDisks2.Error.NotAuthorized" << true
            << "was not allowed to open it for you (Not authorized to perform operation). Ask "
               "whoever looks after this computer to let you read removable media";
        QTest::newRow("no disk service on the bus")
            << "" << false
            << "the disk service that opens cards for users (UDisks2) is not running. Install or "
               "start udisks2";
    }
    void saysWhyTheCardCantBeRead() {
        QFETCH(QString, refuse);
        QFETCH(bool, service);
        QFETCH(QString, says);
        UDisksMock::Options options = WithCard();
        options.refuse = refuse.toStdString();
        options.bService = service;
        UDisksMock mock(options);
        if (!mock.SkipReason().empty())
            QSKIP(qPrintable("no mock of the disk service: " +
                             QString::fromStdString(mock.SkipReason())));
        QCOMPARE(::chmod(Card().c_str(), 0), 0);
        CScriptedPrompts prompts;
        prompts.m_strCardImage = QString::fromStdString(Card());
        CCardWindow window(prompts);
        if (!service)
            QTest::mouseClick(window.m_btnImage, Qt::LeftButton);
        QCOMPARE(window.CardChosen(), QString::fromStdString(Card()));
        window.SetFolder(m_dir.filePath("takes"));
        window.Start();
        QVERIFY(!window.IsRunning());
        const QString text = window.m_labelOutcome->text();
        QVERIFY2(text.startsWith("The card " + QString::fromStdString(Card()) +
                                 " can't be read: this user may not open it (Permission denied)") &&
                     text.contains(says) &&
                     text.endsWith("Or make an image of the card as root (dd or ddrescue) and "
                                   "rescue the image."),
                 qPrintable(text));
        QCOMPARE(window.m_labelPhase->text(), QStringLiteral("The card can't be read."));
        QVERIFY(window.m_btnStart->isEnabled());
        QVERIFY(QDir(m_dir.filePath("takes")).isEmpty());
    }

private:
    std::string Card() const { return m_dir.filePath("card.img").toStdString(); }
    UDisksMock::Options WithCard() const {
        UDisksMock::Options options;
        options.cards.push_back({"sdx",
                                 Card(),
                                 Card(),
                                 std::filesystem::file_size(Card()),
                                 "Mock Reader",
                                 "usb",
                                 {"sdx1"}});
        return options;
    }

    QTemporaryDir m_dir;
};

QTEST_MAIN(TestCardWindowUDisks)
#include "tst_cardwindow_udisks.moc"
