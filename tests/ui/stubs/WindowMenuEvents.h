// Answering what pops up as a user does: a watcher that waits for a widget (a menu, a
// box) to come up and acts on it, choosing from the main dialog's window menu, and
// clicking one of its controls.
#pragma once

#include "CSalvageDlg.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>

/// Runs act on the first widget find gives, looking every 10 ms while pOwner lives; with
/// bEvery, on every one.
inline void WhenShown(QObject* pOwner, std::function<QWidget*()> find,
                      std::function<void(QWidget*)> act, bool bEvery = false) {
    auto* timer = new QTimer(pOwner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, find, act, bEvery] {
        if (QWidget* shown = find()) {
            if (!bEvery)
                timer->stop();
            act(shown);
        }
    });
    timer->start(10);
}

/// When dlg's window menu is up, presses key in it; if the menu is still up after that
/// (the entry is disabled), Escape closes it.
inline void ChooseFromWindowMenu(QObject* pOwner, CSalvageDlg& dlg, Qt::Key key) {
    QMenu* menu = dlg.GetSystemMenu();
    WhenShown(
        pOwner,
        [menu]() -> QWidget* { return QApplication::activePopupWidget() == menu ? menu : nullptr; },
        [key](QWidget* shown) {
            QTest::keyClick(shown, key);
            if (shown->isVisible())
                QTest::keyClick(shown, Qt::Key_Escape);
        });
}

/// Clicks dlg's control nID with the left button.
inline void ClickItem(CSalvageDlg& dlg, int nID) {
    QTest::mouseClick(dlg.GetDlgItem(nID), Qt::LeftButton);
}
