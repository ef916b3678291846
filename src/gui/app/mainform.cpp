/*
 * Builds the main window and ties its panels, tool windows and menu together. The panels emit
 * signals and know nothing of each other; this window receives them, keeps the run state and
 * passes work on. The constructor builds the controls, fills them from the saved settings, makes
 * the other windows, links them and last restores the window's place. Closing or destroying the
 * window ends the runs first, while the widgets still exist. The zones window, the watch window
 * and this one share one services object.
 */
#include "gui/app/mainform.h"
#include "gui/app/detaillookup.h"

#include "core/common/apperror.h"
#include "core/lists/excel.h"
#include "core/lists/resultmodel.h"
#include "core/session/searchservices.h"
#include "core/settings/inifile.h"
#include "gui/app/activerun.h"
#include "gui/app/dictionarypanel.h"
#include "gui/app/resultpanel.h"
#include "gui/app/runpanel.h"
#include "gui/app/serverpanel.h"
#include "gui/lists/addword.h"
#include "gui/suggest/suggesttool.h"
#include "gui/watch/watchform.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/dialogs.h"
#include "gui/widgets/guiqueue.h"
#include "gui/zonedata/zonedataform.h"
#include "gui/zones/whoisresform.h"
#include "gui/zones/zones.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

TMainForm::TMainForm(const AppPaths& paths, QWidget* parent)
    : QMainWindow(parent), paths_(paths), services_(std::make_shared<SearchServices>(SearchServices::filesOf(paths))) {
    setObjectName("MainForm");
    // Both helpers are children of the window, which deletes them.
    queue_ = new GuiQueue(this);
    detailLookup_ = new DetailLookup(this);
    // The signal arrives on the GUI thread, so showDetail may touch widgets directly.
    connect(detailLookup_, &DetailLookup::finished, this, &TMainForm::showDetail);
    buildControls();
    // Fills the panels and the counts line, so it can only follow buildControls.
    FormCreate();
    // The other windows, in the program's order; they stay hidden until a command shows them.
    ZonesForm = new TZonesForm(paths_, services_, this);
    OKRightDlg = new TOKRightDlg(this);
    STForm = new TSTForm(paths_, this);
    WhoisForm = new TWhoisForm(this);
    // The watch window checks the names that are due while the program runs, shown or not.
    WatchForm = new TWatchForm(
        paths_, services_, [this] { return watchSearch(); }, this);
    // A detail asked for in the watch window is shown by the main window's own code.
    connect(WatchForm, &TWatchForm::detailRequested, this, &TMainForm::showDetailFor);
    ZoneDataForm = new TZoneDataForm(paths_, this);
    // The watch window opens only when addNames returns true; otherwise the user stays where they
    // were. The result panel's request below follows the same rule.
    connect(ZoneDataForm, &TZoneDataForm::watchRequested, this, [this](const std::vector<QByteArray>& names) {
        if (WatchForm->addNames(names))
            Watch1Click();
    });
    connect(ZoneDataForm, &TZoneDataForm::searchRequested, this, &TMainForm::searchPairs);
    connect(resultPanel_, &ResultPanel::watchRequested, this, [this](const std::vector<QByteArray>& domains) {
        if (WatchForm->addNames(domains))
            Watch1Click();
    });
    // The panel's Add button does nothing until this is set. The panel thus asks for a word
    // without knowing which dialog supplies it.
    dictionaryPanel_->askNewWord = [this] { return OKRightDlg->askWord(); };
    // Asked at each call, so the suggestion tool gets the file named at that moment and not the
    // one at start-up.
    STForm->mainDictionaryFile = [this] { return dictionaryPanel_->dictionaryFile(); };
    setAcceptDrops(true);
    // The first text of each entry names a button, as "BrowseButton" is named where the dictionary
    // panel makes it. A button renamed there must be renamed here as well. Entries without a key
    // sequence give a tip only.
    applyCommandTips(
        this,
        {
            {"StartButton", "Start the search, or go on after Pause", QKeySequence(Qt::Key_F5)},
            {"PauseButton", "Pause the search", QKeySequence(Qt::Key_F6)},
            {"StopButton", "Stop the search; it can be resumed at the next start",
             QKeySequence(Qt::SHIFT | Qt::Key_F5)},
            {"BrowseButton", "Choose a word file and load it", QKeySequence::Open},
            {"LoadButton", "Load the word file again", QKeySequence(Qt::CTRL | Qt::Key_L)},
            {"DicAddButton", "Type new words into the dictionary"},
            {"DicDeleteButton", "Remove the highlighted words"},
            {"DicCheckAllButton", "Check every word"},
            {"DicClearAllButton", "Uncheck every word"},
            {"AddZButton", "Open the zones window"},
            {"ZoneCheckAllButton", "Check every zone"},
            {"ZoneClearAllButton", "Uncheck every zone"},
            {"DefaultButton", "Keep the dictionary file and the thread count for the next start"},
            {"FreeRadio", "List free names only"},
            {"FreeReleasedRadio", "List free names and registered names that expire within the days given"},
            {"SelectAllFRButton", "Select every found record"},
            {"ClearAllFRButton", "Select no found record"},
            {"ChooseButton", "Move the selected found records to the chosen records"},
            {"ExportTXT", "Write the chosen records to a fixed-column text file", QKeySequence(Qt::CTRL | Qt::Key_T)},
            {"ExportCSV", "Write the chosen records to a CSV file", QKeySequence::Save},
            {"ExportExcel", "Write the chosen records to a workbook and open it", QKeySequence(Qt::CTRL | Qt::Key_E)},
            {"RetryButton", "Ask the names that could not be checked again", QKeySequence(Qt::CTRL | Qt::Key_R)},
            {"ExportNotChecked", "Write the names that could not be checked to a CSV file"},
        });
    // The size the layout needs is set before the window exists, so showing it changes no constraint the
    // platform must be told of afresh.
    layout()->activate();
    // Runs last because it overrides the first-time size set in buildControls and needs the found
    // list to exist for its columns.
    restorePlace();
}

