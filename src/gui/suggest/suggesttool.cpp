/*
 * Sends the seed words of one file to a suggestion service and writes what comes back to another
 * file, one run at a time. Start checks the input, fills STWordQueue and hands it to an STRun
 * together with STResultList; the run's reports are posted to the GUI thread, where a timer also
 * shows progress from the shrinking queue. The last report saves the results and unlocks the
 * controls, while Close drops the run and its results. runId_ ties this together: it is 0 when
 * idle, and a report carrying another number is ignored. The contents of both lists are touched
 * here under a ListLock.
 */
#include "gui/suggest/suggesttool.h"

#include "gui/widgets/controls.h"

#include "core/common/apperror.h"
#include "core/common/editint.h"
#include "core/common/lines.h"
#include "core/common/netutil.h"
#include "core/settings/config.h"
#include "gui/widgets/dialogs.h"
#include "gui/widgets/guiqueue.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// NoFocus keeps these buttons out of the tab chain, and a click on one leaves the focus in the
// edit being typed in. The button has no parent yet; it gets one from the layout it is put into.
QToolButton* flat(const char* name, const QString& caption) {
    auto* b = named(new QToolButton, name);
    b->setText(caption);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// A small number box: wide enough for its digits whatever the font.
QLineEdit* numberEdit(const char* name, const QString& text, int minWidth) {
    auto* e = named(new QLineEdit(text), name);
    // With digits 7 pixels wide the text needs 4 * 7 + 10 = 38, so a minimum of 25 grows to 38
    // while one of 41 stays.
    e->setFixedWidth(std::max(minWidth, e->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 10));
    return e;
}

// The layout comes back without a parent, so the caller has to add it to another layout, which
// then owns it. Without the final stretch the widgets share the full width, as the file edits
// need.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretchAtEnd = true) {
    auto* l = new QHBoxLayout;
    for (QWidget* w : widgets)
        l->addWidget(w);
    if (stretchAtEnd)
        l->addStretch(1);
    return l;
}

QString plainCaption() { return QApplication::applicationName(); }

} // namespace

TSTForm::TSTForm(const AppPaths& paths, QWidget* parent) : QDialog(parent), paths_(paths) {
    queue_ = new GuiQueue(this);
    setObjectName("STForm");
    setWindowTitle(QStringLiteral("Suggestion Tool"));
    // No close button is asked for, which goes with the empty reject below: the Close button is
    // the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    // The order counts: the layouts and connections use the control pointers made first, and
    // FormCreate then writes the saved settings into those controls.
    makeControls();
    layOutControls();
    connectCommands();
    FormCreate();
}

