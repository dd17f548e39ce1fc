/*
 * Paints a deep rescue as one bar of coloured stretches, with a time axis and a legend below it,
 * and answers hovering with a text about the stretch under the pointer. SetMap stores the map and
 * its lists of ranges; SetCopies works from that stored map, so it has to follow SetMap, which
 * also empties what an earlier SetCopies left. Painting and hovering both ask Pieces for the
 * rectangles at the present size, so a tooltip belongs to what is drawn there. A piece carries its
 * kind and an index into that kind's list, which is how its text and a copy's colour are found
 * again.
 */
#include "CDamageMapWidget.h"

#include "FormatGroupedNumber.h"
#include "RescueMapText.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// BarRect, paintEvent and minimumSizeHint each add up these heights and the small gaps between the
// rows, so a change to one of them has to be made in all three.
constexpr int kMargin = 10;
constexpr int kBarHeight = 32;
constexpr int kTickLength = 5;
constexpr int kSwatch = 10;

QString Text(const CString& text) {
    return QString::fromUtf8(text.str());
}

QString Grouped(ULONGLONG n) {
    return Text(FormatGroupedNumber(n));
}

// The colours of the copies of a take, by the copy's number from 1, the ones after these
// again from the start.
QColor CopyColour(unsigned nCopy) {
    static const QColor kColours[] = {QColor(0x1f, 0xa8, 0xa0), QColor(0x9c, 0xb8, 0x20),
                                      QColor(0xc8, 0x5a, 0xb4), QColor(0x6a, 0x74, 0x84)};
    // Copy 5 gives (5 - 1) % 4 = 0, the first colour again.
    return kColours[(nCopy - 1) % std::size(kColours)];
}

QColor ColourOf(CDamageMapWidget::Kind kind) {
    switch (kind) {
    case CDamageMapWidget::rescued:
        return QColor(0x4c, 0xa0, 0x50);
    case CDamageMapWidget::wonBack:
        return QColor(0x2a, 0x78, 0xc8);
    case CDamageMapWidget::lost:
        return QColor(0xd2, 0x28, 0x28);
    case CDamageMapWidget::notRead:
        return QColor(0xe8, 0xb0, 0x30);
    case CDamageMapWidget::slow:
        return QColor(0x8a, 0x5c, 0xc0);
    case CDamageMapWidget::given:
        // Only the fallback for this kind: a piece with a valid index gets the colour of its own
        // copy from the member BrushOf.
        return CopyColour(1);
    case CDamageMapWidget::missing:
        break;
    }
    return QColor(0xb4, 0xb4, 0xb4);
}

// What the header promised past the file's end is not audio at all: it is hatched.
QBrush BrushOf(CDamageMapWidget::Kind kind) {
    if (kind == CDamageMapWidget::missing)
        return QBrush(ColourOf(kind), Qt::BDiagPattern);
    return QBrush(ColourOf(kind));
}

const char* NameOf(CDamageMapWidget::Kind kind) {
    switch (kind) {
    case CDamageMapWidget::rescued:
        return "Rescued";
    case CDamageMapWidget::wonBack:
        return "Won back";
    case CDamageMapWidget::lost:
        return "Lost (now silence)";
    case CDamageMapWidget::notRead:
        return "Not read yet (silence)";
    case CDamageMapWidget::slow:
        return "Slow, read last";
    case CDamageMapWidget::given:
        return "From a copy";
    case CDamageMapWidget::missing:
        break;
    }
    return "Missing (the file ends early)";
}

