/*
 * Holds the found, chosen and not-checked lists of a search with the controls around them. Rows
 * arrive one at a time through addFound and addNotChecked, wait in two pending vectors and enter
 * their models together in flushRows, which a short timer runs, as does code that needs the lists
 * up to date. The found model is shown through a filter, so a row number of that view must be
 * mapped before it is used on the model. Rows move between the found and chosen models by button
 * or drag, and dragOrigin_ tells which list a drag began in.
 */
#include "gui/app/resultpanel.h"

#include "core/lists/exports.h"
#include "core/lists/resultfilter.h"
#include "core/lists/resultmodel.h"
#include "gui/widgets/columnfit.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/resultview.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Sorted only when the user clicks a column's title; rows come in as they are found until then.
void sortedOnClick(QTreeView* view) {
    // setSortingEnabled sorts at once by the header's current section, so the section is set to
    // -1, meaning no column, before sorting is turned on. In the other order the list would start
    // out sorted.
    view->header()->setSortIndicator(-1, Qt::AscendingOrder);
    view->header()->setSortIndicatorShown(false);
    view->setSortingEnabled(true);
    QObject::connect(view->header(), &QHeaderView::sortIndicatorChanged, view,
                     [view] { view->header()->setSortIndicatorShown(true); });
}

// The selected rows of a view as rows of its own model, in the order the view shows them.
std::vector<int> sourceRows(QTreeView* view, const QAbstractItemModel*& source) {
    // Only the found list has a proxy, its filter; the other two views show their models directly.
    // The caller gets the underlying model in source, and the returned numbers are valid for that
    // model alone.
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(view->model());
    source = proxy ? proxy->sourceModel() : view->model();
    // selectedRows gives one index per row but promises no order, hence the sort by view row.
    QModelIndexList selected = view->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int> rows;
    // Mapping comes after sorting, so the view's order is kept and the numbers need not ascend.
    // With model row 1 hidden by the filter and no column sorted, view rows 0 and 1 become model
    // rows 0 and 2.
    for (const QModelIndex& i : selected)
        rows.push_back(proxy ? proxy->mapToSource(i).row() : i.row());
    return rows;
}

} // namespace

// The order of the steps matters: the found list exists before buildTabs puts it on a tab, and
// connectCommands comes last because it uses the buttons, lists and models made before it. Widgets
// and models have a Qt parent, which deletes them.
ResultPanel::ResultPanel(QWidget* parent) : QGroupBox(QStringLiteral("Result"), parent) {
    setObjectName("GroupBox3");
    auto* result = new QGridLayout(this);
    Label4 = named(new QLabel(QStringLiteral("Found recods:"), this), "Label4");
    Label5 = named(new QLabel(QStringLiteral("Choosen records:"), this), "Label5");
    found_ = new ResultModel(this);
    chosen_ = new ResultModel(this);
    // found_ keeps every found row; the filter only decides which of them ResultList shows. Hidden
    // rows therefore come back when the filter is loosened.
    foundFilter_ = new ResultFilterModel(this);
    foundFilter_->setSourceModel(found_);
    ResultList = named(new ResultListView(this), "ResultList");
    ResultList->setModel(foundFilter_);
    ChoosedList = named(new ResultListView(this), "ChoosedList");
    ChoosedList->setModel(chosen_);
    new ColumnFit(ResultList, 0);
    new ColumnFit(ChoosedList, 0);

    // Creates NotCheckedList, which the loop below already uses.
    buildTabs();
    // The casts give the braced list a single pointer type; with ResultListView and QTreeView
    // pointers mixed, the loop's type could not be deduced.
    for (QTreeView* view :
         {static_cast<QTreeView*>(ResultList), static_cast<QTreeView*>(ChoosedList), NotCheckedList}) {
        sortedOnClick(view);
        addCopyCommands(view);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& at) { offerCommands(view, at); });
    }
    auto* leftButtons = new QHBoxLayout;
    auto* rightButtons = new QHBoxLayout;
    buildButtons(leftButtons, rightButtons);
    result->addLayout(buildFoundFilter(), 0, 0, 1, 2);
    result->addWidget(Label4, 1, 0);
    result->addWidget(Label5, 1, 1);
    result->addWidget(ResultTabs, 2, 0);
    result->addWidget(ChoosedList, 2, 1);
    // One row of buttons under both lists, so the export buttons' width does not take the found list's
    // share: the two lists are equally wide.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addLayout(leftButtons);
    buttons->addLayout(rightButtons);
    result->addLayout(buttons, 3, 0, 1, 2);
    result->setHorizontalSpacing(3);
    // Only the row of the lists stretches, so extra height goes to them and not to the filter, the
    // labels or the buttons.
    result->setRowStretch(2, 1);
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

