#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <vector>

// The dictionary: words with a check mark each, kept sorted alphabetically without regard to letter case
// (A, b, c). Duplicates and empty words are kept. A model rather than widget items, so a dictionary of a
// million words loads and shows in well under a second.
class DictionaryModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Item {
        QByteArray word;
        bool checked = false;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const std::vector<Item>& items() const { return items_; }
    // Replaces every item by the given words, unchecked, sorted.
    void setWords(std::vector<QByteArray> words);
    // Adds one unchecked word at its sorted place; returns its row.
    int addWord(const QByteArray& word);
    void removeItems(const std::vector<int>& sortedRows);
    void setAllChecked(bool checked);
    void setChecked(int row, bool checked);

    static bool lessThan(const QByteArray& a, const QByteArray& b);

private:
    std::vector<Item> items_;
};
