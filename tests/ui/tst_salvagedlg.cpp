// The main dialog driven as a user drives it: its layout and start state, the keyboard,
// the Repair rule, the buffer-size box, runs through it, and Escape or close during a run.
#include "CDialogUnits.h"
#include "CFaultyFileSystem.h"
#include "CListBox.h"
#include "CPathLabel.h"
#include "CProgressBar.h"
#include "CSalvageApp.h"
#include "CSalvageDlg.h"
#include "CScopedFileSystem.h"
#include "FailingMount.h"
#include "FormatGroupedNumber.h"
#include "Resource.h"
#include "Subprocess.h"
#include "stubs/CScriptedPrompts.h"
#include "stubs/CliLog.h"
#include "stubs/Pictures.h"
#include "stubs/WindowMenuEvents.h"

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// A PCM WAV file of 44 header bytes and nDataBytes of counting bytes.
QByteArray MakeWav(quint16 wChannels, quint32 dwRate, quint16 wBits, quint32 nDataBytes) {
    // The byte offsets that result are relied on elsewhere in these tests: the data tag lands at
    // 36, its size at 40 and the audio at 44.
    QByteArray out;
    // Appends the low nBytes of value, least significant byte first, as RIFF wants whatever the
    // host's byte order: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
    const auto le = [&out](quint32 value, int nBytes) {
        for (int i = 0; i < nBytes; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
    };
    // Bytes per frame, all channels together: 2 channels of 16 bits give 4, 2 of 24 bits give 6.
    const quint16 wAlign = quint16(wChannels * wBits / 8);
    out.append("RIFF");
    // The RIFF size leaves out its own tag and size field, so it is the file's length less 8: 100
    // bytes of audio make a 144-byte file and a size of 136.
    le(36 + nDataBytes, 4);
    out.append("WAVEfmt ");
    // The fmt chunk's body is 16 bytes long: the six fields written next, 2 + 2 + 4 + 4 + 2 + 2.
    // The first of them, 1, is the tag for PCM.
    le(16, 4);
    le(1, 2);
    le(wChannels, 2);
    le(dwRate, 4);
    le(dwRate * wAlign, 4);
    le(wAlign, 2);
    le(wBits, 2);
    out.append("data");
    le(nDataBytes, 4);
    // Steps by 7 modulo 256 (3, 10, 17, ...). As 7 is odd, 256 bytes go by before the pattern
    // repeats, so audio that is shifted, doubled or zeroed shows up when files are compared,
    // unless the shift is a multiple of 256.
    for (quint32 i = 0; i < nDataBytes; ++i)
        out.append(char(i * 7 + 3));
    return out;
}

// Opening with WriteOnly truncates, so a file of the same name from an earlier test is replaced
// whole. A short write counts as failure.
bool WriteFile(const QString& strPath, const QByteArray& bytes) {
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that can't be opened and an empty one both give an empty array, so callers compare
// against known contents or a known size.
QByteArray ReadFile(const QString& strPath) {
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Turns the dialog's UTF-8 CString into a QString, so that QCOMPARE can set it against Qt strings
// and print both when they differ.
QString Text(const CString& text) {
    return QString::fromUtf8(text.str());
}

QStringList Lines(const CListBox* pList) {
    return pList->GetLines();
}

QString Separator() {
    return QString(40, QLatin1Char('='));
}

// The details list of a clean run over 2-channel 16-bit audio at 44.1 kHz.
QStringList CleanRunDetails(quint32 nDataBytes, quint32 nBufferSize) {
    // The groups come out with the comma that initTestCase installs; the literal 44,100 in the
    // list depends on the same setting.
    const auto grouped = [](quint64 n) { return Text(FormatGroupedNumber(n)); };
    // The expected text is worked out from the two sizes alone. For 25,000 bytes and a 10,000-byte
    // buffer it has 2 full buffers, a remainder of 5,000 bytes and a region length of 25,000 / 4 =
    // 6,250 frames.
    QStringList lines{
        QStringLiteral("Opening file"),
        QStringLiteral("Checking Header"),
        QStringLiteral(" Sample Rate: 44,100 Hz"),
        QStringLiteral(" No Tracks: 2"),
        QStringLiteral(" Resolution: 16"),
        QStringLiteral(" Bytes per sample: 4"),
        QStringLiteral(" Data Length: %1 bytes").arg(grouped(nDataBytes)),
        QStringLiteral(" Copy buffer size: %1 bytes").arg(grouped(nBufferSize)),
        Separator(),
        QStringLiteral("Attempting to read data..."),
        QStringLiteral(" Data offset in file: 44"),
        QStringLiteral(" Number of full buffers to read: %1").arg(nDataBytes / nBufferSize)};
    // The number is padded on the left to three places, so buffer 1 reads "Buffer number:   1
    // ...passed". With audio shorter than one buffer the loop adds nothing.
    for (quint32 k = 1; k <= nDataBytes / nBufferSize; ++k)
        lines << QStringLiteral("  Buffer number: %1 ...passed").arg(k, 3);
    // The remainder lines are added even when the sizes divide evenly, in which case they would
    // speak of 0 bytes.
    lines << QString()
          << QStringLiteral("  Reading remainder of file: %1 bytes")
                 .arg(grouped(nDataBytes % nBufferSize))
          << QStringLiteral("     - passed") << Separator()
          << QStringLiteral("All audio data in file read succesfully") << QString()
          << QStringLiteral("  Bytes read successfully: %1").arg(grouped(nDataBytes)) << QString()
          << Separator()
          << QStringLiteral("Creating new file: %1 (region length)").arg(grouped(nDataBytes / 4))
          << Separator() << QStringLiteral("New file created succesfully.");
    return lines;
}

// Records when the progress bar is shown and hidden, with the details line last added then.
class CBarWatch : public QObject {
public:
    // Listens to the bar from construction on, so a test has to create the watch before it clicks
    // Repair. Qt drops the filter by itself when the watch goes out of scope.
    CBarWatch(CSalvageDlg& dlg) : m_dlg(dlg) { dlg.m_progress->installEventFilter(this); }

    // Runs before the bar handles its own event. Each Show or Hide adds one line to m_events, in
    // the order they come, so a test can compare the whole sequence and notice a bar that
    // flickers.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            if (event->type() == QEvent::Show)
                m_bDialogUpWhenShown = m_dlg.isVisible() && m_dlg.IsRunning();
            // With no line in the list yet the recorded text is empty, since GetText(-1) must not
            // be asked for.
            const int nCount = m_dlg.m_listDetails->GetCount();
            m_events << QStringLiteral("%1 after \"%2\"")
                            .arg(event->type() == QEvent::Show ? "shown" : "hidden",
                                 nCount ? m_dlg.m_listDetails->GetText(nCount - 1) : QString());
        }
        // Passes the event on; returning true would keep it from the bar and change what is being
        // watched.
        return false;
    }

    // Held by reference: the watch has to go before the dialog does. Tests keep it on the stack,
    // and the dialog lives until cleanup().
    CSalvageDlg& m_dlg;
    QStringList m_events;
    // Stays false if the bar never appears, so a test that needs it true also proves that the bar
    // was shown.
    bool m_bDialogUpWhenShown = false;
};

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test and each row of
// its data. So every row gets a new dialog and empty prompts, while the files in m_dir stay from
// one test to the next. Tests therefore use file names of their own or remove leftovers first. The
// dialog's choosers and message boxes go to m_prompts; ClickItem returns only when a run it
// started is over, so results are checked right after it.
class TestSalvageDlg : public QObject {
    Q_OBJECT

private:
    // One folder for the whole test program, deleted with this object. Nothing empties it between
    // tests.
    QTemporaryDir m_dir;
    std::unique_ptr<CSalvageDlg> m_dlg;
    // The dialog is handed this object's address. As a later member it would be destroyed before
    // m_dlg, which is why cleanup() has already let the dialog go by then.
    CScriptedPrompts m_prompts;

    // Only joins the names; it neither creates the file nor checks for it.
    QString Path(const QString& strName) const { return m_dir.filePath(strName); }
    QWidget* Item(int nID) const { return m_dlg->GetDlgItem(nID); }

    // A WAV fixture named strName in the test's folder; its path.
    QString Fixture(const QString& strName, quint32 nDataBytes) {
        // Always 16-bit stereo at 44.1 kHz, so 4 bytes make a frame and the file is 44 +
        // nDataBytes long. A failure ends the program with qFatal, because QVERIFY returns without
        // a value and can't be used in a function that returns one.
        const QString strPath = Path(strName);
        if (!WriteFile(strPath, MakeWav(2, 44100, 16, nDataBytes)))
            qFatal("can't write the fixture %s", qPrintable(strPath));
        return strPath;
    }

    // Chooses the paths through both buttons, as the user would.
    void Choose(const QString& strSource, const QString& strDest) {
        // The answer has to be queued before the click, since the chooser is asked for it while
        // the click is handled.
        m_prompts.m_sourceAnswers.push_back(strSource);
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        m_prompts.m_destAnswers.push_back(strDest);
        ClickItem(*m_dlg, IDC_SELECT_DEST);
    }

    // Types strText over the box's text, key by key.
    void TypeBufferSize(const QString& strText) {
        // Uses key events and not setText, so the box's own filtering of keys takes part. Delete
        // empties the box first; with an empty strText it simply stays empty, which the empty-box
        // row of fullRun needs.
        m_dlg->m_editBufferSize->setFocus();
        m_dlg->m_editBufferSize->selectAll();
        QTest::keyClick(m_dlg->m_editBufferSize, Qt::Key_Delete);
        QTest::keyClicks(m_dlg->m_editBufferSize, strText);
    }

    // Runs action at the first moment the run lets events through.
    static void DuringRun(std::function<void()> action) { QTimer::singleShot(0, action); }

    // Drags mimeData over the middle of control nID as the desktop does, through the
    // dialog's window: enter and move, then the drop when the dialog took the drag (the
    // drop is sent anyway with bDropAnyway). Whether the dialog took the drag.
    bool DragAndDrop(const QMimeData& mimeData, int nID, bool bDropAnyway = false) {
        // The native window exists only once the dialog has been shown, which init() sees to.
        QWindow* pWindow = m_dlg->windowHandle();
        const QWidget* pOver = Item(nID);
        // The dialog is the top-level widget, so a position in its coordinates is also one in its
        // window.
        const QPoint pos = pOver->mapTo(m_dlg.get(), pOver->rect().center());
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(pos, actions, &mimeData, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pWindow, &enter);
        QDragMoveEvent move(pos, actions, &mimeData, Qt::LeftButton, Qt::NoModifier);
        // The move starts out with the answer the enter got, and the dialog may still change it.
        // The drag counts as taken only when both end up accepted.
        move.setAccepted(enter.isAccepted());
        QCoreApplication::sendEvent(pWindow, &move);
        const bool bTaken = enter.isAccepted() && move.isAccepted();
        if (bTaken || bDropAnyway) {
            QDropEvent drop(pos, actions, &mimeData, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(pWindow, &drop);
            // A drop forced after a refusal still gives false, even if the drop event itself comes
            // back accepted. What it did to the dialog is for the caller to check.
            return bTaken && drop.isAccepted();
        }
        // A drag that is refused and not dropped ends with a leave, so the window isn't left in
        // the middle of a drag when the next one enters.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(pWindow, &leave);
        return false;
    }

private slots:
    // Fixes the thousands separator to a comma, so expected texts such as "44,100 Hz" don't depend
    // on the locale of the machine that runs the tests.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        SetSeparatorSource([] { return CString(","); });
    }

    void init() {
        // Assigning a new value clears queued answers, counters and messages from the previous row
        // but keeps the object at its address.
        m_prompts = CScriptedPrompts();
        m_dlg = std::make_unique<CSalvageDlg>();
        m_dlg->SetPrompts(&m_prompts);
        m_dlg->show();
        m_dlg->activateWindow();
        // Without an active window QApplication::focusWidget() is null, and the tests that send
        // keys to it or compare it would fail for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
    }

    // Destroys the dialog after each row, while the prompts it points to still exist.
    void cleanup() { m_dlg.reset(); }

    void startState() {
        CSalvageDlg& dlg = *m_dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Quorvane"));
        // Has to come before the setFocus below, as it checks where the focus is when the dialog
        // opens.
        QCOMPARE(QApplication::focusWidget(), Item(IDC_SELECT_SOURCE));
        // A focused push button is the default for the while; anywhere else it is Repair.
        dlg.m_editBufferSize->setFocus();
        // Repair is the default button and disabled at once: Enter would go to it, but with no
        // paths chosen it can't start anything.
        QVERIFY(dlg.m_btnRepair->isDefault());
        QVERIFY(!dlg.m_btnRepair->isEnabled());
        QVERIFY(dlg.m_btnQuit->isEnabled());
        QCOMPARE(dlg.m_progress->orientation(), Qt::Vertical);
        QVERIFY(!dlg.m_progress->isVisible());
        QCOMPARE(dlg.m_editBufferSize->text(), QStringLiteral("614400"));
        // The member and the box have to agree from the start, before any exchange between them
        // has been asked for.
        QCOMPARE(dlg.m_strBufferSize, CString("614400"));
        QVERIFY(dlg.m_strSourcePath.IsEmpty() && dlg.m_strDestPath.IsEmpty());
        QVERIFY(dlg.m_staticSourcePath->text().isEmpty() && dlg.m_staticDestPath->text().isEmpty());
        QCOMPARE(dlg.m_bReadOk, 1);
        for (CListBox* pList : {dlg.m_listDetails, dlg.m_listResults}) {
            QCOMPARE(pList->GetCount(), 0);
            QCOMPARE(pList->selectionMode(), QAbstractItemView::SingleSelection);
            QCOMPARE(pList->focusPolicy(), Qt::ClickFocus); // no tab stop
        }
        QVERIFY(!dlg.windowIcon().isNull());
        QCOMPARE(dlg.m_hIcon.pixmap(32, 32).size(), QSize(32, 32));
    }

    void fixedSizeAndCentred() {
        // Dialog units scale with the font, so the expected pixels are computed from the dialog's
        // own font and hold on any machine.
        const CDialogUnits units(m_dlg->font());
        const QSize size(units.ToPixelsX(320), units.ToPixelsY(268));
        QCOMPARE(m_dlg->size(), size);
        // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
        QCOMPARE(m_dlg->minimumSize(), size);
        QCOMPARE(m_dlg->maximumSize(), size);
        // Measured against the available area, which leaves out panels and docks. Up to 2 pixels
        // in all are allowed, since the centre of an even-sized rectangle is rounded to a whole
        // pixel.
        const QPoint offset =
            m_dlg->geometry().center() - m_dlg->screen()->availableGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
    }

    // The rectangles are x, y, width and height in dialog units, not pixels; layout() converts
    // them. The names are the controls' object names, spelled like their resource IDs, so renaming
    // a control's object breaks its row.
    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("units");
        QTest::newRow("Select...") << "IDC_SELECT_SOURCE"
                                   << "Select..." << QRect(16, 10, 52, 14);
        QTest::newRow("Destination...") << "IDC_SELECT_DEST"
                                        << "Destination..." << QRect(16, 29, 52, 14);
        // The panel spans y 48 to 69 and lies behind the buffer-size box and its two labels, whose
        // rectangles fall within it: the box, for one, goes from y 53 to 66.
        QTest::newRow("sunken panel") << "IDC_STATIC_PANEL"
                                      << "" << QRect(15, 48, 289, 21);
        QTest::newRow("buffer-size box") << "IDC_BUFFER_SIZE"
                                         << "614400" << QRect(69, 53, 61, 13);
        QTest::newRow("details list") << "IDC_DETAILS_LIST"
                                      << "" << QRect(15, 72, 289, 116);
        QTest::newRow("results list") << "IDC_RESULT_LIST"
                                      << "" << QRect(15, 194, 289, 44);
        QTest::newRow("Repair") << "IDOK"
                                << "Repair" << QRect(102, 245, 50, 16);
        QTest::newRow("Quit") << "IDCANCEL"
                              << "Quit" << QRect(168, 245, 50, 16);
        QTest::newRow("source path") << "IDC_SOURCE_PATH"
                                     << "" << QRect(74, 12, 231, 11);
        QTest::newRow("destination path") << "IDC_DEST_PATH"
                                          << "" << QRect(74, 31, 231, 11);
        // The bar takes x 4 to 12, left of both lists, which begin at 15. It is hidden at the
        // start, but its geometry can be checked all the same.
        QTest::newRow("progress bar") << "IDC_PROGRESS"
                                      << "" << QRect(4, 73, 8, 166);
        QTest::newRow("buffer-size label") << "IDC_STATIC_BUFFER_SIZE"
                                           << "Buffer Size:" << QRect(17, 55, 47, 8);
        QTest::newRow("range label") << "IDC_STATIC_RANGE"
                                     << "bytes  (Range 10000 to 614400)" << QRect(139, 55, 156, 8);
    }

    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QRect, units);
        // Looks the control up by object name among all the dialog's descendants; null means that
        // no control bears the row's name.
        const QWidget* pControl = m_dlg->findChild<QWidget*>(name);
        QVERIFY(pControl);
        const CDialogUnits dlu(m_dlg->font());
        QCOMPARE(pControl->geometry(),
                 dlu.ToPixels(units.x(), units.y(), units.width(), units.height()));
        // Stays empty for a control that is none of the three kinds below, such as the lists,
        // whose rows expect an empty text.
        QString shown;
        if (auto* pButton = qobject_cast<const QPushButton*>(pControl))
            shown = pButton->text();
        else if (auto* pLabel = qobject_cast<const QLabel*>(pControl))
            shown = pLabel->text();
        else if (auto* pEdit = qobject_cast<const QLineEdit*>(pControl))
            shown = pEdit->text();
        QCOMPARE(shown, text);
    }

    void tabOrder_data() {
        QTest::addColumn<bool>("repairEnabled");
        QTest::newRow("Repair disabled is skipped") << false;
        QTest::newRow("Repair enabled is visited") << true;
    }

    // Follows the focus round one full circle. Ending on Select... again shows that there is no
    // further stop, so the lists and the bar are passed over.
    void tabOrder() {
        QFETCH(bool, repairEnabled);
        // Two different paths enable Repair; without them it stays disabled and Tab has to skip
        // it.
        if (repairEnabled)
            Choose(Fixture("tab.wav", 100), Path("tab-out.wav"));
        Item(IDC_SELECT_SOURCE)->setFocus();
        QList<QWidget*> expected{Item(IDC_SELECT_DEST), Item(IDC_BUFFER_SIZE)};
        if (repairEnabled)
            expected << Item(IDOK);
        expected << Item(IDCANCEL) << Item(IDC_SELECT_SOURCE);
        for (QWidget* pNext : expected) {
            // Each Tab goes to whatever has the focus now, so one wrong stop fails at that step
            // and not later.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), pNext);
        }
    }

    // The dialog opens with the focus on Select..., so Return presses that button and not Repair.
    void enterOnSelectOpensTheChooser() {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(m_prompts.m_nSourceAsked, 1);
        QCOMPARE(m_prompts.m_nDestAsked, 0);
    }

    // With no paths chosen the default button is disabled. Return must then do nothing at all: not
    // close the dialog, start a run or press one of the chooser buttons instead.
    void enterInTheBoxWithRepairDisabledDoesNothing() {
        m_dlg->m_editBufferSize->setFocus();
        QTest::keyClick(m_dlg->m_editBufferSize, Qt::Key_Return);
        QVERIFY(m_dlg->isVisible());
        QCOMPARE(m_dlg->m_listDetails->GetCount(), 0);
        QCOMPARE(m_prompts.m_nSourceAsked + m_prompts.m_nDestAsked, 0);
    }

    void endingTheDialog_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Quit") << "quit";
        QTest::newRow("close button") << "close";
    }

    // With no run going, all three ways hide the dialog at once with the result Rejected. During a
    // run they differ, which interruptionsDuringARun covers.
    void endingTheDialog() {
        QFETCH(QString, how);
        if (how == "escape")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else if (how == "quit")
            ClickItem(*m_dlg, IDCANCEL);
        else
            QVERIFY(m_dlg->close());
        QVERIFY(!m_dlg->isVisible());
        QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
    }

    // Each step is "S:name" or "D:name" for a chooser confirming that file of the test's
    // folder, "S:" or "D:" for one cancelled; "=name" names a hard link of the file before it.
    void repairRule_data() {
        // The last three columns are what holds after the final step: whether Repair is enabled,
        // and the two file names, empty where nothing was chosen.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("dest");
        QTest::newRow("source only") << QStringList{"S:a.wav"} << false << "a.wav"
                                     << "";
        QTest::newRow("destination only") << QStringList{"D:b.wav"} << false << ""
                                          << "b.wav";
        QTest::newRow("both") << QStringList{"S:a.wav", "D:b.wav"} << true << "a.wav"
                              << "b.wav";
        QTest::newRow("the same path") << QStringList{"S:a.wav", "D:a.wav"} << false << "a.wav"
                                       << "a.wav";
        QTest::newRow("the same path, then another")
            << QStringList{"S:a.wav", "D:a.wav", "D:b.wav"} << true << "a.wav"
            << "b.wav";
        // The paths differ as strings but lead to one file, so comparing the names alone would
        // wrongly enable Repair and let the run write over its source.
        QTest::newRow("the same file under two names")
            << QStringList{"S:a.wav", "D:link.wav=a.wav"} << false << "a.wav"
            << "link.wav";
        QTest::newRow("a cancelled source keeps both")
            << QStringList{"S:a.wav", "D:b.wav", "S:"} << true << "a.wav"
            << "b.wav";
        // Cancelling must not count as a new choice: the clashing destination stays, and Repair
        // with it stays disabled.
        QTest::newRow("a cancelled destination keeps it disabled")
            << QStringList{"S:a.wav", "D:a.wav", "D:"} << false << "a.wav"
            << "a.wav";
        QTest::newRow("cancelled with nothing set") << QStringList{"S:", "D:"} << false << ""
                                                    << "";
    }

    // Plays the steps through the real buttons in order and checks only the end state. The paths
    // are compared twice, in the dialog's members and in the labels, so the two can't drift apart
    // unnoticed.
    void repairRule() {
        QFETCH(QStringList, steps);
        QFETCH(bool, enabled);
        QFETCH(QString, source);
        QFETCH(QString, dest);
        // link() fails if the new name already exists, so a link left by an earlier row has to go
        // first.
        QFile::remove(Path("link.wav"));
        // Only a.wav is created. b.wav doesn't exist, so the "both" row also shows that a
        // destination need not exist yet.
        Fixture("a.wav", 100);
        for (const QString& step : steps) {
            // Cuts off the "S:" or "D:". What is left is empty for a cancelled chooser.
            QString name = step.mid(2);
            if (name.contains('=')) {
                // "link.wav=a.wav" splits into the new name and the existing file: link.wav
                // becomes a second name for a.wav, and is then chosen like any other file.
                const QStringList parts = name.split('=');
                name = parts[0];
                QCOMPARE(::link(QFile::encodeName(Path(parts[1])), QFile::encodeName(Path(name))),
                         0);
            }
            // A null string is how a chooser reports that it was cancelled.
            const QString answer = name.isEmpty() ? QString() : Path(name);
            if (step.startsWith("S:")) {
                m_prompts.m_sourceAnswers.push_back(answer);
                ClickItem(*m_dlg, IDC_SELECT_SOURCE);
            } else {
                m_prompts.m_destAnswers.push_back(answer);
                ClickItem(*m_dlg, IDC_SELECT_DEST);
            }
        }
        QCOMPARE(m_dlg->m_btnRepair->isEnabled(), enabled);
        const QString strSource = source.isEmpty() ? QString() : Path(source);
        const QString strDest = dest.isEmpty() ? QString() : Path(dest);
        QCOMPARE(Text(m_dlg->m_strSourcePath), strSource);
        QCOMPARE(Text(m_dlg->m_strDestPath), strDest);
        QCOMPARE(m_dlg->m_staticSourcePath->GetWindowText(), strSource);
        QCOMPARE(m_dlg->m_staticDestPath->GetWindowText(), strDest);
    }

    void longPathKeepsItsFileName() {
        // Twelve folders of 20 characters make a path of 264 characters, too wide for the label's
        // 231 dialog units. The file doesn't exist; choosing it is enough for this test.
        const QString strPath = QStringLiteral("/") +
                                QStringList(12, "a-rather-long-folder").join('/') +
                                QStringLiteral("/take-07.wav");
        m_prompts.m_sourceAnswers.push_back(strPath);
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        const CPathLabel* pLabel = m_dlg->m_staticSourcePath;
        const QString shown = pLabel->text();
        // The start and the file name must both survive, with the dots between them: the name is
        // what tells one take from another.
        QVERIFY2(shown.endsWith("/take-07.wav") && shown.startsWith("/a-rather") &&
                     shown.contains("..."),
                 qPrintable(shown));
        QVERIFY(pLabel->fontMetrics().horizontalAdvance(shown) <= pLabel->contentsRect().width());
        // Only the text on show is shortened. The label's GetWindowText() and the dialog's member
        // keep the whole path, which the run needs to open the file.
        QCOMPARE(pLabel->GetWindowText(), strPath);
        QCOMPARE(Text(m_dlg->m_strSourcePath), strPath);

        // A short path after a long one is shown whole, so nothing of the earlier shortening
        // sticks.
        m_prompts.m_sourceAnswers.push_back(QStringLiteral("/short/take.wav"));
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        QCOMPARE(pLabel->text(), QStringLiteral("/short/take.wav"));
    }

    void bufferBoxTakesSixDigitsAtMost_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("six digits") << "123456"
                                    << "123456";
        QTest::newRow("a seventh digit is refused") << "1234567"
                                                    << "123456";
        // Refused keys are dropped one by one and typing goes on: of "12a-3 b4+" the digits 1, 2,
        // 3 and 4 remain.
        QTest::newRow("letters and signs are refused") << "12a-3 b4+"
                                                       << "1234";
        QTest::newRow("nothing but non-digits") << "-x."
                                                << "";
    }

    void bufferBoxTakesSixDigitsAtMost() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        TypeBufferSize(typed);
        QCOMPARE(m_dlg->m_editBufferSize->text(), shown);
    }

    // setText gets past the check made on each key, so seven digits reach the box.
    // UpdateData(TRUE) is then the second barrier.
    void tooLongBufferTextIsRefusedByTheExchange() {
        m_dlg->m_editBufferSize->setText(QStringLiteral("1234567"));
        // Moves the focus away, so that finding it in the box afterwards proves the failed
        // exchange put it there, with the text selected for retyping.
        Item(IDC_SELECT_SOURCE)->setFocus();
        QCOMPARE(m_dlg->UpdateData(TRUE), FALSE);
        QCOMPARE(m_prompts.m_messages,
                 QStringList{QStringLiteral("Please enter no more than 6 characters.")});
        QCOMPARE(QApplication::focusWidget(), Item(IDC_BUFFER_SIZE));
        QCOMPARE(m_dlg->m_editBufferSize->selectedText(), QStringLiteral("1234567"));
        // The member receives the text even though the exchange fails. Code that goes on after
        // FALSE would therefore use a value that is too long.
        QCOMPARE(m_dlg->m_strBufferSize, CString("1234567"));
        // The exchange checks the length only: 5 is far below the range in the label and still
        // passes. Raising it to 10,000 is left to the run, as fullRun shows.
        m_dlg->m_editBufferSize->setText(QStringLiteral("5"));
        QCOMPARE(m_dlg->UpdateData(TRUE), TRUE);
        QCOMPARE(m_dlg->m_strBufferSize, CString("5"));
    }

    // "used" is the buffer size the log must name, as opposed to the text typed: both 5 and an
    // empty box end up at 10,000.
    void fullRun_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<quint32>("used");
        QTest::newRow("10000") << "10000" << 10000u;
        QTest::newRow("5 runs with the smallest size") << "5" << 10000u;
        QTest::newRow("an empty box runs with the smallest size") << "" << 10000u;
    }

    // Runs a rescue from click to finished file and checks the log, the bar, the buttons and the
    // bytes written. 25,000 bytes at a buffer of 10,000 make two full buffers and a rest of 5,000,
    // so both kinds of read take place.
    void fullRun() {
        QFETCH(QString, typed);
        QFETCH(quint32, used);
        const quint32 nDataBytes = 25000;
        const QString strSource = Fixture("run.wav", nDataBytes);
        const QString strDest = Path("run-out.wav");
        QFile::remove(strDest);
        Choose(strSource, strDest);
        TypeBufferSize(typed);
        CBarWatch bar(*m_dlg);
        ClickItem(*m_dlg, IDOK);

        QCOMPARE(Lines(m_dlg->m_listDetails), CleanRunDetails(nDataBytes, used));
        QCOMPARE(Lines(m_dlg->m_listResults),
                 QStringList{QStringLiteral("No errors detected in audio data.")});
        // Both events name the same last line: the bar comes up after "Creating new file" is
        // logged and is gone before the next line is added. It is thus visible only while the new
        // file is being written.
        QCOMPARE(bar.m_events,
                 (QStringList{
                     QStringLiteral("shown after \"Creating new file: 6,250 (region length)\""),
                     QStringLiteral("hidden after \"Creating new file: 6,250 (region length)\"")}));
        QVERIFY(m_dlg->m_btnRepair->isEnabled());
        QVERIFY(m_dlg->m_btnQuit->isEnabled());
        QVERIFY(!m_dlg->IsRunning());
        // Raising the size to the minimum happens inside the run; what the user typed is left
        // alone.
        QCOMPARE(m_dlg->m_editBufferSize->text(), typed);
        QVERIFY(m_prompts.m_messages.isEmpty());

        const QByteArray written = ReadFile(strDest);
        const QByteArray source = ReadFile(strSource);
        // Equal sizes can be expected because 25,000 is a multiple of the 4-byte frame, so no
        // partial frame is left over.
        QCOMPARE(written.size(), source.size());
        QVERIFY(written.mid(36) == source.mid(36)); // "data", its size and the audio
        // Every line is in the view, the last one scrolled into sight.
        QCOMPARE(m_dlg->m_listDetails->model()->rowCount(), m_dlg->m_listDetails->GetCount());
        const QModelIndex last =
            m_dlg->m_listDetails->model()->index(m_dlg->m_listDetails->GetCount() - 1, 0);
        QVERIFY(m_dlg->m_listDetails->viewport()->rect().intersects(
            m_dlg->m_listDetails->visualRect(last)));
    }

    void messagesFollowTheResults_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("message");
        // 44100 frames of 4 bytes: one second.
        const QByteArray whole = MakeWav(2, 44100, 16, 176400);
        // A copy of its own: changing it below leaves "whole" intact for the second row.
        QByteArray unfinished = whole;
        // Bytes 40 to 43 hold the data chunk's size. Zeroing them makes the header claim no audio,
        // although all 44,100 frames still follow it.
        unfinished.replace(40, 4, QByteArray(4, '\0')); // a recorder that lost power
        QTest::newRow("an unfinished take")
            << unfinished
            << "44,100 frames follow the header, which says 0: Deep rescue (window menu) reads "
               "them";
        // Keeps the header and 17,640 frames. At 44,100 frames a second that is 0.4 s, so 0.6 s of
        // the second the header promises is missing.
        QTest::newRow("a take cut short") << whole.left(44 + 4 * 17640)
                                          << "SRC ends 0.6 s before its header says: 0.4 s of "
                                             "1.0 s rescued";
    }

    // Such messages belong in the results list below the run's own line; the check at the end
    // makes sure that none comes up as a box as well.
    void messagesFollowTheResults() {
        QFETCH(QByteArray, source);
        QFETCH(QString, message);
        const QString strSource = Path("hint.wav");
        QVERIFY(WriteFile(strSource, source));
        Choose(strSource, Path("hint-out.wav"));
        ClickItem(*m_dlg, IDOK);
        // The run's own lines first, as quorvane-cli's lists have them; then what it prints
        // after them.
        QCOMPARE(Lines(m_dlg->m_listResults),
                 (QStringList{QStringLiteral("No errors detected in audio data."),
                              QString(message).replace("SRC", strSource)}));
        QVERIFY(m_prompts.m_messages.isEmpty());
    }

