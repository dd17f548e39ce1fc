// The card window's table: one row per take, as the card's rescue reports it when the take
// is done.
#pragma once

#include <QAbstractTableModel>
#include <QJsonObject>
#include <QVector>

class CCardTakesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Take, Found, Length, Rescued, Lost, Outcome, ColumnCount };

    struct Row {
        QString strTake;
        QString strFound;
        double dSeconds = -1; // -1: the rate is not known
        qulonglong nRescued = 0;
        qulonglong nLost = 0;
        QString strOutcome;
        QString strFirstLoss; // "lost 0.4 s at 12:31", empty without losses
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    /// Adds the take of one line of the rescue's JSON output; false for any other line.
    bool AddLine(const QString& line);
    void Clear();
    const QVector<Row>& Rows() const { return m_rows; }
    /// "12 takes rescued, 1 with losses: TAKE0007.WAV lost 0.4 s at 12:31"
    QString Summary() const;
    /// m:ss, or h:mm:ss from an hour on.
    static QString TimeText(double dSeconds);

private:
    QVector<Row> m_rows;
};
