/*
 * Turns the text lines of a card rescue into table rows and the words shown for them. AddFigures
 * takes the running figures: a "file" line makes a waiting row and ties the rescue's index to it,
 * and "run" lines then move that row on. AddLine takes the JSON line that ends a take and replaces
 * the whole row, matched by its destination path. data() shows a row by its state, so both paths
 * must emit the model signals for what they change. SecondsLeftInAll and Summary are worked out
 * from the rows at each call.
 */
#include "CCardTakesModel.h"

#include "ReadStatusText.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// The English locale groups the digits with commas whatever the system's locale: 48000 gives
// "48,000".
QString Number(qulonglong n) {
    return QLocale(QLocale::English).toString(n);
}

// The rate the take's log names (" Sample Rate: 48,000 Hz"), 0 where it names none.
int PhasePermille(const ReadStatus& status) {
    // A phase with a total of 0 has nothing to do and counts as full, which also keeps the
    // division from a zero. The count is capped at the total, so the result stays within 1000: 1
    // of 3 gives 333.
    const PhaseCount count = PhaseCountOf(status);
    return count.nTotal == 0
               ? 1000
               : static_cast<int>(std::min(count.nDone, count.nTotal) * 1000 / count.nTotal);
}

// Looks for the sample rate among the log lines of a take and strips the commas before reading the
// number, so "48,000" becomes 48000. The last matching line wins; without a match the result is 0,
// which AddLine takes as an unknown rate.
double RateOf(const QJsonArray& details) {
    static const QRegularExpression rate(QStringLiteral("^ Sample Rate: ([0-9,]+) Hz"));
    double dRate = 0;
    for (const QJsonValue& line : details) {
        const QRegularExpressionMatch match = rate.match(line.toString());
        if (match.hasMatch())
            dRate = match.captured(1).remove(',').toDouble();
    }
    return dRate;
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "file 3 {...}", "run 3 ...": the word, the index and the rest.
bool SplitFigures(const QString& line, const QString& word, int* pIndex, QString* pRest) {
    // The space belongs to the test, so that a longer word starting with the same letters does not
    // match. For "run 3 40" the index is the text between the spaces at 3 and 5, and the rest is
    // "40".
    if (!line.startsWith(word + ' '))
        return false;
    const qsizetype nSpace = line.indexOf(' ', word.size() + 1);
    bool bNumber = false;
    *pIndex = line.mid(word.size() + 1, nSpace < 0 ? -1 : nSpace - word.size() - 1).toInt(&bNumber);
    *pRest = nSpace < 0 ? QString() : line.mid(nSpace + 1);
    // A line without a rest is refused too. The outputs are written even then, so they count only
    // when the result is true.
    return bNumber && *pIndex >= 0 && nSpace > 0;
}

} // namespace

// An empty std::function tests as false, which is how the default argument selects the steady
// clock.
CCardTakesModel::CCardTakesModel(Clock clock, QObject* pParent)
    : QAbstractTableModel(pParent), m_clock(clock ? std::move(clock) : SteadySeconds) {}

int CCardTakesModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CCardTakesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CCardTakesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const names[] = {"Take",           "Found",       "Length",
                                        "Frames rescued", "Frames lost", "Outcome"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

QVariant CCardTakesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    if (role == Qt::TextAlignmentRole)
        return index.column() == Length || index.column() == Rescued || index.column() == Lost
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    // Other states give -1, so a bar can be told apart from one that stands at 0.
    if (role == ProgressRole && index.column() == Outcome)
        return row.state == running ? PhasePermille(row.status) : -1;
    if (role == Qt::ToolTipRole && index.column() == Outcome && !row.strFirstLoss.isEmpty())
        return row.strTake + QStringLiteral(" ") + row.strFirstLoss;
    if (role != Qt::DisplayRole)
        return {};
    // The figures of a take come with its end; until then its outcome is where it stands.
    if (row.state != done && index.column() != Take && index.column() != Found)
        return index.column() != Outcome ? QString()
               : row.state == running    ? ProgressText(index.row())
                                         : QStringLiteral("waiting");
    switch (index.column()) {
    case Take:
        return row.strTake;
    case Found:
        return row.strFound;
    case Length:
        return row.dSeconds < 0 ? QString() : TimeText(row.dSeconds);
    case Rescued:
        // A take without counts shows an empty cell, not a 0 that would read as a result.
        return row.bCounted ? Number(row.nRescued) : QString();
    case Lost:
        return row.bCounted ? Number(row.nLost) : QString();
    case Outcome:
        return row.strOutcome;
    default:
        return {};
    }
}

