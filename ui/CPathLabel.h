// A one-line static text for a path: when the path is wider than the label, its
// middle gives way to an ellipsis and its file name stays in view.
#pragma once

#include <QLabel>

class CPathLabel : public QLabel {
public:
    explicit CPathLabel(QWidget* parent = nullptr);

    /// Shows strText, shortened to the label's width; the full text is kept.
    void SetWindowText(const QString& strText);
    /// The full text last given to SetWindowText.
    QString GetWindowText() const { return m_strFullText; }

    /// strPath shortened to fit nWidth pixels in metrics: as much of its start as fits,
    /// an ellipsis, then its last component, itself cut at the end if even that is too wide.
    static QString ElidePath(const QString& strPath, const QFontMetrics& metrics, int nWidth);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowElided();

    QString m_strFullText;
};
