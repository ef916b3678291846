/*
 * Shows the watched names as a table whose cells are all made by text(), for display and as sort
 * keys alike. sort() remembers the chosen column and order, and setEntries() applies them again
 * whenever the list is replaced. It builds its own keys instead of using sortRows, since empty
 * cells and the next check "now" need places of their own.
 */
#include "core/lists/watchmodel.h"

#include <algorithm>

namespace {

QString dateText(const std::optional<QDate>& d) { return d ? d->toString(Qt::ISODate) : QString(); }

QString timeText(const QDateTime& t) {
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

} // namespace

WatchModel::WatchModel(QObject* parent) : SortableTable(parent) {}

int WatchModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }
int WatchModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString WatchModel::text(const WatchEntry& e, int column) {
    switch (column) {
    case Name:
        return QString::fromLatin1(e.name);
    case State:
        // The special cases come before the plain state: no state yet, a dropping name with its
        // stage in brackets, and an unknown one with what was known before.
        if (e.state.isEmpty())
            return QStringLiteral("not checked yet");
        if (e.state == "dropping" && !e.reason.isEmpty())
            return QStringLiteral("dropping (%1)").arg(QString::fromUtf8(e.reason));
        if (e.state == "unknown" && !e.known.isEmpty())
            return QStringLiteral("unknown (was %1)").arg(QString::fromLatin1(e.known));
        return QString::fromLatin1(e.state);
    case Expiry:
        return dateText(e.expiry);
    case DropsFrom:
        return dateText(e.dropsFrom);
    case LastChecked:
        return timeText(e.lastChecked);
    case NextCheck:
        // An invalid time means the check is due at once, unlike in the column before, where it
        // leaves the cell empty.
        return e.nextCheck.isValid() ? timeText(e.nextCheck) : QStringLiteral("now");
    case Interval:
        // Zero or less means no interval was set for this entry, and its state decides.
        return e.intervalHours > 0 ? QStringLiteral("%1 h").arg(e.intervalHours) : QStringLiteral("by state");
    case Note:
        return QString::fromUtf8(e.note);
    default:
        return {};
    }
}

QVariant WatchModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= entries_.size())
        return {};
    const WatchEntry& e = entries_[size_t(index.row())];
    if (role == Qt::DisplayRole)
        return text(e, index.column());
    if (role == Qt::ToolTipRole && index.column() == State && !e.evidence.isEmpty())
        return QString::fromUtf8(e.evidence);
    return {};
}

QVariant WatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[] = {"Name",         "State",      "Expiry",   "Drops from",
                                         "Last checked", "Next check", "Interval", "Note"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section]) : QVariant();
}

void WatchModel::sort(int column, Qt::SortOrder order) {
    // Stored before the range check, so sorting by -1 is remembered as well and later entries stay
    // in the order given.
    sortColumn_ = column;
    order_ = order;
    if (column < 0 || column >= ColumnCount)
        return;
    std::vector<std::pair<QString, size_t>> keys;
    keys.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        QString key = text(entries_[i], column);
        // The next check "now" comes first, before every time.
        if (column == NextCheck && !entries_[i].nextCheck.isValid())
            key = QString();
        keys.emplace_back(std::move(key), i);
    }
    // Each key carries its entry's old index, which becomes the `at` list for reorderRows.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        // Rows without a date or note go last either way.
        const bool aEmpty = a.first.isEmpty() && column != NextCheck;
        // Next check is exempt because its empty key means "now", not missing: it sorts as the
        // smallest, first when ascending and last when descending.
        const bool bEmpty = b.first.isEmpty() && column != NextCheck;
        if (aEmpty != bEmpty)
            return bEmpty;
        // Descending swaps the operands rather than negating the result, so equal keys still
        // compare as equal and keep their order.
        return order == Qt::AscendingOrder ? a.first < b.first : b.first < a.first;
    });
    std::vector<size_t> at;
    at.reserve(keys.size());
    for (const auto& key : keys)
        at.push_back(key.second);
    reorderRows(entries_, at);
}

void WatchModel::setEntries(std::vector<WatchEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
    // Must follow endResetModel, since sorting announces a layout change of its own, which may not
    // fall inside a reset.
    if (sortColumn_ >= 0)
        sort(sortColumn_, order_);
}
