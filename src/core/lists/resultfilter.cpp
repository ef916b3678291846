/*
 * Decides which rows of the found list are visible. ResultFilter tests one row against its
 * conditions, and ResultFilterModel applies it to each source row, refiltering when the conditions
 * change. Sorting is passed to the source model, so the proxy only hides rows.
 */
#include "core/lists/resultfilter.h"

#include "core/engine/domainname.h"
#include "core/lists/resultmodel.h"

bool ResultFilter::accepts(const ResultRow& row) const {
    if (!zone.isEmpty() && row.zone.compare(zone, Qt::CaseInsensitive) != 0)
        return false;
    // The label as the user reads it: "bücher" of xn--bcher-kva.com is six characters long.
    const QByteArray label =
        row.domain.size() > row.zone.size() + 1 && row.domain.endsWith("." + row.zone)
            ? row.domain.left(row.domain.size() - row.zone.size() - 1)
            : row.domain.left(row.domain.indexOf('.') < 0 ? row.domain.size() : row.domain.indexOf('.'));
    // Lengths are counted on the decoded text, not on its UTF-8 bytes, where "ü" would count as
    // two.
    const QString shown = QString::fromUtf8(unicodeDomain(label));
    if ((minLength > 0 && shown.size() < minLength) || (maxLength > 0 && shown.size() > maxLength))
        return false;
    if (noHyphens && label.contains('-'))
        return false;
    if (noDigits && std::any_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // The text is sought in the whole domain, zone included, so "com" matches every name in that
    // zone.
    return text.isEmpty() || QString::fromUtf8(unicodeDomain(row.domain)).contains(text, Qt::CaseInsensitive) ||
           QString::fromLatin1(row.domain).contains(text, Qt::CaseInsensitive);
}

void ResultFilterModel::setFilter(const ResultFilter& filter) {
    if (filter == filter_)
        return;
    filter_ = filter;
    invalidateRowsFilter();
}

void ResultFilterModel::sort(int column, Qt::SortOrder order) {
    if (sourceModel())
        sourceModel()->sort(column, order);
}

bool ResultFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    const auto* rows = qobject_cast<const ResultModel*>(sourceModel());
    // With a source that is not a ResultModel there is no row to test, and everything is let
    // through.
    return !rows || filter_.accepts(rows->row(sourceRow));
}
