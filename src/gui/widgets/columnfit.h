#pragma once

#include <QObject>
#include <QString>
#include <vector>

class QTreeView;

// Shares a report list's width by what its columns hold. Every column but the name column is as wide as its
// widest text, caption included; the name column takes the rest, and more when a name needs it (the list
// then scrolls sideways), but never more than the list is wide: a name wider than that is elided in the
// middle, its whole text being the row's tooltip. Widths follow the rows as they come, the list's size and
// its font. Each row is measured once, a slice of rows per turn of the event loop, so thousands of rows
// that arrive together never hold the window up.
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
    // Measures the next slice of the rows not yet measured, and asks for another turn while some are left.
    void measureSome();
    void measure(int first, int last);
    void apply();
    int textWidth(const QString& text) const;
    // The text's width as the sum of its letters' widths; -1 for a text with letters beyond ASCII.
    int roughWidth(const QString& text);

    QTreeView* view_;
    int nameColumn_;
    std::vector<int> widest_;       // per column, the widest cell text so far
    std::vector<QString> lastText_; // per column, the text of the row measured last
    std::vector<int> asciiWidths_;  // of each ASCII letter in the list's font, made when first needed
    int padding_ = -1;              // what a cell adds to its text: margins, grid line; found from the first row
    bool applying_ = false;
    int unmeasured_ = -1; // the first row not yet measured; -1 when every row is
    class QTimer* slice_;
};
