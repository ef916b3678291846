#pragma once

#include "core/lists/resultrow.h"

#include "core/lists/sortabletable.h"

#include <QAbstractTableModel>
#include <vector>

// How a list shows a name asked as `asked`: in Unicode, and for a tooltip with the A-label beside it.
QString shownName(const QByteArray& asked, int role);
// What decided a verdict, as the windows show it: "Evidence: rdap 404".
QString evidenceLine(const QByteArray& evidence);

// The rows of "Found recods:" or "Choosen records:": domain, status, expiry date text, zone, and the score of a
// free name a ranked search found (empty for the others; its parts in the row's tooltip). Texts are bytes;
// they are decoded only to be shown.
class ResultModel : public SortableTable {
    Q_OBJECT
public:
    using SortableTable::SortableTable;
    static constexpr int ScoreColumn = 4;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // By the column's text as shown; rows of equal text keep their order. A new free name shows as
    // "Free (new)", so sorting by status brings the names that came free together. The score sorts by its
    // number, the rows without one last.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    const std::vector<ResultRow>& rows() const { return rows_; }
    const ResultRow& row(int i) const { return rows_.at(static_cast<size_t>(i)); }
    void append(const ResultRow& row);
    void append(const std::vector<ResultRow>& rows);
    // Removes the rows whose flag is set, keeping the order of the rest.
    void removeFlagged(const std::vector<bool>& flags);
    void clear();

private:
    std::vector<ResultRow> rows_;
};