// A time on the axis: minutes and seconds, hours once the bar spans one, and as many
// decimals as the step between ticks needs.
QString AxisLabel(double dSeconds, double dStep, bool bHours) {
    // A step of 0.5 needs one decimal, 0.05 two and 0.005 three; whole seconds need none.
    const int nDecimals = dStep >= 1 ? 0 : dStep >= 0.1 ? 1 : dStep >= 0.01 ? 2 : 3;
    const double dScale = std::pow(10.0, nDecimals);
    // Rounding to units of the last decimal comes before the split into minutes and seconds, so a
    // carry reaches both: 59.96 s with one decimal becomes 600 units and reads 1:00.0, not 0:60.0.
    const auto nUnits = static_cast<long long>(std::llround(dSeconds * dScale));
    const long long nWhole = nUnits / static_cast<long long>(dScale);
    // With hours, 3725 s reads 1:02:05; without them, 75 s reads 1:15. The leading figure is not
    // padded.
    QString text =
        bHours ? QStringLiteral("%1:%2:%3")
                     .arg(nWhole / 3600)
                     .arg(nWhole / 60 % 60, 2, 10, QLatin1Char('0'))
                     .arg(nWhole % 60, 2, 10, QLatin1Char('0'))
               : QStringLiteral("%1:%2").arg(nWhole / 60).arg(nWhole % 60, 2, 10, QLatin1Char('0'));
    if (nDecimals)
        text += QStringLiteral(".%1").arg(nUnits % static_cast<long long>(dScale), nDecimals, 10,
                                          QLatin1Char('0'));
    return text;
}

} // namespace

CDamageMapWidget::CDamageMapWidget(QWidget* pParent) : QWidget(pParent) {
    // The width may grow, while the height stays at that of sizeHint, which is the sum of the rows
    // drawn.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CDamageMapWidget::SetMap(const CRescueMap& map, const QString& strCaption) {
    m_map = map;
    // The lists are kept beside the map because pieces refer to their ranges by index: the tooltip
    // must look into the very lists the pieces were built from.
    m_lost = map.Lost();
    m_wonBack = map.WonBack();
    m_notRead = map.NotRead();
    m_slow = map.Slow();
    m_strCaption = strCaption;
    // The copies' ranges belong to the map they were worked out for, so they must not outlive it.
    m_given.clear();
    m_copyNames.clear();
    update();
}

void CDamageMapWidget::SetCopies(const CCopySources& copies) {
    m_given = copies.Given(m_map);
    // The empty first entry lets a copy's number, which starts at 1, serve directly as its index.
    m_copyNames.assign(1, QString());
    for (unsigned k = 1; k <= copies.Copies().size(); ++k) {
        const QString strPath = Text(copies.NameOf(k));
        // Keeps what follows the last slash. Without a slash lastIndexOf gives -1, so the cut
        // starts at 0 and the whole name stays.
        m_copyNames.push_back(strPath.mid(strPath.lastIndexOf(QLatin1Char('/')) + 1));
    }
    update();
}

QBrush CDamageMapWidget::BrushOf(const Piece& piece) const {
    if (piece.kind == given && piece.nRange >= 0 && std::size_t(piece.nRange) < m_given.size())
        return QBrush(CopyColour(m_given[piece.nRange].nFrom));
    // The leading :: is needed: inside the class the member of the same name hides the free
    // function.
    return ::BrushOf(piece.kind);
}

ULONGLONG CDamageMapWidget::SpanBytes() const {
    // Taking the larger of the two keeps the whole audio on the bar even where the header promises
    // less than the file holds.
    return std::max(m_map.AudioBytes(), m_map.PromisedBytes());
}

double CDamageMapWidget::SpanSeconds() const {
    // Both are divisors below; 0 tells DrawAxis to draw no axis.
    if (!m_map.BlockAlign() || !m_map.SampleRate())
        return 0;
    // Bytes to blocks, blocks to frames, frames to seconds: 176400 bytes in blocks of 4 bytes with
    // one frame each, at 44100 Hz, make 1 second. The cast comes first so that no division drops a
    // fraction.
    return double(SpanBytes()) / m_map.BlockAlign() * m_map.FramesPerBlock() / m_map.SampleRate();
}

int CDamageMapWidget::CaptionLines() const {
    // An empty caption counts as one line, just as split gives one empty string for it in
    // paintEvent.
    return int(m_strCaption.count(QLatin1Char('\n'))) + 1;
}

QRect CDamageMapWidget::BarRect() const {
    const int nTop = kMargin + CaptionLines() * fontMetrics().height() + 6;
    // At least one pixel wide, however narrow the widget gets.
    return QRect(kMargin, nTop, std::max(1, width() - 2 * kMargin), kBarHeight);
}

