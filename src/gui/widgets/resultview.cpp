/*
 * Shows a result list and lets its rows be dragged under a private format that carries no data.
 * The drag only announces itself by signals: dragStarted() before it begins and dropped() on the
 * receiving list, so the window has to remember which rows were meant. The view moves no rows
 * itself.
 */
#include "gui/widgets/resultview.h"

#include <QAbstractProxyModel>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <algorithm>

namespace {
// Marks a drag as coming from such a list; only the format's presence is tested.
const char* const RowsMime = "application/x-taliscope-rows";
}

ResultListView::ResultListView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Equal heights let the view place rows without measuring each one, which matters with long
    // lists.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    // Grid lines between the cells, as a report list shows them. A style sheet on the items takes their
    // painting from the style, selection included, so the selected colours are the palette's, said again.
    setStyleSheet(QStringLiteral("QTreeView::item { border-right: 1px solid palette(midlight); "
                                 "border-bottom: 1px solid palette(midlight); }"
                                 "QTreeView::item:selected { background: palette(highlight); "
                                 "color: palette(highlighted-text); }"));
    header()->setMinimumSectionSize(20);
    header()->setSectionsMovable(false);
}

// Gives row numbers of the source model, through one proxy at most. If a filter shows only source
// rows 5 and 9, selecting both view rows 0 and 1 gives {5, 9}. The sort is needed because the
// selection comes in no promised order.
std::vector<int> ResultListView::selectedRowNumbers() const {
    std::vector<int> rows;
    if (!selectionModel())
        return rows;
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model());
    for (const QModelIndex& i : selectionModel()->selectedRows())
        rows.push_back(proxy ? proxy->mapToSource(i).row() : i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Replaces the base version, which would remove the dragged rows after a move. exec() returns only
// when the drag is over, so dragStarted() has to come first.
void ResultListView::startDrag(Qt::DropActions) {
    emit dragStarted();
    auto* mime = new QMimeData;
    mime->setData(RowsMime, QByteArray());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction);
}

// acceptDrop is tested before it is called, since calling an empty std::function throws.
void ResultListView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(RowsMime) && acceptDrop && acceptDrop())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Asked again at each move, so the answer may change during the drag.
void ResultListView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(RowsMime) && acceptDrop && acceptDrop())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ResultListView::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasFormat(RowsMime) || !acceptDrop || !acceptDrop()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit dropped();
}

// The base class goes first, so its own double-click signals precede this one.
void ResultListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    emit doubleClickedAnywhere();
}
