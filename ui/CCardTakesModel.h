// The card window's table: one row per take, shown as soon as the card's rescue knows its
// takes, each row following its take's rescue (its phase, how far that has got, the time
// the phase still takes) until the take is done and the row shows how it ended.
#pragma once

#include "CPhasePace.h"
#include "ReadStatus.h"

#include <QAbstractTableModel>
#include <QJsonObject>
#include <QVector>

#include <functional>

class CCardTakesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Take, Found, Length, Rescued, Lost, Outcome, ColumnCount };

    /// Where a take's rescue stands.
    enum State { waiting, running, done };
    /// The role under which the Outcome column gives how far a running take's phase has
    /// got, 0 to 1000; -1 for a take not running.
    static constexpr int ProgressRole = Qt::UserRole + 1;

    struct Row {
        QString strTake;
        QString strDest;
        QString strFound;
        qulonglong nBytes = 0; // of the card, as the rescue said before it began
        double dSeconds = -1;  // -1: the rate is not known
        qulonglong nRescued = 0;
        qulonglong nLost = 0;
        bool bCounted = false; // the run told its frames (a take not started has none)
        QString strOutcome;
        QString strFirstLoss; // "lost 0.4 s at 12:31", empty without losses
        State state = done;
        ReadStatus status; // while running
        CPhasePace pace;
    };

    /// Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    /// clock (default: the steady clock) times each take's phases for the time left.
    explicit CCardTakesModel(Clock clock = {}, QObject* pParent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    /// Adds the take of one line of the rescue's JSON output, or ends the row of its take;
    /// false for any other line.
    bool AddLine(const QString& line);
    /// Takes one line of the rescue's figures: "file INDEX JSON" adds a take's row before
    /// its rescue, "run INDEX FIGURES" says where its rescue stands; false for any other.
    bool AddFigures(const QString& line);
    /// The rows of the takes being rescued now.
    QVector<int> RunningRows() const;
    /// "Copying: 40%, 0:12 left": where a running take's rescue stands.
    QString ProgressText(int nRow) const;
    /// How long every take not yet done will still take, by the pace of those running and
    /// of the first passes so far; below 0 while that can't be told.
    double SecondsLeftInAll() const;
    void Clear();
    const QVector<Row>& Rows() const { return m_rows; }
    /// "12 takes rescued, 1 with losses: TAKE0007.WAV lost 0.4 s at 12:31"
    QString Summary() const;
    /// m:ss, or h:mm:ss from an hour on.
    static QString TimeText(double dSeconds);

private:
    int RowOfDest(const QString& strDest) const;

    Clock m_clock;
    QVector<Row> m_rows;
    QVector<int> m_rowOfIndex; // by the rescue's index of a take: its row
    double m_dCopyRate = -1;   // bytes a second of the last first pass timed
};
