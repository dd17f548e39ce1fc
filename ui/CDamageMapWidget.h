// The picture of a deep rescue: the recording as a bar along a time axis, with the audio
// rescued, the audio lost (each range where it lies), the areas slow to read and the audio
// the header promised beyond the file's end. Hovering a range tells its time and bytes.
#pragma once

#include "CCopySources.h"
#include "CRescueMap.h"

#include <QString>
#include <QWidget>

#include <vector>

class CDamageMapWidget : public QWidget {
public:
    enum Kind {
        rescued, // read on the first pass
        wonBack, // read by a retry after all
        lost,    // never read: silence in the new file
        notRead, // a stopped run did not get to it: silence until a run goes on
        missing, // promised by the header, not in the file
        slow,    // skipped as slow, read after the rest of the audio (or not read yet)
        given,   // read from another copy of the take, in a colour of that copy's
    };
    /// One stretch of the bar as drawn now.
    struct Piece {
        Kind kind = rescued;
        QRect rect;
        int nRange = -1; // lost and won back: the range's index in the map's list of them
                         // (given: in the ranges the copies gave)
    };

    /// A narrower range is drawn this wide, so one lost sector of an hour-long take shows.
    static constexpr int kMinPieceWidth = 3;

    explicit CDamageMapWidget(QWidget* pParent = nullptr);

    /// Shows map under a caption (the recording's name, say), one line for each '\n'.
    void SetMap(const CRescueMap& map, const QString& strCaption);
    const CRescueMap& Map() const { return m_map; }
    /// Shows which copy of the take gave which range of the map (after SetMap), each copy
    /// in a colour of its own.
    void SetCopies(const CCopySources& copies);

    /// Where the bar is drawn at the present size.
    QRect BarRect() const;
    /// The bar's pieces at the present size, in drawing order (later ones on top).
    std::vector<Piece> Pieces() const;
    /// The text shown when hovering pos: the range drawn topmost there, or empty.
    QString ToolTipAt(const QPoint& pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    /// Tooltips come from the piece under the pointer.
    bool event(QEvent* event) override;

private:
    /// The bar's x for nByte bytes into the audio.
    int ByteToX(ULONGLONG nByte) const;
    int CaptionLines() const;
    /// The bytes the bar stands for: the audio in the file, or the header's promise if more.
    ULONGLONG SpanBytes() const;
    /// Seconds the bar stands for; 0 when the format gives no time.
    double SpanSeconds() const;
    Piece RangePiece(Kind kind, const CRescueMap::Range& range, int nRange) const;
    void DrawAxis(QPainter& painter, const QRect& bar) const;
    void DrawLegend(QPainter& painter, int y) const;
    /// What a piece is filled with: its kind's, or the colour of the copy that gave it.
    QBrush BrushOf(const Piece& piece) const;

    CRescueMap m_map;
    std::vector<CRescueMap::Range> m_lost;
    std::vector<CRescueMap::Range> m_wonBack;
    std::vector<CRescueMap::Range> m_notRead;
    std::vector<CRescueMap::Range> m_slow;
    QString m_strCaption;
    std::vector<CCopySources::Sourced> m_given; // the ranges the copies gave
    std::vector<QString> m_copyNames;           // by copy, from 1 (index 0 unused)
};
