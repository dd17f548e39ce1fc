// The about box on its own: its texts and layout, its two links and the ways to end it.
// The way in from the main dialog is tst_aboutbox_menu's.
#include "CAboutBox.h"
#include "CDialogUnits.h"
#include "stubs/CStubPrograms.h"
#include "stubs/LinkLabelEvents.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Searches the box's whole widget tree and compares the full text, so one changed character gives
// null. Callers check the result with QVERIFY before using it.
QLabel* LabelWithText(QWidget& box, const QString& text) {
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

} // namespace

class TestAboutBox : public QObject {
    Q_OBJECT

private slots:
    void textsAndLayout();
    void linksAndTargets();
    void clickOpensTargetFreshBoxUnvisited();
    void endsBy_data();
    void endsBy();
    void screenshot();
};

// Expected places are worked out in dialog units from the box's own font, so the checks hold
// whatever font the machine gives the box.
void TestAboutBox::textsAndLayout() {
    CAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.windowTitle(), QStringLiteral("About Quorvane"));
    const CDialogUnits units(box.font());
    QCOMPARE(box.size(), QSize(units.ToPixelsX(235), units.ToPixelsY(86)));
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    QCOMPARE(box.minimumSize(), box.maximumSize());

    QLabel* version = LabelWithText(box, QStringLiteral("Quorvane Version 1.2"));
    QVERIFY(version);
    QCOMPARE(version->geometry(), units.ToPixels(40, 10, 119, 8));
    QVERIFY(LabelWithText(box, QStringLiteral("© 2026 The Quorvane Project")));
    // Every text fits its place: the box's font is wider than the one the template was
    // drawn for.
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        // Measured in the label's own font, since a label may carry a different one from the box.
        QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->text()));
    }

    // The icon label is known by its non-null pixmap. If several labels had one, the last found
    // would be taken.
    QLabel* icon = nullptr;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (!label->pixmap().isNull())
            icon = label;
    }
    QVERIFY(icon);
    QCOMPARE(icon->pixmap().toImage(),
             QIcon(QStringLiteral(":/quorvane.png")).pixmap(32, 32).toImage());
    QCOMPARE(icon->pos(), units.ToPixels(11, 23, 20, 20).topLeft());

    const QList<QPushButton*> buttons = box.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons[0]->text(), QStringLiteral("OK"));
    QVERIFY(buttons[0]->isDefault());
    QCOMPARE(buttons[0]->geometry(), units.ToPixels(178, 7, 50, 16));
    // Focus arrives through the event loop after the window is activated, so this check is retried
    // instead of made once.
    QTRY_VERIFY(buttons[0]->hasFocus());
}

void TestAboutBox::linksAndTargets() {
    CAboutBox box;
    const CDialogUnits units(box.font());
    CLinkLabel& maker = box.MakerLink();
    CLinkLabel& mail = box.MailLink();
    QCOMPARE(maker.text(), QStringLiteral("The Quorvane Project"));
    QCOMPARE(maker.LinkTarget(), QStringLiteral("https://quorvane.example.org/"));
    QCOMPARE(maker.toolTip(), maker.LinkTarget());
    QCOMPARE(mail.text(), QStringLiteral("email: quorvane@example.org"));
    QCOMPARE(mail.LinkTarget(), QStringLiteral("mailto:quorvane@example.org"));
    QCOMPARE(mail.toolTip(), mail.LinkTarget());

    // Fitted to their texts from their template places.
    QCOMPARE(maker.pos(), units.ToPixels(40, 26, 110, 8).topLeft());
    QCOMPARE(mail.pos(), units.ToPixels(39, 60, 89, 8).topLeft());
    // The link's width must equal its text's advance in the underlined font, so the same font is
    // rebuilt here for measuring.
    QFont underlined = maker.font();
    underlined.setUnderline(true);
    QCOMPARE(maker.width(), QFontMetrics(underlined).horizontalAdvance(maker.text()));
    for (CLinkLabel* link : {&maker, &mail}) {
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(link->CtlColor(), QColor(0, 0, 238));
    }
}

void TestAboutBox::clickOpensTargetFreshBoxUnvisited() {
    CStubPrograms stubs;
    {
        CAboutBox box;
        box.show();
        Click(&box.MakerLink());
        Click(&box.MailLink());
        QVERIFY(box.MakerLink().IsVisited());
        QVERIFY(box.MailLink().IsVisited());
    }
    // Each inner list holds one run's arguments, in click order. The log is read without waiting,
    // so both openers must have written their calls by the time the clicks return.
    QCOMPARE(stubs.CallsOf("xdg-open"), (QList<QStringList>{{"https://quorvane.example.org/"},
                                                            {"mailto:quorvane@example.org"}}));
    CAboutBox again;
    QVERIFY(!again.MakerLink().IsVisited());
    QCOMPARE(again.MakerLink().CtlColor(), QColor(0, 0, 238));
}

// The numbers in "way" select the cases of the switch in endsBy, where 3 falls to the default, so
// the two must be changed together.
void TestAboutBox::endsBy_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("result");
    QTest::newRow("OK button") << 0 << int(QDialog::Accepted);
    QTest::newRow("Enter presses OK") << 1 << int(QDialog::Accepted);
    QTest::newRow("Escape") << 2 << int(QDialog::Rejected);
    QTest::newRow("window's close") << 3 << int(QDialog::Rejected);
}

void TestAboutBox::endsBy() {
    QFETCH(int, way);
    QFETCH(int, result);
    CAboutBox box;
    // Queued before exec, the zero timer fires once the box's own event loop runs, so the action
    // meets a box that is already modal.
    QTimer::singleShot(0, &box, [&box, way] {
        switch (way) {
        case 0:
            QTest::mouseClick(box.findChild<QPushButton*>(), Qt::LeftButton);
            break;
        case 1:
            // The key goes to the box and not to the button, so it is the default button's
            // handling of Enter that is tested.
            QTest::keyClick(&box, Qt::Key_Return);
            break;
        case 2:
            QTest::keyClick(&box, Qt::Key_Escape);
            break;
        default:
            box.close();
            break;
        }
    });
    // A box that did not end would hang here; the test's timeout catches it.
    QCOMPARE(box.exec(), result);
}

// For the README: the box with its maker link hovered, when the build asks for pictures.
void TestAboutBox::screenshot() {
    // An unset variable and an empty one read the same here, and both skip the test.
    const QString folder = qEnvironmentVariable("QUORVANE_TEST_OUTPUT");
    if (folder.isEmpty())
        QSKIP("QUORVANE_TEST_OUTPUT is not set");
    CAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Sends the link a mouse move with the pointer over it, so that the picture shows its hovered
    // look. It has to come before the grab.
    Move(&box.MakerLink());
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(box.grab().save(QDir(folder).filePath("aboutbox-hover.png")));
}

QTEST_MAIN(TestAboutBox)
#include "tst_aboutbox.moc"
