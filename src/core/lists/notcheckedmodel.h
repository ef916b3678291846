#pragma once

#include "core/engine/outcome.h"
#include "core/lists/sortabletable.h"

#include <QAbstractTableModel>
#include <QIODevice>
#include <vector>

// The names a run could not judge: name, zone, reason and the server last asked, with the word asked and
// the reply (when there was one) for a retry and for the detail window.
class NotCheckedModel : public SortableTable {
    Q_OBJECT
public:
    struct Row {
        QByteArray domain, zone, reason, server, word, reply;
        bool operator==(const Row&) const = default;
    };
    static Row fromOutcome(const Outcome& o);

    using SortableTable::SortableTable;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // By the column's text as shown, rows of equal text in their order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    const std::vector<Row>& rows() const { return rows_; }
    void append(const std::vector<Row>& rows);
    void clear();

private:
    std::vector<Row> rows_;
};

// "Domain,Zone,Reason,Server", then one line per row, CR LF, quoted as the other CSV exports are.
bool writeNotCheckedCsv(QIODevice& out, const std::vector<NotCheckedModel::Row>& rows);
