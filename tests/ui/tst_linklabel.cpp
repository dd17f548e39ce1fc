// The link label on its own: set-up, hover states and the poll, colours, fitting and the
// failure texts. Opening links is tst_linklabel_open's.
#include "CLinkLabel.h"
#include "stubs/LinkLabelEvents.h"

#include <QFontMetrics>
#include <QImage>
#include <QTest>

#include <memory>

namespace {

// CtlColor() must report these three colours, and Shows() looks for them in the painted label.
// Shows() accepts a summed channel distance below 40, and the closest pair, kUnvisited and
// kVisited, is 85 + 26 + 99 = 210 apart, so one flat colour can't pass for another.
const QColor kUnvisited(0, 0, 238);
const QColor kVisited(85, 26, 139);
const QColor kHot(255, 0, 0);

// A shown window with one label in it, set up as the about box sets up its links.
struct Host {
    explicit Host(const QString& text = QStringLiteral("Link text"),
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
        window.resize(400, 200);
        // The window owns the label as its Qt parent, so the Host never deletes it.
        // PreSubclassWindow() is left to the tests, which may have a target, a mode or the fitting
        // to set before it.
        label = new CLinkLabel(&window);
        label->setText(text);
        label->setAlignment(align);
        // Tests that turn the fitting off count on this 200 by 24. The margin also lets the point
        // (-30, -30) of the label, which is (10, 0) in the window, lie outside the label and still
        // inside the window.
        label->setGeometry(40, 30, 200, 24);
        window.show();
    }
    QWidget window;
    CLinkLabel* label;
};

// Reads the font the label has now, so a test can tell the underline apart from IsHot() and from
// the mode that was set.
bool Underlined(const CLinkLabel* label) {
    return label->font().underline();
}

// Whether the label's picture holds a pixel close to colour: the text is drawn in it.
bool Shows(CLinkLabel* label, const QColor& colour) {
    // grab() renders the widget through its painting code, so this sees what is drawn, where
    // CtlColor() gives only what the label reports.
    const QImage image = label->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The three channel differences are added up. Against kHot a pixel of (240, 10, 10)
            // gives 15 + 10 + 10 = 35 and counts, while (240, 15, 10) gives 40 and does not. One
            // such pixel is enough.
            if (qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green()) +
                    qAbs(pixel.blue() - colour.blue()) <
                40)
                return true;
        }
    }
    return false;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. The class has no members: a test that needs a label builds its own Host, so
// no hover, visited mark or font carries over to the next.
class TestLinkLabel : public QObject {
    Q_OBJECT

private slots:
    void setUpFillsTargetAndText_data();
    void setUpFillsTargetAndText();
    void setUpLeavesLinkLook();
    void changesWaitForSetUp();
    void setLinkTargetUpdatesTooltipKeepsSize();
    void firstMoveTurnsHot();
    void tickEndsHoverOnlyOutside_data();
    void tickEndsHoverOnlyOutside();
    void realPollEndsHover();
    void underlineModes();
    void colourPrecedence();
    void fitToText_data();
    void fitToText();
    void fitToTextTurnedOff();
    void openErrorText_data();
    void openErrorText();
};

// The tooltip has no column of its own, because the test expects it to equal the target in force
// after the set-up.
void TestLinkLabel::setUpFillsTargetAndText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QString>("expectedTarget");
    QTest::newRow("no target opens the text") << "Maker"
                                              << ""
                                              << "Maker"
                                              << "Maker";
    QTest::newRow("no text shows the target") << ""
                                              << "https://example.org/"
                                              << "https://example.org/"
                                              << "https://example.org/";
    QTest::newRow("both kept") << "Maker"
                               << "https://example.org/"
                               << "Maker"
                               << "https://example.org/";
}

void TestLinkLabel::setUpFillsTargetAndText() {
    QFETCH(QString, text);
    QFETCH(QString, target);
    QFETCH(QString, expectedText);
    QFETCH(QString, expectedTarget);
    Host host(text);
    // Text and target are both in place before PreSubclassWindow(), as that is the call whose
    // filling-in is checked.
    host.label->SetLinkTarget(target);
    host.label->PreSubclassWindow();
    QCOMPARE(host.label->text(), expectedText);
    QCOMPARE(host.label->LinkTarget(), expectedTarget);
    QCOMPARE(host.label->toolTip(), expectedTarget);
}