int CDamageMapWidget::ByteToX(ULONGLONG nByte) const {
    const QRect bar = BarRect();
    const ULONGLONG nSpan = SpanBytes();
    if (!nSpan)
        return bar.left();
    // Worked out in double, as the product of a byte count and a width could overflow an integer.
    // The byte at the very end maps to one past the bar's last pixel, which serves as the
    // exclusive right edge of a piece.
    return bar.left() + int(std::llround(double(nByte) * bar.width() / double(nSpan)));
}

CDamageMapWidget::Piece CDamageMapWidget::RangePiece(Kind kind, const CRescueMap::Range& range,
                                                     int nRange) const {
    const QRect bar = BarRect();
    // A range starts at an offset into the file while the bar starts at the audio. The subtraction
    // is unsigned, so the range must not begin before the audio does.
    const ULONGLONG nFrom = range.nStartByte - m_map.AudioOffset();
    int nLeft = ByteToX(nFrom);
    // The width comes from the two rounded edges, not from rounding the length, so ranges that
    // touch in the file also touch on the bar unless the minimum width applies.
    const int nWidth = std::max(ByteToX(nFrom + range.nBytes) - nLeft, kMinPieceWidth);
    // A tiny range at the end of the audio grows to the left, staying on the audio's part
    // of the bar.
    const int nAudioEnd = std::max(ByteToX(m_map.AudioBytes()), bar.left() + nWidth);
    // With a bar from x 10 and the audio ending at 590, a range at 589 widened to 3 pixels moves
    // to 587. The outer max keeps it from starting left of the bar.
    nLeft = std::max(std::min(nLeft, nAudioEnd - nWidth), bar.left());
    return Piece{kind, QRect(nLeft, bar.top(), nWidth, bar.height()), nRange};
}

std::vector<CDamageMapWidget::Piece> CDamageMapWidget::Pieces() const {
    std::vector<Piece> pieces;
    // An empty span has no scale to place anything on, so only the bare bar is drawn.
    if (!SpanBytes())
        return pieces;
    const QRect bar = BarRect();
    const int nAudioEnd = ByteToX(m_map.AudioBytes());
    if (nAudioEnd > bar.left())
        pieces.push_back(
            Piece{rescued, QRect(bar.left(), bar.top(), nAudioEnd - bar.left(), bar.height())});
    // What a copy gave is audio like the rest, in the colour of the copy.
    for (std::size_t i = 0; i < m_given.size(); ++i)
        pieces.push_back(RangePiece(given, m_given[i].range, int(i)));
    // A slow area's bytes are good, or not read yet: what is lost or not read in it shows
    // on top.
    for (std::size_t i = 0; i < m_slow.size(); ++i)
        pieces.push_back(RangePiece(slow, m_slow[i], int(i)));
    for (std::size_t i = 0; i < m_wonBack.size(); ++i)
        pieces.push_back(RangePiece(wonBack, m_wonBack[i], int(i)));
    for (std::size_t i = 0; i < m_lost.size(); ++i)
        pieces.push_back(RangePiece(lost, m_lost[i], int(i)));
    for (std::size_t i = 0; i < m_notRead.size(); ++i)
        pieces.push_back(RangePiece(notRead, m_notRead[i], int(i)));
    if (m_map.PromisedBytes() > m_map.AudioBytes()) {
        // A missing tail too short to show still gets the minimum width by covering the last
        // pixels of the audio: with both ends at 590 it starts at 587.
        const int nLeft = std::min(nAudioEnd, bar.left() + bar.width() - kMinPieceWidth);
        pieces.push_back(Piece{
            missing, QRect(nLeft, bar.top(), bar.left() + bar.width() - nLeft, bar.height())});
    }
    return pieces;
}

