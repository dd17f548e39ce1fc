/*
 * Keeps two counts: the lines stored, and m_nShown, how many of them from the start the view has
 * been told about. Append raises only the first and ShowPending brings the second level with it.
 * rowCount and data answer from m_nShown, so pending lines stay out of the view's reach.
 */
#include "CListBoxModel.h"

int CListBoxModel::Append(QString strLine) {
    m_lines.push_back(std::move(strLine));
    return LineCount() - 1;
}

void CListBoxModel::Clear() {
    beginResetModel();
    m_lines.clear();
    m_nShown = 0;
    endResetModel();
}

void CListBoxModel::ShowPending() {
    if (m_nShown == LineCount())
        return;
    // Both ends are inclusive: with 3 shown and 5 stored, rows 3 to 4 are announced.
    beginInsertRows(QModelIndex(), m_nShown, LineCount() - 1);
    m_nShown = LineCount();
    endInsertRows();
}

void CListBoxModel::SetLine(int nIndex, QString strLine) {
    m_lines[static_cast<size_t>(nIndex)] = std::move(strLine);
    if (nIndex < m_nShown)
        emit dataChanged(index(nIndex), index(nIndex), {Qt::DisplayRole, Qt::ToolTipRole});
}

void CListBoxModel::RemoveLast() {
    const int nLast = LineCount() - 1;
    // True only when no line is pending; a pending last line goes without a signal.
    if (nLast < m_nShown) {
        beginRemoveRows(QModelIndex(), nLast, nLast);
        m_lines.pop_back();
        m_nShown = nLast;
        endRemoveRows();
        return;
    }
    m_lines.pop_back();
}

int CListBoxModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_nShown;
}

QVariant CListBoxModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_nShown)
        return QVariant();
    if (role == Qt::DisplayRole)
        return Line(index.row());
    // An empty line has nothing to show.
    if (role == Qt::ToolTipRole && !Line(index.row()).isEmpty())
        return Line(index.row());
    return QVariant();
}
