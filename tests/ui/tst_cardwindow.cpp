// The card window: the removable media it lists from a /sys tree, a card image's rescue
// (the same takes as quorvane-cli --card, a row per take), the words at the end, and the
// folder button. The programs the window starts are the build's own; xdg-open is a
// stand-in from stubs/.
#include "../support/WavFixture.h"
#include "CCardTakesModel.h"
#include "CCardWindow.h"
#include "CRemovableMedia.h"
#include "FailingMount.h"
#include "Subprocess.h"
#include "stubs/CScriptedPrompts.h"
#include "stubs/CStubPrograms.h"
#include "stubs/CardImageFile.h"
#include "stubs/Pictures.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

void WriteText(const QString& strPath, const QString& strText) {
    QDir().mkpath(QFileInfo(strPath).path());
    QFile file(strPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(strText.toUtf8() + "\n");
}

// A disk of the /sys tree under sys: its entry below devices/ at strWhere, linked from
// block/, as the kernel shows it.
void AddDisk(const QString& sys, const QString& strWhere, const QString& name,
             const QString& removable, qulonglong nSectors, const QString& model,
             const QStringList& partitions) {
    const QString entry = sys + "/devices/" + strWhere + "/block/" + name;
    WriteText(entry + "/removable", removable);
    WriteText(entry + "/size", QString::number(nSectors));
    if (!model.isEmpty())
        WriteText(entry + "/device/model", model + "    ");
    for (const QString& part : partitions)
        WriteText(entry + "/" + part + "/partition", "1");
    QDir().mkpath(sys + "/block");
    QVERIFY(QFile::link(entry, sys + "/block/" + name));
}

QStringList Shown(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i)
        texts << combo.itemText(i);
    return texts;
}

} // namespace

