#include "gui/app/resultpanel.h"

#include "core/lists/resultmodel.h"
#include "gui/widgets/columnfit.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/resultview.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

ResultPanel::ResultPanel(QWidget* parent) : QGroupBox(QStringLiteral("Result"), parent) {
    setObjectName("GroupBox3");
    auto* result = new QGridLayout(this);
    Label4 = named(new QLabel(QStringLiteral("Found recods:"), this), "Label4");
    Label5 = named(new QLabel(QStringLiteral("Choosen records:"), this), "Label5");
    found_ = new ResultModel(this);
    chosen_ = new ResultModel(this);
    ResultList = named(new ResultListView(this), "ResultList");
    ResultList->setModel(found_);
    // Sorted only when the user clicks a column's title; rows come in as they are found until then.
    ResultList->header()->setSortIndicator(-1, Qt::AscendingOrder);
    ResultList->header()->setSortIndicatorShown(false);
    ResultList->setSortingEnabled(true);
    connect(ResultList->header(), &QHeaderView::sortIndicatorChanged, this,
            [this] { ResultList->header()->setSortIndicatorShown(true); });
    ChoosedList = named(new ResultListView(this), "ChoosedList");
    ChoosedList->setModel(chosen_);
    new ColumnFit(ResultList, 0);
    new ColumnFit(ChoosedList, 0);
    for (auto [view, model] : {std::pair{ResultList, found_}, std::pair{ChoosedList, chosen_}}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view, model](const QPoint& at) { offerWatch(view, model, at); });
    }

    buildTabs();
    auto* leftButtons = new QHBoxLayout;
    auto* rightButtons = new QHBoxLayout;
    buildButtons(leftButtons, rightButtons);
    result->addWidget(Label4, 0, 0);
    result->addWidget(Label5, 0, 1);
    result->addWidget(ResultTabs, 1, 0);
    result->addWidget(ChoosedList, 1, 1);
    // One row of buttons under both lists, so the export buttons' width does not take the found list's
    // share: the two lists are equally wide.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addLayout(leftButtons);
    buttons->addLayout(rightButtons);
    result->addLayout(buttons, 2, 0, 1, 2);
    result->setHorizontalSpacing(3);
    result->setRowStretch(1, 1);
    result->setColumnStretch(0, 1);
    result->setColumnStretch(1, 1);

    // Rows are shown in batches a few times a second: more often would not be seen, and every batch costs
    // the list a layout and a repaint.
    rowFlushTimer_ = new QTimer(this);
    rowFlushTimer_->setSingleShot(true);
    rowFlushTimer_->setInterval(50);
    connect(rowFlushTimer_, &QTimer::timeout, this, &ResultPanel::flushRows);

    connectCommands();
}

void ResultPanel::offerWatch(ResultListView* view, ResultModel* model, const QPoint& at) {
    if (view == ResultList)
        flushRows();
    std::vector<QByteArray> domains;
    for (const QModelIndex& i : view->selectionModel()->selectedRows())
        domains.push_back(model->row(i.row()).domain);
    if (domains.empty())
        return;
    QMenu menu(view);
    QAction* watch = menu.addAction(QStringLiteral("Watch"));
    watch->setObjectName(QStringLiteral("WatchAction"));
    watch->setToolTip(QStringLiteral("Add the selected names to the watch list"));
    connect(watch, &QAction::triggered, this, [this, domains] { emit watchRequested(domains); });
    menu.exec(view->viewport()->mapToGlobal(at));
}