// The key "outcome" marks the line of a take; for other text the false tells the caller to keep
// the line as a message. The new Row starts as done by its default state, so storing it ends the
// take.
bool CCardTakesModel::AddLine(const QString& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    const QJsonObject take = document.object();
    if (!document.isObject() || !take.contains(QStringLiteral("outcome")))
        return false;
    Row row;
    row.strDest = take.value(QStringLiteral("dest")).toString();
    row.strTake = QFileInfo(row.strDest).fileName();
    row.nBytes = static_cast<qulonglong>(take.value(QStringLiteral("cardBytes")).toDouble());
    row.strFound = take.value(QStringLiteral("found")).toString();
    row.nRescued = static_cast<qulonglong>(take.value(QStringLiteral("framesRescued")).toDouble());
    row.nLost = static_cast<qulonglong>(take.value(QStringLiteral("framesLost")).toDouble());
    // A missing key also reads as 0 above; the type of the value tells a real 0 from no count.
    row.bCounted = take.value(QStringLiteral("framesRescued")).isDouble();
    row.strOutcome = take.value(QStringLiteral("outcome")).toString();
    const double dRate = RateOf(take.value(QStringLiteral("details")).toArray());
    if (dRate > 0) {
        // Lost frames still take up their time in the take: 2,832,000 rescued and 48,000 lost at
        // 48,000 Hz make 60 seconds.
        row.dSeconds = static_cast<double>(row.nRescued + row.nLost) / dRate;
        // The losses told as the person listening meets them: how long in all, where the
        // first begins.
        qulonglong nLostFrames = 0;
        // Below 0 until the first range is met; later ranges add to the sum but leave the start
        // alone.
        double dFirst = -1;
        for (const QJsonValue& value : take.value(QStringLiteral("lost")).toArray()) {
            const QJsonObject range = value.toObject();
            const double dStart = range.value(QStringLiteral("start_frame")).toDouble();
            nLostFrames +=
                static_cast<qulonglong>(range.value(QStringLiteral("frames")).toDouble());
            if (dFirst < 0)
                dFirst = dStart / dRate;
        }
        // Without usable ranges the plain count stands in, and no place is named if the list was
        // empty.
        if (nLostFrames == 0)
            nLostFrames = row.nLost;
        // A bad sector is a few milliseconds: "0.0 s" would say nothing was lost.
        const double dLost = static_cast<double>(nLostFrames) / dRate;
        // 192 frames at 48,000 Hz read "lost 0.004 s", 19,200 frames "lost 0.4 s".
        if (nLostFrames > 0)
            row.strFirstLoss =
                QStringLiteral("lost %1 s").arg(dLost, 0, 'f', dLost < 0.1 ? 3 : 1) +
                (dFirst >= 0 ? QStringLiteral(" at ") + TimeText(dFirst) : QString());
    } else if (row.nLost > 0) {
        row.strFirstLoss = QStringLiteral("lost %1 frames").arg(Number(row.nLost));
    }
    // A row announced by a "file" line is replaced in place, so its number, and with it
    // m_rowOfIndex, stays valid. The old status and pace go with the old row.
    if (const int nAt = RowOfDest(row.strDest); nAt >= 0) {
        m_rows[nAt] = row;
        emit dataChanged(index(nAt, 0), index(nAt, ColumnCount - 1));
        return true;
    }
    beginInsertRows({}, static_cast<int>(m_rows.size()), static_cast<int>(m_rows.size()));
    m_rows << row;
    endInsertRows();
    return true;
}

bool CCardTakesModel::AddFigures(const QString& line) {
    int nIndex = -1;
    QString rest;
    if (SplitFigures(line, QStringLiteral("file"), &nIndex, &rest)) {
        const QJsonObject take = QJsonDocument::fromJson(rest.toUtf8()).object();
        const QString strDest = take.value(QStringLiteral("dest")).toString();
        if (strDest.isEmpty())
            return false;
        // The take's end may have come in before its announcement, as the two travel on separate
        // pipes; then the row is kept as it is and just tied to the index.
        int nRow = RowOfDest(strDest);
        if (nRow < 0) {
            Row row;
            row.strDest = strDest;
            row.strTake = QFileInfo(strDest).fileName();
            row.strFound = take.value(QStringLiteral("found")).toString();
            row.nBytes =
                static_cast<qulonglong>(take.value(QStringLiteral("cardBytes")).toDouble());
            row.state = waiting;
            nRow = static_cast<int>(m_rows.size());
            beginInsertRows({}, nRow, nRow);
            m_rows << row;
            endInsertRows();
        }
        // Indices skipped so far are filled with -1: index 3 on an empty list makes four entries,
        // the first three without a row.
        if (m_rowOfIndex.size() <= nIndex)
            m_rowOfIndex.resize(nIndex + 1, -1);
        m_rowOfIndex[nIndex] = nRow;
        return true;
    }
    ReadStatus status;
    if (!SplitFigures(line, QStringLiteral("run"), &nIndex, &rest) ||
        !ParseReadStatusFigures(rest.toLatin1().constData(), &status))
        return false;
    const int nRow = nIndex < m_rowOfIndex.size() ? m_rowOfIndex[nIndex] : -1;
    if (nRow < 0 || m_rows[nRow].state == done)
        return true; // a take the window was not told of, or one whose end is in
    Row& row = m_rows[nRow];
    row.state = running;
    row.status = status;
    row.pace.Take(status, m_clock());
    // The first pass reads at the medium's rate, which the takes still to come will too.
    if (status.phase == ReadStatus::reading && status.nPass <= 1 && row.pace.BytesPerSecond() > 0)
        m_dCopyRate = row.pace.BytesPerSecond();
    // The Outcome cell alone changes here, as the figures in the other columns stay blank until
    // the take is done.
    emit dataChanged(index(nRow, Outcome), index(nRow, Outcome));
    return true;
}