QString CDamageMapWidget::ToolTipAt(const QPoint& pos) const {
    const std::vector<Piece> pieces = Pieces();
    // Searched from the back because later pieces lie on top. Plain rescued audio is passed over
    // and so has no tooltip.
    const auto hit = std::find_if(pieces.rbegin(), pieces.rend(), [&pos](const Piece& piece) {
        return piece.kind != rescued && piece.rect.contains(pos);
    });
    if (hit == pieces.rend())
        return QString();
    const DWORD dwRate = m_map.SampleRate();
    const WORD nAlign = m_map.BlockAlign();
    // The ranges are told in the words of their lines in the details list.
    if (hit->kind == lost)
        return Text(LostText(m_map, m_lost[hit->nRange]));
    if (hit->kind == wonBack)
        return Text(WonBackText(m_map, m_wonBack[hit->nRange]));
    if (hit->kind == notRead)
        return Text(NotReadText(m_map, m_notRead[hit->nRange]));
    if (hit->kind == slow)
        return Text(SlowText(m_map, m_slow[hit->nRange]));
    if (hit->kind == given) {
        const CCopySources::Sourced& range = m_given[hit->nRange];
        const QString strName =
            range.nFrom < m_copyNames.size() ? m_copyNames[range.nFrom] : QString();
        return Text(GivenText(m_map, range.range, CString(strName.toUtf8().constData())));
    }
    const ULONGLONG nAudioEnd = m_map.AudioOffset() + m_map.AudioBytes();
    // Whole blocks only: 1003 bytes in blocks of 4 count as 250. A block size of 0 gives time 0
    // instead of a division by zero.
    const ULONGLONG nFrom = nAlign ? m_map.AudioBytes() / nAlign * m_map.FramesPerBlock() : 0;
    const ULONGLONG nTo = nAlign ? m_map.PromisedBytes() / nAlign * m_map.FramesPerBlock() : 0;
    // Only a missing piece gets this far, and one exists only when the promise exceeds the audio,
    // so the last byte, taken inclusively with - 1, is never before the first.
    return QStringLiteral("Promised by the header, not in the file: %1 to %2, bytes %3 to %4")
        .arg(Text(CRescueMap::TimeText(nFrom, dwRate)), Text(CRescueMap::TimeText(nTo, dwRate)),
             Grouped(nAudioEnd), Grouped(m_map.AudioOffset() + m_map.PromisedBytes() - 1));
}

QSize CDamageMapWidget::sizeHint() const {
    return QSize(600, minimumSizeHint().height());
}

QSize CDamageMapWidget::minimumSizeHint() const {
    // Caption, bar, ticks and their labels, legend.
    const int nLine = fontMetrics().height();
    return QSize(240, kMargin + CaptionLines() * nLine + 6 + kBarHeight + kTickLength + 2 + nLine +
                          10 + nLine + kMargin);
}

bool CDamageMapWidget::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    auto* pHelp = static_cast<QHelpEvent*>(event);
    const QString strText = ToolTipAt(pHelp->pos());
    if (strText.isEmpty()) {
        QToolTip::hideText();
        // An ignored tooltip event may go on to the parent widget; the old text is hidden first so
        // that it does not linger over plain audio.
        event->ignore();
        return true;
    }
    QToolTip::showText(pHelp->globalPos(), strText, this);
    return true;
}

void CDamageMapWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics = fontMetrics();
    int y = kMargin;
    for (const QString& strLine : m_strCaption.split(QLatin1Char('\n'))) {
        // A line too long for the widget loses its middle, so both its start and its end stay
        // readable.
        painter.drawText(QRect(kMargin, y, width() - 2 * kMargin, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(strLine, Qt::ElideMiddle, width() - 2 * kMargin));
        y += metrics.height();
    }

    const QRect bar = BarRect();
    // This ground shows between the lines of the hatched missing part, so it has to be painted
    // before the pieces.
    painter.fillRect(bar, palette().base());
    for (const Piece& piece : Pieces())
        painter.fillRect(piece.rect, BrushOf(piece));
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel pen draws a rectangle's right and bottom edges one pixel outside it, hence the -
    // 1. The frame comes after the pieces, which would cover it otherwise.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));

    DrawAxis(painter, bar);
    // bottom() is the bar's last row, so + 1 is the first row below it; then come the ticks, a
    // gap, the labels and another gap.
    DrawLegend(painter, bar.bottom() + 1 + kTickLength + 2 + metrics.height() + 10);
}