#ifdef QUORVANE_CLI
    // A run on a good take, then one on a take whose header is zeroed: the second logs what
    // quorvane-cli logs for it, the format and place of no other file.
    void aZeroedHeaderAfterAGoodTakeLogsWhatTheCliLogs() {
        // One second of 24-bit stereo at 48 kHz, 6 bytes a frame: deliberately unlike the 44.1 kHz
        // 16-bit fixtures, so that values carried over from it would be recognisable.
        QByteArray good = MakeWav(2, 48000, 24, 48000 * 6);
        // Puts a chunk of 8 + 28 = 36 bytes before the data chunk and so moves the audio from 44
        // to 80. The length 8 is given outright because the literal contains zero bytes, at which
        // a plain conversion would stop.
        good.insert(36, QByteArray("JUNK\x1c\0\0\0", 8) + QByteArray(28, '\0')); // audio at 80
        QVERIFY(WriteFile(Path("good.wav"), good));
        QByteArray zeroed = good;
        // Replaces the first 4,096 bytes by as many zeros: the header and the first 4,016 bytes of
        // audio go, and the file keeps its length.
        zeroed.replace(0, 4096, QByteArray(4096, '\0'));
        QVERIFY(WriteFile(Path("zeroed.wav"), zeroed));
        Choose(Path("good.wav"), Path("good-out.wav"));
        ClickItem(*m_dlg, IDOK);
        // Makes sure the first run really found its audio at 80. Otherwise the 0 expected from the
        // second run wouldn't show that the old offset was forgotten.
        QVERIFY(Lines(m_dlg->m_listDetails).contains(" Data offset in file: 80"));

        // The same dialog runs again without being rebuilt, since state left from the first run is
        // what this test is after.
        Choose(Path("zeroed.wav"), Path("zeroed-out.wav"));
        ClickItem(*m_dlg, IDOK);
        // quorvane-cli reads the same source in a process of its own, with no earlier run behind
        // it, and writes to another file so that it doesn't meet the dialog's output.
        const ProcessResult cli = RunProcess(
            {QUORVANE_CLI, Path("zeroed.wav").toStdString(), Path("zeroed-cli.wav").toStdString()});
        const auto [details, results] = SplitCliLog(cli.out);
        QCOMPARE(Lines(m_dlg->m_listDetails), details);
        // Guards the comparison above: two logs could agree and both be wrong, so two lines of a
        // headerless run are named outright.
        QVERIFY(details.contains(" Sample Rate: 0 Hz"));
        QVERIFY(details.contains(" Data offset in file: 0"));
        // Only as many lines as quorvane-cli lists are compared; the dialog's list may go on with
        // messages that quorvane-cli prints elsewhere.
        QCOMPARE(Lines(m_dlg->m_listResults).mid(0, results.size()), results);
        // The box says what quorvane-cli says first.
        QVERIFY(!m_prompts.m_messages.isEmpty());
        // On standard error the message carries the program's name in front, so that is added to
        // the box's text before the first lines are compared.
        QCOMPARE("quorvane-cli: " + m_prompts.m_messages.first(),
                 QString::fromStdString(cli.err).split('\n').first());
    }
