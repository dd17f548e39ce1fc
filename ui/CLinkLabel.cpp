/*
 * Makes a QLabel behave as a hyperlink through a small hover state. PreSubclassWindow must run
 * first, since link handling of the mouse and refitting do nothing before it. A mouse move turns
 * the label hot and starts a poll, whose ticks end the hover once the pointer is outside. A left
 * press opens the target through CLinkOpener and records the outcome, which paintEvent shows as a
 * colour through CtlColor. Failures go to a prompts object shared by all labels.
 */
#include "CLinkLabel.h"

#include "CLinkOpener.h"
#include "CUserPrompts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include <utility>

namespace {

// Never null: SetPrompts puts the default back for nullptr, so ShowOpenError calls through it
// unchecked. It is not owned here, so a replacement must live as long as it is installed.
CUserPrompts* g_prompts = &CUserPrompts::Default();

struct OpenError {
    int code;
    const char* text;
};

// The causes a failed open can report; any other code is shown by its number.
constexpr OpenError kOpenErrors[] = {
    {0, "The operating system is out\nof memory or resources."},
    {2, "The specified file was not found."},
    {3, "The specified path was not found."},
    {5, "The operating system denied\naccess to the specified file."},
    {8, "There was not enough memory to complete the operation."},
    {11, "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."},
    {26, "A sharing violation occurred. "},
    {27, "The filename association is\nincomplete or invalid."},
    {28, "The DDE transaction could not\nbe completed because the request timed out."},
    {29, "The DDE transaction failed."},
    {30, "The DDE transaction could not\nbe completed because other DDE transactions\nwere "
         "being processed."},
    {31, "There is no application associated\nwith the given filename extension."},
    {32, "The specified dynamic-link library was not found."},
};

QString OpenErrorCause(int code) {
    for (const OpenError& error : kOpenErrors) {
        if (error.code == code)
            return QString::fromLatin1(error.text);
    }
    return QStringLiteral("Unknown Error (%1) occurred.").arg(code);
}

} // namespace

CLinkLabel::CLinkLabel(QWidget* parent) : QLabel(parent) {}

void CLinkLabel::PreSubclassWindow() {
    // Set before the rest, because FitToText below returns at once while this is false.
    m_isSetUp = true;
    // Moves must arrive without a button held, as they do for a window of its own.
    setMouseTracking(true);
    setTextFormat(Qt::PlainText);
    if (m_target.isEmpty())
        m_target = text();
    if (text().isEmpty())
        setText(m_target);
    // Both fonts are copies taken now. Hover changes switch between them, so a font given to the
    // label later is lost at the next switch.
    m_plainFont = font();
    m_underlinedFont = font();
    m_underlinedFont.setUnderline(true);
    FitToText();
    LoadHandCursor();
    SetUnderlineMode(UnderlineOnHover);
    setToolTip(m_target);
}

void CLinkLabel::SetLinkTarget(QString target) {
    m_target = std::move(target);
    if (!IsSetUp())
        return;
    FitToText();
    setToolTip(m_target);
}

void CLinkLabel::MarkVisited(bool visited) {
    m_isVisited = visited;
    if (IsSetUp())
        update();
}

void CLinkLabel::SetUnderlineMode(int mode) {
    if (mode == m_underlineMode)
        return;
    if (IsSetUp()) {
        // Hover mode gets the plain font too; OnMouseMove adds the underline.
        setFont(mode == UnderlineAlways ? m_underlinedFont : m_plainFont);
        update();
    }
    m_underlineMode = mode;
}

int CLinkLabel::OpenLinkTarget(const QString& target) {
    return CLinkOpener::Open(target);
}

QString CLinkLabel::OpenErrorText(int code) {
    return QStringLiteral("Unable to open hyperlink:\n\n") + OpenErrorCause(code);
}

CUserPrompts* CLinkLabel::SetPrompts(CUserPrompts* prompts) {
    return std::exchange(g_prompts, prompts ? prompts : &CUserPrompts::Default());
}