class TestCardWindow : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    // A reader's card by removable=1, one on USB and one on MMC that do not say so; the
    // machine's own disk is left out. Taking a card out takes it off the list.
    void listsTheRemovableMediaOfSys() {
        const QString sys = m_dir.filePath("sys");
        AddDisk(sys, "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "0",
                1000215216, "Samsung SSD 860", {"sda1", "sda2"});
        AddDisk(sys, "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb",
                "1", 62333952, "SD/MMC Reader", {"sdb1"});
        AddDisk(sys, "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "sdc",
                "0", 0, "Flash Reader", {});
        AddDisk(sys, "platform/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa", "mmcblk1", "0", 15523840, "",
                {"mmcblk1p1", "mmcblk1p2"});
        CScriptedPrompts prompts;
        CCardWindow window(prompts, sys);
        QCOMPARE(Shown(*window.m_comboCard),
                 QStringList({"/dev/mmcblk1: 7.9 GB (mmcblk1p1, mmcblk1p2)",
                              "/dev/sdb: 31.9 GB, SD/MMC Reader (sdb1)",
                              "/dev/sdc: no card in it, Flash Reader"}));
        window.m_comboCard->setCurrentIndex(1);
        QVERIFY(QFile::remove(sys + "/block/mmcblk1"));
        window.RefreshMedia();
        QCOMPARE(Shown(*window.m_comboCard).size(), 2);
        QCOMPARE(window.CardChosen(), QStringLiteral("/dev/sdb"));
        QVERIFY(!window.m_btnStart->isEnabled()); // no folder yet
        window.SetFolder(m_dir.filePath("takes"));
        QVERIFY(window.m_btnStart->isEnabled());
    }

    // A card image chosen with Image file...: the window writes the takes quorvane-cli
    // --card writes, shows each take's row, and says how it ended; the folder button opens
    // the folder through xdg-open.
    void rescuesACardImageAndOpensTheFolder() {
        if (!ProgramExists("mkfs.vfat") || !ProgramExists("mcopy"))
            QSKIP("mkfs.vfat or mcopy is missing (dosfstools, mtools)");
        CScriptedPrompts prompts;
        const QDir base(m_dir.path());
        RescueACard(prompts, base);
        const std::vector<std::string> names{"TAKE001.WAV", "TAKE002.WAV"};
        QVERIFY(QDir().mkpath(m_dir.filePath("by-cli")));
        const ProcessResult cli =
            RunProcess({QUORVANE_CLI, "--card", m_dir.filePath("card.img").toStdString(),
                        "--out-dir", m_dir.filePath("by-cli").toStdString(), "--quiet"});
        QCOMPARE(cli.exitCode, 0);
        for (const std::string& name : names) {
            const Bytes fromWindow = ReadBytes(m_dir.filePath("takes").toStdString() + "/" + name);
            QVERIFY(!fromWindow.empty());
            QVERIFY(fromWindow == ReadBytes(m_dir.filePath("by-cli").toStdString() + "/" + name));
        }
        const CCardTakesModel& takes = m_window->m_takes;
        QCOMPARE(takes.rowCount(), 2);
        const QStringList expected[] = {
            {"TAKE001.WAV", "listed", "0:01", "48,000", "0", "rescued"},
            {"TAKE002.WAV", "listed", "0:02", "96,000", "0", "rescued"}};
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < CCardTakesModel::ColumnCount; ++column)
                QCOMPARE(takes.data(takes.index(row, column), Qt::DisplayRole).toString(),
                         expected[row][column]);
        QVERIFY2(m_window->m_labelOutcome->text().startsWith("2 takes rescued."),
                 qPrintable(m_window->m_labelOutcome->text()));
        QVERIFY(m_window->m_btnStart->isEnabled());

        CStubPrograms stubs;
        QVERIFY(m_window->m_btnOpenFolder->isEnabled());
        QTest::mouseClick(m_window->m_btnOpenFolder, Qt::LeftButton);
        QCOMPARE(stubs.CallsOf("xdg-open"), QList<QStringList>{{m_dir.filePath("takes")}});
        QVERIFY(prompts.m_messages.isEmpty());
    }

    // A second copy, chosen as an image file, goes to the rescue as its second card: the
    // take found on it alone is rescued too, and "None" is where the choice starts.
    void aSecondCopyIsReadAsTheSecondCard() {
        if (!ProgramExists("mkfs.vfat") || !ProgramExists("mcopy"))
            QSKIP("mkfs.vfat or mcopy is missing (dosfstools, mtools)");
        CScriptedPrompts prompts;
        const QDir base(m_dir.path());
        const std::string strSecond = base.filePath("second.img").toStdString();
        const Bytes first = WavBuilder().Fmt(1, 48000).Data(AudioPattern(96000)).Build();
        QVERIFY(MakeCard(
            strSecond, {"-F", "32", "-s", "1"},
            {{"B_0001.WAV", first},
             {"B_0009.WAV", WavBuilder().Fmt(1, 48000).Data(AudioPattern(48000, 7)).Build()}}));
        const std::string strCard = base.filePath("card.img").toStdString();
        QVERIFY(MakeCard(strCard, {"-F", "32", "-s", "1"}, {{"TAKE001.WAV", first}}));
        QVERIFY(QDir().mkpath(base.filePath("takes")));
        qputenv("PATH", QFileInfo(QUORVANE_CLI).path().toUtf8() + ":" + qgetenv("PATH"));
        m_window = std::make_unique<CCardWindow>(prompts, m_dir.filePath("no-sys"));
        QCOMPARE(m_window->m_comboSecond->currentText(), QStringLiteral("None"));
        QVERIFY(m_window->SecondChosen().isEmpty());
        prompts.m_strCardImage = QString::fromStdString(strCard);
        QTest::mouseClick(m_window->m_btnImage, Qt::LeftButton);
        prompts.m_strCardImage = QString::fromStdString(strSecond);
        QTest::mouseClick(m_window->m_btnSecondImage, Qt::LeftButton);
        QCOMPARE(m_window->CardChosen(), QString::fromStdString(strCard));
        QCOMPARE(m_window->SecondChosen(), QString::fromStdString(strSecond));
        m_window->SetFolder(base.filePath("takes"));
        m_window->Start();
        QVERIFY(!m_window->IsRunning());
        QCOMPARE(m_window->m_takes.rowCount(), 2);
        QVERIFY(QFileInfo::exists(base.filePath("takes/TAKE001.WAV")));
        QVERIFY(QFileInfo::exists(base.filePath("takes/B_0009.WAV")));
        QVERIFY(!QFileInfo::exists(base.filePath("takes/B_0001.WAV")));
    }

    // The words at the end, from rows as the rescue's JSON gives them.
    void saysTheOutcomeInWords() {
        CCardTakesModel takes;
        const auto line = [](const char* name, const char* outcome, int nRescued, int nLost,
                             const char* lost) {
            return QStringLiteral("{\"dest\":\"out/%1\",\"found\":\"listed\",\"outcome\":\"%2\","
                                  "\"framesRescued\":%3,\"framesLost\":%4,\"details\":[\" "
                                  "Sample Rate: 48,000 Hz\"],\"lost\":[%5]}")
                .arg(name, outcome)
                .arg(nRescued)
                .arg(nLost)
                .arg(lost);
        };
        QVERIFY(takes.AddLine(line("TAKE0001.WAV", "rescued", 480000, 0, "")));
        QVERIFY(takes.AddLine(line("TAKE0007.WAV", "partly rescued", 36076800, 19200,
                                   "{\"start_frame\":36048000,\"frames\":19200}")));
        QVERIFY(!takes.AddLine("Card: 2 takes found (2 listed); 1 rescued, 1 partly rescued."));
        QCOMPARE(takes.Summary(), QStringLiteral("1 take rescued, 1 partly rescued, 1 with "
                                                 "losses: TAKE0007.WAV lost 0.4 s at 12:31"));
        QCOMPARE(takes.data(takes.index(1, CCardTakesModel::Length), Qt::DisplayRole).toString(),
                 QStringLiteral("12:32"));
        QCOMPARE(CCardTakesModel::TimeText(3 * 3600 + 5 * 60 + 7.9), QStringLiteral("3:05:07"));
    }

    // The rows as the rescue's figures and JSON lines come: every take as soon as the
    // card's takes are known, each following its rescue's phase with the time left, then
    // ending in place with its outcome; the time left for all from the pace so far.
    void rowsFollowEachTakesRescue() {
        double dNow = 10;
        CCardTakesModel takes([&dNow] { return dNow; });
        const auto outcomes = [&takes] {
            QStringList texts;
            for (int row = 0; row < takes.rowCount(); ++row)
                texts << takes.data(takes.index(row, CCardTakesModel::Outcome), Qt::DisplayRole)
                             .toString();
            return texts;
        };
        const auto permille = [&takes](int row) {
            return takes
                .data(takes.index(row, CCardTakesModel::Outcome), CCardTakesModel::ProgressRole)
                .toInt();
        };
        for (int i = 0; i < 2; ++i)
            QVERIFY(takes.AddFigures(
                QStringLiteral("file %1 {\"source\":\"card.img@%1\",\"dest\":\"out/"
                               "TAKE000%2.WAV\",\"found\":\"deleted\",\"cardBytes\":1000000}")
                    .arg(i)
                    .arg(i + 1)));
        QCOMPARE(outcomes(), QStringList({"waiting", "waiting"}));
        QCOMPARE(takes.data(takes.index(1, CCardTakesModel::Found), Qt::DisplayRole).toString(),
                 QStringLiteral("deleted"));
        QCOMPARE(takes.data(takes.index(1, CCardTakesModel::Rescued), Qt::DisplayRole).toString(),
                 QString());
        QCOMPARE(permille(0), -1);
        QVERIFY(!takes.AddFigures(QStringLiteral("progress 0 2 0 2000000")));
        QVERIFY(!takes.AddFigures(QStringLiteral("run x 1 2 3")));

        // The first pass at 100,000 bytes a second: 4 s of the take left, 14 s in all.
        for (int i = 0; i <= 10; ++i) {
            QVERIFY(takes.AddFigures(QStringLiteral("run 0 %1 1000000 0 0 1 3 %1 1000000 %2")
                                         .arg(i * 60000)
                                         .arg(1000000 - i * 60000)));
            dNow += 0.6;
        }
        QCOMPARE(outcomes(), QStringList({"Copying: 60%, 0:04 left", "waiting"}));
        QCOMPARE(permille(0), 600);
        QCOMPARE(takes.RunningRows(), QVector<int>{0});
        QCOMPARE(qRound(takes.SecondsLeftInAll()), 14);
        // A retry pass is timed at its own pace, from its start.
        QVERIFY(takes.AddFigures(QStringLiteral("run 0 1000000 1000000 8192 3 2 3 0 8192 0")));
        QCOMPARE(outcomes().first(), QStringLiteral("Retry pass 2 of 3: 0%"));
        QVERIFY(takes.SecondsLeftInAll() < 0);

        // Its end comes as its JSON line: the row ends where it is.
        QVERIFY(takes.AddLine(QStringLiteral(
            "{\"dest\":\"out/TAKE0001.WAV\",\"found\":\"deleted\",\"outcome\":\"partly rescued\","
            "\"framesRescued\":249000,\"framesLost\":1000,\"details\":[\" Sample Rate: 48,000 "
            "Hz\"],\"lost\":[{\"start_frame\":48000,\"frames\":1000}]}")));
        QCOMPARE(takes.rowCount(), 2);
        QCOMPARE(outcomes(), QStringList({"partly rescued", "waiting"}));
        QCOMPARE(permille(0), -1);
        QCOMPARE(takes.data(takes.index(0, CCardTakesModel::Length), Qt::DisplayRole).toString(),
                 QStringLiteral("0:05"));
        // A late figure of a take that has ended changes nothing.
        QVERIFY(takes.AddFigures(QStringLiteral("run 0 1000000 1000000 8192 3 3 3 10 8192 0")));
        QCOMPARE(outcomes().first(), QStringLiteral("partly rescued"));
        QCOMPARE(takes.Summary(),
                 QStringLiteral("0 takes rescued, 1 partly rescued, 1 with losses: TAKE0001.WAV "
                                "lost 0.021 s at 0:01"));
    }

    // For the documentation, and to look at: the window in each of its states. Empty (no
    // card in a reader), a card listed, rescuing the takes of a card image that reads at a
    // card reader's pace and has a bad spot in its third take, stopped half way, and done
    // once Start went on from there.
    void picturesOfTheWindowInItsStates() {
        const QString strOutput = PicturesFolder();
        if (strOutput.isEmpty())
            QSKIP("QUORVANE_TEST_OUTPUT is not set");
        if (!ProgramExists("mkfs.vfat") || !ProgramExists("mcopy"))
            QSKIP("mkfs.vfat or mcopy is missing (dosfstools, mtools)");
        if (const std::string missing = FailingMount::MissingFacility(); !missing.empty())
            QSKIP(("no failing mount: " + missing).c_str());
        QVERIFY(QDir().mkpath(strOutput));
        const QDir out(strOutput);
        const QDir recordings = RecordingsFolder(m_dir.path());
        const QString strFolder = recordings.filePath("From the card");
        QVERIFY(QDir().mkpath(strFolder));
        qputenv("PATH", QFileInfo(QUORVANE_CLI).path().toUtf8() + ":" + qgetenv("PATH"));
        CScriptedPrompts prompts;
        const auto grab = [](QWidget& window, const QString& strPath) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QApplication::processEvents();
            QVERIFY(window.grab().save(strPath));
        };
        {
            CCardWindow empty(prompts, m_dir.filePath("no-sys"));
            grab(empty, out.filePath("card-window-empty.png"));
        }
        const QString sys = m_dir.filePath("picture-sys");
        AddDisk(sys, "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb",
                "1", 62333952, "SD/MMC Reader", {"sdb1"});
        CCardWindow window(prompts, sys);
        window.SetFolder(strFolder);
        grab(window, out.filePath("card-window-listed.png"));

        // Four takes at 48 kHz stereo, 32, 48, 24 and 40 s; 16 KiB of the third never read.
        const std::string strCard = m_dir.filePath("picture-card.img").toStdString();
        std::vector<std::pair<std::string, Bytes>> takes;
        for (const int nSeconds : {32, 48, 24, 40})
            takes.push_back({"TAKE000" + std::to_string(takes.size() + 1) + ".WAV",
                             WavBuilder()
                                 .Fmt(2, 48000)
                                 .Data(AudioPattern(nSeconds * 192000, nSeconds))
                                 .Build()});
        QVERIFY(MakeCard(strCard, {"-F", "32", "-s", "1"}, takes));
        const Bytes card = ReadBytes(strCard);
        const auto third = std::search(card.begin(), card.end(), takes[2].second.begin() + 44,
                                       takes[2].second.begin() + 4096);
        QVERIFY(third != card.end());
        const std::size_t nBad = (third - card.begin() + 12 * 192000) / 4096 * 4096;
        FailingMount mount(strCard,
                           {"--mbps=4", "--fail-delay-ms=40",
                            "--bad=" + std::to_string(nBad) + "-" + std::to_string(nBad + 16384)});
        QVERIFY2(mount.IsMounted(), mount.Reason().c_str());
        // The image as a user keeps it, in the recordings.
        prompts.m_strCardImage = recordings.filePath("card.img");
        QFile::remove(prompts.m_strCardImage);
        QVERIFY(QFile::link(QString::fromStdString(mount.PathOf("picture-card.img")),
                            prompts.m_strCardImage));
        QTest::mouseClick(window.m_btnImage, Qt::LeftButton);

        // Running: the first take done, the second being rescued, its time left known.
        bool bRunningGrabbed = false;
        bool bStopped = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &window, [&] {
            const QVector<int> running = window.m_takes.RunningRows();
            if (!bRunningGrabbed && running == QVector<int>{1} &&
                window.m_takes.ProgressText(1).contains("left") &&
                window.m_labelPhase->text().contains("All takes")) {
                bRunningGrabbed = true;
                grab(window, out.filePath("card-window-running.png"));
            }
            // Stopped once the third take reads its bad spot piece by piece.
            if (!bStopped && running == QVector<int>{2} &&
                window.m_takes.ProgressText(2).startsWith("Scraping")) {
                bStopped = true;
                window.Stop();
            }
        });
        watch.start(20);
        window.Start();
        watch.stop();
        QVERIFY(bRunningGrabbed);
        grab(window, out.filePath("card-window-stopped.png"));
        window.Start();
        grab(window, out.filePath("card-window.png"));
        QFile::remove(prompts.m_strCardImage);
    }

