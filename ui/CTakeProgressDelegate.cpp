/*
 * Paints a progress bar in cells whose model supplies a non-negative ProgressRole value and hands
 * other cells to the base delegate, so the model decides, cell by cell, which look applies.
 */
#include "CTakeProgressDelegate.h"

#include "CCardTakesModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

void CTakeProgressDelegate::paint(QPainter* pPainter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const QVariant permille = index.data(CCardTakesModel::ProgressRole);
    // An invalid variant would convert to 0 and draw an empty bar, so validity is tested as well
    // as the sign.
    if (!permille.isValid() || permille.toInt() < 0) {
        QStyledItemDelegate::paint(pPainter, option, index);
        return;
    }
    QStyleOptionProgressBar bar;
    bar.initFrom(option.widget);
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.minimum = 0;
    // The range is in thousandths: 425 fills 42.5% of the bar.
    bar.maximum = 1000;
    bar.progress = permille.toInt();
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state |= QStyle::State_Horizontal;
    const QStyle* pStyle = option.widget ? option.widget->style() : QApplication::style();
    pStyle->drawControl(QStyle::CE_ProgressBar, &bar, pPainter, option.widget);
}