// The rows come in table order, so the first entry is the topmost running take.
QVector<int> CCardTakesModel::RunningRows() const {
    QVector<int> rows;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].state == running)
            rows << i;
    return rows;
}

QString CCardTakesModel::ProgressText(int nRow) const {
    const Row& row = m_rows[nRow];
    // A status without a phase text reads "Finishing", with neither a percentage nor a time.
    const std::string phase = PhaseText(row.status, TRUE);
    QString text = phase.empty() ? QStringLiteral("Finishing")
                                 : QStringLiteral("%1: %2%")
                                       .arg(QString::fromStdString(phase))
                                       .arg(PhasePercent(row.status));
    if (row.pace.SecondsLeft() >= 0 && !phase.empty())
        text += QStringLiteral(", ") + QString::fromStdString(TimeLeftText(row.pace.SecondsLeft()));
    return text;
}

// Two running takes with 40 and 30 seconds left count as 40. Another 6,000,000,000 bytes waiting
// at 20,000,000 a second add 300, which makes 340.
double CCardTakesModel::SecondsLeftInAll() const {
    // Takes that run at once take turns on the card: together they last as the longest.
    double dRunning = 0;
    qulonglong nWaiting = 0;
    for (const Row& row : m_rows) {
        if (row.state == running) {
            // One running take without an estimate leaves the whole sum unknown.
            if (row.pace.SecondsLeft() < 0)
                return -1;
            dRunning = std::max(dRunning, row.pace.SecondsLeft());
        } else if (row.state == waiting) {
            nWaiting += row.nBytes;
        }
    }
    // With nothing waiting the copy rate is not needed, and the result is 0 once no take is
    // running either.
    if (nWaiting == 0)
        return dRunning;
    return m_dCopyRate > 0 ? dRunning + static_cast<double>(nWaiting) / m_dCopyRate : -1;
}

int CCardTakesModel::RowOfDest(const QString& strDest) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].strDest == strDest)
            return i;
    return -1;
}

void CCardTakesModel::Clear() {
    beginResetModel();
    m_rows.clear();
    m_rowOfIndex.clear();
    // The rate goes too, as the next card may be read at another speed.
    m_dCopyRate = -1;
    endResetModel();
}

// Fractions are cut off, not rounded: 725.9 gives "12:05" and 3725 gives "1:02:05". dSeconds must
// not be negative, since it is cast to an unsigned type; callers keep their -1 for "unknown" away
// from here.
QString CCardTakesModel::TimeText(double dSeconds) {
    const auto nSeconds = static_cast<qulonglong>(std::floor(dSeconds));
    const qulonglong nHours = nSeconds / 3600;
    const QString minutesSeconds =
        QStringLiteral("%1:%2")
            .arg(nHours > 0 ? QStringLiteral("%1").arg(nSeconds / 60 % 60, 2, 10, QLatin1Char('0'))
                            : QString::number(nSeconds / 60))
            .arg(nSeconds % 60, 2, 10, QLatin1Char('0'));
    return nHours > 0 ? QString::number(nHours) + ":" + minutesSeconds : minutesSeconds;
}

// Outcomes other than "rescued" are counted under their own words and listed in the map's
// alphabetical order. A take can count as rescued and still be named among the losses.
QString CCardTakesModel::Summary() const {
    int nRescued = 0;
    QStringList losses;
    QMap<QString, int> otherCounts;
    for (const Row& row : m_rows) {
        if (row.state != done)
            continue; // a rescue that ended before it told this take's end
        if (row.strOutcome == QStringLiteral("rescued"))
            ++nRescued;
        else
            ++otherCounts[row.strOutcome];
        // A stopped take's silence is what was not read yet, which going on may still read.
        if (!row.strFirstLoss.isEmpty() && row.strOutcome != QStringLiteral("stopped"))
            losses << row.strTake + QStringLiteral(" ") + row.strFirstLoss;
    }
    QString text = QStringLiteral("%1 %2 rescued")
                       .arg(nRescued)
                       .arg(nRescued == 1 ? QStringLiteral("take") : QStringLiteral("takes"));
    for (auto it = otherCounts.cbegin(); it != otherCounts.cend(); ++it)
        text += QStringLiteral(", %1 %2").arg(it.value()).arg(it.key());
    if (!losses.isEmpty())
        text += QStringLiteral(", %1 with losses: %2").arg(losses.size()).arg(losses.join("; "));
    return text;
}