void TSTForm::makeControls() {
    DicSTLabel = named(new QLabel(QStringLiteral("Source File:")), "DicSTLabel");
    DicSTEdit = named(new QLineEdit, "DicSTEdit");
    DicSTEdit->setReadOnly(true);
    BrowseSTButton = flat("BrowseSTButton", QStringLiteral("Browse..."));
    DicDTLabel = named(new QLabel(QStringLiteral("Destination File")), "DicDTLabel");
    DicDTEdit = named(new QLineEdit, "DicDTEdit");
    BrowseDTButton = flat("BrowseDTButton", QStringLiteral("Browse..."));
    ServiceLabel = named(new QLabel(QStringLiteral("Suggestion service:")), "ServiceLabel");
    ServiceEdit = named(new QLineEdit, "ServiceEdit");
    ServiceEdit->setToolTip(QStringLiteral("The keyword-suggestion service asked: host or host:port (kept by "
                                           "\"Set as default...\")"));

    GroupBox1 = named(new QGroupBox(QStringLiteral("Properties")), "GroupBox1");
    IncludeCheckBox =
        named(new QCheckBox(QStringLiteral("Include source records to destination record list")), "IncludeCheckBox");
    ExclArtsCheckBox = named(new QCheckBox(QStringLiteral("Exclude articles (a, an, the)")), "ExclArtsCheckBox");
    ExclWordsCheckBox =
        named(new QCheckBox(QStringLiteral("Exclude suggestions having more than")), "ExclWordsCheckBox");
    // The texts given to the number boxes are their first values, which stay when the settings
    // file does not reach as far as their key.
    WordsNumEdit = numberEdit("WordsNumEdit", QStringLiteral("3"), 25);
    Label3 = named(new QLabel(QStringLiteral("words")), "Label3");
    ExclCharsCheckBox =
        named(new QCheckBox(QStringLiteral("Exclude suggestions having more than")), "ExclCharsCheckBox");
    CharsNumEdit = numberEdit("CharsNumEdit", QStringLiteral("20"), 25);
    Label4 = named(new QLabel(QStringLiteral("chars")), "Label4");
    GroupBox2 = named(new QGroupBox(QStringLiteral("Adding results")), "GroupBox2");
    RadioButton1 = named(new QRadioButton(QStringLiteral("Add All")), "RadioButton1");
    RadioButton1->setChecked(true);
    RadioButton2 = named(new QRadioButton(QStringLiteral("Add only ")), "RadioButton2");
    TopEdit = numberEdit("TopEdit", QStringLiteral("10"), 33);
    Label2 = named(new QLabel(QStringLiteral("top suggestions")), "Label2");
    Label1 = named(new QLabel(QStringLiteral("Number of threads: ")), "Label1");
    ThreadNumEdit = numberEdit("ThreadNumEdit", QStringLiteral("100"), 41);
    DefaultButton = flat("DefaultButton", QStringLiteral("Set as default..."));

    ProgressBar = named(new QProgressBar, "ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setFixedHeight(9);
    StartButton = flat("StartButton", QStringLiteral("Start"));
    CloseButton = flat("CloseButton", QStringLiteral("Close"));
    STStatusBar = named(new QLabel, "STStatusBar");
    STStatusBar->setFrameShape(QFrame::StyledPanel);
    STStatusBar->setFrameShadow(QFrame::Sunken);
    STStatusBar->setIndent(3);
    STStatusBar->setMinimumHeight(19);
}

// The controls sit in layouts, so no caption is ever cut off whatever the desktop's font.
void TSTForm::layOutControls() {
    auto* adding = new QVBoxLayout(GroupBox2);
    adding->addWidget(RadioButton1);
    adding->addLayout(row({RadioButton2, TopEdit, Label2}));

    auto* properties = new QVBoxLayout(GroupBox1);
    properties->addWidget(IncludeCheckBox);
    properties->addWidget(ExclArtsCheckBox);
    properties->addLayout(row({ExclWordsCheckBox, WordsNumEdit, Label3}));
    properties->addLayout(row({ExclCharsCheckBox, CharsNumEdit, Label4}));
    properties->addWidget(GroupBox2);
    auto* threads = row({Label1, ThreadNumEdit});
    // row has already ended this line with a stretch, so a button added after it sits at the right
    // edge.
    threads->addWidget(DefaultButton);
    properties->addLayout(threads);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 8, 8, 0);
    body->setSpacing(3);
    body->addWidget(DicSTLabel);
    body->addLayout(row({DicSTEdit, BrowseSTButton}, false));
    body->addWidget(DicDTLabel);
    body->addLayout(row({DicDTEdit, BrowseDTButton}, false));
    body->addLayout(row({ServiceLabel, ServiceEdit}, false));
    body->addSpacing(4);
    body->addWidget(GroupBox1);
    body->addSpacing(4);
    body->addWidget(ProgressBar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(StartButton);
    buttons->addWidget(CloseButton);
    body->addLayout(buttons);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(2);
    window->addLayout(body);
    window->addWidget(STStatusBar);
    // At least the designed 305 x 366, larger where the font needs it; never resizable.
    const QSize needed = sizeHint();
    // The hint is right only now that the layouts are filled. A hint of 330 x 350, for example,
    // gives a window of 330 x 366.
    setFixedSize(std::max(305, needed.width()), std::max(366, needed.height()));

    // Tab order: the file edits, then the group with its own order inside.
    setTabOrder(DicSTEdit, ProgressBar);
    setTabOrder(ProgressBar, DicDTEdit);
    setTabOrder(DicDTEdit, ServiceEdit);
    setTabOrder(ServiceEdit, IncludeCheckBox);
    setTabOrder(IncludeCheckBox, ThreadNumEdit);
    setTabOrder(ThreadNumEdit, WordsNumEdit);
    setTabOrder(WordsNumEdit, ExclWordsCheckBox);
    setTabOrder(ExclWordsCheckBox, ExclArtsCheckBox);
    setTabOrder(ExclArtsCheckBox, RadioButton1);
    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, TopEdit);
    setTabOrder(TopEdit, CharsNumEdit);
    setTabOrder(CharsNumEdit, ExclCharsCheckBox);
}