// Builds the clipboard text from the selection, in the view's order. Plain text takes the shown
// text of column 0, one line a row; CSV takes the fields of the model's row, under a header that
// fits the kind of model. An empty selection gives an empty text, without a header.
QString ResultPanel::copyText(QTreeView* view, bool csv) {
    const QAbstractItemModel* source = nullptr;
    const std::vector<int> rows = sourceRows(view, source);
    QByteArray text;
    // The kind of list is told by its model: the found and chosen lists both have a ResultModel,
    // the third a NotCheckedModel. Plain copying needs neither cast.
    const auto* results = qobject_cast<const ResultModel*>(source);
    const auto* unchecked = qobject_cast<const NotCheckedModel*>(source);
    if (csv && !rows.empty())
        text = results ? QByteArray(CsvHeader) + "\r\n" : QByteArray("Domain,Zone,Reason,Server\r\n");
    for (const int r : rows) {
        if (!csv)
            text += source->index(r, 0).data().toString().toUtf8() + '\n';
        else if (results)
            text += csvLine(results->row(r));
        else if (unchecked) {
            const NotCheckedModel::Row& row = unchecked->rows().at(static_cast<size_t>(r));
            text += csvFields({row.domain, row.zone, row.reason, row.server});
        }
    }
    return QString::fromUtf8(text);
}

// Ctrl+C copies the selected names, one a line; Ctrl+Shift+C the selected rows as CSV.
void ResultPanel::addCopyCommands(QTreeView* view) {
    const auto add = [this, view](const char* name, const QString& text, const QKeySequence& keys, bool csv) {
        auto* action = new QAction(text, view);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        // Each of the three lists has actions with these same keys. Limiting them to the list that
        // has the focus keeps the keys from being ambiguous within the window.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, [this, view, csv] {
            if (view == ResultList)
                flushRows();
            QGuiApplication::clipboard()->setText(copyText(view, csv));
        });
        view->addAction(action);
    };
    add("CopyAction", QStringLiteral("Copy"), QKeySequence::Copy, false);
    add("CopyCsvAction", QStringLiteral("Copy as CSV"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), true);
}

// Gives no names for the not-checked list, whose model is not a ResultModel; offerCommands then
// leaves out Watch.
std::vector<QByteArray> ResultPanel::selectedDomains(QTreeView* view) const {
    std::vector<QByteArray> domains;
    const QAbstractItemModel* source = nullptr;
    // The order within this condition matters: sourceRows sets source, and only then can the cast
    // look at it.
    if (const std::vector<int> rows = sourceRows(view, source);
        const auto* results = qobject_cast<const ResultModel*>(source))
        for (const int r : rows)
            domains.push_back(results->row(r).domain);
    return domains;
}

// The commands of a list's rows: Copy and Copy as CSV, and for the found and chosen records, Watch.
void ResultPanel::offerCommands(QTreeView* view, const QPoint& at) {
    if (view == ResultList)
        flushRows();
    if (view->selectionModel()->selectedRows().isEmpty())
        return;
    // The menu lives only for this call. The copy actions added to it still belong to the view and
    // outlive it, while the Watch action is the menu's own and goes with it.
    QMenu menu(view);
    for (QAction* a : view->actions())
        menu.addAction(a);
    // The names are taken now and copied into the handler, so Watch sends what was selected when
    // the menu opened, even if rows arrive while it is up. The copy actions read the selection
    // only when they are triggered.
    if (const std::vector<QByteArray> domains = selectedDomains(view); !domains.empty()) {
        menu.addSeparator();
        QAction* watch = menu.addAction(QStringLiteral("Watch"));
        watch->setObjectName(QStringLiteral("WatchAction"));
        watch->setToolTip(QStringLiteral("Add the selected names to the watch list"));
        connect(watch, &QAction::triggered, this, [this, domains] { emit watchRequested(domains); });
    }
    // A scroll area reports the menu position in its viewport's coordinates, so the viewport does
    // the mapping; the view itself would be off by the header's height.
    menu.exec(view->viewport()->mapToGlobal(at));
}

