/*
 * Builds the main window and drives lookup runs from its buttons, a timer and the messages of
 * worker threads. Start puts the checked words and zones into the lists of a fresh LookupRun,
 * creates the workers and moves RunState from 0 (idle) to 1 (running); Pause makes it 2 and Stop
 * brings it back to 0. Worker messages carry the id of their run, so those of an older run can be
 * told apart and dropped. Found rows wait in pendingRows_ and enter the result list in batches, so
 * code here that selects or moves rows flushes them first.
 */
#include "app/main.h"

#include "app/dialogs.h"
#include "common/apperror.h"
#include "common/editint.h"
#include "common/lines.h"
#include "engine/shutdown.h"
#include "engine/whoisclient.h"
#include "lists/addword.h"
#include "lists/excel.h"
#include "lists/exports.h"
#include "lists/resultview.h"
#include "settings/config.h"
#include "suggest/suggesttool.h"
#include "zones/whoisresform.h"
#include "zones/zonefiles.h"
#include "zones/zones.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <unordered_set>

// Ends with a slash, added in FormCreate, because file and folder names are appended to it
// directly.
QString AppDir;
// Set once when the window is created; each worker gets this day, even if its run starts after
// midnight.
QDate ReferenceDate;
// Both point to the lists of the current run, shared with run_, and are null between runs.
std::shared_ptr<TSafeStringList> WordQueue;
std::shared_ptr<TSafeStringList> ZoneList;
QByteArray NewWord;
TMainForm* MainForm = nullptr;

