/*
 * Keeps log lines in a model and lets the view lag behind it. Adding lines and choosing the top
 * line only record what is wanted; ShowPending then brings the view up to date and scrolls once,
 * so a batch of additions has to end with it. The context menu calls it itself before looking up
 * the line under the pointer.
 */
#include "CListBox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>

CListBox::CListBox(QWidget* parent) : QListView(parent) {
    setModel(&m_model);
    // Every row is one line of text in one font, so the view never measures rows one by one.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
    setFocusPolicy(Qt::ClickFocus);
}

void CListBox::ResetContent() {
    m_model.Clear();
    m_nPendingTop = -1;
}

int CListBox::AddString(const QString& strLine) {
    return m_model.Append(strLine);
}

void CListBox::SetTopIndex(int nIndex) {
    m_nPendingTop = nIndex;
}

void CListBox::RemoveLast() {
    m_model.RemoveLast();
    // Keeps the request inside the list: with 5 lines and a request for 4 it becomes 3, and
    // removing the only line makes it -1, which means no request.
    if (m_nPendingTop >= GetCount())
        m_nPendingTop = GetCount() - 1;
}

QStringList CListBox::GetLines() const {
    QStringList lines;
    lines.reserve(GetCount());
    for (int i = 0; i < GetCount(); ++i)
        lines.append(GetText(i));
    return lines;
}

void CListBox::ShowPending() {
    m_model.ShowPending();
    if (m_nPendingTop < 0)
        return;
    // Scrolls after the model has shown its rows, since the requested line may be among those just
    // added.
    scrollTo(m_model.index(m_nPendingTop), QAbstractItemView::PositionAtTop);
    m_nPendingTop = -1;
}

void CListBox::contextMenuEvent(QContextMenuEvent* event) {
    ShowPending();
    const QModelIndex under = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    QMenu menu(this);
    QAction* pLine = menu.addAction(QStringLiteral("&Copy this line"));
    pLine->setEnabled(under.isValid());
    QAction* pAll = menu.addAction(QStringLiteral("Copy &all lines"));
    pAll->setEnabled(GetCount() > 0);
    // Dismissing the menu returns null, which matches neither action, so the clipboard stays as it
    // was.
    const QAction* pChosen = menu.exec(event->globalPos());
    if (pChosen == pLine)
        QApplication::clipboard()->setText(GetText(under.row()));
    else if (pChosen == pAll)
        QApplication::clipboard()->setText(GetLines().join('\n') + '\n');
    event->accept();
}
