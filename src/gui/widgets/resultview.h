#pragma once

#include <QTreeView>
#include <functional>

// A result list: report view with grid lines, whole-row and multiple selection, rows dragged between the
// two lists. The window decides where a drag may land (acceptDrop) and what a drop does (dropped); the
// drop position plays no part.
class ResultListView : public QTreeView {
    Q_OBJECT
public:
    explicit ResultListView(QWidget* parent = nullptr);

    std::function<bool()> acceptDrop;

    // Selected rows of the list's own rows (through a filter the view shows them by), in list order.
    std::vector<int> selectedRowNumbers() const;

signals:
    void dragStarted();
    void dropped();
    // A double-click anywhere in the list, on a row or not.
    void doubleClickedAnywhere();

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
