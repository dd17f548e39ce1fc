// A list box of log lines: kept in the order added, single selection, no tab stop.
// Appends are cheap; the view catches up when ShowPending is called.
#pragma once

#include "CListBoxModel.h"

#include <QListView>

class CListBox : public QListView {
public:
    explicit CListBox(QWidget* parent = nullptr);

    /// Removes every line.
    void ResetContent();
    /// Adds strLine at the end and returns its index.
    int AddString(const QString& strLine);
    /// Asks for line nIndex at the top (as far as the list can scroll); takes effect
    /// with the next ShowPending.
    void SetTopIndex(int nIndex);
    /// Lines added so far.
    int GetCount() const { return m_model.LineCount(); }
    /// Line nIndex (0 <= nIndex < GetCount()).
    QString GetText(int nIndex) const { return m_model.Line(nIndex); }
    /// Every line, in order.
    QStringList GetLines() const;

    /// Shows the lines added since the last call and scrolls as last asked.
    void ShowPending();

private:
    CListBoxModel m_model;
    int m_nPendingTop = -1;
};
