// A label of a dialog that acts as a hyperlink: link colours, an underline and the hand
// cursor while hovered, its target in a tooltip, and a click that opens the target.
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <optional>

class CUserPrompts;

class CLinkLabel : public QLabel {
    Q_OBJECT

public:
    enum UnderlineMode { UnderlineOnHover = -1, UnderlineNever = 0, UnderlineAlways = 1 };

    /// A label with the link defaults; it acts as a link only after PreSubclassWindow.
    explicit CLinkLabel(QWidget* parent = nullptr);

    /// The set-up, run once when the owner has given the label its text, font and place:
    /// target and text fill each other, fonts, fit, hand cursor, tooltip.
    void PreSubclassWindow();

    /// Stores target; once set up, also refits the label and shows target in the tooltip.
    void SetLinkTarget(QString target);
    /// Sets the visited flag; once set up, redraws the label.
    void MarkVisited(bool visited);
    /// Changes the underline mode; once set up, applies its font and redraws.
    void SetUnderlineMode(int mode);
    /// Opens target (http, https and mailto only); a result above 32 means it opened.
    int OpenLinkTarget(const QString& target);

    /// The text for a failed open with result code: "Unable to open hyperlink:" and its cause.
    static QString OpenErrorText(int code);
    /// Shows the failure messages of every label through prompts from now on (nullptr:
    /// the real boxes); returns the prompts it replaces.
    static CUserPrompts* SetPrompts(CUserPrompts* prompts);

    /// Resizes the label to its text, keeping the edge or centre its alignment names;
    /// nothing changes before the set-up or with fitting turned off.
    void FitToText();
    void SetFitToText(bool fit) { m_fitToText = fit; }

    /// The colour the text is drawn in now: hot, else visited, else unvisited.
    QColor CtlColor() const;
    const QString& LinkTarget() const { return m_target; }
    bool IsHot() const { return m_isHot; }
    bool IsVisited() const { return m_isVisited; }
    int GetUnderlineMode() const { return m_underlineMode; }
    /// Whether the hover poll is running.
    bool IsPolling() const { return m_hotTimer.isActive(); }
    /// The Qt id of the running hover poll, or -1.
    int HotTimerId() const { return m_hotTimer.timerId(); }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    /// Hover start: the first move makes the label hot and starts the poll.
    void OnMouseMove();
    /// Hover end: a tick with the pointer outside the label ends the hot state.
    void OnTimer();
    /// The click: opens the target and records the outcome.
    void OnLinkClicked();
    /// Gives the label the hand cursor, once.
    void LoadHandCursor();
    /// Shows the failure message for result code over the label's window.
    void ShowOpenError(int code);
    bool IsSetUp() const { return m_isSetUp; }

    QColor m_unvisitedColor{0, 0, 238};
    QColor m_visitedColor{85, 26, 139};
    QColor m_hotColor{255, 0, 0};
    bool m_isHot = false;
    bool m_isVisited = false;
    int m_underlineMode = UnderlineOnHover;
    bool m_fitToText = true;
    QString m_target;
    QFont m_underlinedFont;
    QFont m_plainFont;
    std::optional<QCursor> m_handCursor;
    // The label's timer 100, the hover poll: every 100 ms while the label is hot or just
    // clicked. Leaving is found by polling rather than by leave events, so a click keeps
    // the underline until a tick sees the pointer outside.
    QBasicTimer m_hotTimer;
    static constexpr int m_hotTimerInterval = 100;
    bool m_isSetUp = false;
};