void TSTForm::connectCommands() {
    STWordsTimer = new QTimer(this);
    STWordsTimer->setObjectName("STWordsTimer");
    // The interval gives five progress updates a second; the timer itself runs from Start until
    // the queue is empty or the run ends.
    STWordsTimer->setInterval(200);

    connect(BrowseSTButton, &QToolButton::clicked, this, &TSTForm::BrowseSTButtonClick);
    connect(BrowseDTButton, &QToolButton::clicked, this, &TSTForm::BrowseDTButtonClick);
    connect(StartButton, &QToolButton::clicked, this, &TSTForm::StartButtonClick);
    connect(CloseButton, &QToolButton::clicked, this, &TSTForm::CloseButtonClick);
    applyCommandTips(this, {
                               {"BrowseSTButton", "Choose the file of seed words"},
                               {"BrowseDTButton", "Choose the file the suggested words go to"},
                               {"DefaultButton", "Keep these settings for the next time"},
                               {"StartButton", "Ask the suggestion service about every seed word, or stop"},
                               {"CloseButton", "Close the suggestion tool"},
                           });
    connect(DefaultButton, &QToolButton::clicked, this, &TSTForm::DefaultButtonClick);
    connect(STWordsTimer, &QTimer::timeout, this, &TSTForm::STWordsTimerTimer);
}

// The run goes first, while the owner it reports to and the GuiQueue that carries the reports
// still exist.
TSTForm::~TSTForm() { run_.reset(); }

// Restores the saved settings and reads the saved source file into the seed queue, so that a Start
// with the same source needs no second read.
void TSTForm::FormCreate() {
    STWordQueue = std::make_shared<TSafeStringList>();
    STResultList = std::make_shared<TSafeStringList>();

    const STSettingsRead saved = readSTSettings(paths_.configFile);
    DicSTEdit->setText(QString::fromUtf8(saved.values.source));
    DicDTEdit->setText(QString::fromUtf8(saved.values.target));
    ServiceEdit->setText(QString::fromUtf8(suggestionHost(paths_.configFile)));
    {
        ListLock<TSafeStringList> lock(*STWordQueue);
        STWordQueue->Clear();
        if (!DicSTEdit->text().isEmpty()) {
            try {
                for (QByteArray& w : readWordFile(DicSTEdit->text()))
                    STWordQueue->Add(std::move(w));
                loadedSource_ = DicSTEdit->text();
            } catch (const AppError& e) {
                // The rest of the settings is not read: the controls keep their first values.
                QTimer::singleShot(0, this, [text = e.text()] { Dialogs::error(nullptr, text); });
                return;
            }
        }
    }
    const STSettings& s = saved.values;
    // Each control takes its saved value only when enough keys were read. With 5 keys the first
    // three check boxes are set, while WordsNumEdit and all after it keep their first values.
    const int n = saved.keysRead;
    if (n > 2)
        IncludeCheckBox->setChecked(s.includeSRecords);
    if (n > 3)
        ExclArtsCheckBox->setChecked(s.excludeArticles);
    if (n > 4)
        ExclWordsCheckBox->setChecked(s.excludeResultsWords);
    if (n > 5)
        WordsNumEdit->setText(QString::fromUtf8(s.excludeWordsNumber));
    if (n > 6)
        ExclCharsCheckBox->setChecked(s.excludeResultsChars);
    if (n > 7)
        CharsNumEdit->setText(QString::fromUtf8(s.excludeCharsNumber));
    if (n > 8) {
        // A positive number means "Add only" that many; 0 means "Add All". DefaultButtonClick
        // writes the setting by the same rule.
        if (s.addingResults > 0) {
            RadioButton2->setChecked(true);
            TopEdit->setText(QString::number(s.addingResults));
        } else {
            RadioButton1->setChecked(true);
        }
    }
    if (n > 9)
        ThreadNumEdit->setText(QString::fromUtf8(s.threads));
    // The zero timer holds the message back until the event loop runs, so no box opens in the
    // middle of the constructor.
    if (!saved.error.isEmpty())
        QTimer::singleShot(0, this, [text = saved.error] { Dialogs::error(nullptr, text); });
}

void TSTForm::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

