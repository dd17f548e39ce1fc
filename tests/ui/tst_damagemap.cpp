// The damage map drawn for maps built here: where each piece of the bar lies, the narrow
// ranges kept visible, the tooltips under the pointer, and saving the picture.
#include "CCopySources.h"
#include "CDamageMapDlg.h"
#include "CDamageMapWidget.h"
#include "CRescueMap.h"
#include "FormatGroupedNumber.h"
#include "stubs/CScriptedPrompts.h"

#include <QDialogButtonBox>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

using Kind = CDamageMapWidget::Kind;

// 44.1 kHz 16-bit stereo behind a 44-byte header: 176,400 bytes a second.
constexpr ULONGLONG kOffset = 44;
constexpr ULONGLONG kSecond = 176400;
// The widget is made this wide, so that the bar (10 pixels in from each side) is 600
// pixels long and a second of a 12-second span takes 50 of them.
constexpr int kWidth = 620;

// A take of 10 seconds whose header promised 12: a second lost from 2 s, 4 bytes lost at
// 5 s, a sector at 7.5 s that a retry won back, and 8 bytes lost at the file's end.
CRescueMap TakeWithFaults() {
    // Offsets handed to the map count from the start of the file, header included, which is why
    // each one begins with kOffset. Byte 2 * kSecond of the audio, for instance, is byte 352,844
    // of the file.
    CRescueMap map;
    map.Start(kOffset, 10 * kSecond, 4, 44100, 12 * kSecond);
    map.MarkLost(kOffset + 2 * kSecond, kSecond, 5);
    map.MarkLost(kOffset + 5 * kSecond, 4, 5);
    map.MarkLost(kOffset + 7 * kSecond + kSecond / 2, 4096, 5);
    // The same sector is first marked lost and then won back, as a retry would do it. The later
    // mark replaces the earlier one: the pieces expected below hold no lost piece at 385.
    map.MarkWonBack(kOffset + 7 * kSecond + kSecond / 2, 4096);
    // The audio in the file ends just before kOffset + 10 * kSecond, so these 8 bytes are its last
    // two frames and touch the stretch the header promised in vain.
    map.MarkLost(kOffset + 10 * kSecond - 8, 8, 5);
    return map;
}

struct ShownPiece {
    Kind kind;
    int nLeft;
    int nWidth;
};

} // namespace

// addColumn and QFETCH carry values through Qt's meta-type system, so a whole map can be a column
// only once its type is declared. The declaration has to stand at global scope, ahead of the first
// use.
Q_DECLARE_METATYPE(CRescueMap)