namespace {

enum class Glyph { Triangle, Bars, Square, Arrow };

// Each shape is laid out in a 16 x 16 square and centred by its numbers: the stop square runs from
// 3.5 to 12.5, which leaves 3.5 on either side, and the two bars are 3 wide with a gap of 3.
QIcon drawGlyph(Glyph g) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    switch (g) {
    case Glyph::Triangle: {
        p.setBrush(QColor(0, 128, 0));
        QPainterPath path;
        path.moveTo(4, 2);
        path.lineTo(13, 8);
        path.lineTo(4, 14);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Glyph::Bars:
        p.setBrush(QColor(0, 0, 160));
        p.drawRect(QRectF(3.5, 3, 3, 10));
        p.drawRect(QRectF(9.5, 3, 3, 10));
        break;
    case Glyph::Square:
        p.setBrush(QColor(176, 0, 0));
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        break;
    case Glyph::Arrow: {
        p.setBrush(QColor(0, 0, 0));
        QPainterPath path;
        path.moveTo(2, 6.5);
        path.lineTo(8, 6.5);
        path.lineTo(8, 3);
        path.lineTo(14, 8);
        path.lineTo(8, 13);
        path.lineTo(8, 9.5);
        path.lineTo(2, 9.5);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    }
    return QIcon(pm);
}

// Clicking such a button does not take the keyboard focus, so the field or list in use keeps it.
// The parent owns the button.
QToolButton* flatButton(const char* name, const QString& caption, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

// The icon-only style has to be set after flatButton(), which sets the text-only one.
QToolButton* pictureButton(const char* name, Glyph g, QWidget* parent) {
    auto* b = flatButton(name, QString(), parent);
    b->setIcon(drawGlyph(g));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setFixedSize(23, 22);
    return b;
}

// Hands back the same pointer with its own type, so a widget can be created, named and stored in
// one expression.
template <class W>
W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

// Rebuilds the list from the zones directory, which leaves each zone unchecked, whatever was
// checked before. A run in progress is not affected, because Start copied its zones into the run's
// own list.
void LoadZoneList() {
    if (!MainForm)
        return;
    QListWidget* box = MainForm->ZonesListBox;
    box->clear();
    for (const ZoneFileEntry& z : ListZones(zonesDirectory())) {
        auto* item = new QListWidgetItem(QString::fromUtf8(z.zone), box);
        // The zone's raw bytes travel with the item; Start reads them from here and not from the
        // displayed text.
        item->setData(Qt::UserRole, z.zone);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// The order matters: FormCreate() calls LoadZoneList(), which does nothing while MainForm is null
// and needs the list box that buildControls() makes.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    MainForm = this;
    setObjectName("MainForm");
    buildControls();
    FormCreate();
}

// Rows already posted to the main thread hold their own copy of alive_ and test it first, so once
// it is false they leave the destroyed window alone. The global is cleared only if it still names
// this window.
TMainForm::~TMainForm() {
    *alive_ = false;
    if (MainForm == this)
        MainForm = nullptr;
}

// Creates the widgets from left to right, then the status bar and timers, and connects the
// handlers last, when the widgets they use exist. Nothing here reads settings or files; that is
// left to FormCreate().
void TMainForm::buildControls() {
    setWindowTitle(QStringLiteral("Quorvane Taliscope 1.0"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    // Menu bar: three commands without sub-items.
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    Zones1 = bar->addAction(QStringLiteral("Zones"));
    Zones1->setObjectName("Zones1");
    SuggestionTool1 = bar->addAction(QStringLiteral("Suggestion Tool"));
    SuggestionTool1->setObjectName("SuggestionTool1");
    Help1 = bar->addAction(QStringLiteral("Help"));
    Help1->setObjectName("Help1");
    connect(Zones1, &QAction::triggered, this, &TMainForm::Zones1Click);
    connect(SuggestionTool1, &QAction::triggered, this, &TMainForm::SuggestionTool1Click);
    connect(Help1, &QAction::triggered, this, &TMainForm::Help1Click);

    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(6, 6, 6, 4);
    columns->setSpacing(6);

    // --- process panel (left) -----------------------------------------------------------------------
    ProcessPanel = named(new QWidget(central), "ProcessPanel");
    auto* process = new QVBoxLayout(ProcessPanel);
    process->setContentsMargins(0, 0, 0, 0);
    process->setSpacing(6);

    GroupBox3 = named(new QGroupBox(QStringLiteral("Result"), ProcessPanel), "GroupBox3");
    auto* result = new QGridLayout(GroupBox3);
    Label4 = named(new QLabel(QStringLiteral("Found recods:"), GroupBox3), "Label4");
    Label5 = named(new QLabel(QStringLiteral("Choosen records:"), GroupBox3), "Label5");
    // Both lists use the same model class, so MoveSelectedRows() can carry rows in either
    // direction.
    resultModel_ = new ResultModel(this);
    choosedModel_ = new ResultModel(this);
    ResultList = named(new ResultListView(GroupBox3), "ResultList");
    ResultList->setModel(resultModel_);
    ChoosedList = named(new ResultListView(GroupBox3), "ChoosedList");
    ChoosedList->setModel(choosedModel_);
    SelectAllFRButton = flatButton("SelectAllFRButton", QStringLiteral("Select All"), GroupBox3);
    ClearAllFRButton = flatButton("ClearAllFRButton", QStringLiteral("Clear All"), GroupBox3);
    ChooseButton = flatButton("ChooseButton", QStringLiteral("Choose"), GroupBox3);
    ChooseButton->setIcon(drawGlyph(Glyph::Arrow));
    ChooseButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ExportTXT = flatButton("ExportTXT", QStringLiteral("Export to TXT..."), GroupBox3);
    ExportCSV = flatButton("ExportCSV", QStringLiteral("Export to CSV..."), GroupBox3);
    ExportExcel = flatButton("ExportExcel", QStringLiteral("Export to Excel..."), GroupBox3);
    // Flat buttons carry their own padding; without spacing between them all six captions fit in full.
    auto* leftButtons = new QHBoxLayout;
    leftButtons->setSpacing(0);
    leftButtons->addWidget(SelectAllFRButton);
    leftButtons->addWidget(ClearAllFRButton);
    leftButtons->addStretch(1);
    leftButtons->addWidget(ChooseButton);
    auto* rightButtons = new QHBoxLayout;
    rightButtons->setSpacing(0);
    rightButtons->addWidget(ExportTXT);
    rightButtons->addWidget(ExportCSV);
    rightButtons->addWidget(ExportExcel);
    rightButtons->addStretch(1);
    result->addWidget(Label4, 0, 0);
    result->addWidget(Label5, 0, 1);
    result->addWidget(ResultList, 1, 0);
    result->addWidget(ChoosedList, 1, 1);
    result->addLayout(leftButtons, 2, 0);
    result->addLayout(rightButtons, 2, 1);
    result->setHorizontalSpacing(3);
    // Only the row with the lists stretches, and the two columns share the width equally.
    result->setRowStretch(1, 1);
    result->setColumnStretch(0, 1);
    result->setColumnStretch(1, 1);
    process->addWidget(GroupBox3, 1);

    GroupBox4 = named(new QGroupBox(QStringLiteral("Search results"), ProcessPanel), "GroupBox4");
    auto* modes = new QHBoxLayout(GroupBox4);
    FreeRadio = named(new QRadioButton(QStringLiteral("Show only free"), GroupBox4), "FreeRadio");
    FreeRadio->setChecked(true);
    FreeReleasedRadio =
        named(new QRadioButton(QStringLiteral("Show free and which will expire in "), GroupBox4), "FreeReleasedRadio");
    DayMaskEdit = named(new QLineEdit(GroupBox4), "DayMaskEdit");
    DayMaskEdit->setFixedWidth(36);
    // The filter sees the field gain focus and then selects the radio button the field belongs to.
    DayMaskEdit->installEventFilter(this);
    DaysLabel = named(new QLabel(QStringLiteral("days"), GroupBox4), "DaysLabel");
    modes->addWidget(FreeRadio);
    modes->addSpacing(24);
    modes->addWidget(FreeReleasedRadio);
    modes->addWidget(DayMaskEdit);
    modes->addWidget(DaysLabel);
    modes->addStretch(1);
    process->addWidget(GroupBox4);

    auto* progressRow = new QHBoxLayout;
    Label3 = named(new QLabel(QStringLiteral("Process:"), ProcessPanel), "Label3");
    WhoisProgressBar = named(new QProgressBar(ProcessPanel), "WhoisProgressBar");
    WhoisProgressBar->setRange(0, 1);
    WhoisProgressBar->setValue(0);
    WhoisProgressBar->setTextVisible(false);
    WhoisProgressBar->setFixedHeight(24);
    StartButton = pictureButton("StartButton", Glyph::Triangle, ProcessPanel);
    PauseButton = pictureButton("PauseButton", Glyph::Bars, ProcessPanel);
    StopButton = pictureButton("StopButton", Glyph::Square, ProcessPanel);
    StartButton->setToolTip(QStringLiteral("Start"));
    PauseButton->setToolTip(QStringLiteral("Pause"));
    StopButton->setToolTip(QStringLiteral("Stop"));
    progressRow->addWidget(Label3);
    progressRow->addWidget(WhoisProgressBar, 1);
    progressRow->addWidget(StartButton);
    progressRow->addWidget(PauseButton);
    progressRow->addWidget(StopButton);
    process->addLayout(progressRow);
    columns->addWidget(ProcessPanel, 1);

    // --- settings (right) ----------------------------------------------------------------------------
    Panel1 = named(new QGroupBox(QStringLiteral("Settings"), central), "Panel1");
    // Of the 900 pixels of window width, margins take 12, the gap 6 and this group 299, which
    // leaves 583 for the process panel.
    Panel1->setFixedWidth(299);
    auto* settings = new QVBoxLayout(Panel1);
    settings->setSpacing(4);

    GroupBox1 = named(new QGroupBox(QStringLiteral("Dictionary"), Panel1), "GroupBox1");
    auto* dict = new QVBoxLayout(GroupBox1);
    dict->setSpacing(3);
    Label2 = named(new QLabel(QStringLiteral("Lookup for words:"), GroupBox1), "Label2");
    dictionaryModel_ = new DictionaryModel(this);
    DictionaryListBox = named(new QListView(GroupBox1), "DictionaryListBox");
    DictionaryListBox->setModel(dictionaryModel_);
    // Lets the view measure one row and assume the rest are alike, which keeps layout quick for a
    // long dictionary.
    DictionaryListBox->setUniformItemSizes(true);
    DicAddButton = flatButton("DicAddButton", QStringLiteral("Add"), GroupBox1);
    DicDeleteButton = flatButton("DicDeleteButton", QStringLiteral("Delete"), GroupBox1);
    DicCheckAllButton = flatButton("DicCheckAllButton", QStringLiteral("Select All"), GroupBox1);
    DicClearAllButton = flatButton("DicClearAllButton", QStringLiteral("Clear All"), GroupBox1);
    auto* dictButtons = new QHBoxLayout;
    for (auto* b : {DicAddButton, DicDeleteButton, DicCheckAllButton, DicClearAllButton})
        dictButtons->addWidget(b);
    dictButtons->addStretch(1);
    DicFileNameLabel =
        named(new QLabel(QStringLiteral("Source file with domain name words:"), GroupBox1), "DicFileNameLabel");
    DicFileName = named(new QLineEdit(GroupBox1), "DicFileName");
    DicFileName->setReadOnly(true);
    DicFileNameLabel->setBuddy(DicFileName);
    LoadButton = flatButton("LoadButton", QStringLiteral("Load"), GroupBox1);
    BrowseButton = flatButton("BrowseButton", QStringLiteral("Browse..."), GroupBox1);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(DicFileName, 1);
    fileRow->addWidget(LoadButton);
    fileRow->addWidget(BrowseButton);
    dict->addWidget(Label2);
    dict->addWidget(DictionaryListBox, 1);
    dict->addLayout(dictButtons);
    dict->addWidget(DicFileNameLabel);
    dict->addLayout(fileRow);
    // The stretch factors here and at the zones group, 273 and 145, divide the spare height at
    // about 65 to 35.
    settings->addWidget(GroupBox1, 273);

    GroupBox2 = named(new QGroupBox(QStringLiteral("Zones"), Panel1), "GroupBox2");
    auto* zones = new QVBoxLayout(GroupBox2);
    zones->setSpacing(3);
    Label1 = named(new QLabel(QStringLiteral("Make search in zones:"), GroupBox2), "Label1");
    ZonesListBox = named(new QListWidget(GroupBox2), "ZonesListBox");
    AddZButton = flatButton("AddZButton", QStringLiteral("Add"), GroupBox2);
    ZoneCheckAllButton = flatButton("ZoneCheckAllButton", QStringLiteral("Check All"), GroupBox2);
    ZoneClearAllButton = flatButton("ZoneClearAllButton", QStringLiteral("Clear All"), GroupBox2);
    auto* zoneButtons = new QHBoxLayout;
    zoneButtons->addWidget(AddZButton);
    zoneButtons->addWidget(ZoneCheckAllButton);
    zoneButtons->addWidget(ZoneClearAllButton);
    zoneButtons->addStretch(1);
    zones->addWidget(Label1);
    zones->addWidget(ZonesListBox, 1);
    zones->addLayout(zoneButtons);
    settings->addWidget(GroupBox2, 145);

    GroupBox5 = named(new QGroupBox(QStringLiteral("Threads"), Panel1), "GroupBox5");
    auto* threads = new QHBoxLayout(GroupBox5);
    ThreadLabel = named(new QLabel(QStringLiteral("Number of threads: "), GroupBox5), "ThreadLabel");
    // Stands until applySavedDefaults() finds a saved count to put in its place.
    ThreadNumEdit = named(new QLineEdit(QStringLiteral("100"), GroupBox5), "ThreadNumEdit");
    ThreadNumEdit->setFixedWidth(44);
    threads->addWidget(ThreadLabel);
    threads->addWidget(ThreadNumEdit);
    threads->addStretch(1);
    settings->addWidget(GroupBox5);

    DefaultButton = flatButton("DefaultButton", QStringLiteral("Set as default..."), Panel1);
    DefaultButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    settings->addWidget(DefaultButton);
    columns->addWidget(Panel1);

    setCentralWidget(central);

    MainStatusBar = named(new QStatusBar(this), "MainStatusBar");
    MainStatusBar->setSizeGripEnabled(false);
    MainStatusText = named(new QLabel(MainStatusBar), "MainStatusText");
    MainStatusBar->addWidget(MainStatusText, 1);
    MainStatusBar->setFixedHeight(24);
    setStatusBar(MainStatusBar);

    WordsTimer = named(new QTimer(this), "WordsTimer");
    // Five ticks a second update the status text and the bar. The timer runs only while RunState
    // is 1, so it is started by Start and not here.
    WordsTimer->setInterval(200);

    // Fixed client area of 900 x 599 below the menu bar.
    setFixedSize(900, 599 + bar->sizeHint().height());

    // Handlers.
    connect(StartButton, &QToolButton::clicked, this, &TMainForm::StartButtonClick);
    connect(PauseButton, &QToolButton::clicked, this, &TMainForm::PauseButtonClick);
    connect(StopButton, &QToolButton::clicked, this, &TMainForm::StopButtonClick);
    connect(WordsTimer, &QTimer::timeout, this, &TMainForm::WordsTimerTimer);
    // Rows are shown in batches a few times a second: more often would not be seen, and every batch costs
    // the list a layout and a repaint.
    rowFlushTimer_ = new QTimer(this);
    // The first row of a batch starts the timer, and rows that follow within 50 ms join the batch.
    // Rows arriving at 0, 20 and 45 ms are thus inserted together at about 50 ms.
    rowFlushTimer_->setSingleShot(true);
    rowFlushTimer_->setInterval(50);
    connect(rowFlushTimer_, &QTimer::timeout, this, &TMainForm::flushRows);
    connect(BrowseButton, &QToolButton::clicked, this, &TMainForm::BrowseButtonClick);
    connect(LoadButton, &QToolButton::clicked, this, &TMainForm::LoadButtonClick);
    connect(DicAddButton, &QToolButton::clicked, this, &TMainForm::DicAddButtonClick);
    connect(DicDeleteButton, &QToolButton::clicked, this, &TMainForm::DicDeleteButtonClick);
    connect(DicCheckAllButton, &QToolButton::clicked, this, &TMainForm::DicCheckAllButtonClick);
    connect(DicClearAllButton, &QToolButton::clicked, this, &TMainForm::DicClearAllButtonClick);
    connect(AddZButton, &QToolButton::clicked, this, &TMainForm::AddZButtonClick);
    connect(ZoneCheckAllButton, &QToolButton::clicked, this, &TMainForm::ZoneCheckAllButtonClick);
    connect(ZoneClearAllButton, &QToolButton::clicked, this, &TMainForm::ZoneClearAllButtonClick);
    connect(DefaultButton, &QToolButton::clicked, this, &TMainForm::DefaultButtonClick);
    connect(SelectAllFRButton, &QToolButton::clicked, this, &TMainForm::SelectAllFRButtonClick);
    connect(ClearAllFRButton, &QToolButton::clicked, this, &TMainForm::ClearAllFRButtonClick);
    connect(ChooseButton, &QToolButton::clicked, this, &TMainForm::ChooseButtonClick);
    connect(ExportTXT, &QToolButton::clicked, this, &TMainForm::ExportTXTClick);
    connect(ExportCSV, &QToolButton::clicked, this, &TMainForm::ExportCSVClick);
    connect(ExportExcel, &QToolButton::clicked, this, &TMainForm::ExportExcelClick);
    connect(ResultList, &ResultListView::dragStarted, this, &TMainForm::ResultListStartDrag);
    connect(ChoosedList, &ResultListView::dragStarted, this, &TMainForm::ChoosedListStartDrag);
    connect(ResultList, &ResultListView::dropped, this, &TMainForm::ResultListDragDrop);
    connect(ChoosedList, &ResultListView::dropped, this, &TMainForm::ChoosedListDragDrop);
    connect(ResultList, &ResultListView::doubleClickedAnywhere, this, &TMainForm::ResultListDblClick);
    // The lists ask the window whether a drop is welcome, because only the window knows where the
    // drag began.
    ResultList->acceptDrop = [this] { return ResultListDragOver(); };
    ChoosedList->acceptDrop = [this] { return ChoosedListDragOver(); };
}

// Brings the window to its idle state. The zones directory must be settled before LoadZoneList()
// reads it, and the saved defaults come last so that they replace the initial texts.
void TMainForm::FormCreate() {
    AppDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    // A directory chosen before the window was created is kept; the folder beside the program is
    // only the fallback.
    if (zonesDirectory().isEmpty())
        setZonesDirectory(AppDir + QStringLiteral("zones"));
    LoadZoneList();
    DictionaryListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    StopButton->setEnabled(false);
    PauseButton->setEnabled(false);
    RunState = 0;
    ReferenceDate = QDate::currentDate();
    applySavedDefaults();
}

// "Set as default..." saves the dictionary file and the thread count; a user who pressed it expects both
// back at the next start.
void TMainForm::applySavedDefaults() {
    // Either value may be absent, in which case its field keeps what it has. The thread count is
    // shown as saved, without a check, since Start examines the text anyway.
    const MainDefaults saved = readMainDefaults(configPath());
    if (saved.threads)
        ThreadNumEdit->setText(QString::fromUtf8(*saved.threads));
    if (saved.dictionary && !saved.dictionary->isEmpty()) {
        DicFileName->setText(QString::fromUtf8(*saved.dictionary));
        // The next Browse dialog is given this file as its starting point.
        dictionaryDialogFile_ = DicFileName->text();
        // If the file cannot be read, the window still opens with the name in its field, so the
        // user can see which file failed and press Load again. The text is copied out of the
        // exception because the box appears after the handler has ended.
        try {
            dictionaryModel_->setWords(readWordFile(DicFileName->text()));
        } catch (const AppError& e) {
            // Shown once the window is up, so the box has a parent on screen.
            QTimer::singleShot(0, this, [this, text = e.text()] { Dialogs::error(this, text); });
        }
    }
}

QString TMainForm::statusText() const { return MainStatusText->text(); }
void TMainForm::setStatusText(const QString& text) { MainStatusText->setText(text); }

// --- menu -----------------------------------------------------------------------------------------------

void TMainForm::Zones1Click() {
    // The dialog's result is ignored, so the zones are read again however it was closed.
    ZonesForm->exec();
    LoadZoneList();
}

void TMainForm::AddZButtonClick() { Zones1Click(); }

void TMainForm::SuggestionTool1Click() { STForm->exec(); }

void TMainForm::Help1Click() { Dialogs::openDocument(AppDir + QStringLiteral("docs/help.html")); }

// --- worker messages ------------------------------------------------------------------------------------

void TMainForm::postQueueEmpty(uint64_t runId) { postWorkerEvent(this, alive_, WM_QUEUE_EMPTY, runId); }

// The run id goes with the event, and event() hands it to the matching handler.
void TMainForm::postWorkersDone(uint64_t runId) { postWorkerEvent(this, alive_, WM_WORKERS_DONE, runId); }

// Called for a run's rows from outside the main thread's flow: the row is copied into the posted
// function, and pendingRows_ is touched only on the main thread, so it needs no lock. The id is
// compared with lastRunId_ and not with run_.id, because Stop resets run_. After run 3 is stopped,
// lastRunId_ is still 3 and its late rows are taken; once run 4 starts they are dropped.
void TMainForm::addResult(uint64_t runId, const ResultRow& row) {
    postToMainThread([this, alive = alive_, runId, row] {
        // A stopped run's last rows still arrive; an older run's never reach a newer run's list.
        if (!*alive || runId != lastRunId_)
            return;
        // Rows that arrive together are shown together: inserting them one by one would make the list's
        // bookkeeping, not the lookups, the limit of a fast run.
        if (!rowFlushTimer_->isActive())
            rowFlushTimer_->start();
        pendingRows_.push_back(row);
    });
}

// May be called at any time on the main thread, also with nothing waiting. Stopping the timer
// first spares a useless tick when a caller flushes early; the next row starts it again.
void TMainForm::flushRows() {
    rowFlushTimer_->stop();
    if (pendingRows_.empty())
        return;
    resultModel_->append(pendingRows_);
    pendingRows_.clear();
}

// Flushes first, so the caller also sees rows that have arrived but are not yet in the list.
ResultModel* TMainForm::results() {
    flushRows();
    return resultModel_;
}

// The casts rely on these two event types being used by WorkerEvent objects only. Other events go
// to the base class, which the window needs to work at all.
bool TMainForm::event(QEvent* e) {
    if (e->type() == WM_QUEUE_EMPTY) {
        WMQueueEmpty(static_cast<WorkerEvent*>(e)->runId);
        return true;
    }
    if (e->type() == WM_WORKERS_DONE) {
        WMWorkersDone(static_cast<WorkerEvent*>(e)->runId);
        return true;
    }
    return QMainWindow::event(e);
}

// The focus event is only observed and then passed on, so the field still receives it.
bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == DayMaskEdit && e->type() == QEvent::FocusIn)
        DayMaskEditEnter();
    return QMainWindow::eventFilter(watched, e);
}

// --- run control ----------------------------------------------------------------------------------------

void TMainForm::setSearchInputsEnabled(bool enabled) {
    // The element type is spelled out because the widgets are of different classes and a plain
    // braced list would not compile. AddZButton is left out and stays usable during a run, which
    // has its own copy of the zones.
    for (QWidget* w : std::initializer_list<QWidget*>{
             DictionaryListBox, DicAddButton, DicDeleteButton, DicCheckAllButton, DicClearAllButton, BrowseButton,
             ZonesListBox, ZoneCheckAllButton, ZoneClearAllButton, FreeRadio, FreeReleasedRadio, DayMaskEdit})
        w->setEnabled(enabled);
}

void TMainForm::setProgress(int position, int maximum) {
    // Keeps the maximum as given, even 0, because the timer computes the words passed from it.
    // With no words queued the bar gets the range 0 to 1 and the value 0.
    progressMax_ = maximum;
    // A bar whose maximum is 0 would show Qt's busy animation; it shows an empty bar instead.
    WhoisProgressBar->setRange(0, std::max(maximum, 1));
    WhoisProgressBar->setValue(std::clamp(position, 0, std::max(maximum, 1)));
}

// The button has two jobs, chosen by RunState: at 2 it resumes the paused workers, and at 0 it
// starts a new run. For a new run both number fields are checked before anything else changes, so
// a refused value leaves the window idle and the previous results in place.
void TMainForm::StartButtonClick() {
    if (RunState == 2) {
        {
            // The list is not packed here, so a slot may hold null and each one is tested.
            ListLock<TSafeList<TLookupThread>> lock(*ThreadList);
            for (int i = 0; i < ThreadList->Count(); ++i)
                if (TLookupThread* w = ThreadList->Get(i))
                    w->Paused.store(0);
        }
        StartButton->setEnabled(false);
        PauseButton->setEnabled(true);
        StopButton->setEnabled(true);
        WordsTimer->start();
        RunState = 1;
        return;
    }
    if (RunState != 0)
        return;

    // Mode 1 shows only free names and leaves days at 0; mode 2 adds those that expire within the
    // given days. The Day box is read only in mode 2, so wrong text in it does not block mode 1.
    int32_t showMode = 1;
    int32_t days = 0;
    if (!FreeRadio->isChecked()) {
        showMode = 2;
        const auto v = parseEditInteger(DayMaskEdit->text());
        if (!v) {
            Dialogs::message(this, QStringLiteral("Enter correct value in Day box."), QStringLiteral("Error"));
            DayMaskEdit->clear();
            return;
        }
        days = *v;
    }
    // A negative count cannot start a worker and a count above 1000 only exhausts the machine; both are
    // refused like a count that is no number.
    const auto threads = parseEditInteger(ThreadNumEdit->text());
    if (!threads || *threads < 0 || *threads > 1000) {
        Dialogs::message(this, QStringLiteral("Enter correct value in Threads box."), QStringLiteral("Error"));
        ThreadNumEdit->clear();
        return;
    }

    setSearchInputsEnabled(false);
    StartButton->setEnabled(false);
    DaysLabel->setEnabled(false);
    PauseButton->setEnabled(true);
    StopButton->setEnabled(true);
    ThreadLabel->setEnabled(false);
    ThreadNumEdit->setEnabled(false);
    LoadButton->setEnabled(false);

    // A fresh LookupRun brings new lists, so workers of a stopped run that are still finishing
    // keep their old ones and cannot take words from this run.
    run_ = LookupRun{};
    // The id must be set before the workers are created, since they receive run_ and report with
    // it.
    run_.id = ++lastRunId_;
    ThreadList = run_.threadList;
    WordQueue = run_.wordQueue;
    ZoneList = run_.zoneList;

    // Rows of the previous run that were still waiting go together with its list; otherwise they
    // would turn up among the new results. The chosen records are kept.
    pendingRows_.clear();
    resultModel_->clear();

    // Words in dictionary order, each checked word once (exact comparison, first occurrence kept).
    const auto& items = dictionaryModel_->items();
    // Counts the whole dictionary, checked or not, and serves the loop and the status text; the
    // progress maximum is taken from the queue instead.
    const int n = static_cast<int>(items.size());
    {
        std::unordered_set<QByteArray> queued;
        queued.reserve(items.size());
        // Filled without a lock, because no worker of this run exists yet.
        auto& queue = WordQueue->items();
        for (int i = 0; i < n; ++i) {
            const auto& item = items[static_cast<size_t>(i)];
            // The check mark is tested before the insertion, so an unchecked copy does not hide a
            // later checked one. For a (unchecked), b, a, b the queue becomes b, a.
            if (item.checked && queued.insert(item.word).second)
                queue.push_back(item.word);
        }
    }
    // The window does not repaint while Start works, so only the last preparation text is ever seen.
    if (n > 0)
        setStatusText(QStringLiteral("Preraring words list... Processed %1 from %2 words").arg(n).arg(n));

    for (int i = 0; i < ZonesListBox->count(); ++i) {
        QListWidgetItem* item = ZonesListBox->item(i);
        if (item->checkState() != Qt::Checked)
            continue;
        const QByteArray zone = item->data(Qt::UserRole).toByteArray();
        auto& zones = ZoneList->items();
        // A zone listed twice is searched once; the zones keep the order of the list box.
        if (std::find(zones.begin(), zones.end(), zone) == zones.end())
            zones.push_back(zone);
    }

    // Has to come before the workers start: only now is the queue's count the full number of
    // words.
    setProgress(0, WordQueue->Count());
    // Zero passes the check above and creates no worker. The first timer tick then finds the
    // worker list empty and stops the run.
    ThreadCount = *threads;

    {
        // Held until the loop ends, so other code that takes this lock meets the whole group of
        // workers and not a part of it.
        ListLock<TSafeList<TLookupThread>> lock(*ThreadList);
        ThreadList->SetCapacity(ThreadCount);
        for (int i = 0; i < ThreadCount; ++i) {
            // The system refused another thread: the run goes on with the workers it has.
            if (!ThreadList->AddAndStart(
                    new TLookupThread(this, run_, showMode, days, ReferenceDate, zonesDirectory())))
                break;
        }
    }
    // A worker may finish before this line is reached, but its message is handled only after this
    // method returns to the event loop. RunState is 1 by then, so the stop it asks for is carried
    // out.
    WordsTimer->start();
    RunState = 1;
}

// Raises a flag on each worker and ends none of them; the lists and the run id stay, so Start can
// resume where the run was. Stop remains available meanwhile.
void TMainForm::PauseButtonClick() {
    if (RunState != 1)
        return;
    {
        ListLock<TSafeList<TLookupThread>> lock(*ThreadList);
        for (int i = 0; i < ThreadList->Count(); ++i)
            if (TLookupThread* w = ThreadList->Get(i))
                w->Paused.store(1);
    }
    StartButton->setEnabled(true);
    PauseButton->setEnabled(false);
    // While paused, neither the status text nor the bar moves, and the timer cannot end the run.
    WordsTimer->stop();
    RunState = 2;
}

void TMainForm::StopButtonClick() {
    // One stop per run: the user's Stop, the timer and the last worker's message may all ask for it.
    if (RunState == 0)
        return;
    {
        ListLock<TSafeList<TLookupThread>> lock(*ThreadList);
        // Removes empty slots first, which is why the loop below uses each entry without a null
        // test.
        ThreadList->Pack();
        for (int i = 0; i < ThreadList->Count(); ++i)
            ThreadList->Get(i)->Stopped.store(1);
    }
    // Flags are set and nobody waits for the workers, so the window is ready for a new run at once
    // while the old workers may still be finishing.
    setProgress(0, 1);
    setSearchInputsEnabled(true);
    LoadButton->setEnabled(true);
    StartButton->setEnabled(true);
    DaysLabel->setEnabled(true);
    PauseButton->setEnabled(false);
    StopButton->setEnabled(false);
    ThreadLabel->setEnabled(true);
    ThreadNumEdit->setEnabled(true);
    WordsTimer->stop();
    // The workers keep the lists alive for as long as they need them.
    ThreadList.reset();
    ZoneList.reset();
    WordQueue.reset();
    // run_ no longer holds the stopped run's id, so a late message from its workers fails the id
    // test in WMQueueEmpty() and WMWorkersDone().
    run_ = LookupRun{};
    RunState = 0;
    setStatusText(QStringLiteral("Stopped"));
}

// Shows how many words have left the queue and ends a run that has no workers left.
void TMainForm::WordsTimerTimer() {
    if (RunState == 0)
        return;
    int r;
    {
        ListLock<TSafeStringList> lock(*WordQueue);
        r = WordQueue->Count();
    }
    // With 200 words queued and 150 still waiting, the text reads 50 from 200 and the bar stands
    // at a quarter. A word counts as passed once it leaves the queue, even if its lookup is still
    // under way.
    const int m = progressMax_;
    setStatusText(QStringLiteral("Processing WHOIS queryes... Passed %1 from %2 words").arg(m - r).arg(m));
    setProgress(m - r, m);
    // Found under the lock but acted on after it is released: StopButtonClick() takes the same
    // lock itself and then drops ThreadList, which the lock refers to.
    bool empty;
    {
        ListLock<TSafeList<TLookupThread>> lock(*ThreadList);
        ThreadList->Pack();
        empty = ThreadList->Count() == 0;
    }
    if (empty)
        StopButtonClick();
}

void TMainForm::WMQueueEmpty(uint64_t runId) {
    if (RunState == 0 || runId != run_.id)
        return;
    // Without this the next tick would overwrite the text below with the word count.
    WordsTimer->stop();
    ListLock<TSafeList<TLookupThread>> lock(*ThreadList);
    setStatusText(QStringLiteral("Trying to destroy threads... Left threads: %1").arg(ThreadList->LiveCount()));
}

// A message from a run that was already stopped or replaced fails the id test, so it cannot stop
// the newer run.
void TMainForm::WMWorkersDone(uint64_t runId) {
    if (runId != run_.id)
        return;
    // Every row of the run came before this message: the list is complete when the run reads "Stopped".
    flushRows();
    StopButtonClick();
}

// --- dictionary panel -----------------------------------------------------------------------------------

void TMainForm::loadDictionary(const QString& path) { dictionaryModel_->setWords(readWordFile(path)); }

// The list is emptied before the new file is read, so after a failure the window shows the new
// name with no words, not the old words under a wrong name.
void TMainForm::BrowseButtonClick() {
    const QString name = Dialogs::openFileName(this, QStringLiteral("All Files (*)"), dictionaryDialogFile_);
    if (!name.isEmpty()) {
        dictionaryDialogFile_ = name;
        dictionaryModel_->setWords({});
        // The full path stays valid when the current directory changes, as it does at the end of
        // this method.
        DicFileName->setText(QFileInfo(name).absoluteFilePath());
        try {
            loadDictionary(DicFileName->text());
        } catch (const AppError& e) {
            Dialogs::error(this, e.text());
        }
    }
    // A file dialog can change the process's current directory; it is set back even when the user
    // cancels.
    QDir::setCurrent(AppDir);
}

void TMainForm::LoadButtonClick() {
    try {
        const QString name = DicFileName->text();
        // Thrown here to be caught just below, so an empty name ends in the same error box as an
        // unreadable file. In both cases the words already loaded stay, because the file is read
        // before setWords() is called.
        if (name.isEmpty())
            throw AppError(QStringLiteral("Cannot open file %1").arg(name));
        loadDictionary(name);
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
    }
}

void TMainForm::DicAddButtonClick() {
    // The dialog returns after each accepted word, so several can be added in a row; closing it
    // any other way ends the loop. NewWord is read right after an accepted dialog, before the next
    // one opens.
    while (OKRightDlg->exec() == QDialog::Accepted) {
        const int row = dictionaryModel_->addWord(NewWord);
        DictionaryListBox->scrollTo(dictionaryModel_->index(row));
    }
}

void TMainForm::DicDeleteButtonClick() {
    std::vector<int> rows;
    for (const QModelIndex& i : DictionaryListBox->selectionModel()->selectedIndexes())
        rows.push_back(i.row());
    if (rows.empty())
        return;
    // The view promises no order for its selected indexes, so the rows are put in ascending order
    // for removeItems().
    std::sort(rows.begin(), rows.end());
    const QString text = rows.size() == 1 ? QStringLiteral("Are you want to delete this item?")
                                          : QStringLiteral("Are you want to delete this items?");
    // Any answer but Yes, including closing the box, keeps the words.
    if (Dialogs::message(this, text, QStringLiteral("Warning"), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    dictionaryModel_->removeItems(rows);
}

void TMainForm::DicCheckAllButtonClick() { dictionaryModel_->setAllChecked(true); }
void TMainForm::DicClearAllButtonClick() { dictionaryModel_->setAllChecked(false); }

// The marks are read only when a run starts, so they can be changed freely before that.
void TMainForm::ZoneCheckAllButtonClick() {
    for (int i = 0; i < ZonesListBox->count(); ++i)
        ZonesListBox->item(i)->setCheckState(Qt::Checked);
}

void TMainForm::ZoneClearAllButtonClick() {
    for (int i = 0; i < ZonesListBox->count(); ++i)
        ZonesListBox->item(i)->setCheckState(Qt::Unchecked);
}

// Entering the day field implies the mode that uses it, so the user need not click the radio
// button as well.
void TMainForm::DayMaskEditEnter() { FreeReleasedRadio->setChecked(true); }

void TMainForm::DefaultButtonClick() {
    try {
        // Both texts are saved as they stand in the fields; even a thread count that Start would
        // refuse is written.
        writeMainDefaults(configPath(), DicFileName->text().toUtf8(), ThreadNumEdit->text().toUtf8());
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
    }
}

// --- result lists ---------------------------------------------------------------------------------------

void TMainForm::SelectAllFRButtonClick() {
    // Rows still waiting for the timer would otherwise miss the selection.
    flushRows();
    ResultList->selectAll();
}
void TMainForm::ClearAllFRButtonClick() { ResultList->clearSelection(); }

// Serves the Choose button and both drops. The selected rows are copied to the end of the target
// first and then removed from the source in one pass.
void TMainForm::MoveSelectedRows(ResultListView* source, ResultModel* sourceModel, ResultModel* targetModel) {
    flushRows();
    const std::vector<int> selected = source->selectedRowNumbers();
    std::vector<ResultRow> moved;
    // Sized after the flush, with one flag per source row, so removal does not depend on the order
    // of the selection. With rows A, B, C, D and rows 3 and 1 selected, the flags are 0, 1, 0, 1,
    // and A and C remain.
    std::vector<bool> flags(static_cast<size_t>(sourceModel->rowCount()), false);
    for (int r : selected) {
        moved.push_back(sourceModel->row(r));
        flags[static_cast<size_t>(r)] = true;
    }
    targetModel->append(moved);
    // Cleared while the row numbers still fit; once rows are removed, the same numbers would mean
    // other rows.
    source->clearSelection();
    sourceModel->removeFlagged(flags);
    // Ends the drag: at 0 neither list accepts a drop until a new drag sets the origin.
    DragOrigin = 0;
}

void TMainForm::ChooseButtonClick() { MoveSelectedRows(ResultList, resultModel_, choosedModel_); }
// The origin is 1 for the found records and 2 for the chosen ones. Each list accepts only the
// other's number, so rows dropped on the list they came from are refused and not appended twice.
void TMainForm::ResultListStartDrag() { DragOrigin = 1; }
void TMainForm::ChoosedListStartDrag() { DragOrigin = 2; }
bool TMainForm::ResultListDragOver() const { return DragOrigin == 2; }
bool TMainForm::ChoosedListDragOver() const { return DragOrigin == 1; }
// A drop here brings chosen records back, so the source is the other list, not the one that
// received the drop.
void TMainForm::ResultListDragDrop() { MoveSelectedRows(ChoosedList, choosedModel_, resultModel_); }
void TMainForm::ChoosedListDragDrop() { MoveSelectedRows(ResultList, resultModel_, choosedModel_); }
