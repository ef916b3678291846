/*
 * Keeps the found or chosen records and serves them to Qt views as text in five columns, with the
 * evidence, zone count and score parts added in tooltips. Each change to the rows is bracketed by
 * the begin and end calls Qt requires, so that views and the filter proxy stay in step. Sorting
 * moves the stored rows themselves, so rows() and row() follow the order on screen.
 */
#include "core/lists/resultmodel.h"

#include "core/engine/domainname.h"

#include <algorithm>

int ResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// ScoreColumn is the last column, so the count and the bound in headerData both derive from it.
int ResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ScoreColumn + 1; }

// A name in another script shows in Unicode; its tooltip adds the A-label it is asked as.
QString shownName(const QByteArray& asked, int role) {
    const QByteArray unicode = unicodeDomain(asked);
    // An ASCII name comes back from the conversion unchanged, and its tooltip needs no second
    // form.
    if (unicode == asked)
        return QString::fromUtf8(asked);
    return role == Qt::ToolTipRole ? QStringLiteral("%1 (%2)").arg(QString::fromUtf8(unicode), QString::fromUtf8(asked))
                                   : QString::fromUtf8(unicode);
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const ResultRow& r = rows_.at(static_cast<size_t>(index.row()));
    QString text;
    switch (index.column()) {
    case 0:
        text = shownName(r.domain, role);
        break;
    case 1:
        text = QString::fromUtf8(r.status);
        // The mark is part of the display text, and sortRows compares that text, which is what
        // groups the new free names.
        if (r.isNew)
            text += role == Qt::ToolTipRole ? QStringLiteral(" (new: taken at its check before)")
                                            : QStringLiteral(" (new)");
        break;
    case 2:
        text = QString::fromUtf8(r.expDate);
        break;
    case 3:
        text = shownName(r.zone, role);
        break;
    default:
        // 0 is a real score and is shown; only a negative one leaves the cell empty.
        text = r.score >= 0 ? QString::number(r.score) : QString();
        break;
    }
    // The tooltip of a row says what decided its verdict.
    if (role == Qt::ToolTipRole && !r.evidence.isEmpty())
        text += QStringLiteral("\n") + evidenceLine(r.evidence);
    if (role == Qt::ToolTipRole && r.takenIn >= 0)
        text += QStringLiteral("\nTaken in %1 of the zones with zone data").arg(r.takenIn);
    if (role == Qt::ToolTipRole && r.score >= 0)
        text += QStringLiteral("\nScore %1: %2").arg(r.score).arg(QString::fromUtf8(r.scoreParts));
    return text;
}

QString evidenceLine(const QByteArray& evidence) { return QStringLiteral("Evidence: ") + QString::fromUtf8(evidence); }

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[] = {"Domain", "Status", "ExpDate", "Zone", "Score"};
    return section >= 0 && section <= ScoreColumn ? QString::fromLatin1(titles[section]) : QVariant();
}

Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

void ResultModel::sort(int column, Qt::SortOrder order) {
    if (column != ScoreColumn) {
        sortRows(rows_, column, order);
        return;
    }
    // By the number; rows without a score come last either way, so that the best (or the worst) lead.
    std::vector<size_t> at(rows_.size());
    for (size_t i = 0; i < at.size(); ++i)
        at[i] = i;
    // Sorts row numbers, not rows, because reorderRows needs the old places to move persistent
    // indexes. Scores 40, -1, 75 become 75, 40, -1 descending and 40, 75, -1 ascending.
    std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) {
        const int x = rows_[a].score, y = rows_[b].score;
        // When just one of the two has a score, it goes first; the order asked for plays no part
        // here.
        if ((x < 0) != (y < 0))
            return y < 0;
        return order == Qt::AscendingOrder ? x < y : x > y;
    });
    reorderRows(rows_, at);
}

void ResultModel::append(const ResultRow& row) {
    const int n = static_cast<int>(rows_.size());
    beginInsertRows({}, n, n);
    rows_.push_back(row);
    endInsertRows();
}

void ResultModel::append(const std::vector<ResultRow>& rows) {
    // Without this the last row announced below would be n - 1, before the first.
    if (rows.empty())
        return;
    const int n = static_cast<int>(rows_.size());
    beginInsertRows({}, n, n + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    endInsertRows();
}

void ResultModel::removeFlagged(const std::vector<bool>& flags) {
    // Removes runs of flagged rows from the end, so the row numbers of earlier runs stay valid.
    int i = static_cast<int>(rows_.size()) - 1;
    while (i >= 0) {
        // `flags` is indexed by row number without a check, so it must hold at least one entry per
        // row.
        if (!flags[static_cast<size_t>(i)]) {
            --i;
            continue;
        }
        int last = i;
        while (i >= 0 && flags[static_cast<size_t>(i)])
            --i;
        // With rows 1, 2 and 4 of five flagged, row 4 goes first, then rows 1 to 2 in a single
        // call. Here `i` stands just before the run, at 0 for the second, hence the + 1.
        beginRemoveRows({}, i + 1, last);
        rows_.erase(rows_.begin() + (i + 1), rows_.begin() + last + 1);
        endRemoveRows();
    }
}

void ResultModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}