class TestDamageMap : public QObject {
    Q_OBJECT

private slots:
    void piecesLieWhereTheirBytesAre_data() {
        QTest::addColumn<CRescueMap>("map");
        // Each piece as "kind left width", in drawing order.
        QTest::addColumn<QStringList>("pieces");
        // At 50 pixels a second one pixel stands for 3,528 bytes. The sector at 7.5 s starts at 10
        // + 375 = 385 and would be little over a pixel wide, so it is widened to 3. The 8 bytes at
        // the file's end are widened to the left, 507 to 509, so that they don't cover the missing
        // part starting at 510.
        QTest::newRow("faults of every kind")
            << TakeWithFaults()
            << QStringList{"rescued 10 500", "wonBack 385 3", "lost 110 50",
                           "lost 260 3",     "lost 507 3",    "missing 510 100"};
        CRescueMap whole;
        whole.Start(kOffset, 12 * kSecond, 4, 44100, 12 * kSecond);
        QTest::newRow("nothing lost") << whole << QStringList{"rescued 10 600"};
        CRescueMap lastBytes;
        lastBytes.Start(kOffset, 12 * kSecond, 4, 44100, 12 * kSecond);
        // The true place is a hair left of 610, the bar's right edge. Three pixels drawn from
        // there would run off the bar, so the piece is expected to move back to 607.
        lastBytes.MarkLost(kOffset + 12 * kSecond - 2, 2, 5);
        QTest::newRow("a tiny range at the end stays on the bar")
            << lastBytes << QStringList{"rescued 10 600", "lost 607 3"};
        CRescueMap allLost;
        allLost.Start(kOffset, 6 * kSecond, 4, 44100, 12 * kSecond);
        allLost.MarkLost(kOffset, 6 * kSecond, 5);
        // The rescued piece is a base under all the audio in the file, here 6 s or 300 pixels,
        // even when none of it was rescued. The lost piece drawn later covers it, so the drawing
        // order matters.
        QTest::newRow("everything lost, half of it never there")
            << allLost << QStringList{"rescued 10 300", "lost 10 300", "missing 310 300"};
        CRescueMap stopped;
        stopped.Start(kOffset, 12 * kSecond, 4, 44100, 12 * kSecond);
        stopped.MarkLost(kOffset + 2 * kSecond, kSecond, 5);
        stopped.MarkPending(kOffset + 6 * kSecond, 6 * kSecond, CRescueMap::nonTried);
        QTest::newRow("a stopped run's audio not read yet")
            << stopped << QStringList{"rescued 10 600", "lost 110 50", "notRead 310 300"};
        // A slow area from 4 s to 6 s: read last, with a sector in it lost; and one a stopped
        // run had not read yet, from 8 s on.
        CRescueMap slow;
        slow.Start(kOffset, 12 * kSecond, 4, 44100, 12 * kSecond);
        // Everything starts out pending, and the calls after this take ranges out of that state.
        // What stays unread at the end is 8 s to 9 s, which is notRead at 410, 50 wide. It comes
        // after the slow piece of the same place and so hides it, just as the lost sector at 260
        // shows on top of the slow area from 210.
        slow.MarkPending(kOffset, 12 * kSecond, CRescueMap::nonTried);
        slow.MarkRead(kOffset, 8 * kSecond);
        slow.MarkSlow(kOffset + 4 * kSecond, 2 * kSecond);
        slow.MarkLost(kOffset + 5 * kSecond, 4096, 5);
        slow.MarkSlow(kOffset + 8 * kSecond, kSecond);
        slow.MarkRead(kOffset + 9 * kSecond, 3 * kSecond);
        QTest::newRow("slow areas, one read last and one not read yet")
            << slow
            << QStringList{"rescued 10 600", "slow 210 100", "slow 410 50", "lost 260 3",
                           "notRead 410 50"};
        CRescueMap empty;
        // With no bytes present and none promised the span is zero, so there is no scale to place
        // pieces by. The list must come out empty.
        empty.Start(kOffset, 0, 4, 44100, 0);
        QTest::newRow("no audio draws no pieces") << empty << QStringList{};
    }

    void piecesLieWhereTheirBytesAre() {
        QFETCH(CRescueMap, map);
        QFETCH(QStringList, pieces);
        CDamageMapWidget widget;
        widget.SetMap(map, QStringLiteral("take.wav"));
        // The positions in the rows hold for this width alone; the height is free, since each
        // piece is checked against the bar's own top and height.
        widget.resize(kWidth, widget.sizeHint().height());
        const QRect bar = widget.BarRect();
        QCOMPARE(bar.left(), 10);
        QCOMPARE(bar.width(), 600);
        // Indexed by the piece's kind, so the order must match the enum's values. The kind given
        // has no name here, so a row with ranges from copies would need one added.
        static const char* const kNames[] = {"rescued", "wonBack", "lost",
                                             "notRead", "missing", "slow"};
        QStringList shown;
        for (const CDamageMapWidget::Piece& piece : widget.Pieces()) {
            QCOMPARE(piece.rect.top(), bar.top());
            QCOMPARE(piece.rect.height(), bar.height());
            shown << QStringLiteral("%1 %2 %3")
                         .arg(kNames[piece.kind])
                         .arg(piece.rect.left())
                         .arg(piece.rect.width());
        }
        QCOMPARE(shown, pieces);
    }