void CLinkLabel::FitToText() {
    if (!IsSetUp() || !m_fitToText)
        return;
    QRect rect = geometry();
    const QRect client = contentsRect();
    // Measured with the underlined font, so that the underline never needs more room.
    const QFontMetrics metrics(m_underlinedFont);
    // Adds the frame and margins around the contents: a label 100 wide with 96 inside and text of
    // 50 becomes 54.
    const int cx = metrics.horizontalAdvance(text()) + rect.width() - client.width();
    const int cy = metrics.height() + rect.height() - client.height();

    const Qt::Alignment align = alignment();
    if (align & Qt::AlignVCenter) {
        // Moves top and bottom alike to keep the centre: height 20 with cy 14 moves each edge in
        // by 3. A negative half grows the label.
        const int half = (rect.height() - cy) / 2;
        rect.adjust(0, half, 0, -half);
    } else {
        rect.setHeight(cy);
    }
    if (align & Qt::AlignHCenter) {
        const int half = (rect.width() - cx) / 2;
        rect.adjust(half, 0, -half, 0);
    } else if (align & Qt::AlignRight) {
        // Moves only the left edge, so the right one stays: left 10, width 100 and cx 60 give left
        // 50.
        rect.setLeft(rect.left() + rect.width() - cx);
    } else {
        rect.setWidth(cx);
    }
    setGeometry(rect);
}

QColor CLinkLabel::CtlColor() const {
    if (m_isHot)
        return m_hotColor;
    return m_isVisited ? m_visitedColor : m_unvisitedColor;
}

void CLinkLabel::mouseMoveEvent(QMouseEvent* event) {
    if (IsSetUp())
        OnMouseMove();
    QLabel::mouseMoveEvent(event);
}

void CLinkLabel::mousePressEvent(QMouseEvent* event) {
    if (!IsSetUp() || event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    // The press itself opens the link, without waiting for the release, and is not passed on to
    // QLabel.
    event->accept();
    OnLinkClicked();
}

void CLinkLabel::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_hotTimer.timerId()) {
        QLabel::timerEvent(event);
        return;
    }
    OnTimer();
}

void CLinkLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Lay down the dialog's face colour first, so that a removed underline leaves no trace.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(CtlColor());
    painter.drawText(contentsRect(), static_cast<int>(alignment()), text());
}

void CLinkLabel::OnMouseMove() {
    // Further moves of the same hover stop here; restarting the timer on each would keep pushing
    // the next tick back.
    if (m_isHot)
        return;
    m_isHot = true;
    if (m_underlineMode == UnderlineOnHover)
        setFont(m_underlinedFont);
    update();
    m_hotTimer.start(m_hotTimerInterval, this);
}

void CLinkLabel::OnTimer() {
    // The client rectangle holds its left and top edge lines, not its right and bottom ones.
    if (rect().contains(mapFromGlobal(QCursor::pos())))
        return;
    m_isHot = false;
    m_hotTimer.stop();
    if (m_underlineMode != UnderlineAlways)
        setFont(m_plainFont);
    update();
}

void CLinkLabel::OnLinkClicked() {
    // The poll keeps running and the font stays: the next tick outside ends the hover.
    m_isHot = false;
    // Open waits for xdg-open, up to 3000 ms once it has started, so painting and the hover poll
    // stand still meanwhile.
    const int result = OpenLinkTarget(m_target);
    // Codes up to 32 are failures, so a 31 clears the visited flag even if an earlier click had
    // set it.
    m_isVisited = result > 32;
    if (!m_isVisited) {
        QApplication::beep();
        ShowOpenError(result);
        return;
    }
    MarkVisited(true);
}

void CLinkLabel::LoadHandCursor() {
    if (m_handCursor)
        return;
    m_handCursor = QCursor(Qt::PointingHandCursor);
    setCursor(*m_handCursor);
}

void CLinkLabel::ShowOpenError(int code) {
    g_prompts->MessageBox(window(), OpenErrorText(code));
}
