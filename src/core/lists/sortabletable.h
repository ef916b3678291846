#pragma once

#include <QAbstractTableModel>
#include <algorithm>
#include <utility>
#include <vector>

// A table of rows that sorts by a column's text as shown: rows of equal text keep their order, and
// selections and other persistent indexes follow their rows.
class SortableTable : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

protected:
    template <class Row>
    void sortRows(std::vector<Row>& rows, int column, Qt::SortOrder order) {
        if (column < 0 || column >= columnCount())
            return;
        std::vector<size_t> at(rows.size());
        std::vector<QString> keys(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            at[i] = i;
            keys[i] = data(index(int(i), column), Qt::DisplayRole).toString();
        }
        std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) {
            const int c = QString::localeAwareCompare(keys[a], keys[b]);
            return order == Qt::AscendingOrder ? c < 0 : c > 0;
        });
        reorderRows(rows, at);
    }

    // Puts the rows in the order `at` gives (the row that comes first, then the next...), telling the views.
    template <class Row>
    void reorderRows(std::vector<Row>& rows, const std::vector<size_t>& at) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        std::vector<Row> sorted;
        sorted.reserve(rows.size());
        std::vector<int> newPlace(rows.size());
        for (size_t i = 0; i < at.size(); ++i) {
            sorted.push_back(std::move(rows[at[i]]));
            newPlace[at[i]] = int(i);
        }
        rows = std::move(sorted);
        QModelIndexList after;
        for (const QModelIndex& i : before)
            after << index(newPlace[size_t(i.row())], i.column());
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
};
