// The deep rescue in the dialog, reached through its window menu with real clicks and
// keys: the entries and their state before, during and after runs, the file the format is
// taken from, and the damage map of the last deep run.
#include "../support/WavFixture.h"
#include "CDamageMapDlg.h"
#include "CDamageMapWidget.h"
#include "CListBox.h"
#include "CSalvageDlg.h"
#include "CUserPrompts.h"
#include "Resource.h"
#include "stubs/WindowMenuEvents.h"

#include <QAction>
#include <QTemporaryDir>

#include <memory>

namespace {

class CMenuPrompts : public CUserPrompts {
public:
    void MessageBox(QWidget*, const QString& strText) override { m_messages.append(strText); }
    QString ChooseSourceFile(QWidget*) override { return m_strSource; }
    QString ChooseDestFile(QWidget*) override { return m_strDest; }
    QString ChooseFormatFile(QWidget*) override {
        ++m_nFormatAsked;
        return m_strFormat;
    }
    QString m_strSource;
    QString m_strDest;
    QString m_strFormat;
    QStringList m_messages;
    int m_nFormatAsked = 0;
};

} // namespace

class TestDeepRescueMenu : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        m_watchers = std::make_unique<QObject>();
        m_prompts = CMenuPrompts();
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
                                       "Damage &map... off", "-", "&About Quorvane... on"}));
    }

    void deepRescueIsCheckedAndUnchecked() {
        Choose(Qt::Key_D);
        QVERIFY(m_dlg->m_bDeepRescue);
        QCOMPARE(Entries(),
                 (QStringList{"&Deep rescue [x] on", "Take the &format from another file... [ ] on",
                              "Damage &map... off"}));
        Choose(Qt::Key_D);
        QVERIFY(!m_dlg->m_bDeepRescue);
        QCOMPARE(Entries()[0], QStringLiteral("&Deep rescue [ ] on"));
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
        if (deep) {
            Choose(Qt::Key_D);
            m_prompts.m_strFormat = m_dir.filePath("format.wav");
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
        QCOMPARE(m_dlg->m_strFormatPath.IsEmpty(), !deep);
        QCOMPARE(m_prompts.m_nFormatAsked, deep ? 1 : 0);
        QVERIFY(!m_dlg->findChild<CDamageMapDlg*>());
        QCOMPARE(m_dlg->m_listDetails->GetText(m_dlg->m_listDetails->GetCount() - 1),
                 QStringLiteral("New file created succesfully."));
        // Afterwards the settings can change again, and the map is there after a deep run.
        QCOMPARE(Entries()[0].endsWith(" on"), true);
        QCOMPARE(Entries()[2], QStringLiteral("Damage &map... %1").arg(deep ? "on" : "off"));
    }

    void damageMapBelongsToTheLastDeepRun() {
        SetUpRun("mapped.wav", 30000);
        Choose(Qt::Key_D);
        Click(IDOK);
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
        Click(IDOK);
        QTRY_VERIFY(!pMap);
        QCOMPARE(Entries()[2], QStringLiteral("Damage &map... off"));
        Choose(Qt::Key_M);
        QVERIFY(!m_dlg->findChild<CDamageMapDlg*>());
    }

private:
    // Opens the window menu with a right click on the background and presses key in it.
    void Choose(Qt::Key key) {
        ChooseFromWindowMenu(m_watchers.get(), *m_dlg, key);
        QTest::mouseClick(m_dlg->windowHandle(), Qt::RightButton, {}, QPoint(3, 3));
    }

    void Click(int nID) { QTest::mouseClick(m_dlg->GetDlgItem(nID), Qt::LeftButton); }

    // A source of nDataBytes of audio and a destination, chosen; buffer size 10000.
    void SetUpRun(const QString& strName, std::size_t nDataBytes) {
        m_prompts.m_strSource = m_dir.filePath(strName);
        m_prompts.m_strDest = m_dir.filePath("out-" + strName);
        WriteBytes(m_prompts.m_strSource.toStdString(),
                   WavBuilder().Fmt().Data(AudioPattern(nDataBytes)).Build());
        Click(IDC_SELECT_SOURCE);
        Click(IDC_SELECT_DEST);
        m_dlg->m_strBufferSize = "10000";
        m_dlg->UpdateData(FALSE);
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
    CMenuPrompts m_prompts;
};

QTEST_MAIN(TestDeepRescueMenu)
#include "tst_deeprescue_menu.moc"