    // The pixels drawn are the pieces' colours: the pieces are what the user sees.
    void drawnColoursFollowThePieces() {
        CDamageMapWidget widget;
        widget.SetMap(TakeWithFaults(), QStringLiteral("take.wav"));
        widget.resize(kWidth, widget.sizeHint().height());
        const QImage image = widget.grab().toImage();
        const int y = widget.BarRect().center().y();
        // Pixel 60 is 1 s into the take, in untouched audio, and 135 is 2.5 s, the middle of the
        // lost second. These two serve as the reference colours for the narrow pieces, which are
        // sampled at their middle pixel.
        const QRgb rescued = image.pixel(60, y);
        const QRgb lost = image.pixel(135, y);
        QVERIFY(rescued != lost);
        QCOMPARE(image.pixel(261, y), lost);  // the 4 bytes at 5 s
        QCOMPARE(image.pixel(508, y), lost);  // the 8 bytes at the end
        QVERIFY(image.pixel(386, y) != lost); // won back
        QVERIFY(image.pixel(386, y) != rescued);
        QCOMPARE(image.pixel(300, y), rescued);
    }

    // Each copy that gave a range shows it in a colour of its own, named in the legend and
    // told in the tooltip as the details list tells it.
    void aCopysRangesShowInItsColour() {
        // The tooltip groups its digits with this separator; fixing it to a comma keeps the
        // expected text independent of the machine's locale.
        SetSeparatorSource([] { return CString(","); });
        CRescueMap map = TakeWithFaults();
        CCopySources copies;
        copies.Start("A/TAKE.WAV", {"B/TAKE.WAV", "C/TAKE.WAV"});
        map.MarkGiven(kOffset + 2 * kSecond, kSecond / 2);
        // AddGiven takes a start and an end just past the range, while MarkGiven takes a start and
        // a length. Both must describe the same bytes, since the map knows that a range was given
        // and the copies know by which file.
        copies.AddGiven(1, kOffset + 2 * kSecond, kOffset + 2 * kSecond + kSecond / 2);
        map.MarkGiven(kOffset + 2 * kSecond + kSecond / 2, kSecond / 2);
        copies.AddGiven(2, kOffset + 2 * kSecond + kSecond / 2, kOffset + 3 * kSecond);
        CDamageMapWidget widget;
        widget.SetMap(map, QStringLiteral("take.wav"));
        widget.SetCopies(copies);
        widget.resize(kWidth, widget.sizeHint().height());
        int nGiven = 0;
        for (const CDamageMapWidget::Piece& piece : widget.Pieces())
            nGiven += piece.kind == CDamageMapWidget::given;
        // The two halves adjoin and are of one kind, yet must stay two pieces because different
        // copies gave them.
        QCOMPARE(nGiven, 2);
        const QImage image = widget.grab().toImage();
        const int y = widget.BarRect().center().y();
        const QRgb rescued = image.pixel(60, y);
        // The first half second covers pixels 110 to 134 and the second 135 to 159, so 122 and 147
        // lie well inside their halves.
        const QRgb fromB = image.pixel(122, y);
        const QRgb fromC = image.pixel(147, y);
        QVERIFY(fromB != rescued);
        QVERIFY(fromC != rescued);
        QVERIFY(fromB != fromC);
        QCOMPARE(widget.ToolTipAt(QPoint(122, y)),
                 QStringLiteral("From TAKE.WAV: 00:00:02.000 to 00:00:02.500, bytes 352,844 to "
                                "441,043 (22,050 frames)"));
    }