void CDamageMapWidget::DrawAxis(QPainter& painter, const QRect& bar) const {
    const double dSeconds = SpanSeconds();
    if (dSeconds <= 0)
        return;
    const QFontMetrics metrics = fontMetrics();
    const bool bHours = dSeconds >= 3600;
    const int nLabelWidth = metrics.horizontalAdvance(bHours ? QStringLiteral("00:00:00.000")
                                                             : QStringLiteral("00:00.000"));
    // The finest step whose labels do not crowd each other.
    static constexpr std::array kSteps{0.001,  0.002,  0.005,   0.01,    0.02,   0.05,  0.1,
                                       0.2,    0.5,    1.0,     2.0,     5.0,    10.0,  15.0,
                                       30.0,   60.0,   120.0,   300.0,   600.0,  900.0, 1800.0,
                                       3600.0, 7200.0, 18000.0, 36000.0, 86400.0};
    // Stays at the coarsest step when none leaves enough room.
    double dStep = kSteps.back();
    for (const double dCandidate : kSteps) {
        // For 300 s on 580 pixels and labels 60 wide, 76 pixels are needed: a step of 30 s gives
        // 58, 60 s gives 116 and is taken.
        if (dCandidate / dSeconds * bar.width() >= nLabelWidth + 16) {
            dStep = dCandidate;
            break;
        }
    }
    painter.setPen(palette().color(QPalette::WindowText));
    const int nTickTop = bar.bottom() + 1;
    // Each time is a multiple of the step, not a running sum, so rounding errors do not build up.
    // The small allowance keeps a tick that falls exactly on the end.
    for (long long k = 0; k * dStep <= dSeconds + 1e-9; ++k) {
        const double dAt = k * dStep;
        const int x = bar.left() + int(std::llround(dAt / dSeconds * bar.width()));
        painter.drawLine(x, nTickTop, x, nTickTop + kTickLength);
        const QString strLabel = AxisLabel(dAt, dStep, bHours);
        const int nWidth = metrics.horizontalAdvance(strLabel);
        // The first and last labels are pushed inward to stay within the widget. The max keeps the
        // upper bound from dropping below the lower, which std::clamp requires.
        const int nLeft = std::clamp(x - nWidth / 2, 0, std::max(0, width() - nWidth));
        painter.drawText(QRect(nLeft, nTickTop + kTickLength + 2, nWidth, metrics.height()),
                         Qt::AlignCenter, strLabel);
    }
}

void CDamageMapWidget::DrawLegend(QPainter& painter, int y) const {
    std::vector<Kind> kinds{rescued};
    if (!m_slow.empty())
        kinds.push_back(slow);
    if (!m_wonBack.empty())
        kinds.push_back(wonBack);
    if (!m_lost.empty())
        kinds.push_back(lost);
    if (!m_notRead.empty())
        kinds.push_back(notRead);
    if (m_map.PromisedBytes() > m_map.AudioBytes())
        kinds.push_back(missing);
    // Each copy that gave a range: "From B.WAV" in its colour.
    std::vector<std::pair<QBrush, QString>> entries;
    for (const Kind kind : kinds)
        entries.emplace_back(::BrushOf(kind), QString::fromLatin1(NameOf(kind)));
    // Marks by copy number which copies are listed already, so a copy that gave several ranges
    // appears once, in the order of first ranges.
    std::vector<bool> shown(m_copyNames.size(), false);
    for (const CCopySources::Sourced& range : m_given) {
        if (range.nFrom >= shown.size() || shown[range.nFrom])
            continue;
        shown[range.nFrom] = true;
        entries.emplace_back(QBrush(CopyColour(range.nFrom)),
                             QStringLiteral("From %1").arg(m_copyNames[range.nFrom]));
    }
    const QFontMetrics metrics = fontMetrics();
    int x = kMargin;
    for (const auto& [brush, strName] : entries) {
        const QRect swatch(x, y + (metrics.height() - kSwatch) / 2, kSwatch, kSwatch);
        // The same ground as under the bar, so that a hatched swatch looks like the stretch it
        // explains.
        painter.fillRect(swatch, palette().base());
        painter.fillRect(swatch, brush);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(swatch.adjusted(0, 0, -1, -1));
        painter.setPen(palette().color(QPalette::WindowText));
        x += kSwatch + 4;
        painter.drawText(QRect(x, y, metrics.horizontalAdvance(strName), metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, strName);
        x += metrics.horizontalAdvance(strName) + 14;
    }
}