// Above both lists, where it has the room of both: which of the found records to show.
QLayout* ResultPanel::buildFoundFilter() {
    QWidget* page = this;
    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    FoundFilterEdit = named(new QLineEdit(page), "FoundFilterEdit");
    FoundFilterEdit->setPlaceholderText(QStringLiteral("names containing... (/)"));
    FoundFilterEdit->setClearButtonEnabled(true);
    FoundFilterEdit->setToolTip(QStringLiteral("Show the found names containing this text"));
    FoundMinLength = named(new QSpinBox(page), "FoundMinLength");
    FoundMaxLength = named(new QSpinBox(page), "FoundMaxLength");
    for (QSpinBox* box : {FoundMinLength, FoundMaxLength}) {
        // 63 is the longest label DNS allows. The special text replaces the lowest value, so 0
        // reads "any" and serves as no bound at either end.
        box->setRange(0, 63);
        box->setSpecialValueText(QStringLiteral("any"));
    }
    FoundMinLength->setToolTip(QStringLiteral("Shortest label shown (any: no bound)"));
    FoundMaxLength->setToolTip(QStringLiteral("Longest label shown (any: no bound)"));
    FoundZoneFilter = named(new QComboBox(page), "FoundZoneFilter");
    // This entry must stay at index 0: clearFound empties the list down to it but not including
    // it. An entry's data is the zone as the rows hold it, and its text is the form shown to the
    // user.
    FoundZoneFilter->addItem(QStringLiteral("All zones"), QByteArray());
    FoundZoneFilter->setToolTip(QStringLiteral("Show the found names of one zone"));
    FoundNoDigits = named(new QCheckBox(QStringLiteral("No digits"), page), "FoundNoDigits");
    FoundNoHyphens = named(new QCheckBox(QStringLiteral("No hyphens"), page), "FoundNoHyphens");
    row->addWidget(named(new QLabel(QStringLiteral("Show found:"), page), "FoundFilterLabel"));
    row->addWidget(FoundFilterEdit, 1);
    row->addWidget(named(new QLabel(QStringLiteral("length"), page), "FoundLengthLabel"));
    row->addWidget(FoundMinLength);
    row->addWidget(new QLabel(QStringLiteral("to"), page));
    row->addWidget(FoundMaxLength);
    row->addWidget(FoundZoneFilter);
    row->addWidget(FoundNoDigits);
    row->addWidget(FoundNoHyphens);
    // The controls are connected only after they are filled, as adding the first zone entry
    // already changes the combo box's index and would run the filter while the row is still being
    // built.
    connect(FoundFilterEdit, &QLineEdit::textChanged, this, &ResultPanel::applyFoundFilter);
    for (QSpinBox* box : {FoundMinLength, FoundMaxLength})
        connect(box, &QSpinBox::valueChanged, this, &ResultPanel::applyFoundFilter);
    connect(FoundZoneFilter, &QComboBox::currentIndexChanged, this, &ResultPanel::applyFoundFilter);
    // Listening to the model rather than to addFound also covers rows that are dragged back from
    // the chosen list.
    connect(found_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { noteFoundZones(first, last); });
    for (QCheckBox* box : {FoundNoDigits, FoundNoHyphens})
        connect(box, &QCheckBox::toggled, this, &ResultPanel::applyFoundFilter);
    // "/" takes the user to the filter, as in other tools; typing "/" into a text box still types it.
    auto* focus = new QShortcut(QKeySequence(Qt::Key_Slash), this);
    focus->setContext(Qt::WindowShortcut);
    connect(focus, &QShortcut::activated, this, [this] {
        // The filter works on the found list alone, so its tab is brought to the front first.
        ResultTabs->setCurrentIndex(0);
        FoundFilterEdit->setFocus(Qt::ShortcutFocusReason);
        // With the old text selected, the next key typed replaces it.
        FoundFilterEdit->selectAll();
    });
    return row;
}