// The found records and, on a second tab, the names that could not be checked.
void ResultPanel::buildTabs() {
    ResultTabs = named(new QTabWidget(this), "ResultTabs");
    ResultTabs->setDocumentMode(true);
    ResultTabs->addTab(ResultList, QStringLiteral("Found"));
    auto* notCheckedPage = named(new QWidget(ResultTabs), "NotCheckedPage");
    auto* notCheckedColumn = new QVBoxLayout(notCheckedPage);
    notCheckedColumn->setContentsMargins(0, 0, 0, 0);
    notCheckedColumn->setSpacing(0);
    notChecked_ = new NotCheckedModel(this);
    NotCheckedList = named(new QTreeView(notCheckedPage), "NotCheckedList");
    NotCheckedList->setModel(notChecked_);
    NotCheckedList->setRootIsDecorated(false);
    NotCheckedList->setUniformRowHeights(true);
    NotCheckedList->setAllColumnsShowFocus(true);
    NotCheckedList->setSelectionBehavior(QAbstractItemView::SelectRows);
    NotCheckedList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    new ColumnFit(NotCheckedList, 0);
    RetryButton = flatButton("RetryButton", QStringLiteral("Retry"), notCheckedPage);
    RetryButton->setToolTip(QStringLiteral("Ask the names that could not be checked again"));
    RetryButton->setEnabled(false);
    ExportNotChecked = flatButton("ExportNotChecked", QStringLiteral("Export to CSV..."), notCheckedPage);
    auto* notCheckedButtons = new QHBoxLayout;
    notCheckedButtons->setSpacing(0);
    notCheckedButtons->addWidget(RetryButton);
    notCheckedButtons->addWidget(ExportNotChecked);
    notCheckedButtons->addStretch(1);
    notCheckedColumn->addWidget(NotCheckedList, 1);
    notCheckedColumn->addLayout(notCheckedButtons);
    ResultTabs->addTab(notCheckedPage, QString());
    showNotCheckedCount();
}

void ResultPanel::buildButtons(QHBoxLayout* leftButtons, QHBoxLayout* rightButtons) {
    SelectAllFRButton = flatButton("SelectAllFRButton", QStringLiteral("Select All"), this);
    ClearAllFRButton = flatButton("ClearAllFRButton", QStringLiteral("Clear All"), this);
    ChooseButton = flatButton("ChooseButton", QStringLiteral("Choose"), this);
    ChooseButton->setIcon(drawGlyph(Glyph::Arrow));
    ChooseButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ExportTXT = flatButton("ExportTXT", QStringLiteral("Export to TXT..."), this);
    ExportCSV = flatButton("ExportCSV", QStringLiteral("Export to CSV..."), this);
    ExportExcel = flatButton("ExportExcel", QStringLiteral("Export to Excel..."), this);
    // Flat buttons carry their own padding; without spacing between them all six captions fit in full.
    leftButtons->setSpacing(0);
    leftButtons->addWidget(SelectAllFRButton);
    leftButtons->addWidget(ClearAllFRButton);
    leftButtons->addStretch(1);
    leftButtons->addWidget(ChooseButton);
    rightButtons->setSpacing(0);
    rightButtons->addWidget(ExportTXT);
    rightButtons->addWidget(ExportCSV);
    rightButtons->addWidget(ExportExcel);
    rightButtons->addStretch(1);
}

void ResultPanel::connectCommands() {
    connect(SelectAllFRButton, &QToolButton::clicked, this, &ResultPanel::SelectAllFRButtonClick);
    connect(ClearAllFRButton, &QToolButton::clicked, this, &ResultPanel::ClearAllFRButtonClick);
    connect(ChooseButton, &QToolButton::clicked, this, &ResultPanel::ChooseButtonClick);
    connect(ExportTXT, &QToolButton::clicked, this, &ResultPanel::exportTxtClicked);
    connect(ExportCSV, &QToolButton::clicked, this, &ResultPanel::exportCsvClicked);
    connect(ExportExcel, &QToolButton::clicked, this, &ResultPanel::exportExcelClicked);
    connect(ResultList, &ResultListView::dragStarted, this, &ResultPanel::ResultListStartDrag);
    connect(ChoosedList, &ResultListView::dragStarted, this, &ResultPanel::ChoosedListStartDrag);
    connect(ResultList, &ResultListView::dropped, this, &ResultPanel::ResultListDragDrop);
    connect(ChoosedList, &ResultListView::dropped, this, &ResultPanel::ChoosedListDragDrop);
    connect(ResultList, &ResultListView::doubleClickedAnywhere, this, &ResultPanel::foundDoubleClicked);
    connect(RetryButton, &QToolButton::clicked, this, &ResultPanel::retryClicked);
    connect(ExportNotChecked, &QToolButton::clicked, this, &ResultPanel::exportNotCheckedClicked);
    connect(NotCheckedList, &QTreeView::doubleClicked, this, &ResultPanel::notCheckedDoubleClicked);
    connect(notChecked_, &QAbstractItemModel::rowsInserted, this, &ResultPanel::notCheckedChanged);
    connect(notChecked_, &QAbstractItemModel::modelReset, this, &ResultPanel::notCheckedChanged);
    ResultList->acceptDrop = [this] { return ResultListDragOver(); };
    ChoosedList->acceptDrop = [this] { return ChoosedListDragOver(); };
}

