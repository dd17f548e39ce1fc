// Dialog units of a font: the measure the dialog templates are laid out in.
#pragma once

#include <QFont>
#include <QRect>

class CDialogUnits {
public:
    /// Units of font: a quarter of the average width of the 52 Latin letters across,
    /// an eighth of the font's height down.
    explicit CDialogUnits(const QFont& font);

    /// Pixels of x horizontal dialog units, rounded to nearest.
    int ToPixelsX(int x) const;
    /// Pixels of y vertical dialog units, rounded to nearest.
    int ToPixelsY(int y) const;
    /// The pixel rectangle of a template position (x, y) and size cx by cy.
    QRect ToPixels(int x, int y, int cx, int cy) const;

    int BaseUnitX() const { return m_baseX; }
    int BaseUnitY() const { return m_baseY; }

private:
    int m_baseX;
    int m_baseY;
};
