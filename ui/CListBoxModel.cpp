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
    beginInsertRows(QModelIndex(), m_nShown, LineCount() - 1);
    m_nShown = LineCount();
    endInsertRows();
}

int CListBoxModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_nShown;
}

QVariant CListBoxModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_nShown)
        return QVariant();
    return Line(index.row());
}
