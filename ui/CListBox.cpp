#include "CListBox.h"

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
    scrollTo(m_model.index(m_nPendingTop), QAbstractItemView::PositionAtTop);
    m_nPendingTop = -1;
}
