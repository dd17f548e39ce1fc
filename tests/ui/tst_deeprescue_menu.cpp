// The deep rescue in the dialog, reached through its window menu with real clicks and
// keys: the entries and their state before, during and after runs, the file the format is
// taken from, the damage map of the last deep run, a deep run that writes what
// quorvane-cli --deep writes, and the card window the menu opens.
#include "../support/WavFixture.h"
#include "CCardWindow.h"
#include "CDamageMapDlg.h"
#include "CDamageMapWidget.h"
#include "CDeepRescue.h"
#include "CFaultyFileSystem.h"
#include "CListBox.h"
#include "CProgressBar.h"
#include "CSalvageDlg.h"
#include "CScopedFileSystem.h"
#include "FailingMount.h"
#include "RenderedSound.h"
#include "Resource.h"
#include "Subprocess.h"
#include "stubs/CScriptedPrompts.h"
#include "stubs/CardImageFile.h"
#include "stubs/CliLog.h"
#include "stubs/Pictures.h"
#include "stubs/WindowMenuEvents.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>

class TestDeepRescueMenu : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        m_watchers = std::make_unique<QObject>();
        m_prompts = CScriptedPrompts();
        m_dlg = std::make_unique<CSalvageDlg>();
        m_dlg->SetPrompts(&m_prompts);
        m_dlg->show();
        m_dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
    }

    void cleanup() {
        m_watchers.reset();
        m_dlg.reset();
    }

    void entriesAtTheStart() {
        QStringList entries;
        for (const QAction* pAction : m_dlg->GetSystemMenu()->actions())
            entries << (pAction->isSeparator() ? QStringLiteral("-") : Describe(pAction));
        QCOMPARE(entries, (QStringList{"&Close\tAlt+F4 on", "-", "&Deep rescue [ ] on",
                                       "Take the &format from another file... [ ] off",
                                       "&Sample rate for a lost header... [ ] off",
                                       "A&lso read from... off", "Damage &map... off", "-",
                                       "Rescue a ca&rd... on", "-", "&About Quorvane... on"}));
    }

    void deepRescueIsCheckedAndUnchecked() {
        QCOMPARE(m_dlg->windowTitle(), QStringLiteral("Quorvane"));
        Choose(Qt::Key_D);
        QVERIFY(m_dlg->m_bDeepRescue);
        QCOMPARE(Entries(),
                 (QStringList{"&Deep rescue [x] on", "Take the &format from another file... [ ] on",
                              "Damage &map... off"}));
        QCOMPARE(m_dlg->windowTitle(), QStringLiteral("Quorvane - Deep rescue"));
        Choose(Qt::Key_D);
        QVERIFY(!m_dlg->m_bDeepRescue);
        QCOMPARE(Entries()[0], QStringLiteral("&Deep rescue [ ] on"));
        QCOMPARE(m_dlg->windowTitle(), QStringLiteral("Quorvane"));
    }

    void formatFileIsChosenShownAndCleared() {
        Choose(Qt::Key_D);
        // A cancelled chooser sets nothing.
        Choose(Qt::Key_F);
        QCOMPARE(m_prompts.m_nFormatAsked, 1);
        QVERIFY(m_dlg->m_strFormatPath.IsEmpty());

        m_prompts.m_strFormat = m_dir.filePath("Good & take.wav");
        Choose(Qt::Key_F);
        QCOMPARE(m_prompts.m_nFormatAsked, 2);
        QCOMPARE(QString::fromUtf8(m_dlg->m_strFormatPath.str()), m_prompts.m_strFormat);
        QCOMPARE(Entries()[1], QStringLiteral("Take the &format from Good && take.wav [x] on"));
        QCOMPARE(m_dlg->GetMenuEntry(IDM_FORMAT_FROM)->toolTip(), m_prompts.m_strFormat);

        // Without the deep rescue the choice stays, unused and out of reach.
        Choose(Qt::Key_D);
        QCOMPARE(Entries()[1], QStringLiteral("Take the &format from Good && take.wav [x] off"));
        Choose(Qt::Key_D);

        Choose(Qt::Key_F);
        QCOMPARE(m_prompts.m_nFormatAsked, 2);
        QVERIFY(m_dlg->m_strFormatPath.IsEmpty());
        QCOMPARE(Entries()[1], QStringLiteral("Take the &format from another file... [ ] on"));
    }

    // Also read from... adds the copies chosen, each shown as an entry of its own that takes
    // it off; a copy chosen again is listed once, and a cancelled chooser adds nothing.
    void copiesAreChosenListedAndTakenOff() {
        QCOMPARE(Describe(m_dlg->GetMenuEntry(IDM_ALSO_READ)),
                 QStringLiteral("A&lso read from... off"));
        Choose(Qt::Key_D);
        Choose(Qt::Key_L);
        QCOMPARE(m_prompts.m_nCopiesAsked, 1);
        QVERIFY(m_dlg->m_copies.empty());

        const QString strFirst = m_dir.filePath("card B & co.wav");
        const QString strSecond = m_dir.filePath("backup.wav");
        m_prompts.m_copies = {strFirst, strSecond};
        Choose(Qt::Key_L);
        m_prompts.m_copies = {strSecond};
        Choose(Qt::Key_L);
        QCOMPARE(m_dlg->m_copies.size(), std::size_t(2));
        const auto copyEntries = [this] {
            QStringList entries;
            for (const QAction* pAction : m_dlg->GetSystemMenu()->actions()) {
                if (pAction->data().toUInt() >= IDM_COPY_FIRST &&
                    pAction->data().toUInt() < IDM_COPY_FIRST + 0x10 * kMaxCopies)
                    entries << Describe(pAction) + " " + pAction->toolTip();
            }
            return entries;
        };
        QCOMPARE(copyEntries(), (QStringList{"Also read from card B && co.wav [x] on " + strFirst,
                                             "Also read from backup.wav [x] on " + strSecond}));
        // They follow Also read from..., before the damage map.
        const QList<QAction*> actions = m_dlg->GetSystemMenu()->actions();
        QCOMPARE(actions.indexOf(m_dlg->GetMenuEntry(IDM_COPY_FIRST)),
                 actions.indexOf(m_dlg->GetMenuEntry(IDM_ALSO_READ)) + 1);

        // Without the deep rescue they stay, out of reach.
        Choose(Qt::Key_D);
        QCOMPARE(copyEntries()[0], "Also read from card B && co.wav [x] off " + strFirst);
        Choose(Qt::Key_D);

        // A click on the first one's entry takes it off.
        QMenu* pMenu = m_dlg->GetSystemMenu();
        WhenShown(
            m_watchers.get(),
            [pMenu]() -> QWidget* {
                return QApplication::activePopupWidget() == pMenu ? pMenu : nullptr;
            },
            [this, pMenu](QWidget*) {
                QTest::mouseClick(
                    pMenu, Qt::LeftButton, {},
                    pMenu->actionGeometry(m_dlg->GetMenuEntry(IDM_COPY_FIRST)).center());
            });
        QTest::mouseClick(m_dlg->windowHandle(), Qt::RightButton, {}, QPoint(3, 3));
        QCOMPARE(copyEntries(), QStringList{"Also read from backup.wav [x] on " + strSecond});
    }

    // A deep run with a copy: what the source loses on its failing medium the copy gives,
    // though its header is another, and the results say so. A new file that would replace
    // the copy is refused before anything is read.
    void aDeepRunFillsTheSourcesLossesFromACopy() {
        const std::size_t nAudio = 200000;
        const Bytes audio = AudioPattern(nAudio);
        SetUpRun("dual.wav", nAudio);
        const QString strCopy = m_dir.filePath("dual-card-b.wav");
        WriteBytes(strCopy.toStdString(),
                   WavBuilder().Fmt().Chunk("junk", Bytes(468, 0)).Data(audio).Build());
        CFaultyFileSystem faulty;
        faulty.AddRule(CFaultyFileSystem::Rule::BadRange(40960, 40960 + 8192, 5, "/dual.wav"));
        CScopedFileSystem scoped(faulty);
        Choose(Qt::Key_D);
        m_prompts.m_copies = {strCopy};
        Choose(Qt::Key_L);

        // The copy as the new file: refused, nothing read, nothing written.
        m_prompts.m_strDest = strCopy;
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        const Bytes copyBefore = ReadBytes(strCopy.toStdString());
        ClickItem(*m_dlg, IDOK);
        QCOMPARE(m_prompts.m_messages.size(), 1);
        QVERIFY2(m_prompts.m_messages[0].contains("copy to also read from"),
                 qPrintable(m_prompts.m_messages[0]));
        QVERIFY(ReadBytes(strCopy.toStdString()) == copyBefore);
        QVERIFY(m_dlg->m_listDetails->GetLines().isEmpty());

        m_prompts.m_strDest = m_dir.filePath("dual-rescued.wav");
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        ClickItem(*m_dlg, IDOK);
        const QStringList details = m_dlg->m_listDetails->GetLines();
        QCOMPARE(details.mid(0, 2),
                 (QStringList{"Deep rescue: retries 3",
                              QStringLiteral("Also read from: %1").arg(strCopy)}));
        const Bytes rescued = ReadBytes(m_prompts.m_strDest.toStdString());
        QVERIFY(rescued.size() >= 44 + nAudio);
        QVERIFY(std::equal(audio.begin(), audio.end(), rescued.begin() + 44));
        // What the source lost came from the copy (the copy may give the whole area its
        // first pass skipped).
        const QStringList results = m_dlg->m_listResults->GetLines();
        QVERIFY2(!results
                      .filter(QRegularExpression(
                          QStringLiteral("^[\\d,]+ frames from %1, in 1 place\\.$")
                              .arg(QRegularExpression::escape(strCopy))))
                      .isEmpty(),
                 qPrintable(results.join('\n')));
        QVERIFY2(results.contains("Rescued 50,000 of 50,000 frames; nothing lost."),
                 qPrintable(results.join('\n')));
    }

    // During a run the menu is read and each entry's key pressed; none of the deep rescue's
    // entries does anything then, however it is reached.
    void entriesDuringARun_data() {
        QTest::addColumn<bool>("deep");
        QTest::newRow("the default run") << false;
        QTest::newRow("a deep run") << true;
    }

    void entriesDuringARun() {
        QFETCH(bool, deep);
        SetUpRun("during.wav", 100 * 10000);
        const bool bFormat = deep;
        if (deep)
            Choose(Qt::Key_D);
        if (bFormat) {
            m_prompts.m_strFormat = m_dir.filePath("format.wav");
            WriteBytes(m_prompts.m_strFormat.toStdString(),
                       WavBuilder().Fmt().Data(AudioPattern(100)).Build());
            Choose(Qt::Key_F);
        }
        const QStringList before = Entries();
        QStringList during;
        QTimer::singleShot(0, m_dlg.get(), [&] {
            during = Entries();
            for (Qt::Key key : {Qt::Key_D, Qt::Key_F, Qt::Key_M})
                Choose(key);
            for (UINT nID : {IDM_DEEP_RESCUE, IDM_FORMAT_FROM, IDM_DAMAGE_MAP})
                m_dlg->OnSysCommand(nID, 0);
        });
        QTest::mouseClick(m_dlg->GetDlgItem(IDOK), Qt::LeftButton);

        QVERIFY(!during.isEmpty());
        QCOMPARE(during,
                 (QStringList{QStringLiteral("&Deep rescue [%1] off").arg(deep ? 'x' : ' '),
                              QString(before[1]).replace(" on", " off"), "Damage &map... off"}));
        QCOMPARE(bool(m_dlg->m_bDeepRescue), deep);
        QCOMPARE(m_dlg->m_strFormatPath.IsEmpty(), !bFormat);
        QCOMPARE(m_prompts.m_nFormatAsked, bFormat ? 1 : 0);
        QVERIFY(!m_dlg->findChild<CDamageMapDlg*>());
        QCOMPARE(m_dlg->m_listDetails->GetText(m_dlg->m_listDetails->GetCount() - 1),
                 QStringLiteral("New file created succesfully."));
        // Afterwards the settings can change again, and the map is there after a deep run.
        QCOMPARE(Entries()[0].endsWith(" on"), true);
        QCOMPARE(Entries()[2], QStringLiteral("Damage &map... %1").arg(deep ? "on" : "off"));
    }

    // Stop keeps the new file and the state, the results say how to go on, and Repair does.
    void stopKeepsTheFileAndTheMapAndRepairGoesOn() {
        SetUpRun("stopped.wav", 100 * 10000);
        Choose(Qt::Key_D);
        QString strDuring;
        QTimer::singleShot(0, m_dlg.get(), [&] {
            strDuring = static_cast<QPushButton*>(m_dlg->GetDlgItem(IDOK))->text();
            QTest::mouseClick(m_dlg->GetDlgItem(IDOK), Qt::LeftButton);
        });
        QTest::mouseClick(m_dlg->GetDlgItem(IDOK), Qt::LeftButton);

        auto* pButton = static_cast<QPushButton*>(m_dlg->GetDlgItem(IDOK));
        QCOMPARE(strDuring, QStringLiteral("Stop"));
        QCOMPARE(pButton->text(), QStringLiteral("Repair"));
        QVERIFY(pButton->isEnabled());
        const QStringList results = m_dlg->m_listResults->GetLines();
        QVERIFY2(std::any_of(results.begin(), results.end(),
                             [](const QString& line) {
                                 return line.startsWith("Stopped before the end: ");
                             }),
                 qPrintable(results.join('\n')));
        // The last line says how to go on, and the state's line names Repair for it.
        QCOMPARE(results.last(), QStringLiteral("Stopped: press Repair to go on from here."));
        QVERIFY(m_dlg->m_listDetails->GetLines().last().endsWith(": Repair goes on from it."));
        const QFileInfo dest(m_prompts.m_strDest);
        const QString strMap = dest.dir().filePath("." + dest.fileName() + ".quorvane-map");
        QVERIFY(QFileInfo::exists(m_prompts.m_strDest));
        QVERIFY(QFileInfo::exists(strMap));
        QVERIFY(m_dlg->m_lastMap && !m_dlg->m_lastMap->NotRead().empty());

        // Repair again goes on from the map, to the end; the state is then removed.
        QTest::mouseClick(pButton, Qt::LeftButton);
        const QStringList details = m_dlg->m_listDetails->GetLines();
        QVERIFY(std::any_of(details.begin(), details.end(), [](const QString& line) {
            return line.startsWith("  Going on from the mapfile ");
        }));
        QVERIFY(m_dlg->m_lastMap->NotRead().empty());
        QVERIFY(!QFileInfo::exists(strMap));
        QVERIFY(!m_dlg->m_listResults->GetLines().contains(
            QStringLiteral("Stopped: press Repair to go on from here.")));
        const Bytes source = ReadBytes(m_prompts.m_strSource.toStdString());
        const Bytes rescued = ReadBytes(m_prompts.m_strDest.toStdString());
        QVERIFY(rescued.size() >= 44 + 100 * 10000);
        QVERIFY(std::equal(source.begin() + 44, source.begin() + 44 + 100 * 10000,
                           rescued.begin() + 44));
    }

    // A deep run over a medium with bad areas: every phase shows in the bar and in the
    // results list's last line, its percentage growing, and the line goes once the reads
    // are over. Stopped, the run says how to go on.
    void deepRunShowsEveryPhaseMoving() {
        if (const std::string missing = FailingMount::MissingFacility(); !missing.empty())
            QSKIP(("no failing mount: " + missing).c_str());
        const std::size_t nAudio = 3 * 48000 * 6;
        const QString strTake = m_dir.filePath("moving.wav");
        WriteBytes(strTake.toStdString(),
                   WavBuilder().Fmt(2, 48000, 24).Data(AudioPattern(nAudio)).Build());
        const auto bad = [nAudio](std::size_t nPercent, std::size_t nBytes) {
            const std::size_t nFrom = (44 + nAudio * nPercent / 100) / 4096 * 4096;
            return std::to_string(nFrom) + "-" + std::to_string(nFrom + nBytes);
        };
        FailingMount mount(strTake.toStdString(),
                           std::vector<std::string>{"--bad=" + bad(20, 4096) + "," +
                                                    bad(50, 262144) + "," + bad(80, 4096)});
        QVERIFY2(mount.IsMounted(), mount.Reason().c_str());
        m_prompts.m_strSource = QString::fromStdString(mount.PathOf("moving.wav"));
        m_prompts.m_strDest = m_dir.filePath("moving-out.wav");
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        m_dlg->m_strBufferSize = "10000"; // many reads in the first pass too
        m_dlg->UpdateData(FALSE);
        Choose(Qt::Key_D);

        const QRegularExpression kLine(QStringLiteral(
            R"(^(Copying(?:, pass \d| slow areas)?|Trimming|Scraping|Retry pass \d of 3): (\d+)%, (.+) lost so far(, .+ slow \(read last\))?(, \d+:\d\d left)?$)"));
        // Every line of the run's state the results list ends with, with the bar then.
        QStringList shown;
        bool bBarHidden = false;
        const auto look = [&] {
            CListBox* pResults = m_dlg->m_listResults;
            const int nRows = pResults->model()->rowCount();
            if (nRows == 0)
                return;
            const QString line = pResults->model()->index(nRows - 1, 0).data().toString();
            if (!line.contains(kLine))
                return;
            if (shown.isEmpty() || shown.last() != line)
                shown << line;
            bBarHidden = bBarHidden || !m_dlg->m_progress->isVisibleTo(m_dlg.get());
        };
        QAbstractItemModel* pModel = m_dlg->m_listResults->model();
        connect(pModel, &QAbstractItemModel::dataChanged, m_watchers.get(), look);
        connect(pModel, &QAbstractItemModel::rowsInserted, m_watchers.get(), look);
        ClickItem(*m_dlg, IDOK);

        QStringList phases;
        std::map<QString, std::vector<int>> percents;
        for (const QString& line : shown) {
            const QRegularExpressionMatch match = kLine.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            if (phases.isEmpty() || phases.last() != match.captured(1))
                phases << match.captured(1);
            percents[match.captured(1)].push_back(match.captured(2).toInt());
        }
        QCOMPARE(phases, (QStringList{"Copying", "Copying, pass 2", "Copying, pass 3", "Trimming",
                                      "Scraping", "Retry pass 1 of 3", "Retry pass 2 of 3",
                                      "Retry pass 3 of 3"}));
        for (const auto& [phase, seen] : percents) {
            QVERIFY2(std::is_sorted(seen.begin(), seen.end()), qPrintable(phase));
            QVERIFY2(seen.back() > seen.front(), qPrintable(phase + ": stands still"));
        }
        QVERIFY(!bBarHidden);
        QVERIFY(shown.last().contains(QRegularExpression(" 0\\.[0-9]{3} s lost so far")));
        // Once the reads are over the line has gone: the list ends with the run's own lines.
        QCOMPARE(m_dlg->m_listResults->GetLines().filter(kLine), QStringList());
        QVERIFY(!m_dlg->m_listResults->GetLines().contains(
            "Stopped: press Repair to go on from here."));
    }

    // The sample rate of a take whose header is lost and whose format only its audio tells:
    // set from the window menu, it is the new file's; without it the results say the rate
    // was assumed and where to set it. A format file brings its own rate.
    void sampleRateForALostHeader() {
        const QString strRaw = m_dir.filePath("music.raw");
        const std::string why = RenderRawSound(Sound::music, "signed-integer", 16, 2, 2,
                                               m_dir.path().toStdString(), strRaw.toStdString());
        if (!why.empty())
            QSKIP(why.c_str());
        Bytes take = WavBuilder().Fmt(2, 44100, 16).Data(ReadBytes(strRaw.toStdString())).Build();
        std::fill(take.begin(), take.begin() + 4096, 0);
        m_prompts.m_strSource = m_dir.filePath("lost.wav");
        m_prompts.m_strDest = m_dir.filePath("lost-out.wav");
        WriteBytes(m_prompts.m_strSource.toStdString(), take);
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        const auto rateEntry = [&] { return Describe(m_dlg->GetMenuEntry(IDM_SAMPLE_RATE)); };
        const auto rateOfNewFile = [&] {
            const Bytes made = ReadBytes(m_prompts.m_strDest.toStdString());
            return made.size() < 44 ? 0u : unsigned(made[24] | made[25] << 8 | made[26] << 16);
        };
        Choose(Qt::Key_D);

        ClickItem(*m_dlg, IDOK);
        QCOMPARE(rateOfNewFile(), 48000u);
        QVERIFY2(m_dlg->m_listResults->GetLines().contains(
                     "48,000 Hz assumed: the rate is not in the audio. If it plays too fast or "
                     "too slow, set it with Sample rate for a lost header (window menu)."),
                 qPrintable(m_dlg->m_listResults->GetLines().join('\n')));

        // What is no rate is refused with the reason, and nothing is set.
        for (const char* pszTyped : {"fast", "999", "800000"}) {
            m_prompts.m_strRate = pszTyped;
            Choose(Qt::Key_S);
            QCOMPARE(m_prompts.m_messages.takeLast(),
                     QStringLiteral("The sample rate must be a number of Hz from 1,000 to 768,000, "
                                    "not '%1'.")
                         .arg(pszTyped));
            QCOMPARE(rateEntry(), QStringLiteral("&Sample rate for a lost header... [ ] on"));
        }
        m_prompts.m_strRate = "44,100 Hz";
        Choose(Qt::Key_S);
        QCOMPARE(rateEntry(), QStringLiteral("&Sample rate for a lost header: 44,100 Hz [x] on"));
        QFile::remove(m_dir.filePath(".lost-out.wav.quorvane-map"));
        ClickItem(*m_dlg, IDOK);
        QCOMPARE(rateOfNewFile(), 44100u);
        QCOMPARE(m_dlg->m_listDetails->GetText(1),
                 QStringLiteral("Sample rate for a lost header: 44,100 Hz"));
        QVERIFY(m_dlg->m_listResults->GetLines().filter("assumed").isEmpty());

        // A format file brings its own rate: the entry can't be used with one.
        m_prompts.m_strFormat = m_dir.filePath("good.wav");
        WriteBytes(m_prompts.m_strFormat.toStdString(),
                   WavBuilder().Fmt(2, 32000, 16).Data(AudioPattern(400)).Build());
        Choose(Qt::Key_F);
        QCOMPARE(rateEntry(), QStringLiteral("&Sample rate for a lost header: 44,100 Hz [x] off"));
        Choose(Qt::Key_F);
        // Chosen again, the rate is cleared.
        const int nAsked = m_prompts.m_nRateAsked;
        Choose(Qt::Key_S);
        QCOMPARE(m_prompts.m_nRateAsked, nAsked);
        QCOMPARE(rateEntry(), QStringLiteral("&Sample rate for a lost header... [ ] on"));
    }

    void damageMapBelongsToTheLastDeepRun() {
        SetUpRun("mapped.wav", 30000);
        Choose(Qt::Key_D);
        ClickItem(*m_dlg, IDOK);
        Choose(Qt::Key_M);
        QPointer<CDamageMapDlg> pMap = m_dlg->findChild<CDamageMapDlg*>();
        QVERIFY(pMap);
        QVERIFY(pMap->isVisible());
        QCOMPARE(pMap->MapWidget().Map().AudioBytes(), m_dlg->m_lastMap->AudioBytes());
        // A second choice shows the same window.
        Choose(Qt::Key_M);
        QCOMPARE(m_dlg->findChildren<CDamageMapDlg*>().size(), 1);

        // The next run is not deep: its log is no deep run's, so the map goes.
        Choose(Qt::Key_D);
        ClickItem(*m_dlg, IDOK);
        QTRY_VERIFY(!pMap);
        QCOMPARE(Entries()[2], QStringLiteral("Damage &map... off"));
        Choose(Qt::Key_M);
        QVERIFY(!m_dlg->findChild<CDamageMapDlg*>());

        // A deep run that reads no audio has no map to show.
        WriteBytes(m_prompts.m_strSource.toStdString(), Bytes{'R', 'I', 'F', 'F'});
        Choose(Qt::Key_D);
        ClickItem(*m_dlg, IDOK);
        QVERIFY(m_dlg->m_bDeepRescue);
        QCOMPARE(Entries()[2], QStringLiteral("Damage &map... off"));
    }

    void deepRunLogOpensWithItsSettings_data() {
        QTest::addColumn<bool>("format");
        QTest::newRow("retries") << false;
        QTest::newRow("retries and the format's file") << true;
    }

    void deepRunLogOpensWithItsSettings() {
        QFETCH(bool, format);
        SetUpRun("settings.wav", 30000);
        const QString strGood = m_dir.filePath("good.wav");
        WriteBytes(strGood.toStdString(), WavBuilder().Fmt().Data(AudioPattern(100)).Build());
        Choose(Qt::Key_D);
        m_prompts.m_strFormat = strGood;
        if (format)
            Choose(Qt::Key_F);
        ClickItem(*m_dlg, IDOK);
        QStringList opening{"Deep rescue: retries 3"};
        if (format)
            opening << QStringLiteral("Format file for a lost header: %1").arg(strGood);
        opening << "Opening file";
        QCOMPARE(m_dlg->m_listDetails->GetLines().mid(0, opening.size()), opening);
        // The next default run opens as it always has.
        Choose(Qt::Key_D);
        ClickItem(*m_dlg, IDOK);
        QCOMPARE(m_dlg->m_listDetails->GetText(0), QStringLiteral("Opening file"));
    }

    // The format file fills only a lost header: a usable header of the source's own keeps
    // its format, and the log says how the two differ. The dialog has no switch to force it.
    void aUsableHeaderKeepsItsOwnFormat() {
        SetUpRun("own.wav", 30000);
        const QString strGood = m_dir.filePath("mono.wav");
        WriteBytes(strGood.toStdString(),
                   WavBuilder().Fmt(1, 8000, 8).Data(AudioPattern(100)).Build());
        Choose(Qt::Key_D);
        m_prompts.m_strFormat = strGood;
        Choose(Qt::Key_F);
        ClickItem(*m_dlg, IDOK);
        QCOMPARE(m_dlg->m_listDetails->GetText(4),
                 QStringLiteral("  The source's own header is used, not that of %1, which differs "
                                "(the source: 44,100 Hz, 2 tracks, 16 bits, audio at byte 44; %1: "
                                "8,000 Hz, 1 track, 8 bits, audio at byte 44)")
                     .arg(strGood));
        const Bytes source = ReadBytes(m_prompts.m_strSource.toStdString());
        const Bytes rescued = ReadBytes(m_prompts.m_strDest.toStdString());
        QVERIFY(rescued.size() >= 44 + 30000);
        QVERIFY(std::equal(source.begin() + 12, source.begin() + 44 + 30000, rescued.begin() + 12));
    }

    // The map's hatched end is what the header promised beyond the file's end; the sizes
    // of recorders that could not finish their file, and stale ones, promise nothing.
    void mapKeepsTheHeadersPromise_data() {
        QTest::addColumn<quint32>("claimed");
        QTest::addColumn<quint32>("promised");
        const quint32 nHeld = 30000;
        QTest::newRow("a copy that stopped") << 36000u << 36000u;
        QTest::newRow("a size that the file bears out") << nHeld << nHeld;
        QTest::newRow("a stale size") << 10000u << nHeld;
        QTest::newRow("size 0") << 0u << nHeld;
        QTest::newRow("size 0xFFFFFFFF") << 0xFFFFFFFFu << nHeld;
        QTest::newRow("size 0x7ffff000") << 0x7FFFF000u << nHeld;
    }

    void mapKeepsTheHeadersPromise() {
        QFETCH(quint32, claimed);
        QFETCH(quint32, promised);
        SetUpRun("promise.wav", 30000);
        WriteBytes(m_prompts.m_strSource.toStdString(),
                   WavBuilder().Fmt().Data(AudioPattern(30000), claimed).Build());
        Choose(Qt::Key_D);
        ClickItem(*m_dlg, IDOK);
        QVERIFY(m_dlg->m_lastMap);
        QCOMPARE(m_dlg->m_lastMap->AudioBytes(), 30000ull);
        QCOMPARE(m_dlg->m_lastMap->PromisedBytes(), ULONGLONG(promised));
    }