private:
    // Two takes on a FAT32 image in base, rescued by the window into base/takes.
    void RescueACard(CScriptedPrompts& prompts, const QDir& base) {
        const std::string strCard = base.filePath("card.img").toStdString();
        QVERIFY(MakeCard(
            strCard, {"-F", "32", "-s", "1"},
            {{"TAKE001.WAV", WavBuilder().Fmt(1, 48000).Data(AudioPattern(96000)).Build()},
             {"TAKE002.WAV", WavBuilder().Fmt(2, 48000).Data(AudioPattern(384000)).Build()}}));
        QVERIFY(QDir().mkpath(base.filePath("takes")));
        // The window finds the CLI beside the test program or on PATH.
        qputenv("PATH", QFileInfo(QUORVANE_CLI).path().toUtf8() + ":" + qgetenv("PATH"));
        prompts.m_strCardImage = QString::fromStdString(strCard);
        m_window = std::make_unique<CCardWindow>(prompts, m_dir.filePath("no-sys"));
        QTest::mouseClick(m_window->m_btnImage, Qt::LeftButton);
        QCOMPARE(m_window->CardChosen(), prompts.m_strCardImage);
        m_window->SetFolder(base.filePath("takes"));
        m_window->Start();
        QVERIFY(!m_window->IsRunning());
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CCardWindow> m_window;
};

QTEST_MAIN(TestCardWindow)
#include "tst_cardwindow.moc"