// The window's place, size and the found list's columns, as the user left them.
void TMainForm::restorePlace() {
    // Each value is judged by itself: one that is absent or malformed is skipped and leaves the
    // default in force, while the others still apply.
    const IniFile ini(paths_.configFile);
    // Stored as "x,y". A missing entry splits into a single empty part, so the test for two parts
    // fails and the place is left to the platform.
    const QList<QByteArray> at = ini.readString("Window", "Position", "").split(',');
    const QScreen* shown = nullptr;
    if (at.size() == 2) {
        // Only this one corner is tested. A saved 2500,100 is on no screen when the only one left
        // is 1920 wide, so the window is not moved there.
        const QPoint p(at[0].toInt(), at[1].toInt());
        // Only where a screen still shows it.
        for (const QScreen* screen : QGuiApplication::screens())
            if (screen->availableGeometry().contains(p)) {
                // Remembered so that the size below is limited by the screen the window goes to,
                // not by the primary one.
                move(p);
                shown = screen;
            }
    }
    const QList<QByteArray> size = ini.readString("Window", "Size", "").split(',');
    if (size.size() == 2) {
        // A saved 2000 x 1200 on a screen with 1366 x 728 available becomes 1366 x 728. The
        // minimum size is applied after that limit and so wins over it.
        QSize s(size[0].toInt(), size[1].toInt());
        // Never larger than the screen the window is on (a smaller screen than last time).
        if (const QScreen* screen = shown ? shown : QGuiApplication::primaryScreen())
            s = s.boundedTo(screen->availableGeometry().size());
        // A negative width or height makes the size invalid, and the present size then stays.
        if (s.isValid())
            resize(s.expandedTo(minimumSizeHint()));
    }
    // Set after place and size, so that leaving the maximised state returns to them. The flag is
    // added to the present state and does not replace it.
    if (ini.readString("Window", "Maximized", "0") == "1")
        setWindowState(windowState() | Qt::WindowMaximized);
    // The header's state is binary, so it is kept as base64 in the text file. Without a saved
    // state the columns keep their built-in widths.
    const QByteArray columns = QByteArray::fromBase64(ini.readString("Window", "FoundColumns", ""));
    if (!columns.isEmpty())
        findChild<QTreeView*>(QStringLiteral("ResultList"))->header()->restoreState(columns);
}

