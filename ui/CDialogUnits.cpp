/*
 * Turns dialog units into pixels: the constructor measures the font once, and the conversions
 * scale by the two base units it keeps.
 */
#include "CDialogUnits.h"

#include <QFontMetrics>

namespace {
// Rounded a * b / c, as the dialog manager scales template values.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}
} // namespace

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Rounds the average letter width to nearest: an advance of 390 gives 15, then 16 / 2 = 8,
    // where 390 / 52 is 7.5.
    m_baseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    m_baseY = metrics.height();
}

int CDialogUnits::ToPixelsX(int x) const {
    return MulDiv(x, m_baseX, 4);
}

int CDialogUnits::ToPixelsY(int y) const {
    return MulDiv(y, m_baseY, 8);
}

QRect CDialogUnits::ToPixels(int x, int y, int cx, int cy) const {
    return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(cx), ToPixelsY(cy));
}