    void hoveringShowsTimeAndBytes_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<QString>("tip");
        QTest::newRow("the second lost at 2 s")
            << 135
            << "Lost: 00:00:02.000 to 00:00:03.000, bytes 352,844 to 529,243 (44,100 frames of "
               "silence)";
        // The tip tells the true range, not the widened one: 4 bytes are one frame, about 0.02 ms,
        // so both times round to the same millisecond. The last byte named is inclusive, 882,044 +
        // 4 - 1.
        QTest::newRow("4 bytes at 5 s, one frame")
            << 261
            << "Lost: 00:00:05.000 to 00:00:05.000, bytes 882,044 to 882,047 (1 frame of silence)";
        QTest::newRow("the sector a retry won back")
            << 386
            << "Won back by a retry: 00:00:07.500 to 00:00:07.523, bytes 1,323,044 to 1,327,139";
        QTest::newRow("beyond the file's end")
            << 560
            << "Promised by the header, not in the file: 00:00:10.000 to 00:00:12.000, bytes "
               "1,764,044 to 2,116,843";
        QTest::newRow("rescued audio has no tip") << 60 << "";
    }

    void hoveringShowsTimeAndBytes() {
        QFETCH(int, x);
        QFETCH(QString, tip);
        SetSeparatorSource([] { return CString(","); });
        CDamageMapWidget widget;
        widget.SetMap(TakeWithFaults(), QStringLiteral("take.wav"));
        widget.resize(kWidth, widget.sizeHint().height());
        widget.show();
        widget.activateWindow();
        // Qt shows tooltips for widgets in the active window, so the pointer must not move before
        // the window has become active.
        QVERIFY(QTest::qWaitForWindowActive(&widget));
        // The tooltip is shared by the whole program, and one left over from the row before could
        // be taken for this row's.
        QToolTip::hideText();
        const QPoint at(x, widget.BarRect().center().y());
        // Qt starts its tooltip delay on a mouse move, so the pointer first goes to the
        // neighbouring pixel to make the next call a real move.
        QTest::mouseMove(&widget, at - QPoint(1, 0));
        QTest::mouseMove(&widget, at);
        if (tip.isEmpty()) {
            // Absence can't be polled for, so this waits longer than Qt's usual delay of 700 ms
            // before a tip appears.
            QTest::qWait(1000);
            QVERIFY(!QToolTip::isVisible());
            return;
        }
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), tip);
    }

    void savedAsPng_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("saved");
        QTest::newRow("a new file") << "map.png" << true;
        QTest::newRow("a missing folder is reported") << "no-such-folder/map.png" << false;
        QTest::newRow("cancelled") << "" << false;
    }

    void savedAsPng() {
        QFETCH(QString, answer);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        CScriptedPrompts prompts;
        // A null path is how the scripted prompt plays a user who cancels. The other answers are
        // put in a fresh temporary folder, so no-such-folder can't exist there.
        prompts.m_strPicture = answer.isEmpty() ? QString() : dir.filePath(answer);
        CDamageMapDlg dlg(TakeWithFaults(), QStringLiteral("take.wav"), prompts);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(&dlg.SaveButton(), Qt::LeftButton);
        QCOMPARE(prompts.m_nPictureAsked, 1);
        // The dialog stays open after the click in each case: saved, failed or cancelled.
        QVERIFY(dlg.isVisible());
        if (answer.isEmpty()) {
            QVERIFY(prompts.m_messages.isEmpty());
            return;
        }
        // Reading the file back, with the format named, shows that a real PNG was written. For the
        // missing folder there is nothing to read, so the image is null, which is the result
        // expected there.
        const QImage image(prompts.m_strPicture, "PNG");
        QCOMPARE(!image.isNull(), saved);
        if (saved) {
            QCOMPARE(image.size(), dlg.MapWidget().grab().size());
            QVERIFY(prompts.m_messages.isEmpty());
        } else {
            QCOMPARE(
                prompts.m_messages,
                QStringList{
                    QStringLiteral("Can't save the picture as %1.").arg(prompts.m_strPicture)});
        }
    }
};

// Widgets, tooltips and grabs need an application object, which this macro creates before it runs
// the tests.
QTEST_MAIN(TestDamageMap)
#include "tst_damagemap.moc"