// Reads all the controls afresh at each change, so one slot serves every control and the filter
// cannot keep a stale part. Blanks around the text are dropped: " ab " looks for "ab".
void ResultPanel::applyFoundFilter() {
    ResultFilter f;
    f.text = FoundFilterEdit->text().trimmed();
    f.minLength = FoundMinLength->value();
    f.maxLength = FoundMaxLength->value();
    f.zone = FoundZoneFilter->currentData().toByteArray();
    f.noDigits = FoundNoDigits->isChecked();
    f.noHyphens = FoundNoHyphens->isChecked();
    foundFilter_->setFilter(f);
}

// The zone filter offers the zones the found records have.
void ResultPanel::noteFoundZones(int first, int last) {
    // Both ends of the range count, as rowsInserted reports them. findData gives -1 for a zone not
    // yet offered, so rows with the zones com, net and com add at most two entries.
    for (int i = first; i <= last; ++i)
        if (const QByteArray& zone = found_->row(i).zone; FoundZoneFilter->findData(zone) < 0)
            FoundZoneFilter->addItem(shownName(zone, Qt::DisplayRole), zone);
}

// The found records and, on a second tab, the names that could not be checked.
void ResultPanel::buildTabs() {
    ResultTabs = named(new QTabWidget(this), "ResultTabs");
    ResultTabs->setDocumentMode(true);
    // The order of the tabs is relied on elsewhere: the "/" shortcut selects tab 0, and
    // showNotCheckedCount writes the title of tab 1.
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
    // There is nothing to retry yet. The main window turns the button on through setRetryEnabled,
    // when no run is active and the list has rows.
    RetryButton->setEnabled(false);
    ExportNotChecked = flatButton("ExportNotChecked", QStringLiteral("Export to CSV..."), notCheckedPage);
    auto* notCheckedButtons = new QHBoxLayout;
    notCheckedButtons->setSpacing(0);
    notCheckedButtons->addWidget(RetryButton);
    notCheckedButtons->addWidget(ExportNotChecked);
    notCheckedButtons->addStretch(1);
    notCheckedColumn->addWidget(NotCheckedList, 1);
    notCheckedColumn->addLayout(notCheckedButtons);
    // The title is left empty here because showNotCheckedCount writes it; that call needs both the
    // tab and the model to exist.
    ResultTabs->addTab(notCheckedPage, QString());
    showNotCheckedCount();
}

void ResultPanel::buildButtons(QHBoxLayout* leftButtons, QHBoxLayout* rightButtons) {
    SelectAllFRButton = flatButton("SelectAllFRButton", QStringLiteral("Select All"), this);
    ClearAllFRButton = flatButton("ClearAllFRButton", QStringLiteral("Clear All"), this);
    ChooseButton = flatButton("ChooseButton", QStringLiteral("Choose"), this);
    ChooseButton->setIcon(drawGlyph(Glyph::Arrow));
    // A QToolButton with an icon shows the icon alone by default; this style keeps the caption
    // beside the arrow.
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
    // Added rows and a model reset both change whether there is anything to retry, so both are
    // passed on through the same member.
    connect(notChecked_, &QAbstractItemModel::rowsInserted, this, &ResultPanel::notCheckedChanged);
    connect(notChecked_, &QAbstractItemModel::modelReset, this, &ResultPanel::notCheckedChanged);
    // Whether a list takes a drop depends on where the drag began, which the panel knows and the
    // list does not, so each list is given a question to ask the panel.
    ResultList->acceptDrop = [this] { return ResultListDragOver(); };
    ChoosedList->acceptDrop = [this] { return ChoosedListDragOver(); };
}

void ResultPanel::addFound(const ResultRow& row) {
    // A running timer is not restarted, or rows coming less than 50 ms apart would put off the
    // flush for as long as they kept coming. Rows at 0, 20 and 40 ms all appear together at about
    // 50 ms.
    if (!rowFlushTimer_->isActive())
        rowFlushTimer_->start();
    pendingRows_.push_back(row);
}

// Shares the timer with addFound, so one timeout brings both lists up to date. Until then the
// model's row count leaves the waiting row out.
void ResultPanel::addNotChecked(NotCheckedModel::Row row) {
    if (!rowFlushTimer_->isActive())
        rowFlushTimer_->start();
    pendingNotChecked_.push_back(std::move(row));
}