// Writes the five facts restorePlace reads, under the same section and key names; a change to one
// side needs the other. The first write that fails ends the rest.
void TMainForm::savePlace() {
    try {
        const IniFile ini(paths_.configFile);
        // A maximised window keeps the place and size it had before, for when it is restored.
        const QRect normal = isMaximized() ? normalGeometry() : QRect(pos(), size());
        // For a window that is not maximised, pos() and size() are what move() and resize() take
        // back, so saving and restoring does not shift it.
        ini.writeString("Window", "Position", QByteArray::number(normal.x()) + ',' + QByteArray::number(normal.y()));
        ini.writeString("Window", "Size",
                        QByteArray::number(normal.width()) + ',' + QByteArray::number(normal.height()));
        ini.writeString("Window", "Maximized", isMaximized() ? "1" : "0");
        ini.writeString("Window", "FoundColumns",
                        findChild<QTreeView*>(QStringLiteral("ResultList"))->header()->saveState().toBase64());
    } catch (const AppError&) {
        // A settings file that cannot be written loses the window's place, nothing else.
    }
}

// Only the first item dragged is judged, and only while no search runs. Without acceptance here Qt
// delivers no drop.
void TMainForm::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls() && !e->mimeData()->urls().isEmpty() && e->mimeData()->urls().first().isLocalFile() &&
        state_ == RunState::Idle)
        e->acceptProposedAction();
}

// The drag's conditions are tested again because the state can change between entering the window
// and letting go. Further files in the same drop are ignored.
void TMainForm::dropEvent(QDropEvent* e) {
    // The first file dropped becomes the dictionary, as Browse... would load it.
    if (state_ != RunState::Idle || !e->mimeData()->hasUrls() || e->mimeData()->urls().isEmpty())
        return;
    const QUrl url = e->mimeData()->urls().first();
    if (!url.isLocalFile())
        return;
    e->acceptProposedAction();
    // Errors need no handling here: openDictionary shows them itself.
    dictionaryPanel_->openDictionary(url.toLocalFile());
}

// The body of a destructor runs before members and child widgets go, so the runs end while the
// objects they report to are still there. After a normal close this is the second call, so
// endAllRuns must bear being called with no run left.
TMainForm::~TMainForm() { endAllRuns(); }

