/*
 * Keeps the full path apart from the text on display. Each new path and each resize cuts the text
 * afresh from the full one, so a label that widens gets characters back.
 */
#include "CPathLabel.h"

#include <QFontMetrics>

namespace {
const QString kEllipsis = QStringLiteral("...");
} // namespace

CPathLabel::CPathLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void CPathLabel::SetWindowText(const QString& strText) {
    m_strFullText = strText;
    setToolTip(strText);
    ShowElided();
}

void CPathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    ShowElided();
}

void CPathLabel::ShowElided() {
    setText(ElidePath(m_strFullText, fontMetrics(), contentsRect().width()));
}

QString CPathLabel::ElidePath(const QString& strPath, const QFontMetrics& metrics, int nWidth) {
    if (metrics.horizontalAdvance(strPath) <= nWidth)
        return strPath;
    const qsizetype nSlash = strPath.lastIndexOf(QLatin1Char('/'));
    const QString strTail = nSlash >= 0 ? strPath.mid(nSlash) : strPath;
    const QString strEnd = kEllipsis + strTail;
    // A path without a slash ends here, its tail being the whole path.
    if (metrics.horizontalAdvance(strEnd) > nWidth)
        return metrics.elidedText(strEnd, Qt::ElideRight, nWidth);
    // The longest start of the folder part that still leaves room for the file name.
    const QString strHead = strPath.left(nSlash);
    // Binary search: nLow characters are known to fit, as strEnd does by itself. nMid rounds up so
    // that nLow 0 and nHigh 1 try 1; rounding down would try 0 forever.
    qsizetype nLow = 0;
    qsizetype nHigh = strHead.size();
    while (nLow < nHigh) {
        const qsizetype nMid = (nLow + nHigh + 1) / 2;
        if (metrics.horizontalAdvance(strHead.left(nMid) + strEnd) <= nWidth)
            nLow = nMid;
        else
            nHigh = nMid - 1;
    }
    return strHead.left(nLow) + strEnd;
}