#ifdef QUORVANE_CLI
    // The dialog and quorvane-cli --deep rescue one damaged take and write the same file;
    // the dialog logs what the CLI prints, after its own first lines.
    void deepRunWritesWhatTheCliWrites_data() {
        QTest::addColumn<bool>("lostHeader");
        QTest::newRow("three bad ranges on a failing medium") << false;
        QTest::newRow("a lost header, the format from another file") << true;
    }

    void deepRunWritesWhatTheCliWrites() {
        QFETCH(bool, lostHeader);
        const QString strSource = m_dir.filePath("take.wav");
        const std::size_t nAudio = 3 * 48000 * 6; // 3 s of 24-bit stereo
        Bytes take = WavBuilder().Fmt(2, 48000, 24).Data(AudioPattern(nAudio)).Build();
        std::vector<std::string> cliOptions{"--deep"};
        QStringList opening{"Deep rescue: retries 3"};
        std::optional<FailingMount> mount;
        std::string strRead = strSource.toStdString();
        if (lostHeader) {
            // The first cluster zeroed; a good take of the recorder tells the format.
            std::fill(take.begin(), take.begin() + 4096, 0);
            m_prompts.m_strFormat = m_dir.filePath("good.wav");
            WriteBytes(m_prompts.m_strFormat.toStdString(),
                       WavBuilder().Fmt(2, 48000, 24).Data(AudioPattern(600)).Build());
            cliOptions.insert(cliOptions.end(), {"--like", m_prompts.m_strFormat.toStdString()});
            opening
                << QStringLiteral("Format file for a lost header: %1").arg(m_prompts.m_strFormat);
        }
        WriteBytes(strRead, take);
        if (!lostHeader) {
            if (const std::string missing = FailingMount::MissingFacility(); !missing.empty())
                QSKIP(("no failing mount: " + missing).c_str());
            // Sectors at about 20 % and 80 % that never read, and 64 KiB at half way.
            const auto sector = [nAudio](std::size_t nPercent, std::size_t nBytes) {
                const std::size_t nFrom = (44 + nAudio * nPercent / 100) / 4096 * 4096;
                return std::to_string(nFrom) + "-" + std::to_string(nFrom + nBytes);
            };
            mount.emplace(strRead,
                          std::vector<std::string>{"--bad=" + sector(20, 4096) + "," +
                                                   sector(50, 65536) + "," + sector(80, 4096)});
            QVERIFY2(mount->IsMounted(), mount->Reason().c_str());
            strRead = mount->PathOf("take.wav");
        }

        // The state the row before kept is of another source: it would be refused.
        QFile::remove(m_dir.filePath(".from-dialog.wav.quorvane-map"));
        QFile::remove(m_dir.filePath(".from-cli.wav.quorvane-map"));
        m_prompts.m_strSource = QString::fromStdString(strRead);
        m_prompts.m_strDest = m_dir.filePath("from-dialog.wav");
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        Choose(Qt::Key_D);
        if (lostHeader)
            Choose(Qt::Key_F);
        ClickItem(*m_dlg, IDOK);
        const std::string strCliDest = m_dir.filePath("from-cli.wav").toStdString();
        std::vector<std::string> argv{QUORVANE_CLI};
        argv.insert(argv.end(), cliOptions.begin(), cliOptions.end());
        argv.insert(argv.end(), {strRead, strCliDest});
        const ProcessResult cli = RunProcess(argv);
        QCOMPARE(cli.exitCode, lostHeader ? 0 : 3);

        const Bytes fromDialog = ReadBytes(m_prompts.m_strDest.toStdString());
        QVERIFY(!fromDialog.empty());
        QVERIFY(fromDialog == ReadBytes(strCliDest));
        auto [details, results] = SplitCliLog(cli.out);
        details.replaceInStrings(".from-cli.wav.quorvane-map", ".from-dialog.wav.quorvane-map");
        // Repair is the dialog's command, which has no more retries to give.
        details.replaceInStrings(
            QRegularExpression(": with --retries [0-9]+ or more, the same command tries the "
                               "lost ranges again\\.$"),
            ".");
        details.replaceInStrings("the same command", "Repair");
        QCOMPARE(m_dlg->m_listDetails->GetLines(), opening + details);
        QCOMPARE(m_dlg->m_listResults->GetLines(), results);
        QCOMPARE(m_dlg->m_lastMap->Lost().size(), std::size_t(lostHeader ? 0 : 3));
        QVERIFY(m_prompts.m_messages.isEmpty());
    }

    // A lost header with a good take of the same recorder beside it: the dialog takes that
    // take's format and rate, as quorvane-cli does, where before it assumed 48,000 Hz.
    void aLostHeaderTakesTheFormatOfATakeBesideItAsTheCliDoes() {
        const QDir folder(m_dir.filePath("siblings"));
        QVERIFY(QDir().mkpath(folder.path()));
        const std::string strRaw = m_dir.filePath("sibling-music.raw").toStdString();
        const std::string why = RenderRawSound(Sound::music, "signed-integer", 16, 2, 2,
                                               m_dir.path().toStdString(), strRaw);
        if (!why.empty())
            QSKIP(why.c_str());
        const Bytes good = WavBuilder().Fmt(2, 44100, 16).Data(ReadBytes(strRaw)).Build();
        WriteBytes(folder.filePath("TAKE0001.WAV").toStdString(), good);
        Bytes lost = good;
        std::fill(lost.begin(), lost.begin() + 4096, 0);
        m_prompts.m_strSource = folder.filePath("TAKE0002.WAV");
        m_prompts.m_strDest = m_dir.filePath("sibling-dialog.wav");
        WriteBytes(m_prompts.m_strSource.toStdString(), lost);
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        Choose(Qt::Key_D);
        ClickItem(*m_dlg, IDOK);
        const std::string strCliDest = m_dir.filePath("sibling-cli.wav").toStdString();
        const ProcessResult cli =
            RunProcess({QUORVANE_CLI, "--deep", m_prompts.m_strSource.toStdString(), strCliDest});
        QCOMPARE(cli.exitCode, 0);

        const Bytes fromDialog = ReadBytes(m_prompts.m_strDest.toStdString());
        QVERIFY(fromDialog.size() > 44);
        QCOMPARE(GetLE32(fromDialog, 24), 44100u);
        QVERIFY(fromDialog == ReadBytes(strCliDest));
        auto [details, results] = SplitCliLog(cli.out);
        details.replaceInStrings(".sibling-cli.wav.quorvane-map",
                                 ".sibling-dialog.wav.quorvane-map");
        QCOMPARE(m_dlg->m_listDetails->GetLines(), QStringList{"Deep rescue: retries 3"} + details);
        QCOMPARE(m_dlg->m_listResults->GetLines(), results);
        QVERIFY(!details.filter("format from its sibling " + folder.filePath("TAKE0001.WAV"))
                     .isEmpty());
    }
