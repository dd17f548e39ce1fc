#include "CCardTakesModel.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>

#include <cmath>

namespace {

QString Number(qulonglong n) {
    return QLocale(QLocale::English).toString(n);
}

// The rate the take's log names (" Sample Rate: 48,000 Hz"), 0 where it names none.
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

} // namespace

int CCardTakesModel::rowCount(const QModelIndex& parent) const {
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
    if (role == Qt::ToolTipRole && index.column() == Outcome && !row.strFirstLoss.isEmpty())
        return row.strTake + QStringLiteral(" ") + row.strFirstLoss;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Take:
        return row.strTake;
    case Found:
        return row.strFound;
    case Length:
        return row.dSeconds < 0 ? QStringLiteral("?") : TimeText(row.dSeconds);
    case Rescued:
        return Number(row.nRescued);
    case Lost:
        return Number(row.nLost);
    case Outcome:
        return row.strOutcome;
    default:
        return {};
    }
}

bool CCardTakesModel::AddLine(const QString& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    const QJsonObject take = document.object();
    if (!document.isObject() || !take.contains(QStringLiteral("outcome")))
        return false;
    Row row;
    row.strTake = QFileInfo(take.value(QStringLiteral("dest")).toString()).fileName();
    row.strFound = take.value(QStringLiteral("found")).toString();
    row.nRescued = static_cast<qulonglong>(take.value(QStringLiteral("framesRescued")).toDouble());
    row.nLost = static_cast<qulonglong>(take.value(QStringLiteral("framesLost")).toDouble());
    row.strOutcome = take.value(QStringLiteral("outcome")).toString();
    const double dRate = RateOf(take.value(QStringLiteral("details")).toArray());
    if (dRate > 0) {
        row.dSeconds = static_cast<double>(row.nRescued + row.nLost) / dRate;
        // The losses told as the person listening meets them: how long in all, where the
        // first begins.
        qulonglong nLostFrames = 0;
        double dFirst = -1;
        for (const QJsonValue& value : take.value(QStringLiteral("lost")).toArray()) {
            const QJsonObject range = value.toObject();
            const double dStart = range.value(QStringLiteral("start_frame")).toDouble();
            nLostFrames +=
                static_cast<qulonglong>(range.value(QStringLiteral("frames")).toDouble());
            if (dFirst < 0)
                dFirst = dStart / dRate;
        }
        if (nLostFrames == 0)
            nLostFrames = row.nLost;
        if (nLostFrames > 0)
            row.strFirstLoss =
                QStringLiteral("lost %1 s")
                    .arg(static_cast<double>(nLostFrames) / dRate, 0, 'f', 1) +
                (dFirst >= 0 ? QStringLiteral(" at ") + TimeText(dFirst) : QString());
    } else if (row.nLost > 0) {
        row.strFirstLoss = QStringLiteral("lost %1 frames").arg(Number(row.nLost));
    }
    beginInsertRows({}, static_cast<int>(m_rows.size()), static_cast<int>(m_rows.size()));
    m_rows << row;
    endInsertRows();
    return true;
}

void CCardTakesModel::Clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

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

QString CCardTakesModel::Summary() const {
    int nRescued = 0;
    QStringList losses;
    QMap<QString, int> otherCounts;
    for (const Row& row : m_rows) {
        if (row.strOutcome == QStringLiteral("rescued"))
            ++nRescued;
        else
            ++otherCounts[row.strOutcome];
        if (!row.strFirstLoss.isEmpty())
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