// This replaces the source text on each showing but touches neither the queue nor loadedSource_;
// Start compares the two names and reads the file if they differ.
void TSTForm::FormShow() { DicSTEdit->setText(mainDictionaryFile ? mainDictionaryFile() : QString()); }

// QDialog calls reject for Esc and for a close request. Doing nothing here keeps the window open,
// so a run cannot lose its window that way.
void TSTForm::reject() {
    // No close box: the window is left with Close.
}

QString TSTForm::statusText() const { return STStatusBar->text(); }

// Refills the seed queue from the file and tells whether that worked. The queue and loadedSource_
// are emptied before reading, so after a failure no file counts as loaded and the next Start reads
// again.
bool TSTForm::loadSource(const QString& path) {
    ListLock<TSafeStringList> lock(*STWordQueue);
    STWordQueue->Clear();
    DicSTEdit->setText(path);
    loadedSource_.clear();
    try {
        for (QByteArray& w : readWordFile(path))
            STWordQueue->Add(std::move(w));
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
        return false;
    }
    loadedSource_ = path;
    return true;
}

void TSTForm::BrowseSTButtonClick() {
    // Both Browse handlers pass and update the same dialogFile_, the file last picked with either
    // of them.
    const QString name = Dialogs::openFileName(this, QStringLiteral("All Files (*)"), dialogFile_);
    if (!name.isEmpty()) {
        dialogFile_ = name;
        // The result can be ignored here: loadSource reports its own error, and Start tries the
        // file again because loadedSource_ stays empty.
        loadSource(QFileInfo(name).absoluteFilePath());
    }
}

void TSTForm::BrowseDTButtonClick() {
    const QString name = Dialogs::openFileName(this, QStringLiteral("All Files (*)"), dialogFile_);
    if (!name.isEmpty()) {
        dialogFile_ = name;
        DicDTEdit->setText(QFileInfo(name).absoluteFilePath());
    }
}

// Refusals come before the controls are locked as far as the source file, so the user can correct
// the field and press Start again.
void TSTForm::StartButtonClick() {
    // The slot can be called without the button, so it checks for itself that no run is going on
    // and that the button is not locked.
    if (runId_ != 0 || !StartButton->isEnabled())
        return;
    const auto refuse = [this](const char* text) { Dialogs::message(this, QString::fromLatin1(text), plainCaption()); };
    if (DicSTEdit->text().isEmpty())
        return refuse("Incorrect source filename");
    if (DicDTEdit->text().isEmpty())
        return refuse("Incorrect destination filename");
    const int32_t include = IncludeCheckBox->isChecked() ? 1 : 0;
    const int32_t articles = ExclArtsCheckBox->isChecked() ? 1 : 0;
    // A limit stays 0 when its box is off. The number beside it is then not parsed, so bad text in
    // an unused field does not stop the start.
    int32_t wordsLimit = 0, charsLimit = 0, topLimit = 0;
    if (ExclWordsCheckBox->isChecked()) {
        const auto v = parseEditInteger(WordsNumEdit->text());
        if (!v)
            return refuse("Incorrect value in words number edit.");
        wordsLimit = *v;
    }
    if (ExclCharsCheckBox->isChecked()) {
        const auto v = parseEditInteger(CharsNumEdit->text());
        if (!v)
            return refuse("Incorrect value in chars number edit.");
        charsLimit = *v;
    }
    if (RadioButton2->isChecked()) {
        const auto v = parseEditInteger(TopEdit->text());
        if (!v)
            return refuse("Incorrect value in top words number edit.");
        topLimit = *v;
    }
    // The run gets this copy. ServiceEdit is not locked below, and typing in it during a run does
    // not change where that run asks.
    const QByteArray service = ServiceEdit->text().trimmed().toUtf8();
    if (!splitHostPort(service, 80)) {
        Dialogs::message(this, QStringLiteral("Enter the suggestion service as host or host:port."), plainCaption());
        return;
    }
    // The source the field names is what is asked, also when it was put there without Browse (the main
    // window's dictionary file).
    if (DicSTEdit->text() != loadedSource_ && !loadSource(DicSTEdit->text()))
        return;

    // Disabling GroupBox1 disables everything inside it too: the limits, the thread count and the
    // default button.
    for (QWidget* w :
         std::initializer_list<QWidget*>{StartButton, DicSTEdit, BrowseSTButton, DicDTEdit, BrowseDTButton, GroupBox1})
        w->setEnabled(false);
    {
        ListLock<TSafeStringList> lock(*STWordQueue);
        // The total is fixed before any worker takes a seed; later progress is this number less
        // what is still queued.
        STWordsCount = STWordQueue->Count();
    }
    // A range of 0 to 0 would make the bar show a busy animation, so an empty seed file gets a
    // maximum of 1.
    ProgressBar->setRange(0, std::max(STWordsCount, 1));
    ProgressBar->setValue(0);

    const auto workers = parseEditInteger(ThreadNumEdit->text());
    if (!workers) {
        // The controls stay locked until Close, as after any failed start.
        Dialogs::error(this, QStringLiteral("'%1' is not a valid integer value").arg(ThreadNumEdit->text()));
        return;
    }

    // Numbers come from a counter that is not reset between runs, so a new run differs from the
    // closed one before it, and the first gets 1 because 0 means idle.
    runId_ = ++lastRunId_;
    // Reports of the run reach this window on its own thread, tagged with the run they belong to.
    class Owner : public STOwner {
    public:
        Owner(TSTForm* form, uint64_t id) : form_(form), id_(id) {}
        void queueEmpty(int left) override {
            // The call carries its own copies of the form and the number instead of the owner's
            // this, because a later Start may replace the owner before the posted call is run.
            form_->queue_->post([form = form_, id = id_, left] { form->WMQueueEmpty(id, left); });
        }
        void workersDone() override {
            form_->queue_->post([form = form_, id = id_] { form->WMWorkersDone(id); });
        }

    private:
        TSTForm* form_;
        uint64_t id_;
    };
    // An earlier run has to be gone before the owner it reports to is replaced on the next line.
    run_.reset();
    owner_ = std::make_unique<Owner>(this, runId_);
    // The fields are filled by position, so this order must match STOptions: words limit,
    // articles, top limit, then chars limit.
    STOptions options{service, include, wordsLimit, articles, topLimit, charsLimit, {}};
    run_ = std::make_unique<STRun>(STWordQueue, STResultList, std::move(options), *owner_);
    // A refused thread ends the starting; the run goes on with the workers it has.
    run_->start(*workers);
    STWordsTimer->start();
}