#endif

    // Rescue a card... opens the card window over the dialog, which asks through the
    // dialog's prompts: its rescue writes the takes quorvane-cli --card writes, and the
    // dialog's lists keep what they showed.
    void rescueACardFromTheWindowMenu() {
        if (!ProgramExists("mkfs.vfat") || !ProgramExists("mcopy"))
            QSKIP("mkfs.vfat or mcopy is missing (dosfstools, mtools)");
        const std::string strCard = m_dir.filePath("card.img").toStdString();
        QVERIFY(MakeCard(strCard, {"-F", "32", "-s", "1"},
                         {{"TAKE001.WAV", WavBuilder().Fmt().Data(AudioPattern(40000)).Build()}}));
        QVERIFY(QDir(m_dir.path()).mkdir("takes"));
        m_prompts.m_strCardImage = QString::fromStdString(strCard);
        m_prompts.m_strCardFolder = m_dir.filePath("takes");
        const QStringList details = m_dlg->m_listDetails->GetLines();
        const QStringList results = m_dlg->m_listResults->GetLines();

        QStringList rows;
        QString strOutcome;
        InCardWindow([&](CCardWindow& window) {
            QTest::mouseClick(window.m_btnStart, Qt::LeftButton);
            for (int row = 0; row < window.m_takes.rowCount(); ++row)
                rows << TakeRow(window, row);
            strOutcome = window.m_labelOutcome->text();
        });

        QCOMPARE(rows, QStringList{"TAKE001.WAV rescued"});
        QVERIFY2(strOutcome.startsWith("1 take rescued."), qPrintable(strOutcome));
        QVERIFY(QDir().mkpath(m_dir.filePath("by-cli")));
        const ProcessResult cli = RunProcess({QUORVANE_CLI, "--card", strCard, "--out-dir",
                                              m_dir.filePath("by-cli").toStdString(), "--quiet"});
        QCOMPARE(cli.exitCode, 0);
        const Bytes fromWindow = ReadBytes(m_dir.filePath("takes/TAKE001.WAV").toStdString());
        QVERIFY(!fromWindow.empty());
        QVERIFY(fromWindow == ReadBytes(m_dir.filePath("by-cli/TAKE001.WAV").toStdString()));
        QCOMPARE(m_dlg->m_listDetails->GetLines(), details);
        QCOMPARE(m_dlg->m_listResults->GetLines(), results);
        QVERIFY(m_prompts.m_messages.isEmpty());
        QVERIFY(m_dlg->isVisible());
        QVERIFY(m_dlg->GetMenuEntry(IDM_RESCUE_CARD)->isEnabled());
    }

    // A card whose second take has a bad spot that is slow to fail, rescued in the window
    // the menu opens: Start reads Stop while it runs. Stop, or the window's close button,
    // stops it: the first take is rescued, the second keeps its new file and its state, no
    // program of the rescue goes on, and Start again goes on from the state. Stopped while
    // the card is read for takes (every read slow), it has written nothing.
    void stoppingACardRescue_data() {
        QTest::addColumn<bool>("close");
        QTest::addColumn<bool>("scan");
        QTest::newRow("Stop") << false << false;
        QTest::newRow("the close button") << true << false;
        QTest::newRow("Stop while the card is read for takes") << false << true;
    }

    void stoppingACardRescue() {
        QFETCH(bool, close);
        QFETCH(bool, scan);
        if (const QString missing = SlowCardMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        std::optional<FailingMount> mount;
        m_prompts.m_strCardImage = MountSlowCard(mount, scan);
        QVERIFY(!m_prompts.m_strCardImage.isEmpty());
        const QString strFolder = m_dir.filePath(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(strFolder));
        m_prompts.m_strCardFolder = strFolder;

        // What the rescue leaves running comes back to this process.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        const QStringList before = Children();
        int nMost = -1;     // the bar's highest position
        bool bBusy = false; // the bar showed only that the reading goes on
        int nBarAfter = -1; // the bar's position once stopped, -2 while still busy
        QString strDuring;  // Start's text when it was due
        QStringList rows;   // the takes when stopped, then when gone on
        QStringList during; // when stopped: the takes' rows and the line under the bar
        QString strStopped;
        bool bShownAfter = true; // the window, once stopped
        InCardWindow([&](CCardWindow& window) {
            QTimer watch;
            connect(&watch, &QTimer::timeout, &window, [&] {
                nMost = std::max(nMost, window.m_progress->value());
                bBusy = bBusy || window.m_progress->maximum() == 0;
                // When to stop: once the second take is being written and its row shows
                // how far it has got, or the card's reading has begun.
                if (!strDuring.isEmpty() || !window.IsRunning() ||
                    (!scan && (!SecondTakeBegun(strFolder) ||
                               window.m_takes.RunningRows() != QVector<int>{1})))
                    return;
                strDuring =
                    window.m_btnStart->text() + (window.m_btnStart->isEnabled() ? " on" : " off");
                for (int row = 0; row < window.m_takes.rowCount(); ++row)
                    during << TakeRow(window, row);
                during << window.m_labelPhase->text();
                if (close)
                    window.close();
                else
                    QTest::mouseClick(window.m_btnStart, Qt::LeftButton);
            });
            watch.start(20);
            QTest::mouseClick(window.m_btnStart, Qt::LeftButton);
            watch.stop();
            nBarAfter = window.m_progress->maximum() > 0 ? window.m_progress->value() : -2;
            strStopped = window.m_labelOutcome->text();
            bShownAfter = window.isVisible();
            for (int row = 0; row < window.m_takes.rowCount(); ++row)
                rows << TakeRow(window, row);
            if (close || scan)
                return;
            QTest::mouseClick(window.m_btnStart, Qt::LeftButton);
            for (int row = 0; row < window.m_takes.rowCount(); ++row)
                rows << TakeRow(window, row);
        });

        QCOMPARE(strDuring, QStringLiteral("Stop on"));
        QCOMPARE(bShownAfter, !close);
        QVERIFY(m_dlg->isVisible());
        QCOMPARE(Children(), before);
        if (scan) {
            QVERIFY(nMost <= 0); // no take was begun
            QVERIFY(bBusy);      // the bar showed that the card was being read
            QCOMPARE(nBarAfter, 0);
            QVERIFY2(strStopped.startsWith("Stopped while the card was read: nothing was written."),
                     qPrintable(strStopped));
            QVERIFY(rows.isEmpty());
            QVERIFY(
                QDir(strFolder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
            return;
        }
        QVERIFY(nMost >= 500); // half of the bytes, the first take's, were read
        // The first take's row has its outcome, the second's where its rescue stands.
        QCOMPARE(during.size(), 3);
        QCOMPARE(during[0], QStringLiteral("TAKE001.WAV rescued"));
        const QRegularExpression phase(
            "^(Copying|Copying, pass 2|Trimming|Scraping|Retry pass [1-3] of 3): [0-9]+%");
        QVERIFY2(during[1].startsWith("TAKE002.WAV ") && phase.match(during[1].mid(12)).hasMatch(),
                 qPrintable(during[1]));
        const QString strTake = QStringLiteral("Take 2 of 2, TAKE002.WAV \u2014 ");
        QVERIFY2(during[2].startsWith(strTake) &&
                     phase.match(during[2].mid(strTake.size())).hasMatch(),
                 qPrintable(during[2]));
        QVERIFY2(strStopped.startsWith("Stopped: "), qPrintable(strStopped));
        QVERIFY(QFileInfo::exists(strFolder + "/TAKE001.WAV"));
        QVERIFY(QFileInfo::exists(strFolder + "/TAKE002.WAV"));
        QVERIFY(QFileInfo::exists(strFolder + "/.TAKE002.WAV.quorvane-map"));
        QStringList expected{"TAKE001.WAV rescued", "TAKE002.WAV stopped"};
        if (!close)
            expected << "TAKE001.WAV rescued"
                     << "TAKE002.WAV partly rescued";
        QCOMPARE(rows, expected);
    }

    // Should the dialog end during a card's rescue, killed even, the rescue gets SIGTERM:
    // its batch stops the take it reads, which keeps its new file and its state, and ends
    // by that signal instead of going on unseen.
    void aCardRescueEndsWithTheDialog() {
        if (const QString missing = SlowCardMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        std::optional<FailingMount> mount;
        const QString strCard = MountSlowCard(mount, false);
        QVERIFY(!strCard.isEmpty());
        const QString strFolder = m_dir.filePath("killed-dialog");
        QVERIFY(QDir().mkpath(strFolder));
        // What the killed program leaves comes back to this process.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        const QStringList before = Children();
        QProcess dialog;
        dialog.start(QUORVANE_CARD_RESCUE_RUNNER, {strCard, strFolder});
        QVERIFY(dialog.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(SecondTakeBegun(strFolder), 30000);
        dialog.kill();
        QVERIFY(dialog.waitForFinished());

        QStringList left = Children();
        for (const QString& pid : before)
            left.removeOne(pid);
        QCOMPARE(left.size(), 1); // quorvane-cli, its takes' runs below it
        const pid_t cli = left.front().toInt();
        int status = 0;
        bool bEnded = false; // reaped, once
        const auto ended = [&] {
            return bEnded || (bEnded = ::waitpid(cli, &status, WNOHANG) == cli);
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGTERM);
        QCOMPARE(Children(), before);
        QVERIFY(QFileInfo::exists(strFolder + "/TAKE002.WAV"));
        QVERIFY(QFileInfo::exists(strFolder + "/.TAKE002.WAV.quorvane-map"));
    }

    // For the README: the damage map after a deep rescue of a take on a failing card, in a
    // folder of recordings (scripts/screenshots.sh names the home folder, as for the dialog's
    // picture). Its header promised 36 s; the card gave 30 s, three bad spots and a sector
    // that read on its third try.
    void pictureForTheReadme() {
        const QString strOutput = PicturesFolder();
        if (strOutput.isEmpty())
            QSKIP("QUORVANE_TEST_OUTPUT is not set");
        CFaultyFileSystem faulty;
        const auto at = RehearsalTake(36, {{4.2, 4096}, {11.0, 384 * 1024}, {23.7, 8192}}, faulty);
        faulty.AddRule(
            CFaultyFileSystem::Rule::ReadsOnTry(at(17.5), at(17.5) + 4096, 3, 5, "rehearsal.wav"));
        CScopedFileSystem scoped(faulty);
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        Choose(Qt::Key_D);
        ClickItem(*m_dlg, IDOK);
        Choose(Qt::Key_M);
        CDamageMapDlg* pMap = m_dlg->findChild<CDamageMapDlg*>();
        QVERIFY(pMap);
        QCOMPARE(m_dlg->m_lastMap->PromisedBytes(), ULONGLONG(36 * 48000 * 6));
        pMap->resize(640, pMap->sizeHint().height());
        QVERIFY(QTest::qWaitForWindowExposed(pMap));
        QVERIFY(QDir().mkpath(strOutput));
        QVERIFY(pMap->grab().save(QDir(strOutput).filePath("damagemap.png")));
        QFile::remove(m_prompts.m_strSource);
        QFile::remove(m_prompts.m_strDest);
    }

    // For the documentation: the dialog while a deep rescue retries the bad spots of a take
    // on a failing card, then after Stop. Each change of the run's line waits a little, as
    // a failing card's reads would, so that the time left is known.
    void picturesOfADeepRun() {
        const QString strOutput = PicturesFolder();
        if (strOutput.isEmpty())
            QSKIP("QUORVANE_TEST_OUTPUT is not set");
        CFaultyFileSystem faulty;
        RehearsalTake(30, {{4.2, 4096}, {11.0, 96 * 1024}, {23.7, 8192}}, faulty);
        const QDir recordings = QFileInfo(m_prompts.m_strSource).dir();
        // The state the damage map's run left beside the same name is of another take.
        const QString strState =
            recordings.filePath(".2026-05-14 rehearsal (rescued).wav.quorvane-map");
        QFile::remove(strState);
        CScopedFileSystem scoped(faulty);
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        Choose(Qt::Key_D);
        QVERIFY(QDir().mkpath(strOutput));

        bool bGrabbed = false;
        const auto look = [&] {
            CListBox* pResults = m_dlg->m_listResults;
            const QString line =
                pResults->GetCount() ? pResults->GetText(pResults->GetCount() - 1) : QString();
            if (!line.startsWith("Retry pass 2 of 3") && !line.startsWith("Scraping"))
                return;
            QThread::msleep(line.startsWith("Retry") ? 60 : 4);
            if (bGrabbed || !line.startsWith("Retry pass 2 of 3: 4") || !line.endsWith(" left"))
                return;
            bGrabbed = true;
            pResults->ShowPending();
            m_dlg->m_listDetails->ShowPending();
            QVERIFY(m_dlg->grab().save(QDir(strOutput).filePath("deeprun-progress.png")));
            QTest::mouseClick(m_dlg->GetDlgItem(IDOK), Qt::LeftButton); // Stop
        };
        QAbstractItemModel* pModel = m_dlg->m_listResults->model();
        connect(pModel, &QAbstractItemModel::dataChanged, m_watchers.get(), look);
        ClickItem(*m_dlg, IDOK);
        QVERIFY(bGrabbed);
        QCOMPARE(m_dlg->m_listResults->GetLines().last(),
                 QStringLiteral("Stopped: press Repair to go on from here."));
        QVERIFY(m_dlg->grab().save(QDir(strOutput).filePath("deeprun-stopped.png")));
        QFile::remove(m_prompts.m_strSource);
        QFile::remove(m_prompts.m_strDest);
        QFile::remove(strState);
    }

private:
    // Opens the window menu with a right click on the background and presses key in it.
    // Rescue a card... from the window menu; once the card window shows, modal over the
    // dialog, its Image file... and Folder... take the prompts' answers and inWindow has it.
    // The window is closed after, where it is still open.
    void InCardWindow(const std::function<void(CCardWindow&)>& inWindow) {
        CCardWindow* pShown = nullptr;
        QWidget* pParent = nullptr;
        QTimer find;
        connect(&find, &QTimer::timeout, m_watchers.get(), [&] {
            auto* pWindow = qobject_cast<CCardWindow*>(QApplication::activeModalWidget());
            if (!pWindow || pShown)
                return;
            find.stop();
            pShown = pWindow;
            pParent = pWindow->parentWidget();
            QTest::mouseClick(pWindow->m_btnImage, Qt::LeftButton);
            QTest::mouseClick(pWindow->m_btnFolder, Qt::LeftButton);
            if (pWindow->CardChosen() == m_prompts.m_strCardImage &&
                pWindow->m_editFolder->text() == m_prompts.m_strCardFolder)
                inWindow(*pWindow);
            if (pWindow->isVisible())
                pWindow->close();
        });
        find.start(20);
        Choose(Qt::Key_R);
        find.stop();
        QVERIFY(pShown);
        QCOMPARE(pParent, static_cast<QWidget*>(m_dlg.get()));
    }

    // A row of the card window's table: the take and its outcome.
    static QString TakeRow(const CCardWindow& window, int nRow) {
        const auto text = [&](int nColumn) {
            return window.m_takes.data(window.m_takes.index(nRow, nColumn), Qt::DisplayRole)
                .toString();
        };
        return text(CCardTakesModel::Take) + " " + text(CCardTakesModel::Outcome);
    }

    void Choose(Qt::Key key) {
        ChooseFromWindowMenu(m_watchers.get(), *m_dlg, key);
        QTest::mouseClick(m_dlg->windowHandle(), Qt::RightButton, {}, QPoint(3, 3));
    }

    // The take of the documentation's pictures, as source and destination in a folder of
    // recordings: 30 s of 24-bit stereo at 48 kHz whose header promises dPromised s, read
    // through faulty with the bad spots given (at seconds, bytes long). Where a second of
    // the take lies in the file, a sector's start.
    std::function<std::int64_t(double)>
    RehearsalTake(double dPromised, std::initializer_list<std::pair<double, int>> badSpots,
                  CFaultyFileSystem& faulty) {
        const QDir recordings = RecordingsFolder(m_dir.path());
        m_prompts.m_strSource = recordings.filePath("2026-05-14 rehearsal.wav");
        m_prompts.m_strDest = recordings.filePath("2026-05-14 rehearsal (rescued).wav");
        const std::size_t nSecond = 48000 * 6;
        WriteBytes(m_prompts.m_strSource.toStdString(),
                   WavBuilder()
                       .Fmt(2, 48000, 24)
                       .Data(AudioPattern(30 * nSecond), std::uint32_t(dPromised * nSecond))
                       .Build());
        const auto at = [nSecond](double dSeconds) {
            return std::int64_t(44 + dSeconds * nSecond) / 4096 * 4096;
        };
        for (const auto& [dFrom, nBytes] : badSpots)
            faulty.AddRule(CFaultyFileSystem::Rule::BadRange(at(dFrom), at(dFrom) + nBytes, 5,
                                                             "rehearsal.wav"));
        return at;
    }

    // A source of nDataBytes of audio and a destination, chosen; buffer size 10000.
    void SetUpRun(const QString& strName, std::size_t nDataBytes) {
        m_prompts.m_strSource = m_dir.filePath(strName);
        m_prompts.m_strDest = m_dir.filePath("out-" + strName);
        WriteBytes(m_prompts.m_strSource.toStdString(),
                   WavBuilder().Fmt().Data(AudioPattern(nDataBytes)).Build());
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        m_dlg->m_strBufferSize = "10000";
        m_dlg->UpdateData(FALSE);
    }

    // Why MountSlowCard can't work here, or empty.
    static QString SlowCardMissing() {
        if (!ProgramExists("mkfs.vfat") || !ProgramExists("mcopy"))
            return "mkfs.vfat or mcopy is missing (dosfstools, mtools)";
        if (const std::string missing = FailingMount::MissingFacility(); !missing.empty())
            return QString::fromStdString("no failing mount: " + missing);
        return QString();
    }

    // A FAT16 card (8 KiB clusters: few free ones for the card's reader to look into) of
    // two takes of 600,000 bytes, behind mount: with bSlowScan every read waits 100 ms,
    // else 16 KiB a quarter MiB into the second take fail, each read after 50 ms. The
    // card's path under the mount, or empty when it could not be made.
    QString MountSlowCard(std::optional<FailingMount>& mount, bool bSlowScan) {
        const std::string strCard = m_dir.filePath("slow-card.img").toStdString();
        const Bytes take = WavBuilder().Fmt().Data(AudioPattern(600000)).Build();
        if (!MakeCard(strCard, {"-F", "16", "-s", "16"},
                      {{"TAKE001.WAV", take}, {"TAKE002.WAV", take}}))
            return QString();
        const Bytes card = ReadBytes(strCard);
        const auto first = std::search(card.begin(), card.end(), take.begin(), take.end());
        const auto second = std::search(first + 1, card.end(), take.begin(), take.end());
        if (second == card.end())
            return QString();
        const std::size_t nBad = (second - card.begin() + 256 * 1024) / 4096 * 4096;
        mount.emplace(strCard,
                      bSlowScan ? std::vector<std::string>{"--delay-ms=100"}
                                : std::vector<std::string>{"--bad=" + std::to_string(nBad) + "-" +
                                                               std::to_string(nBad + 16384),
                                                           "--fail-delay-ms=50"});
        return mount->IsMounted() ? QString::fromStdString(mount->PathOf("slow-card.img"))
                                  : QString();
    }

    // In folder, the first take of the slow card is in place and the second one's run has
    // begun to write it (there is its temporary file or its state).
    static bool SecondTakeBegun(const QString& folder) {
        return QFileInfo::exists(folder + "/TAKE001.WAV") &&
               !QDir(folder)
                    .entryList({".TAKE002.WAV.quorvane-*"}, QDir::Files | QDir::Hidden)
                    .isEmpty();
    }

    // The processes whose parent is this one. Set as the reaper of its descendants, this
    // process also becomes the parent of any that a child it started left behind.
    static QStringList Children() {
        QStringList children;
        for (const QString& task :
             QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file("/proc/self/task/" + task + "/children");
            if (file.open(QIODevice::ReadOnly))
                children << QString::fromLatin1(file.readAll()).split(' ', Qt::SkipEmptyParts);
        }
        children.sort();
        return children;
    }

    static QString Describe(const QAction* pAction) {
        QString text = pAction->text();
        if (pAction->isCheckable())
            text += pAction->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
        return text + (pAction->isEnabled() ? QStringLiteral(" on") : QStringLiteral(" off"));
    }

    // The deep rescue's three entries, described.
    QStringList Entries() const {
        QStringList entries;
        for (UINT nID : {IDM_DEEP_RESCUE, IDM_FORMAT_FROM, IDM_DAMAGE_MAP})
            entries << Describe(m_dlg->GetMenuEntry(nID));
        return entries;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QObject> m_watchers;
    std::unique_ptr<CSalvageDlg> m_dlg;
    CScriptedPrompts m_prompts;
};

QTEST_MAIN(TestDeepRescueMenu)
#include "tst_deeprescue_menu.moc"