// Creates the widgets from the outside in and makes the connections at the end, when both sides of
// each exist. Nothing is loaded here; FormCreate does that.
void TMainForm::buildControls() {
    setWindowTitle(QStringLiteral("Quorvane Taliscope 1.0"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    QMenuBar* bar = buildMenu();

    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(6, 6, 6, 4);
    columns->setSpacing(6);

    auto* processPanel = named(new QWidget(central), "ProcessPanel");
    auto* process = new QVBoxLayout(processPanel);
    process->setContentsMargins(0, 0, 0, 0);
    process->setSpacing(6);
    resultPanel_ = new ResultPanel(processPanel);
    runPanel_ = new RunPanel(processPanel);
    process->addWidget(resultPanel_, 1);
    process->addWidget(runPanel_);
    // The run by server, a tab beside the names found and those not checked.
    serverPanel_ = new ServerPanel(resultPanel_);
    // addTab gives the panel a new parent, the tab widget. If no widget of that name is found, the
    // panel simply stays a child of the result panel.
    if (auto* tabs = resultPanel_->findChild<QTabWidget*>("ResultTabs"))
        tabs->addTab(serverPanel_, QStringLiteral("Servers"));
    // The results take all spare width, as the dictionary panel beside them has a fixed one.
    columns->addWidget(processPanel, 1);

    dictionaryPanel_ = new DictionaryPanel(paths_, central);
    columns->addWidget(dictionaryPanel_);

    // The counts have a line of their own above the status bar, wrapped where the window is narrow, so that
    // every count shows whole at any size beside the status bar's own texts.
    auto* page = new QWidget(this);
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(central, 1);
    CountsText = named(new QLabel(page), "CountsText");
    CountsText->setToolTip(QStringLiteral("Names judged since the last Start"));
    CountsText->setWordWrap(true);
    CountsText->setContentsMargins(8, 0, 8, 2);
    rows->addWidget(CountsText);
    setCentralWidget(page);

    buildStatusBar();

    // Made but not started here; once running it calls WordsTimerTimer up to five times a second.
    WordsTimer = named(new QTimer(this), "WordsTimer");
    WordsTimer->setInterval(200);

    // A client area of 900 x 599 below the menu bar the first time; after that the size the user left.
    resize(900, 599 + bar->sizeHint().height());

    connect(runPanel_, &RunPanel::startClicked, this, &TMainForm::StartButtonClick);
    connect(runPanel_, &RunPanel::pauseClicked, this, &TMainForm::PauseButtonClick);
    connect(runPanel_, &RunPanel::stopClicked, this, &TMainForm::StopButtonClick);
    connect(WordsTimer, &QTimer::timeout, this, &TMainForm::WordsTimerTimer);
    connect(dictionaryPanel_, &DictionaryPanel::addZoneClicked, this, &TMainForm::AddZButtonClick);
    connect(resultPanel_, &ResultPanel::exportTxtClicked, this, &TMainForm::ExportTXTClick);
    connect(resultPanel_, &ResultPanel::exportCsvClicked, this, &TMainForm::ExportCSVClick);
    connect(resultPanel_, &ResultPanel::exportExcelClicked, this, &TMainForm::ExportExcelClick);
    connect(resultPanel_, &ResultPanel::foundDoubleClicked, this, &TMainForm::ResultListDblClick);
    connect(resultPanel_, &ResultPanel::retryClicked, this, &TMainForm::RetryButtonClick);
    connect(resultPanel_, &ResultPanel::exportNotCheckedClicked, this, &TMainForm::ExportNotCheckedClick);
    connect(resultPanel_, &ResultPanel::notCheckedDoubleClicked, this, &TMainForm::NotCheckedListDblClick);
    // One change of the list of unchecked names affects two places, the counts line and the Retry
    // button, so both are refreshed together.
    connect(resultPanel_, &ResultPanel::notCheckedChanged, this, [this] {
        showCounts();
        updateRetry();
    });
}

// The menu bar: four commands without sub-items, and Help.
QMenuBar* TMainForm::buildMenu() {
    // menuBar() creates the bar on its first call and makes it the window's own. It is returned
    // because buildControls needs its height.
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    Zones1 = named(bar->addAction(QStringLiteral("Zones")), "Zones1");
    SuggestionTool1 = named(bar->addAction(QStringLiteral("Suggestion Tool")), "SuggestionTool1");
    Watch1 = named(bar->addAction(QStringLiteral("Watch")), "Watch1");
    Watch1->setToolTip(QStringLiteral("The watch list: names checked again and again, told when one frees up"));
    ZoneData1 = named(bar->addAction(QStringLiteral("Zone data")), "ZoneData1");
    ZoneData1->setToolTip(QStringLiteral("Zone files: every registered name of a zone without asking, and the names "
                                         "that left and entered it"));
    // Help: the help page, and About with the version and where each file is.
    QMenu* help = named(bar->addMenu(QStringLiteral("Help")), "HelpMenu");
    Help1 = named(help->addAction(QStringLiteral("Help")), "Help1");
    About1 = named(help->addAction(QStringLiteral("About")), "About1");
    Zones1->setToolTip(QStringLiteral("Edit the zones and their servers"));
    SuggestionTool1->setToolTip(QStringLiteral("Grow a word file through the keyword-suggestion service"));
    Help1->setToolTip(QStringLiteral("Open the help page"));
    // A standard key, so the platform decides which keys open the help.
    Help1->setShortcut(QKeySequence::HelpContents);
    About1->setToolTip(QStringLiteral("The version and where each file is"));
    connect(Zones1, &QAction::triggered, this, &TMainForm::Zones1Click);
    connect(SuggestionTool1, &QAction::triggered, this, &TMainForm::SuggestionTool1Click);
    connect(Watch1, &QAction::triggered, this, &TMainForm::Watch1Click);
    connect(ZoneData1, &QAction::triggered, this, &TMainForm::ZoneData1Click);
    connect(Help1, &QAction::triggered, this, &TMainForm::Help1Click);
    connect(About1, &QAction::triggered, this, &TMainForm::About1Click);

    return bar;
}

// Sets up three texts: the status on the left, and on the right the warning about skipped items
// and the progress.
void TMainForm::buildStatusBar() {
    MainStatusBar = named(new QStatusBar(this), "MainStatusBar");
    MainStatusText = named(new QLabel(MainStatusBar), "MainStatusText");
    // An ordinary widget, which a temporary status message may cover; the permanent ones added
    // below stay in view.
    MainStatusBar->addWidget(MainStatusText, 1);
    SkippedText = named(new QLabel(MainStatusBar), "SkippedText");
    // A warning's orange, dark on a light window and light on a dark one.
    QPalette warning = SkippedText->palette();
    // Lightness runs from 0 to 255 and is split at 128: a window of 240 gets the dark orange (160,
    // 64, 0), one of 50 the light (255, 160, 96).
    warning.setColor(QPalette::WindowText,
                     warning.color(QPalette::Window).lightness() < 128 ? QColor(255, 160, 96) : QColor(160, 64, 0));
    SkippedText->setPalette(warning);
    // Hidden means nothing was skipped, and skippedText() relies on that.
    SkippedText->hide();
    MainStatusBar->addPermanentWidget(SkippedText);
    ProgressText = named(new QLabel(MainStatusBar), "ProgressText");
    ProgressText->setToolTip(QStringLiteral("Names judged of the run, names a second, and the time left (no less "
                                            "than the slowest paced server needs)"));
    MainStatusBar->addPermanentWidget(ProgressText);
    MainStatusBar->setSizeGripEnabled(true);
    MainStatusBar->setFixedHeight(24);
    setStatusBar(MainStatusBar);
}

// Runs once, from the constructor. The zones are loaded before the saved dictionary and thread
// count, and the counts line is drawn last.
void TMainForm::FormCreate() {
    LoadZoneList();
    state_ = RunState::Idle;
    ReferenceDate = QDate::currentDate();
    dictionaryPanel_->applySavedDefaults();
    showCounts();
}

void TMainForm::LoadZoneList() { dictionaryPanel_->LoadZoneList(); }

QString TMainForm::statusText() const { return MainStatusText->text(); }
void TMainForm::setStatusText(const QString& text) { MainStatusText->setText(text); }
int TMainForm::progressMaximum() const { return runPanel_->progressMaximum(); }
DictionaryModel* TMainForm::dictionary() const { return dictionaryPanel_->dictionary(); }
ResultModel* TMainForm::chosen() const { return resultPanel_->chosen(); }
NotCheckedModel* TMainForm::notChecked() const { return resultPanel_->notChecked(); }
QString TMainForm::countsText() const { return CountsText->text(); }
// isHidden() tells whether the label itself was hidden, so the answer also holds before the window
// is on screen, when isVisible() would be false. The full text is in the tip, not in the label.
QString TMainForm::skippedText() const { return SkippedText->isHidden() ? QString() : SkippedText->toolTip(); }
QString TMainForm::progressText() const { return ProgressText->text(); }
DragOrigin TMainForm::dragOrigin() const { return resultPanel_->dragOrigin(); }

// Not const like the getters above, because the panel first flushes its rows; whoever reads the
// found list should take it from here and not from the panel.
ResultModel* TMainForm::results() {
    resultPanel_->flushRows();
    return resultPanel_->found();
}

void TMainForm::closeEvent(QCloseEvent* e) {
    // Closing the window during a run ends it here, within the network bounds, rather than leaving
    // workers behind it.
    endAllRuns();
    // Saved while the window still has its geometry and the found list its columns.
    savePlace();
    QMainWindow::closeEvent(e);
}

// --- menu -----------------------------------------------------------------------------------------------

void TMainForm::Zones1Click() {
    // exec() returns when the zones window closes. The list is then rebuilt whatever was done
    // there, so the marks afterwards are those saved as default.
    ZonesForm->exec();
    LoadZoneList();
}

// The panel's Add button and the menu's Zones command are one and the same, reload included.
void TMainForm::AddZButtonClick() { Zones1Click(); }
void TMainForm::SuggestionTool1Click() { STForm->exec(); }

void TMainForm::Watch1Click() {
    // show() alone does not bring forward a window that is already open behind others, hence the
    // two calls after it. The window is not modal, so a search can be watched and steered
    // meanwhile.
    WatchForm->show();
    WatchForm->raise();
    WatchForm->activateWindow();
}
void TMainForm::ZoneData1Click() {
    // The same three steps as for the watch window; used repeatedly they bring back the one window
    // and make no second.
    ZoneDataForm->show();
    ZoneDataForm->raise();
    ZoneDataForm->activateWindow();
}

void TMainForm::Help1Click() {
    // Without a browser the page opens nowhere: the user is told where it is.
    if (!Dialogs::openDocument(paths_.helpFile))
        Dialogs::message(this,
                         QStringLiteral("No program to show the help page was found. The help page is %1")
                             .arg(QDir::toNativeSeparators(paths_.helpFile)),
                         QStringLiteral("Help"));
}

void TMainForm::About1Click() {
    // Makes one line per path, in the platform's own writing: on Windows "Zones" with
    // C:/data/zones becomes "Zones: C:\data\zones" and a line end.
    const auto line = [](const QString& what, const QString& where) {
        return what + QStringLiteral(": ") + QDir::toNativeSeparators(where) + QLatin1Char('\n');
    };
    // The zone data folder is asked of its window and not taken from paths_, so the text names the
    // folder that window reports. The command therefore needs ZoneDataForm to exist, which holds
    // once the constructor is done.
    const QString text =
        QStringLiteral("Quorvane Taliscope %1\nFinds domain names that are still free to register.\n\n")
            .arg(programVersion()) +
        line(QStringLiteral("Zones"), paths_.zonesDir) + line(QStringLiteral("Settings"), paths_.configFile) +
        line(QStringLiteral("Server profiles"), paths_.serversFile) +
        line(QStringLiteral("Journals of searches"), paths_.dataDir + QStringLiteral("/journals")) +
        line(QStringLiteral("Store of verdicts"), paths_.storeFile) +
        line(QStringLiteral("Zone data"), ZoneDataForm->folder()) +
        line(QStringLiteral("RDAP bootstrap"), paths_.rdapDir) +
        line(QStringLiteral("RDAP bootstrap cache"), paths_.cacheDir) +
        line(QStringLiteral("Help page"), paths_.helpFile) +
        line(QStringLiteral("Shipped zones"), paths_.shippedZonesDir);
    Dialogs::message(this, text, QStringLiteral("About Taliscope"));
}

// --- the panels' commands -------------------------------------------------------------------------------
