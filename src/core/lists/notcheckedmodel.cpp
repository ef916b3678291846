/*
 * Holds the names left without a verdict as rows of bytes, shows four of their six fields as a
 * table, and writes them as CSV. Outcomes become rows in fromOutcome, enter through append, and
 * are decoded to text in data(), which sorting also reads. The word and reply are carried along in
 * each row but appear neither in the table nor in the CSV.
 */
#include "core/lists/notcheckedmodel.h"

#include "core/engine/domainname.h"
#include "core/lists/exports.h"
#include "core/lists/resultmodel.h"

#include <algorithm>

NotCheckedModel::Row NotCheckedModel::fromOutcome(const Outcome& o) {
    return {o.domain, o.zone, reasonText(o), o.server, o.word, o.reply};
}

int NotCheckedModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int NotCheckedModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant NotCheckedModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const Row& r = rows_.at(static_cast<size_t>(index.row()));
    const QByteArray* columns[] = {&r.domain, &r.zone, &r.reason, &r.server};
    // The clamp keeps the array access in bounds whatever column is asked: 7 reads the server,
    // column 3.
    const int column = std::clamp(index.column(), 0, 3);
    // Domain and zone may be in another script, so they go through shownName; reason and server
    // are plain UTF-8.
    return column < 2 ? shownName(*columns[column], role) : QString::fromUtf8(*columns[column]);
}

QVariant NotCheckedModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[] = {"Domain", "Zone", "Reason", "Server"};
    return section >= 0 && section < 4 ? QString::fromLatin1(titles[section]) : QVariant();
}

void NotCheckedModel::sort(int column, Qt::SortOrder order) { sortRows(rows_, column, order); }

void NotCheckedModel::append(const std::vector<Row>& rows) {
    // An empty insert would announce a last row before the first, which Qt's model contract
    // forbids.
    if (rows.empty())
        return;
    const int n = static_cast<int>(rows_.size());
    beginInsertRows({}, n, n + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    endInsertRows();
}

void NotCheckedModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

bool writeNotCheckedCsv(QIODevice& out, const std::vector<NotCheckedModel::Row>& rows) {
    // As the other exports: names in other scripts in Unicode, with an A-label column when there are any.
    const bool idn = std::any_of(rows.begin(), rows.end(),
                                 [](const NotCheckedModel::Row& r) { return unicodeDomain(r.domain) != r.domain; });
    // One name in another script switches the whole file to five columns, so header and lines must
    // both follow `idn`.
    QByteArray data = idn ? "Domain,Zone,Reason,Server,A-label\r\n" : "Domain,Zone,Reason,Server\r\n";
    for (const NotCheckedModel::Row& r : rows)
        data += idn ? csvFields({unicodeDomain(r.domain), unicodeDomain(r.zone), r.reason, r.server, r.domain})
                    : csvFields({r.domain, r.zone, r.reason, r.server});
    // A failed write gives -1 and a short one a smaller count; both differ from the size and
    // return false.
    return out.write(data) == data.size();
}