// May be called at any time, also with nothing waiting. Stopping the timer spares a useless
// timeout after a direct call, and the next row added starts it again. The main window calls this
// when a run's workers are done, so that the list is complete before the run reads as stopped.
void ResultPanel::flushRows() {
    rowFlushTimer_->stop();
    if (!pendingRows_.empty()) {
        found_->append(pendingRows_);
        pendingRows_.clear();
    }
    if (!pendingNotChecked_.empty()) {
        notChecked_->append(pendingNotChecked_);
        pendingNotChecked_.clear();
        // Counts the model's rows, so it has to follow the append.
        showNotCheckedCount();
    }
}

// The waiting rows go too, or the next timeout would put rows of the old search into the emptied
// list. The zones are removed from the end, so the indexes still to be visited do not shift: with
// zones at 1, 2 and 3 and 2 chosen, 3 goes, 2 stays, 1 goes, and the chosen zone ends up at index
// 1.
void ResultPanel::clearFound() {
    pendingRows_.clear();
    found_->clear();
    // The zone chosen in the filter stays chosen; the others come back as rows of theirs do.
    for (int i = FoundZoneFilter->count() - 1; i > 0; --i)
        if (i != FoundZoneFilter->currentIndex())
            FoundZoneFilter->removeItem(i);
}

// A retry takes its names from this list, so the main window copies the rows into the new search
// before it calls this.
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

// Looks for the topmost selected row, since the selection comes in no set order. The view has no
// proxy, so its row numbers are the model's own. Without a selection there is no result.
std::optional<NotCheckedModel::Row> ResultPanel::firstSelectedNotChecked() const {
    const QModelIndexList rows = NotCheckedList->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    int first = rows.front().row();
    for (const QModelIndex& i : rows)
        first = std::min(first, i.row());
    return notChecked_->rows().at(static_cast<size_t>(first));
}

// The numbers index found_ directly, so they have to be rows of the model and not of the filter in
// front of it.
std::optional<ResultRow> ResultPanel::firstSelectedFound() const {
    const std::vector<int> selected = ResultList->selectedRowNumbers();
    if (selected.empty())
        return std::nullopt;
    return found_->row(selected.front());
}

void ResultPanel::SelectAllFRButtonClick() {
    // Rows still waiting are shown first, so they are selected as well. Rows hidden by the filter
    // are not, because the view selects only what it shows.
    flushRows();
    ResultList->selectAll();
}

void ResultPanel::ClearAllFRButtonClick() { ResultList->clearSelection(); }

// Copies the selected rows to the target, then removes them from the source in one pass over a
// flag per row, so no removal shifts the number of a row still to be removed. With rows 1 and 3 of
// 5 selected, flags 1 and 3 are set and rows 0, 2 and 4 remain. An empty selection moves nothing.
void ResultPanel::moveSelectedRows(ResultListView* source, ResultModel* sourceModel, ResultModel* targetModel) {
    // Comes before the selection is read and the flags are sized, so both match the model as it is
    // when the rows are removed.
    flushRows();
    const std::vector<int> selected = source->selectedRowNumbers();
    std::vector<ResultRow> moved;
    std::vector<bool> flags(static_cast<size_t>(sourceModel->rowCount()), false);
    for (int r : selected) {
        moved.push_back(sourceModel->row(r));
        flags[static_cast<size_t>(r)] = true;
    }
    targetModel->append(moved);
    // Done while the selected rows still exist, so the selection does not pass to their
    // neighbours.
    source->clearSelection();
    sourceModel->removeFlagged(flags);
    // The drag is used up, so neither list accepts another drop until a new drag starts.
    dragOrigin_ = DragOrigin::None;
}

void ResultPanel::ChooseButtonClick() { moveSelectedRows(ResultList, found_, chosen_); }
void ResultPanel::ResultListStartDrag() { dragOrigin_ = DragOrigin::Found; }
void ResultPanel::ChoosedListStartDrag() { dragOrigin_ = DragOrigin::Chosen; }
// A list takes rows only from the other one, so dropping rows on the list they came from is
// refused and cannot append them to it again.
bool ResultPanel::ResultListDragOver() const { return dragOrigin_ == DragOrigin::Chosen; }
bool ResultPanel::ChoosedListDragOver() const { return dragOrigin_ == DragOrigin::Found; }
void ResultPanel::ResultListDragDrop() { moveSelectedRows(ChoosedList, chosen_, found_); }
void ResultPanel::ChoosedListDragDrop() { moveSelectedRows(ResultList, found_, chosen_); }