void TestLinkLabel::setUpLeavesLinkLook() {
    Host host;
    host.label->PreSubclassWindow();
    CLinkLabel* label = host.label;
    QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(label->GetUnderlineMode(), int(CLinkLabel::UnderlineOnHover));
    QVERIFY(!Underlined(label));
    QVERIFY(!label->IsHot());
    QVERIFY(!label->IsVisited());
    QVERIFY(!label->IsPolling());
    QCOMPARE(label->CtlColor(), kUnvisited);
    // The reported colour and the painted one are checked apart, since a label could report
    // kUnvisited and still paint its text in another colour.
    QVERIFY(Shows(label, kUnvisited));
    QVERIFY(!Shows(label, kHot));
}

void TestLinkLabel::changesWaitForSetUp() {
    Host host;
    CLinkLabel* label = host.label;
    const QRect before = label->geometry();
    // Before the set-up a change is only kept, not shown: the target has no tooltip yet, the font
    // stays plain and FitToText() leaves the geometry alone.
    label->SetLinkTarget(QStringLiteral("https://example.org/"));
    label->SetUnderlineMode(CLinkLabel::UnderlineAlways);
    label->FitToText();
    QCOMPARE(label->geometry(), before);
    QVERIFY(label->toolTip().isEmpty());
    QVERIFY(!Underlined(label));

    // A mode changed before the set-up is put back to on-hover by it, with the plain font.
    label->PreSubclassWindow();
    QCOMPARE(label->GetUnderlineMode(), int(CLinkLabel::UnderlineOnHover));
    QVERIFY(!Underlined(label));
    // The target given before the set-up was not lost; it turns up as the tooltip now.
    QCOMPARE(label->toolTip(), QStringLiteral("https://example.org/"));
}

void TestLinkLabel::setLinkTargetUpdatesTooltipKeepsSize() {
    Host host;
    host.label->PreSubclassWindow();
    // The set-up has already fitted the label to its text, so this rectangle, and not the Host's
    // 200 by 24, is the one to keep. The new target is longer than the text, so a refit to the
    // target would show here.
    const QRect fitted = host.label->geometry();
    host.label->SetLinkTarget(QStringLiteral("mailto:someone@example.org"));
    QCOMPARE(host.label->toolTip(), QStringLiteral("mailto:someone@example.org"));
    QCOMPARE(host.label->text(), QStringLiteral("Link text"));
    QCOMPARE(host.label->geometry(), fitted);
}

void TestLinkLabel::firstMoveTurnsHot() {
    Host host;
    CLinkLabel* label = host.label;
    label->PreSubclassWindow();
    // Marked visited first, so that CtlColor() has to choose between two states; otherwise kHot
    // would only prove that hot wins over unvisited.
    label->MarkVisited(true);
    Move(label);
    QVERIFY(label->IsHot());
    QVERIFY(label->IsPolling());
    QVERIFY(Underlined(label));
    // Hot wins over visited.
    QCOMPARE(label->CtlColor(), kHot);
    QVERIFY(Shows(label, kHot));

    // A second move over a label that is already hot must neither end the hover nor stop the poll.
    Move(label);
    QVERIFY(label->IsHot());
    QVERIFY(label->IsPolling());
}

void TestLinkLabel::tickEndsHoverOnlyOutside_data() {
    QTest::addColumn<QPoint>("where");
    QTest::addColumn<bool>("inside");
    // The label is 200 by 24: x 0 to 199 and y 0 to 23 lie inside.
    QTest::newRow("top left corner is inside") << QPoint(0, 0) << true;
    QTest::newRow("middle is inside") << QPoint(100, 12) << true;
    QTest::newRow("last pixel before the edge lines is inside") << QPoint(199, 23) << true;
    // Each outside row leaves by one side only, by the first pixel past it, while the other
    // coordinate stays inside. A failing row thus names the comparison that is off: x = 200 is the
    // width itself and already outside.
    QTest::newRow("on the right edge line is outside") << QPoint(200, 12) << false;
    QTest::newRow("on the bottom edge line is outside") << QPoint(100, 24) << false;
    QTest::newRow("left of the label is outside") << QPoint(-1, 12) << false;
    QTest::newRow("above the label is outside") << QPoint(100, -1) << false;
}

