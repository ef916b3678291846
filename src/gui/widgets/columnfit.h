#pragma once

#include <QObject>
#include <vector>

class QTreeView;

// Shares a report list's width by what its columns hold. Every column but the name column is as wide as its
// widest text, caption included; the name column takes the rest, and more when a name needs it (the list
// then scrolls sideways), but never more than the list is wide: a name wider than that is elided in the
// middle, its whole text being the row's tooltip. Widths follow the rows as they come, the list's size and
// its font; they are measured once per row, so a long list costs no more than it takes to add it.
class ColumnFit : public QObject {
    Q_OBJECT
public:
    ColumnFit(QTreeView* view, int nameColumn);

    // The width the column's widest text needs, caption included.
    int neededWidth(int column) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void measureAll();
    void measure(int first, int last);
    void apply();
    int textWidth(const QString& text) const;

    QTreeView* view_;
    int nameColumn_;
    std::vector<int> widest_; // per column, the widest cell text so far
    int padding_ = -1;        // what a cell adds to its text: margins, grid line; found from the first row
    bool applying_ = false;
};
