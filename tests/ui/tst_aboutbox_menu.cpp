// The way into the about box from the main dialog: its window menu (right click, Menu
// key, Shift+F10), window-menu commands by id, and F1; and a box opened during a run
// holding the run until it closes.
#include "../support/WavFixture.h"
#include "CAboutBox.h"
#include "CListBox.h"
#include "CSalvageDlg.h"
#include "Resource.h"
#include "stubs/CScriptedPrompts.h"
#include "stubs/WindowMenuEvents.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// What a shown about box held.
struct SeenBox {
    QString makerText, makerTarget, mailText, mailTarget;
    bool bRunning = false;
    int nDetailLinesAtOpen = 0;
    int nDetailLinesAtClose = 0;
};

} // namespace

class TestAboutBoxMenu : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowMenuHoldsCloseAndAbout();
    void emptyMenuTextAddsNothing();
    void aboutBoxReachedBy_data();
    void aboutBoxReachedBy();
    void otherCommandsOpenNoBox_data();
    void otherCommandsOpenNoBox();
    void closeItemEndsTheDialog();
    void boxDuringARunHoldsTheRun();

private:
    // When the window menu is up, presses its access key key.
    void ChooseFromMenu(Qt::Key key) { ChooseFromWindowMenu(m_watchers.get(), *m_dlg, key); }

    std::unique_ptr<CSalvageDlg> m_dlg;
    std::unique_ptr<QObject> m_watchers;
    CScriptedPrompts m_prompts;
    QList<SeenBox> m_boxes;
};

void TestAboutBoxMenu::init() {
    m_watchers = std::make_unique<QObject>();
    m_boxes.clear();
    m_dlg = std::make_unique<CSalvageDlg>();
    m_dlg->SetPrompts(&m_prompts);
    m_dlg->show();
    m_dlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));

    // Every about box that opens is read and closed again, as a user would. A timer does
    // not fire again while its own call waits, so each box is read once.
    WhenShown(
        m_watchers.get(),
        [] { return qobject_cast<CAboutBox*>(QApplication::activeModalWidget()); },
        [this](QWidget* shown) {
            auto* box = static_cast<CAboutBox*>(shown);
            SeenBox seen{box->MakerLink().text(),  box->MakerLink().LinkTarget(),
                         box->MailLink().text(),   box->MailLink().LinkTarget(),
                         bool(m_dlg->IsRunning()), m_dlg->m_listDetails->GetCount()};
            // Give a run that is not held some time to show it.
            QTest::qWait(100);
            seen.nDetailLinesAtClose = m_dlg->m_listDetails->GetCount();
            m_boxes.append(seen);
            QTest::keyClick(box, Qt::Key_Escape);
        },
        true);
}

void TestAboutBoxMenu::cleanup() {
    m_watchers.reset();
    m_dlg.reset();
}

void TestAboutBoxMenu::windowMenuHoldsCloseAndAbout() {
    // Close comes first and the about entry last, after a separator; the deep rescue's
    // entries lie between (tst_deeprescue_menu).
    const QList<QAction*> actions = m_dlg->GetSystemMenu()->actions();
    QVERIFY(actions.size() >= 3);
    QCOMPARE(actions.first()->text(), QStringLiteral("&Close\tAlt+F4"));
    QCOMPARE(actions.first()->data().toUInt(), 0xF060u);
    QVERIFY(actions[1]->isSeparator());
    QVERIFY(actions[actions.size() - 2]->isSeparator());
    QCOMPARE(actions.last()->text(), QStringLiteral("&About Quorvane..."));
    QCOMPARE(actions.last()->data().toUInt(), IDM_ABOUT_BOX);
}

void TestAboutBoxMenu::emptyMenuTextAddsNothing() {
    QMenu menu;
    CSalvageDlg::AppendAboutEntry(&menu, CString(""));
    QVERIFY(menu.actions().isEmpty());
    CSalvageDlg::AppendAboutEntry(&menu, CString("&About Quorvane..."));
    QCOMPARE(menu.actions().size(), 2);
}