void TestLinkLabel::tickEndsHoverOnlyOutside() {
    QFETCH(QPoint, where);
    QFETCH(bool, inside);
    Host host;
    CLinkLabel* label = host.label;
    // The fitting must be off before the set-up, which would otherwise resize the label to its
    // text and move its edges away from the rows' coordinates. The size check below guards this.
    label->SetFitToText(false);
    label->PreSubclassWindow();
    QCOMPARE(label->size(), QSize(200, 24));

    Move(label);
    // The pointer position is handed in, so the result does not hang on where the real cursor is
    // or when the poll next runs.
    Tick(label, where);
    // Hover, poll, underline and colour follow the same flag: a tick outside ends all four, a tick
    // inside ends none.
    QCOMPARE(label->IsHot(), inside);
    QCOMPARE(label->IsPolling(), inside);
    QCOMPARE(Underlined(label), inside);
    QCOMPARE(label->CtlColor(), inside ? kHot : kUnvisited);
}

void TestLinkLabel::realPollEndsHover() {
    Host host;
    CLinkLabel* label = host.label;
    label->PreSubclassWindow();
    Move(label);
    // Here the label's own poll and the real cursor do the work. The cursor has to be inside
    // before the wait, or the poll would end the hover that Move() began.
    QCursor::setPos(label->mapToGlobal(QPoint(label->width() / 2, label->height() / 2)));
    QTest::qWait(250);
    QVERIFY(label->IsHot());
    QCursor::setPos(label->mapToGlobal(QPoint(-30, -30)));
    // QTRY_VERIFY keeps events running and tries again until its timeout, so the test needs no
    // knowledge of the poll's interval.
    QTRY_VERIFY(!label->IsHot());
    QVERIFY(!label->IsPolling());
    QVERIFY(!Underlined(label));
}

void TestLinkLabel::underlineModes() {
    Host host;
    CLinkLabel* label = host.label;
    label->PreSubclassWindow();

    label->SetUnderlineMode(CLinkLabel::UnderlineAlways);
    QVERIFY(Underlined(label));
    Move(label);
    // Leaving takes the underline away in on-hover mode; in this mode the same tick must end the
    // hover and leave the underline.
    Tick(label, QPoint(-5, -5));
    QVERIFY(!label->IsHot());
    QVERIFY(Underlined(label));

    // After the set-up a change of mode shows at once, without waiting for the next move or tick.
    label->SetUnderlineMode(CLinkLabel::UnderlineNever);
    QVERIFY(!Underlined(label));
    Move(label);
    QVERIFY(label->IsHot());
    QVERIFY(!Underlined(label));
    QCOMPARE(label->CtlColor(), kHot);
}

// Walks through the order hot, visited, unvisited. The visited mark lasts through a hover, so the
// tick outside brings back kVisited and not kUnvisited.
void TestLinkLabel::colourPrecedence() {
    Host host;
    CLinkLabel* label = host.label;
    label->PreSubclassWindow();
    QCOMPARE(label->CtlColor(), kUnvisited);
    label->MarkVisited(true);
    QCOMPARE(label->CtlColor(), kVisited);
    QVERIFY(Shows(label, kVisited));
    Move(label);
    QCOMPARE(label->CtlColor(), kHot);
    Tick(label, QPoint(-5, -5));
    QCOMPARE(label->CtlColor(), kVisited);
    label->MarkVisited(false);
    QCOMPARE(label->CtlColor(), kUnvisited);
}