void ResultPanel::addFound(const ResultRow& row) {
    if (!rowFlushTimer_->isActive())
        rowFlushTimer_->start();
    pendingRows_.push_back(row);
}

void ResultPanel::addNotChecked(NotCheckedModel::Row row) {
    if (!rowFlushTimer_->isActive())
        rowFlushTimer_->start();
    pendingNotChecked_.push_back(std::move(row));
}

void ResultPanel::flushRows() {
    rowFlushTimer_->stop();
    if (!pendingRows_.empty()) {
        found_->append(pendingRows_);
        pendingRows_.clear();
    }
    if (!pendingNotChecked_.empty()) {
        notChecked_->append(pendingNotChecked_);
        pendingNotChecked_.clear();
        showNotCheckedCount();
    }
}

void ResultPanel::clearFound() {
    pendingRows_.clear();
    found_->clear();
}

void ResultPanel::clearNotChecked() {
    pendingNotChecked_.clear();
    notChecked_->clear();
    showNotCheckedCount();
}

void ResultPanel::showNotCheckedCount() {
    const int n = notChecked_->rowCount();
    ResultTabs->setTabText(1, n ? QStringLiteral("Not checked (%1)").arg(n) : QStringLiteral("Not checked"));
}

void ResultPanel::setRetryEnabled(bool enabled) { RetryButton->setEnabled(enabled); }

std::optional<NotCheckedModel::Row> ResultPanel::firstSelectedNotChecked() const {
    const QModelIndexList rows = NotCheckedList->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    int first = rows.front().row();
    for (const QModelIndex& i : rows)
        first = std::min(first, i.row());
    return notChecked_->rows().at(static_cast<size_t>(first));
}

std::optional<ResultRow> ResultPanel::firstSelectedFound() const {
    const std::vector<int> selected = ResultList->selectedRowNumbers();
    if (selected.empty())
        return std::nullopt;
    return found_->row(selected.front());
}

void ResultPanel::SelectAllFRButtonClick() {
    flushRows();
    ResultList->selectAll();
}

void ResultPanel::ClearAllFRButtonClick() { ResultList->clearSelection(); }

void ResultPanel::moveSelectedRows(ResultListView* source, ResultModel* sourceModel, ResultModel* targetModel) {
    flushRows();
    const std::vector<int> selected = source->selectedRowNumbers();
    std::vector<ResultRow> moved;
    std::vector<bool> flags(static_cast<size_t>(sourceModel->rowCount()), false);
    for (int r : selected) {
        moved.push_back(sourceModel->row(r));
        flags[static_cast<size_t>(r)] = true;
    }
    targetModel->append(moved);
    source->clearSelection();
    sourceModel->removeFlagged(flags);
    dragOrigin_ = DragOrigin::None;
}

void ResultPanel::ChooseButtonClick() { moveSelectedRows(ResultList, found_, chosen_); }
void ResultPanel::ResultListStartDrag() { dragOrigin_ = DragOrigin::Found; }
void ResultPanel::ChoosedListStartDrag() { dragOrigin_ = DragOrigin::Chosen; }
bool ResultPanel::ResultListDragOver() const { return dragOrigin_ == DragOrigin::Chosen; }
bool ResultPanel::ChoosedListDragOver() const { return dragOrigin_ == DragOrigin::Found; }
void ResultPanel::ResultListDragDrop() { moveSelectedRows(ChoosedList, chosen_, found_); }
void ResultPanel::ChoosedListDragDrop() { moveSelectedRows(ResultList, found_, chosen_); }