void TestAboutBoxMenu::aboutBoxReachedBy_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("right click on the background, then A") << "right click";
    QTest::newRow("Menu key, then A") << "menu key";
    QTest::newRow("Shift+F10, then A") << "shift f10";
    QTest::newRow("F1") << "f1";
    QTest::newRow("command id with its low bits set") << "id 0x001F";
    QTest::newRow("command id 0x0013") << "id 0x0013";
}

void TestAboutBoxMenu::aboutBoxReachedBy() {
    QFETCH(QString, way);
    QWindow* window = m_dlg->windowHandle();
    if (way == "right click") {
        ChooseFromMenu(Qt::Key_A);
        QTest::mouseClick(window, Qt::RightButton, {}, QPoint(3, 3));
    } else if (way == "menu key") {
        ChooseFromMenu(Qt::Key_A);
        QTest::keyClick(window, Qt::Key_Menu);
    } else if (way == "shift f10") {
        ChooseFromMenu(Qt::Key_A);
        QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
    } else if (way == "f1") {
        QTest::keyClick(window, Qt::Key_F1);
    } else {
        m_dlg->OnSysCommand(way.mid(3).toUInt(nullptr, 16), 0);
    }
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].makerText, QStringLiteral("The Quorvane Project"));
    QCOMPARE(m_boxes[0].makerTarget, QStringLiteral("https://quorvane.example.org/"));
    QCOMPARE(m_boxes[0].mailText, QStringLiteral("email: quorvane@example.org"));
    QCOMPARE(m_boxes[0].mailTarget, QStringLiteral("mailto:quorvane@example.org"));
    // Closing the box changes nothing in the dialog.
    QVERIFY(m_dlg->isVisible());
}

void TestAboutBoxMenu::otherCommandsOpenNoBox_data() {
    QTest::addColumn<uint>("id");
    QTest::newRow("0x0020, the next id up") << 0x0020u;
    QTest::newRow("0x0000") << 0x0000u;
    QTest::newRow("0xF010, move") << 0xF010u;
}

void TestAboutBoxMenu::otherCommandsOpenNoBox() {
    QFETCH(uint, id);
    m_dlg->OnSysCommand(id, 0);
    QTest::qWait(50);
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(m_dlg->isVisible());
}

void TestAboutBoxMenu::closeItemEndsTheDialog() {
    ChooseFromMenu(Qt::Key_C);
    QTest::mouseClick(m_dlg->windowHandle(), Qt::RightButton, {}, QPoint(3, 3));
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(!m_dlg->isVisible());
    QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
}

void TestAboutBoxMenu::boxDuringARunHoldsTheRun() {
    QTemporaryDir dir;
    m_prompts.m_strSource = dir.filePath("source.wav");
    m_prompts.m_strDest = dir.filePath("rescued.wav");
    WriteBytes(m_prompts.m_strSource.toStdString(),
               WavBuilder().Fmt().Data(AudioPattern(200 * 10000)).Build());
    QTest::mouseClick(m_dlg->GetDlgItem(IDC_SELECT_SOURCE), Qt::LeftButton);
    QTest::mouseClick(m_dlg->GetDlgItem(IDC_SELECT_DEST), Qt::LeftButton);
    m_dlg->m_strBufferSize = "10000";
    m_dlg->UpdateData(FALSE);

    // The first pump of the run opens the box.
    QTimer::singleShot(0, m_dlg.get(),
                       [this] { QTest::keyClick(m_dlg->windowHandle(), Qt::Key_F1); });
    QTest::mouseClick(m_dlg->GetDlgItem(IDOK), Qt::LeftButton);

    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes[0].bRunning);
    QCOMPARE(m_boxes[0].nDetailLinesAtClose, m_boxes[0].nDetailLinesAtOpen);
    QVERIFY(m_dlg->m_listDetails->GetCount() > m_boxes[0].nDetailLinesAtClose);
    QCOMPARE(m_dlg->m_listDetails->GetText(m_dlg->m_listDetails->GetCount() - 1),
             QStringLiteral("New file created succesfully."));
    QVERIFY(m_prompts.m_messages.isEmpty());
}

QTEST_MAIN(TestAboutBoxMenu)
#include "tst_aboutbox_menu.moc"
