// Draws the Outcome cell of a take being rescued as a bar of how far its phase has got,
// with the phase, its share and the time left on it; other cells as the table's own.
#pragma once

#include <QStyledItemDelegate>

class CTakeProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
