// Synthetic input for link-label tests: mouse events sent straight to a label, and ticks
// of its hover poll with the pointer placed where the test says.
#pragma once

#include "CLinkLabel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTest>
#include <QTimerEvent>

/// Puts the pointer at local (label coordinates) and sends the label a mouse event there.
inline void SendMouse(CLinkLabel* label, QEvent::Type type, Qt::MouseButton button = Qt::NoButton,
                      QPoint local = QPoint(2, 2)) {
    QCursor::setPos(label->mapToGlobal(local));
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons();
    QMouseEvent event(type, local, label->mapToGlobal(local), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &event);
}

inline void Move(CLinkLabel* label) {
    SendMouse(label, QEvent::MouseMove);
}

inline void Click(CLinkLabel* label, Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(label, QEvent::MouseButtonPress, button);
}

/// One tick of the label's running hover poll with the pointer at local.
inline void Tick(CLinkLabel* label, QPoint local) {
    QVERIFY(label->IsPolling());
    QCursor::setPos(label->mapToGlobal(local));
    QTimerEvent event(label->HotTimerId());
    QCoreApplication::sendEvent(label, &event);
}