void TSTForm::STWordsTimerTimer() {
    if (runId_ == 0)
        return;
    int remaining;
    {
        ListLock<TSafeStringList> lock(*STWordQueue);
        // The count is taken under the lock and the lock released before the controls are updated,
        // so the workers wait as briefly as possible.
        remaining = STWordQueue->Count();
    }
    STStatusBar->setText(QStringLiteral("Processing queries... Passed %1 from %2 words")
                             .arg(STWordsCount - remaining)
                             .arg(STWordsCount));
    // With 100 seeds and 40 still queued the bar shows 60. The clamp keeps the value in range even
    // if the queue holds more seeds than were counted at Start.
    ProgressBar->setValue(std::clamp(STWordsCount - remaining, 0, ProgressBar->maximum()));
    // A run that got no worker ends at the first tick.
    if (run_ && run_->liveWorkers() == 0)
        WMWorkersDone(runId_);
}

void TSTForm::WMQueueEmpty(uint64_t runId, int workersLeft) {
    if (runId == 0 || runId != runId_)
        return;
    // The timer is stopped so that its progress text does not overwrite the countdown of workers.
    // From here the run is ended by workersDone or by Close, no longer by a tick.
    STWordsTimer->stop();
    STStatusBar->setText(QStringLiteral("Trying to destroy threads... Left threads: %1").arg(workersLeft));
}