#endif

    // Lines wider than the lists show whole in their tooltips, with no horizontal scroll
    // bar; each list's context menu copies the line under the pointer or all of them.
    void linesShowWholeAndTheListsCopy() {
        // A folder name of 60 letters makes the source path long, and with it the message that
        // quotes the path.
        const QString strFolder = Path(QString(60, 'l') + " folder");
        QVERIFY(QDir().mkpath(strFolder));
        const QString strSource = strFolder + "/cut short.wav";
        // Cut after 0.4 s of 1.0 s, as in messagesFollowTheResults, because that message contains
        // the full path.
        QVERIFY(WriteFile(strSource, MakeWav(2, 44100, 16, 176400).left(44 + 4 * 17640)));
        Choose(strSource, strFolder + "/out.wav");
        ClickItem(*m_dlg, IDOK);

        for (CListBox* pList : {m_dlg->m_listDetails, m_dlg->m_listResults}) {
            const QAbstractItemModel* pModel = pList->model();
            for (int i = 0; i < pModel->rowCount(); ++i) {
                const QString strLine = pList->GetText(i);
                QCOMPARE(pModel->index(i, 0).data(Qt::ToolTipRole).toString(), strLine);
            }
            QVERIFY(!pList->horizontalScrollBar()->isVisible());
        }
        // The message about the cut is wider than the list; the pointer over it shows it all.
        CListBox* pResults = m_dlg->m_listResults;
        const int nLong = pResults->GetCount() - 1;
        const QString strLong = pResults->GetText(nLong);
        QVERIFY(strLong.contains(strSource));
        const QRect rect = pResults->visualRect(pResults->model()->index(nLong, 0));
        // Confirms that the line really is too wide for the list; were it to fit, the tooltip
        // check would prove little.
        QVERIFY(pResults->fontMetrics().horizontalAdvance(strLong) > pResults->viewport()->width());
        QHelpEvent help(QEvent::ToolTip, rect.center(),
                        pResults->viewport()->mapToGlobal(rect.center()));
        // Tooltip events go to the viewport, the widget that is really under the pointer in a
        // scrolling list.
        QCoreApplication::sendEvent(pResults->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), strLong);
        // Puts the tooltip away before the menus below are opened.
        QToolTip::hideText();

        // Opens the context menu on line nRow, presses key in it and returns what lands on the
        // clipboard. The clipboard is cleared first, so text from an earlier copy can't pass for a
        // new one. The key press is arranged before the event is sent, because the clipboard is
        // read as soon as sendEvent returns and the menu must have been answered by then.
        const auto copy = [&](CListBox* pList, int nRow, Qt::Key key) {
            QGuiApplication::clipboard()->clear();
            WhenShown(
                pList, [] { return QApplication::activePopupWidget(); },
                [key](QWidget* pMenu) { QTest::keyClick(pMenu, key); });
            const QPoint at = pList->visualRect(pList->model()->index(nRow, 0)).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                    pList->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(pList->viewport(), &event);
            return QGuiApplication::clipboard()->text();
        };
        // C copies the single line with no line break after it; A copies every line, each ended by
        // a line break, the last one too.
        QCOMPARE(copy(pResults, nLong, Qt::Key_C), strLong);
        QCOMPARE(copy(pResults, 0, Qt::Key_A), Lines(pResults).join('\n') + '\n');
        QCOMPARE(copy(m_dlg->m_listDetails, 0, Qt::Key_A),
                 Lines(m_dlg->m_listDetails).join('\n') + '\n');
        // The menu is the list's: the window menu did not come up.
        QVERIFY(!m_dlg->GetSystemMenu()->isVisible());
    }

    // A file error names its cause: a deep run's line says it, a default run's line stays
    // the number, and the message after it says what the number means.
    void fileErrorsNameTheirCause_data() {
        // The bad range covers file bytes 20,480 to 24,576. It starts (20,480 - 44) / 4 = 5,109
        // frames into the audio, which is 0.1 s and leaves 45,000 - 5,109 = 39,891 frames. Its
        // 4,096 bytes are 1,024 frames, so a deep run rescues 43,976.
        QTest::addColumn<bool>("deep");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("results");
        const QString strHint = "A read failed 0.1 s into the audio, with 39,891 frames behind "
                                "it: Deep rescue (window menu) reads past it and keeps every frame "
                                "in its place";
        QTest::newRow("a default run, EIO")
            << false << EIO
            << QStringList{"File Error number: 10",
                           "File Error number 10 means: Input/output "
                           "error.",
                           strHint};
        QTest::newRow("a default run, EBUSY")
            << false << EBUSY
            << QStringList{"File Error number: 11",
                           "File Error number 11 means: Device or resource busy.", strHint};
        QTest::newRow("a deep run, EIO")
            << true << EIO
            << QStringList{"File Error number: 10 (Input/output error)",
                           "Rescued 43,976 of 45,000 frames; 1,024 frames lost in 1 place."};
    }

    void fileErrorsNameTheirCause() {
        QFETCH(bool, deep);
        QFETCH(int, error);
        QFETCH(QStringList, results);
        // 180,000 bytes of audio are the 45,000 frames that the expected lines count.
        const QString strSource = Fixture("error.wav", 180000);
        CFaultyFileSystem faulty;
        faulty.AddRule(CFaultyFileSystem::Rule::BadRange(20480, 24576, error, "error.wav"));
        // Declared after "faulty" and so destroyed before it: the faulty file system is no longer
        // in use when it goes away.
        CScopedFileSystem scoped(faulty);
        Choose(strSource, Path("error-out.wav"));
        // The failure falls in the third buffer, which starts at frame 5,000. The hint counts
        // 39,891 frames and not 40,000, so it names the place of the bad bytes and not the start
        // of the buffer.
        TypeBufferSize("10000");
        // Only switches the mode; the click on Repair still starts the run, so this has to come
        // first.
        if (deep)
            m_dlg->OnDeepRescue();
        ClickItem(*m_dlg, IDOK);
        QCOMPARE(Lines(m_dlg->m_listResults), results);
    }

    // Key_Enter is the key on the number pad, where the other tests use Key_Return. It must reach
    // Repair through the default button: 45,000 bytes at 20,000 make two buffers and a rest of
    // 5,000.
    void enterInTheBoxStartsARun() {
        Choose(Fixture("enter.wav", 45000), Path("enter-out.wav"));
        TypeBufferSize(QStringLiteral("20000"));
        QTest::keyClick(m_dlg->m_editBufferSize, Qt::Key_Enter);
        QCOMPARE(Lines(m_dlg->m_listDetails), CleanRunDetails(45000, 20000));
        QVERIFY(QFile::exists(Path("enter-out.wav")));
    }

    // 12,000 bytes fit in the default buffer of 614,400, so this run has no full buffer and reads
    // the remainder only. Choosing another source afterwards must leave its lines in both lists.
    void newSourceAfterARunKeepsTheLog() {
        Choose(Fixture("keep.wav", 12000), Path("keep-out.wav"));
        ClickItem(*m_dlg, IDOK);
        const QStringList details = Lines(m_dlg->m_listDetails);
        m_prompts.m_sourceAnswers.push_back(Fixture("keep2.wav", 100));
        ClickItem(*m_dlg, IDC_SELECT_SOURCE);
        QCOMPARE(Lines(m_dlg->m_listDetails), details);
        QCOMPARE(m_dlg->m_listResults->GetCount(), 1);
    }

    void engineMessagesReachTheBox() {
        // A folder with a WAV name passes as a chosen path, so it is the run itself that has to
        // refuse it.
        QVERIFY(QDir(m_dir.path()).mkpath("folder.wav"));
        Choose(Path("folder.wav"), Path("folder-out.wav"));
        ClickItem(*m_dlg, IDOK);
        QCOMPARE(m_prompts.m_messages.size(), 1);
        QVERIFY2(m_prompts.m_messages[0].contains("is not a regular file"),
                 qPrintable(m_prompts.m_messages[0]));
        // A run that fails early must hand the buttons back just as a finished one does, or the
        // user couldn't choose another file and try again.
        QVERIFY(m_dlg->m_btnRepair->isEnabled());
        QVERIFY(m_dlg->m_btnQuit->isEnabled());
    }

    // A destination that can't take the new file is told before the source is read, in
    // the plain run and the deep rescue alike, and nothing is left in its place.
    void destinationIsCheckedBeforeTheRead_data() {
        QTest::addColumn<bool>("deep");
        QTest::newRow("the default run") << false;
        QTest::newRow("the deep rescue") << true;
    }

    void destinationIsCheckedBeforeTheRead() {
        QFETCH(bool, deep);
        if (deep)
            m_dlg->OnDeepRescue();
        // The folder "gone" is never created, so the destination can't be written however good the
        // source is.
        Choose(Fixture("take.wav", 40000), Path("gone/out.wav"));
        ClickItem(*m_dlg, IDOK);
        QCOMPARE(m_prompts.m_messages,
                 QStringList{"The new file " + Path("gone/out.wav") +
                             " can't be written: the folder " + Path("gone") + " does not exist."});
        QCOMPARE(Lines(m_dlg->m_listResults), QStringList{});
        // This line opens the reading phase, so its absence shows that the run stopped before it.
        QVERIFY(!Lines(m_dlg->m_listDetails).contains("Attempting to read data..."));
        // The missing folder must not be created on the user's behalf either.
        QVERIFY(!QFileInfo::exists(Path("gone")));
        QVERIFY(m_dlg->m_btnRepair->isEnabled());
    }

    // On a folder that ignores case and gives each spelling an inode of its own, a new file
    // named as the source in another case would replace it: refused before it is read.
    void aSpellingOfTheSourceInAnotherCaseIsRefused_data() {
        QTest::addColumn<bool>("deep");
        QTest::newRow("the default run") << false;
        QTest::newRow("the deep rescue") << true;
    }

    void aSpellingOfTheSourceInAnotherCaseIsRefused() {
        QFETCH(bool, deep);
        const QString strBacking = Path("stick");
        QDir().mkpath(strBacking);
        // The mount shows the files of "stick" under a second path and lasts until the end of the
        // test. Where it can't be set up the row is skipped and not failed.
        FailingMount stick(strBacking.toStdString(), FailingMount::FoldCase{false, true, -1});
        if (!stick.IsMounted())
            QSKIP(stick.Reason().c_str());
        // Written straight into the backing folder, and read back from there at the end, so the
        // checks on the source don't go through the mount's own view of names.
        const QString strSource = Fixture("stick/REC.WAV", 40000);
        const QByteArray before = ReadFile(strSource);
        const QString strMount = QString::fromStdString(stick.MountPoint());
        if (deep)
            m_dlg->OnDeepRescue();
        // Both names go through the mount, and differ only in case.
        Choose(strMount + "/REC.WAV", strMount + "/rec.wav");
        ClickItem(*m_dlg, IDOK);
        QCOMPARE(m_prompts.m_messages.size(), 1);
        QVERIFY2(m_prompts.m_messages[0].contains("would replace the source file"),
                 qPrintable(m_prompts.m_messages[0]));
        QVERIFY(!Lines(m_dlg->m_listDetails).contains("Attempting to read data..."));
        // Hidden files are listed as well, so a temporary or state file left behind would show up
        // here.
        QCOMPARE(QDir(strBacking).entryList(QDir::Files | QDir::Hidden), QStringList{"REC.WAV"});
        QCOMPARE(ReadFile(strSource), before);
        QVERIFY(m_dlg->m_btnRepair->isEnabled());
    }

    // A deep run keeps its state beside the new file: a source under that name would be
    // replaced by it, so it is refused before it is read, as quorvane-cli refuses it.
    void aSourceWhereTheDeepRunKeepsItsStateIsRefused() {
        // For a new file out.wav the deep run's state is kept under this hidden name in the same
        // folder, so here the source itself bears it.
        const QString strSource = Fixture(".out.wav.quorvane-map", 40000);
        const QByteArray before = ReadFile(strSource);
        m_dlg->OnDeepRescue();
        Choose(strSource, Path("out.wav"));
        ClickItem(*m_dlg, IDOK);
        QCOMPARE(m_prompts.m_messages.size(), 1);
        QVERIFY2(m_prompts.m_messages[0].contains("source file"),
                 qPrintable(m_prompts.m_messages[0]));
        QVERIFY(!Lines(m_dlg->m_listDetails).contains("Attempting to read data..."));
        QVERIFY(!QFileInfo::exists(Path("out.wav")));
        QCOMPARE(ReadFile(strSource), before);
    }

    void interruptionsDuringARun_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("endsAfterTheRun");
        QTest::newRow("Escape ends the dialog after the run") << "escape" << true;
        QTest::newRow("Escape in the buffer-size box too") << "escape in box" << true;
        QTest::newRow("the close button is refused") << "close" << false;
    }

    void interruptionsDuringARun() {
        QFETCH(QString, how);
        QFETCH(bool, endsAfterTheRun);
        // 200 full buffers give the run many moments to let events through. The odd 123 bytes at
        // the end leave a partial frame of 3 bytes.
        const quint32 nDataBytes = 200 * 10000 + 123;
        const QString strSource = Fixture("long.wav", nDataBytes);
        const QString strDest = Path("long-out.wav");
        QFile::remove(strDest);
        Choose(strSource, strDest);
        TypeBufferSize(QStringLiteral("10000"));

        // Set from inside the run. If the action came before or after it, the test would fail
        // instead of passing without having interrupted anything.
        bool bSawRun = false;
        CBarWatch bar(*m_dlg); // the bar shows late in the run, while the new file is written
        // Queued before the click, because the click doesn't return until the run is over. The
        // timer fires when the run first handles events, so the locals captured by reference are
        // still there.
        DuringRun([&] {
            bSawRun = m_dlg->IsRunning();
            // The focus is in the box in this row, so the key goes to the line edit first and
            // still has to reach the dialog.
            if (how == "escape in box")
                m_dlg->m_editBufferSize->setFocus();
            if (how.startsWith("escape"))
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            else
                m_dlg->close();
        });
        ClickItem(*m_dlg, IDOK);

        QVERIFY(bSawRun);
        // The bar comes up long after the interruption. The dialog being visible and running at
        // that point shows that Escape waits for the end and doesn't close it midway.
        QVERIFY(bar.m_bDialogUpWhenShown);
        QCOMPARE(m_dlg->m_listDetails->GetText(m_dlg->m_listDetails->GetCount() - 1),
                 QStringLiteral("New file created succesfully."));
        // The partial frame is dropped: 2,000,123 bytes leave 3 over when divided by 4, so the new
        // file has 44 + 2,000,120 = 2,000,164 bytes.
        QCOMPARE(ReadFile(strDest).size(), qsizetype(44 + nDataBytes - nDataBytes % 4));
        // Escape is remembered and ends the dialog once the run is done; the close button's
        // request is dropped, so the dialog stays.
        QCOMPARE(m_dlg->isVisible(), !endsAfterTheRun);
        if (endsAfterTheRun)
            QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
    }

    // Choices made while a run pumps don't reach it, and Repair stays out of reach until
    // it ends; afterwards Repair follows the choices.
    void choicesDuringARun_data() {
        QTest::addColumn<bool>("destIsSource");
        QTest::newRow("the source as destination") << true;
        QTest::newRow("another destination") << false;
    }

    void choicesDuringARun() {
        QFETCH(bool, destIsSource);
        const QString strSource = Fixture("mid.wav", 100 * 10000);
        const QByteArray source = ReadFile(strSource);
        const QString strDest = Path("mid-out.wav");
        // In the first row the later destination is the source itself. A run that picked it up
        // midway would write over the file it is reading.
        const QString strLater = destIsSource ? strSource : Path("mid-later.wav");
        QFile::remove(strDest);
        QFile::remove(Path("mid-later.wav"));
        Choose(strSource, strDest);
        TypeBufferSize(QStringLiteral("10000"));

        // Starts as true, so the check below also fails if the action never ran.
        bool bRepairDuringRun = true;
        DuringRun([&] {
            m_prompts.m_destAnswers.push_back(strLater);
            ClickItem(*m_dlg, IDC_SELECT_DEST);
            m_prompts.m_sourceAnswers.push_back(strSource);
            ClickItem(*m_dlg, IDC_SELECT_SOURCE);
            // Read after both choices, since each of them applies the Repair rule anew and could
            // enable the button while the run is on.
            bRepairDuringRun = m_dlg->m_btnRepair->isEnabled();
            QTest::keyClick(m_dlg->m_editBufferSize, Qt::Key_Return); // no second run
        });
        ClickItem(*m_dlg, IDOK);

        QVERIFY(!bRepairDuringRun);
        QCOMPARE(m_dlg->m_listDetails->GetText(0), QStringLiteral("Opening file"));
        // Exactly one opening line: the Return pressed during the run neither started a second one
        // nor queued it for later.
        QCOMPARE(m_dlg->m_listDetails->GetLines().count(QStringLiteral("Opening file")), 1);
        QCOMPARE(ReadFile(strSource), source);
        // The file is at the destination chosen before the click. Its size equals the source's
        // because 1,000,000 bytes divide into whole frames.
        QCOMPARE(ReadFile(strDest).size(), source.size());
        // Applies to the second row only; in the first, strLater is the source, which of course
        // exists.
        QVERIFY(destIsSource || !QFile::exists(strLater));
        // The choices made during the run take effect afterwards: Repair is disabled if they name
        // one file twice and enabled otherwise.
        QCOMPARE(m_dlg->m_btnRepair->isEnabled(), !destIsSource);
        QCOMPARE(Text(m_dlg->m_strDestPath), strLater);
    }

    // Each row drops files (as local or remote urls, or as text alone) over control "over";
    // each is made in the test's folder first: "name" a WAV fixture, "name/" a folder,
    // "-name" nothing at all.
    void dropOntoTheDialog_data() {
        // "taken" says both whether the dialog accepts the drag and whether the file becomes the
        // source.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("over");
        QTest::addColumn<bool>("taken");
        QTest::newRow("one WAV file")
            << QStringList{"drop.wav"} << "urls" << IDC_DETAILS_LIST << true;
        QTest::newRow("a name in capitals")
            << QStringList{"DROP.WAV"} << "urls" << IDC_RESULT_LIST << true;
        QTest::newRow("over the buffer-size box")
            << QStringList{"drop.wav"} << "urls" << IDC_BUFFER_SIZE << true;
        QTest::newRow("over Repair") << QStringList{"drop.wav"} << "urls" << IDOK << true;
        QTest::newRow("two WAV files is refused")
            << QStringList{"drop.wav", "drop2.wav"} << "urls" << IDC_DETAILS_LIST << false;
        QTest::newRow("a file of another name is refused")
            << QStringList{"drop.txt"} << "urls" << IDC_DETAILS_LIST << false;
        QTest::newRow("a folder named .wav is refused")
            << QStringList{"folder.wav/"} << "urls" << IDC_DETAILS_LIST << false;
        QTest::newRow("a WAV name with no file is refused")
            << QStringList{"-gone.wav"} << "urls" << IDC_DETAILS_LIST << false;
        QTest::newRow("a remote file is refused")
            << QStringList{"drop.wav"} << "remote" << IDC_DETAILS_LIST << false;
        QTest::newRow("the path as text is refused")
            << QStringList{"drop.wav"} << "text" << IDC_BUFFER_SIZE << false;
    }

    void dropOntoTheDialog() {
        QFETCH(QStringList, files);
        QFETCH(QString, kind);
        QFETCH(int, over);
        QFETCH(bool, taken);
        const QString strDest = Path("drop-out.wav");
        // With the destination set beforehand only the source is missing, so Repair becomes
        // enabled exactly when the drop is taken.
        m_prompts.m_destAnswers.push_back(strDest);
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        QList<QUrl> urls;
        for (const QString& name : files) {
            // The marks are for this loop: the trailing slash makes a folder, the leading minus
            // makes sure that no file of that name is left from before.
            if (name.endsWith('/'))
                QVERIFY(QDir(m_dir.path()).mkpath(name));
            else if (name.startsWith('-'))
                QFile::remove(Path(name.mid(1)));
            else
                Fixture(name, 100);
            const QString strPath = Path(name.startsWith('-') ? name.mid(1) : name);
            // The remote url carries the path of a file that does exist locally, so it can be
            // refused only for its scheme and host.
            urls << (kind == "remote" ? QUrl(QStringLiteral("sftp://recorder") + strPath)
                                      : QUrl::fromLocalFile(strPath));
        }
        // A file manager offers the paths as text too; text alone is no file.
        QMimeData mimeData;
        mimeData.setText(urls.constFirst().toLocalFile());
        if (kind != "text")
            mimeData.setUrls(urls);
        // A line edit takes dropped text by itself, and these drags offer text. Comparing the box
        // before and after shows that no path was inserted into it.
        const QString strText = m_dlg->m_editBufferSize->text();

        // The drop is sent even after a refused drag, so the drop handler has to refuse on its own
        // and can't rely on the enter and move before it.
        QCOMPARE(DragAndDrop(mimeData, over, true), taken);
        const QString strSource = taken ? urls.constFirst().toLocalFile() : QString();
        QCOMPARE(Text(m_dlg->m_strSourcePath), strSource);
        QCOMPARE(m_dlg->m_staticSourcePath->GetWindowText(), strSource);
        QCOMPARE(m_dlg->m_btnRepair->isEnabled(), taken);
        QCOMPARE(m_dlg->m_editBufferSize->text(), strText);
        QCOMPARE(Text(m_dlg->m_strDestPath), strDest);
        QCOMPARE(m_prompts.m_nSourceAsked, 0);
    }

    // A dropped file is held to the Repair rule as a chosen one is; a refused drop keeps
    // the source there was.
    void droppedSourceFollowsTheRepairRule() {
        // The destination is set to this same file first, so the drop brings about the clash.
        const QString strSource = Fixture("rule.wav", 100);
        m_prompts.m_destAnswers.push_back(strSource);
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        QMimeData mimeData;
        mimeData.setUrls({QUrl::fromLocalFile(strSource)});
        // The drop is taken although the two paths clash: as with the chooser, the path is set and
        // Repair is what stays disabled.
        QVERIFY(DragAndDrop(mimeData, IDC_DETAILS_LIST));
        QCOMPARE(Text(m_dlg->m_strSourcePath), strSource);
        QVERIFY(!m_dlg->m_btnRepair->isEnabled());

        m_prompts.m_destAnswers.push_back(Path("rule-out.wav"));
        ClickItem(*m_dlg, IDC_SELECT_DEST);
        QVERIFY(m_dlg->m_btnRepair->isEnabled());
        QMimeData other;
        // rule.txt is never created; its name and its absence are each reason enough to refuse it.
        other.setUrls({QUrl::fromLocalFile(Path("rule.txt"))});
        QVERIFY(!DragAndDrop(other, IDC_DETAILS_LIST, true));
        QCOMPARE(Text(m_dlg->m_strSourcePath), strSource);
        QVERIFY(m_dlg->m_btnRepair->isEnabled());
    }

    void dropDuringARunIsRefused() {
        const QString strSource = Fixture("busy.wav", 100 * 10000);
        Choose(strSource, Path("busy-out.wav"));
        TypeBufferSize(QStringLiteral("10000"));
        QMimeData mimeData;
        // Created before the run, so that the only ground for refusing it is that the run is going
        // on.
        mimeData.setUrls({QUrl::fromLocalFile(Fixture("later.wav", 100))});
        // Starts as true, so a drag that was never made fails the check just as one that was taken
        // does.
        bool bTaken = true;
        bool bSawRun = false;
        DuringRun([&] {
            bSawRun = m_dlg->IsRunning();
            bTaken = DragAndDrop(mimeData, IDC_DETAILS_LIST, true);
        });
        ClickItem(*m_dlg, IDOK);
        QVERIFY(bSawRun);
        QVERIFY(!bTaken);
        QCOMPARE(Text(m_dlg->m_strSourcePath), strSource);
        QCOMPARE(m_dlg->m_listDetails->GetText(m_dlg->m_listDetails->GetCount() - 1),
                 QStringLiteral("New file created succesfully."));
        // Once the run is over the same drop is taken.
        QVERIFY(DragAndDrop(mimeData, IDC_DETAILS_LIST));
        QCOMPARE(Text(m_dlg->m_strSourcePath), Path("later.wav"));
    }

    // Uses the real prompts in place of the scripted ones. MessageBox blocks until it is answered,
    // so a timer set beforehand reads the box from inside its event loop and presses Return; the
    // values are compared after it has closed.
    void realMessageBox() {
        CUserPrompts prompts;
        QString caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QString text;
        QTimer::singleShot(0, [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!pBox)
                return;
            caption = pBox->windowTitle();
            icon = pBox->icon();
            buttons = pBox->standardButtons();
            text = pBox->text();
            QTest::keyClick(pBox, Qt::Key_Return);
        });
        prompts.MessageBox(m_dlg.get(), QStringLiteral("Can't allocate memory"));
        // The caption follows the running program, which here is the test and not quorvane.
        QCOMPARE(caption, CSalvageApp::ExecutableName());
        QCOMPARE(caption, QStringLiteral("tst_salvagedlg"));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(text, QStringLiteral("Can't allocate memory"));
    }

    void realFileChoosers_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("open: an existing file") << true << "pick.wav"
                                                << "pick.wav";
        QTest::newRow("open: a missing file is refused") << true << "missing.wav"
                                                         << "";
        QTest::newRow("save: a new name gets .wav") << false << "fresh"
                                                    << "fresh.wav";
    }

    // Drives the real file dialogs in the same way: a timer inspects the open dialog, types a name
    // and confirms it, while the Choose call below is still waiting.
    void realFileChoosers() {
        QFETCH(bool, open);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        Fixture("pick.wav", 100);
        CUserPrompts prompts;
        QStringList filters;
        QString suffix;
        bool bConfirms = false;
        // Neither chooser uses this mode, so if the timer never finds the dialog the comparison
        // fails.
        QFileDialog::FileMode mode = QFileDialog::Directory;
        QTimer::singleShot(0, [&] {
            auto* pDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!pDialog)
                return;
            filters = pDialog->nameFilters();
            suffix = pDialog->defaultSuffix();
            mode = pDialog->fileMode();
            bConfirms = !pDialog->testOption(QFileDialog::DontConfirmOverwrite);
            // A bare name typed below is looked up in this folder, where pick.wav exists and
            // missing.wav doesn't.
            pDialog->setDirectory(m_dir.path());
            // The name field of Qt's own file dialog, found by the object name Qt gives it. A
            // native dialog has no such child, and then nothing is typed.
            auto* pName = pDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (pName) {
                // A refused name brings up the chooser's own warning; it is answered too.
                QTimer::singleShot(0, [] {
                    if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                        pBox->reject();
                });
                // The inner timer above has to be set before this Return: the warning about a
                // missing file is modal, so keyClick doesn't come back until someone answers it.
                pName->setText(typed);
                QTest::keyClick(pName, Qt::Key_Return);
            }
            if (pDialog->isVisible()) // refused: the chooser stays up
                pDialog->reject();
        });
        const QString strResult =
            open ? prompts.ChooseSourceFile(m_dlg.get()) : prompts.ChooseDestFile(m_dlg.get());
        QCOMPARE(filters, QStringList{QStringLiteral("WAV Files (*.wav)")});
        QCOMPARE(suffix, QStringLiteral("wav"));
        QCOMPARE(mode, open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // Asking before overwriting matters only when saving, so the open rows pass whatever the
        // option says.
        QVERIFY(open || bConfirms);
        // A refused name leaves the chooser to be cancelled, which gives a null string. "fresh"
        // comes back as fresh.wav through the default suffix.
        QCOMPARE(strResult, chosen.isEmpty() ? QString() : Path(chosen));
    }

    // For the README: the dialog after the rescue of a take whose card fails 40 % into its
    // audio, as its owner would see it, in a folder of recordings. scripts/screenshots.sh
    // names a home folder in QUORVANE_PICTURE_HOME; without one the test's folder stands in.
    void pictureForTheReadme() {
        const QString strOutput = PicturesFolder();
        if (strOutput.isEmpty())
            QSKIP("QUORVANE_TEST_OUTPUT is not set");
        const QDir recordings = RecordingsFolder(m_dir.path());
        const QString strSource = recordings.filePath("2026-05-14 rehearsal.wav");
        const QString strDest = recordings.filePath("2026-05-14 rehearsal (rescued).wav");
        // 8,640,000 bytes.
        const quint32 nDataBytes = 30 * 48000 * 6; // 30 s of 24-bit stereo
        QVERIFY(WriteFile(strSource, MakeWav(2, 48000, 24, nDataBytes)));
        CFaultyFileSystem faulty;
        // 40 % of the audio is 3,456,000 bytes; rounded down to a multiple of 4,096 that is
        // 3,452,928, and with the 44 bytes of header reads fail from offset 3,452,972 on.
        faulty.AddRule(CFaultyFileSystem::Rule::ReadsFrom(44 + nDataBytes / 10 * 4 / 4096 * 4096, 5,
                                                          "rehearsal.wav"));
        CScopedFileSystem scoped(faulty);
        Choose(strSource, strDest);
        ClickItem(*m_dlg, IDOK);
        // Only asks for some result to be in the picture; the exact lines are checked by other
        // tests.
        QCOMPARE(m_dlg->m_listResults->GetCount() > 0, true);
        QVERIFY(QDir().mkpath(strOutput));
        QVERIFY(m_dlg->grab().save(QDir(strOutput).filePath("salvagedlg.png")));
        // The recordings folder may lie outside the test's temporary one, so its files aren't sure
        // to be deleted with that.
        QFile::remove(strSource);
        QFile::remove(strDest);
    }
};

// Creates a full QApplication, which widgets need, and runs the slots. The moc output is included
// after it because a Q_OBJECT class defined in a source file needs its generated code in the same
// file.
QTEST_MAIN(TestSalvageDlg)
#include "tst_salvagedlg.moc"
