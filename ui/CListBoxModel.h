// The lines of a list box. Lines are taken at once but reach the view only when
// ShowPending is called, so a run that appends a line per buffer costs the view one
// insertion per repaint rather than one per line.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

class CListBoxModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    /// Takes strLine at the end and returns its index; the view sees it after ShowPending.
    int Append(QString strLine);
    /// Removes every line, from the view too.
    void Clear();
    /// Lets the view see every line taken so far.
    void ShowPending();
    /// Puts strLine in place of line nIndex (0 <= nIndex < LineCount()).
    void SetLine(int nIndex, QString strLine);
    /// Removes the last line (there is one), from the view too.
    void RemoveLast();

    /// Lines taken, shown or not.
    int LineCount() const { return static_cast<int>(m_lines.size()); }
    /// Line nIndex (0 <= nIndex < LineCount()).
    const QString& Line(int nIndex) const { return m_lines[static_cast<size_t>(nIndex)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    /// The line as its text and, whole however narrow the list, as its tooltip.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<QString> m_lines;
    int m_nShown = 0;
};