void TSTForm::WMWorkersDone(uint64_t runId) {
    // Only the run in progress writes its file, once; a closed run's late messages change nothing.
    if (runId == 0 || runId != runId_)
        return;
    // The run is marked as over before anything below can show a message box, so a report
    // delivered meanwhile is dropped.
    runId_ = 0;
    // The tallies are taken out first, because the next step destroys the run that holds them.
    const STRun::Exchanges exchanges = run_->exchanges();
    run_.reset(); // its last worker is on its way out
    {
        ListLock<TSafeStringList> lock(*STResultList);
        const std::vector<QByteArray> lines(STResultList->items().begin(), STResultList->items().end());
        // The destination is read from the edit here, so this must stay ahead of backToIdle, which
        // clears it.
        if (!writeWordFile(DicDTEdit->text(), lines))
            Dialogs::message(this, QStringLiteral("Could not save to file"), plainCaption());
        // The list is emptied after a failed save as well, so the next run starts without old
        // results.
        STResultList->Clear();
    }
    // With no file counted as loaded, choosing the same source again reads it afresh instead of
    // running on an empty queue.
    loadedSource_.clear(); // the queue is spent
    const QString ended = endText(exchanges);
    backToIdle(ended);
    // The box appears only if at least one word was asked and none was answered; without the first
    // test a run that asked nothing would match as 0 of 0. The controls are already unlocked by
    // then.
    if (exchanges.asked > 0 && exchanges.failed == exchanges.asked)
        Dialogs::error(this, ended);
}

// "Completed" when the service answered; what went wrong, in its own words, when it did not.
QString TSTForm::endText(const STRun::Exchanges& exchanges) const {
    // A run that asked nothing has no failures either and so also counts as completed.
    if (exchanges.failed == 0)
        return QStringLiteral("Completed");
    const QString why = QString::fromUtf8(exchanges.firstFailure);
    // 5 failures out of 5 take this branch; 2 out of 5 take the one below and read "for 2 of 5
    // words".
    if (exchanges.failed == exchanges.asked)
        return QStringLiteral("The suggestion service gave no answer: %1").arg(why);
    // The service's own words go in last, so a percent sign in them is not taken for a place
    // marker.
    return QStringLiteral("Completed; the suggestion service gave no answer for %1 of %2 words (%3)")
        .arg(exchanges.failed)
        .arg(exchanges.asked)
        .arg(why);
}

// Undoes the locking done by Start, so a control added to one list belongs in the other. Both file
// names are cleared, and Start refuses until they are filled in again.
void TSTForm::backToIdle(const QString& status) {
    STWordsTimer->stop();
    for (QWidget* w : std::initializer_list<QWidget*>{StartButton, BrowseSTButton, DicDTEdit, DicSTEdit})
        w->setEnabled(true);
    DicDTEdit->clear();
    DicSTEdit->clear();
    BrowseDTButton->setEnabled(true);
    GroupBox1->setEnabled(true);
    STStatusBar->setText(status);
    ProgressBar->setValue(0);
}

// Works with or without a run. Seeds left in the queue stay there and loadedSource_ is kept, so a
// Start with the same source goes on with those seeds.
void TSTForm::CloseButtonClick() {
    // Workers in a pause leave their seed in the queue; one in an exchange gives it up within a moment.
    run_.reset();
    // Reports already posted by the dropped run now fail the number check, so nothing is saved.
    // The run is dropped before the results are cleared, so its workers do not add to the emptied
    // list.
    runId_ = 0;
    {
        ListLock<TSafeStringList> lock(*STResultList);
        STResultList->Clear();
    }
    backToIdle(QStringLiteral("Brocked"));
    // done is called directly because reject is overridden to do nothing.
    done(QDialog::Accepted);
}

void TSTForm::DefaultButtonClick() {
    STSettings s;
    s.source = DicSTEdit->text().toUtf8();
    s.target = DicDTEdit->text().toUtf8();
    s.includeSRecords = IncludeCheckBox->isChecked();
    s.excludeArticles = ExclArtsCheckBox->isChecked();
    s.excludeResultsWords = ExclWordsCheckBox->isChecked();
    // The number fields are kept as typed, without a check; Start is where they are parsed.
    s.excludeWordsNumber = WordsNumEdit->text().toUtf8();
    s.excludeResultsChars = ExclCharsCheckBox->isChecked();
    s.excludeCharsNumber = CharsNumEdit->text().toUtf8();
    const auto top = parseEditInteger(TopEdit->text());
    // "Add only" with 25 stores 25. "Add All", or a number that cannot be parsed, stores 0, which
    // FormCreate reads back as "Add All".
    s.addingResults = RadioButton2->isChecked() && top ? *top : 0;
    s.threads = ThreadNumEdit->text().toUtf8();
    try {
        // Both writes share one try, so if the settings cannot be written the service is not
        // written either.
        writeSTSettings(paths_.configFile, s);
        writeSuggestionHost(paths_.configFile, ServiceEdit->text().trimmed().toUtf8());
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
    }
}
