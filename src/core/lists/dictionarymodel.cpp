/*
 * Holds a sorted list of checkable words for Qt views. setWords sorts everything inside a model
 * reset, addWord finds its place by binary search, and removeItems erases row by row, each wrapped
 * in the begin/end calls that keep views in step. The binary search depends on the order lessThan
 * made, so sorting and inserting must share that comparison.
 */
#include "core/lists/dictionarymodel.h"

#include <QString>
#include <algorithm>

namespace {

bool isAscii(const QByteArray& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

bool DictionaryModel::lessThan(const QByteArray& a, const QByteArray& b) {
    int c;
    // Two ASCII words compare bytewise without a conversion to UTF-16; one byte above 0x7F in
    // either sends both through QString, which folds case beyond a-z too.
    if (isAscii(a) && isAscii(b))
        c = qstrnicmp(a.constData(), a.size(), b.constData(), b.size());
    else
        c = QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive);
    return c < 0;
}

int DictionaryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant DictionaryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const Item& it = items_.at(static_cast<size_t>(index.row()));
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(it.word);
    if (role == Qt::CheckStateRole)
        return it.checked ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool DictionaryModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole)
        return false;
    setChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags DictionaryModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
}

void DictionaryModel::setWords(std::vector<QByteArray> words) {
    beginResetModel();
    // Stable, so words that differ only in letter case keep the order they came in.
    std::stable_sort(words.begin(), words.end(), lessThan);
    items_.clear();
    items_.reserve(words.size());
    for (QByteArray& w : words)
        items_.push_back({std::move(w), false});
    endResetModel();
}

int DictionaryModel::addWord(const QByteArray& word) {
    // The upper bound puts a word after its equals: adding "B" to a, b, c gives row 2.
    auto pos = std::upper_bound(items_.begin(), items_.end(), word,
                                [](const QByteArray& w, const Item& it) { return lessThan(w, it.word); });
    const int row = static_cast<int>(pos - items_.begin());
    beginInsertRows({}, row, row);
    items_.insert(pos, Item{word, false});
    endInsertRows();
    return row;
}

void DictionaryModel::removeItems(const std::vector<int>& sortedRows) {
    // Goes from the last row to the first, so an erase never shifts a row still to be removed: of
    // {1, 3}, row 3 goes first. The rows must be ascending and distinct.
    for (auto it = sortedRows.rbegin(); it != sortedRows.rend(); ++it) {
        beginRemoveRows({}, *it, *it);
        items_.erase(items_.begin() + *it);
        endRemoveRows();
    }
}

void DictionaryModel::setAllChecked(bool checked) {
    for (Item& it : items_)
        it.checked = checked;
    // An empty list has no last row to name in the signal.
    if (!items_.empty())
        emit dataChanged(index(0), index(static_cast<int>(items_.size()) - 1), {Qt::CheckStateRole});
}

void DictionaryModel::setChecked(int row, bool checked) {
    items_.at(static_cast<size_t>(row)).checked = checked;
    emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
}
