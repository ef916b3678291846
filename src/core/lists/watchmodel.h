#pragma once

#include "core/watch/watchlist.h"

#include "core/lists/sortabletable.h"

#include <QAbstractTableModel>
#include <vector>

// The rows of the watch window: name, state, expiry, drops from, last checked, next check, interval, note.
// Sorted by a column's text as shown (dates are yyyy-mm-dd, so by date), rows without one last; equal
// texts keep their order.
class WatchModel : public SortableTable {
    Q_OBJECT
public:
    enum Column { Name, State, Expiry, DropsFrom, LastChecked, NextCheck, Interval, Note, ColumnCount };
    explicit WatchModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Shows these entries, in the sort chosen last.
    void setEntries(std::vector<WatchEntry> entries);
    const std::vector<WatchEntry>& entries() const { return entries_; }
    const WatchEntry& entry(int row) const { return entries_.at(size_t(row)); }
    // The text a cell shows.
    static QString text(const WatchEntry& e, int column);

private:
    std::vector<WatchEntry> entries_;
    int sortColumn_ = -1;
    Qt::SortOrder order_ = Qt::AscendingOrder;
};
