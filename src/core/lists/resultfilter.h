#pragma once

#include "core/lists/resultrow.h"

#include <QSortFilterProxyModel>
#include <QString>

// What the filter above the found list lets through: the name containing a text (in Unicode or as asked,
// letter case aside), a label length range, one zone, and names without digits or hyphens.
struct ResultFilter {
    QString text;
    int minLength = 0; // of the label before the zone, in characters as shown; 0: no bound
    int maxLength = 0;
    QByteArray zone; // empty: every zone
    bool noDigits = false;
    bool noHyphens = false;

    bool accepts(const ResultRow& row) const;
    bool operator==(const ResultFilter&) const = default;
};

// The found list as the filter shows it. Sorting is the list's own (ResultModel::sort), so the order the
// user chose stays when the filter changes.
class ResultFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setFilter(const ResultFilter& filter);
    const ResultFilter& filter() const { return filter_; }
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    ResultFilter filter_;
};
