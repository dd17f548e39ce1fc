// A list box of log lines: kept in the order added, single selection, no tab stop.
// Appends are cheap; the view catches up when ShowPending is called. Each line shows whole
// in its tooltip, however narrow the list, and its context menu copies a line or all of them.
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
    /// Puts strLine in place of line nIndex (0 <= nIndex < GetCount()).
    void SetText(int nIndex, const QString& strLine) { m_model.SetLine(nIndex, strLine); }
    /// Removes the last line (there is one).
    void RemoveLast();
    /// Every line, in order.
    QStringList GetLines() const;

    /// Shows the lines added since the last call and scrolls as last asked.
    void ShowPending();

protected:
    /// Copy this line (the one under the pointer), Copy all lines.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CListBoxModel m_model;
    int m_nPendingTop = -1;
};