void TestLinkLabel::fitToText_data() {
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("extraWidth");  // label width minus the fitted width
    QTest::addColumn<int>("extraHeight"); // label height minus the fitted height
    QTest::addColumn<int>("shift");       // how far a centred side moves in
    const int left = Qt::AlignLeft | Qt::AlignTop;
    const int centre = Qt::AlignHCenter | Qt::AlignTop;
    QTest::newRow("left keeps left and top") << left << 0 << 60 << 10 << 0;
    // A frame of 3 adds 2 * 3 = 6 pixels to the fitted width and to the height.
    QTest::newRow("left with a frame adds the frame") << left << 3 << 60 << 10 << 0;
    QTest::newRow("left grows a label narrower than its text") << left << 0 << -7 << -3 << 0;
    QTest::newRow("right keeps right and top")
        << int(Qt::AlignRight | Qt::AlignTop) << 0 << 60 << 10 << 0;
    QTest::newRow("centre, even difference") << centre << 0 << 60 << 10 << 30;
    // 61 / 2 is 30 in whole numbers, so both sides move in by 30 and the label ends one pixel
    // wider than its text.
    QTest::newRow("centre, odd difference halved down") << centre << 0 << 61 << 10 << 30;
    // -5 / 2 is -2, as C++ division drops the fraction toward zero. Both sides move out by 2, and
    // the label ends one pixel narrower than its text.
    QTest::newRow("centre, narrower by an odd amount halved toward zero")
        << centre << 0 << -5 << 10 << -2;
    // In this row the shift applies to top and bottom: 11 / 2 = 5 on each, while the width is
    // fitted from the left.
    QTest::newRow("vertical centre, odd difference")
        << int(Qt::AlignLeft | Qt::AlignVCenter) << 0 << 60 << 11 << 5;
}

void TestLinkLabel::fitToText() {
    QFETCH(int, alignment);
    QFETCH(int, frame);
    QFETCH(int, extraWidth);
    QFETCH(int, extraHeight);
    QFETCH(int, shift);
    Host host(QStringLiteral("Quorvane link"), Qt::Alignment(alignment));
    CLinkLabel* label = host.label;
    if (frame > 0) {
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setLineWidth(frame);
    }
    // The expected size is measured with the underlined font, although the label is not underlined
    // after the set-up, so that is the font the fitting has to measure with.
    QFont underlined = label->font();
    underlined.setUnderline(true);
    const QFontMetrics metrics(underlined);
    const int cx = metrics.horizontalAdvance(label->text()) + 2 * frame;
    const int cy = metrics.height() + 2 * frame;
    // The starting rectangle is built from the measured size plus the row's extras, so the rows
    // hold whatever font the machine has.
    const QRect before(40, 30, cx + extraWidth, cy + extraHeight);
    label->setGeometry(before);
    label->PreSubclassWindow();
    const QRect after = label->geometry();

    if (alignment & Qt::AlignHCenter) {
        QCOMPARE(after.left(), before.left() + shift);
        QCOMPARE(after.right(), before.right() - shift);
    } else if (alignment & Qt::AlignRight) {
        QCOMPARE(after.right(), before.right());
        QCOMPARE(after.width(), cx);
    } else {
        QCOMPARE(after.left(), before.left());
        QCOMPARE(after.width(), cx);
    }
    if (alignment & Qt::AlignVCenter) {
        QCOMPARE(after.top(), before.top() + shift);
        QCOMPARE(after.bottom(), before.bottom() - shift);
    } else {
        QCOMPARE(after.top(), before.top());
        QCOMPARE(after.height(), cy);
    }
}

void TestLinkLabel::fitToTextTurnedOff() {
    Host host;
    host.label->SetFitToText(false);
    host.label->PreSubclassWindow();
    QCOMPARE(host.label->geometry(), QRect(40, 30, 200, 24));
    // With the fitting off, a new target must not bring on a late fit either.
    host.label->SetLinkTarget(QStringLiteral("https://example.org/"));
    QCOMPARE(host.label->geometry(), QRect(40, 30, 200, 24));
}

void TestLinkLabel::openErrorText_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("31 no application")
        << 31
        << "Unable to open hyperlink:\n\nThere is no application associated\nwith the given "
           "filename extension.";
    QTest::newRow("2 not found")
        << 2 << "Unable to open hyperlink:\n\nThe specified file was not found.";
    QTest::newRow("26 keeps its trailing blank")
        << 26 << "Unable to open hyperlink:\n\nA sharing violation occurred. ";
    // A code without a text of its own is shown by its number. CLinkOpener::Open() hands on 1 and
    // 4 from xdg-open unchanged, so a user can meet these two texts.
    QTest::newRow("4 is unknown") << 4
                                  << "Unable to open hyperlink:\n\nUnknown Error (4) occurred.";
    QTest::newRow("1 is unknown") << 1
                                  << "Unable to open hyperlink:\n\nUnknown Error (1) occurred.";
}

void TestLinkLabel::openErrorText() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(CLinkLabel::OpenErrorText(code), text);
}

QTEST_MAIN(TestLinkLabel)
#include "tst_linklabel.moc"
