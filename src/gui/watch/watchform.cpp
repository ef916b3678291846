/*
 * Shows the watched names in a table, edits them, and checks them in a background job, started by
 * a button or by a timer that ticks once a minute. Edits go through a WatchList opened on first
 * use, and reload then copies its entries into the table's model. startCheck collects the entries
 * on the GUI thread, the job works on them with a WatchList of its own, and checkDone shows the
 * outcome; checking_ lets one check run at a time. Apart from that, systemctl is asked whether the
 * systemd timer is on, and if it is, the form's own timer leaves the checking to it.
 */
#include "gui/watch/watchform.h"

#include "core/lists/watchmodel.h"
#include "core/session/searchservices.h"
#include "core/store/verdictstore.h"
#include "core/watch/watchcheck.h"
#include "core/watch/watchnotify.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/dialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Used both to ask about the timer and to turn it on. The tooltip of EnableTimerButton spells the
// name out again, so the two have to change together.
const QString TimerUnit = QStringLiteral("taliscope-watch.timer");

} // namespace

TWatchForm::TWatchForm(const AppPaths& paths, std::shared_ptr<SearchServices> services,
                       std::function<SearchDescription()> search, QWidget* parent)
    : QWidget(parent, Qt::Window), paths_(paths), services_(std::move(services)), search_(std::move(search)),
      checker_(this) {
    setObjectName(QStringLiteral("WatchForm"));
    setWindowTitle(QStringLiteral("Watch list"));
    resize(860, 480);
    auto* column = new QVBoxLayout(this);
    model_ = new WatchModel(this);
    WatchListView = named(new QTreeView(this), "WatchList");
    WatchListView->setModel(model_);
    WatchListView->setRootIsDecorated(false);
    WatchListView->setUniformRowHeights(true);
    WatchListView->setAllColumnsShowFocus(true);
    WatchListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    WatchListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Turning sorting on sorts at once by the column the header indicates. Setting that to -1
    // first means no column is chosen until the user clicks one.
    WatchListView->header()->setSortIndicator(-1, Qt::AscendingOrder);
    WatchListView->setSortingEnabled(true);
    WatchListView->header()->setStretchLastSection(true);
    // The widths go to columns 0 to 6 in this order; the stretched last section then takes
    // whatever room is left.
    const int widths[] = {200, 150, 85, 85, 115, 115, 65};
    for (int c = 0; c < int(std::size(widths)); ++c)
        WatchListView->setColumnWidth(c, widths[c]);
    column->addWidget(WatchListView, 1);

    auto* buttons = new QHBoxLayout;
    AddButton = named(new QPushButton(QStringLiteral("Add..."), this), "AddButton");
    AddButton->setToolTip(QStringLiteral("Watch names you type, one a line"));
    AddFileButton = named(new QPushButton(QStringLiteral("Add from file..."), this), "AddFileButton");
    AddFileButton->setToolTip(QStringLiteral("Watch every word of a word file in the zones you name"));
    RemoveButton = named(new QPushButton(QStringLiteral("Remove"), this), "RemoveButton");
    CheckNowButton = named(new QPushButton(QStringLiteral("Check now"), this), "CheckNowButton");
    CheckNowButton->setToolTip(QStringLiteral("Ask the registries about the selected names now (every name when "
                                              "none is selected)"));
    IntervalButton = named(new QPushButton(QStringLiteral("Interval..."), this), "IntervalButton");
    IntervalButton->setToolTip(QStringLiteral("Check the selected names every so many hours instead of by their "
                                              "state"));
    NoteButton = named(new QPushButton(QStringLiteral("Note..."), this), "NoteButton");
    for (QPushButton* b : {AddButton, AddFileButton, RemoveButton, CheckNowButton, IntervalButton, NoteButton})
        buttons->addWidget(b);
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* schedule = new QHBoxLayout;
    ScheduleText = named(new QLabel(this), "ScheduleText");
    ScheduleText->setWordWrap(true);
    EnableTimerButton = named(new QPushButton(QStringLiteral("Turn on"), this), "EnableTimerButton");
    EnableTimerButton->setToolTip(QStringLiteral("systemctl --user enable --now taliscope-watch.timer"));
    // The button stays hidden until refreshSchedule has learned that the timer exists but is off.
    EnableTimerButton->hide();
    schedule->addWidget(ScheduleText, 1);
    schedule->addWidget(EnableTimerButton);
    column->addLayout(schedule);
    WatchStatus = named(new QLabel(this), "WatchStatus");
    column->addWidget(WatchStatus);

    DueTimer = named(new QTimer(this), "DueTimer");
    // The timer ticks once a minute from construction on, whether the window is shown or not, so a
    // name that falls due is noticed within about a minute.
    DueTimer->setInterval(60 * 1000);
    DueTimer->start();

    connect(AddButton, &QPushButton::clicked, this, &TWatchForm::AddButtonClick);
    connect(AddFileButton, &QPushButton::clicked, this, &TWatchForm::AddFileButtonClick);
    connect(RemoveButton, &QPushButton::clicked, this, &TWatchForm::RemoveButtonClick);
    connect(CheckNowButton, &QPushButton::clicked, this, &TWatchForm::CheckNowButtonClick);
    connect(IntervalButton, &QPushButton::clicked, this, &TWatchForm::IntervalButtonClick);
    connect(NoteButton, &QPushButton::clicked, this, &TWatchForm::NoteButtonClick);
    connect(EnableTimerButton, &QPushButton::clicked, this, &TWatchForm::EnableTimerButtonClick);
    connect(DueTimer, &QTimer::timeout, this, &TWatchForm::DueTimerTimer);
    // The view sits directly on the model with no proxy between them, so a view row is also the
    // entry's index, after sorting too.
    connect(WatchListView, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        const WatchEntry& e = model_->entry(i.row());
        emit detailRequested(e.name, e.zone, e.evidence);
    });
}

TWatchForm::~TWatchForm() {
    // This happens while the whole form still exists, since the job's result is handed to
    // checkDone.
    checker_.stop(); // asks the check under way to stop and waits for it
}

void TWatchForm::setStatus(const QString& text) { WatchStatus->setText(text); }
QString TWatchForm::statusText() const { return WatchStatus->text(); }
QString TWatchForm::scheduleText() const { return ScheduleText->text(); }

// Opens the list on first use and returns null when that fails, so callers have to test the
// result. A failure is not remembered as final: the next call tries again.
WatchList* TWatchForm::list() {
    if (list_)
        return list_.get();
    try {
        list_ = std::make_unique<WatchList>(services_->store());
        storeProblem_.clear();
    } catch (const AppError& e) {
        // The status is written only when the problem differs from the last one, so repeated
        // attempts do not overwrite newer status text with the same complaint.
        if (storeProblem_ != e.text()) {
            storeProblem_ = e.text();
            setStatus(QStringLiteral("The watch list cannot be used: %1").arg(e.text()));
        }
    }
    return list_.get();
}

void TWatchForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    reload();
    refreshSchedule();
}

void TWatchForm::reload() {
    // If the list cannot be opened, the table keeps the rows it has.
    if (WatchList* l = list())
        model_->setEntries(l->all());
}

// Shared by typed names and names from a file. It returns true only when the list took them; each
// failure has been shown to the user before false comes back.
bool TWatchForm::addNames(const std::vector<QByteArray>& names) {
    WatchList* l = list();
    if (!l) {
        Dialogs::error(this, QStringLiteral("The watch list cannot be used: %1").arg(storeProblem_));
        return false;
    }
    // An error here refuses the whole batch, so nothing is added in part.
    const WatchTargets t = watchTargets(names, paths_.zonesDir);
    if (!t.error.isEmpty()) {
        // The message is made to start like a sentence: "no such zone" would become "No such
        // zone".
        Dialogs::error(this, t.error.left(1).toUpper() + t.error.mid(1));
        return false;
    }
    try {
        const int added = l->add(t.targets);
        setStatus(QStringLiteral("%1 name(s) added, %2 watched").arg(added).arg(l->count()));
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
        return false;
    }
    reload();
    return true;
}

// Names are returned rather than rows, because sorting or a reload may move the rows while a
// dialog is open.
std::vector<QByteArray> TWatchForm::selectedNames() const {
    std::vector<QByteArray> names;
    for (const QModelIndex& i : WatchListView->selectionModel()->selectedRows())
        names.push_back(model_->entry(i.row()).name);
    return names;
}

void TWatchForm::AddButtonClick() {
    const auto text = Dialogs::text(this, QStringLiteral("Watch names"),
                                    QStringLiteral("Names to watch, one a line (example.com):"), {}, true);
    // A cancelled dialog gives no value at all, which differs from an empty text; the latter
    // simply yields no names below.
    if (!text)
        return;
    std::vector<QByteArray> names;
    // Blank lines are dropped, and trimming also removes stray spaces round a name.
    for (const QString& line : text->split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            names.push_back(line.trimmed().toUtf8());
    if (!names.empty())
        addNames(names);
}

void TWatchForm::AddFileButtonClick() {
    const QString file = Dialogs::openFileName(this, QStringLiteral("Word files (*.txt *.dic);;All files (*)"), {});
    if (file.isEmpty())
        return;
    const auto zones = Dialogs::text(this, QStringLiteral("Watch words"),
                                     QStringLiteral("Watch each word in these zones (com, net ...):"));
    if (!zones)
        return;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        Dialogs::error(this, QStringLiteral("Cannot open file %1").arg(file));
        return;
    }
    std::vector<QByteArray> names;
    // Zones are parted by commas and trimmed one by one, so "com, net" gives com and net.
    const QStringList zoneList = zones->split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Every word is joined to every zone: alpha and beta with "com, net" give alpha.com,
    // alpha.net, beta.com and beta.net. The trim also removes the carriage return of files with
    // Windows line ends.
    for (const QByteArray& line : in.readAll().split('\n'))
        if (const QByteArray word = line.trimmed(); !word.isEmpty())
            for (const QString& z : zoneList)
                names.push_back(word + '.' + z.trimmed().toUtf8());
    if (!names.empty())
        addNames(names);
}

void TWatchForm::RemoveButtonClick() {
    const std::vector<QByteArray> names = selectedNames();
    WatchList* l = list();
    if (names.empty() || !l)
        return;
    try {
        l->remove(names);
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
    }
    // The table is read again after an error too, so it shows what the list really holds.
    reload();
}

// With nothing selected the vector is empty, which startCheck takes to mean every watched name.
void TWatchForm::CheckNowButtonClick() { checkNames(selectedNames()); }

void TWatchForm::IntervalButtonClick() {
    const std::vector<QByteArray> names = selectedNames();
    WatchList* l = list();
    if (names.empty() || !l)
        return;
    // The box starts with the interval of the first selected name, though the answer goes to all
    // of them. value_or covers a name that is no longer in the list.
    const auto text = Dialogs::text(this, QStringLiteral("Interval"),
                                    QStringLiteral("Check every how many hours (0: by the name's state)?"),
                                    QString::number(l->find(names.front()).value_or(WatchEntry{}).intervalHours));
    if (!text)
        return;
    bool ok = false;
    const int hours = text->trimmed().toInt(&ok);
    // The upper limit is 24 * 366 = 8784 hours, a leap year. Text that is no whole number leaves
    // ok false and is refused here too.
    if (!ok || hours < 0 || hours > 24 * 366) {
        Dialogs::error(this, QStringLiteral("'%1' is no number of hours from 0 to 8784").arg(*text));
        return;
    }
    try {
        // Names are set one after another and an error ends the loop, so earlier names may already
        // have the new interval; the reload below shows how far it got.
        for (const QByteArray& n : names)
            l->setInterval(n, hours);
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
    }
    reload();
}

void TWatchForm::NoteButtonClick() {
    const std::vector<QByteArray> names = selectedNames();
    WatchList* l = list();
    if (names.empty() || !l)
        return;
    // As with the interval, the first selected name supplies the starting text and all selected
    // names get the answer. An empty answer is stored as an empty note; cancelling changes
    // nothing.
    const auto text = Dialogs::text(this, QStringLiteral("Note"), QStringLiteral("Note:"),
                                    QString::fromUtf8(l->find(names.front()).value_or(WatchEntry{}).note));
    if (!text)
        return;
    try {
        for (const QByteArray& n : names)
            l->setNote(n, text->toUtf8());
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
    }
    reload();
}

void TWatchForm::checkNames(const std::vector<QByteArray>& names) { startCheck(names, false); }

// An empty timerOn_, which means not asked yet or no systemd session, counts as off, so the
// program does the checking itself in that case.
void TWatchForm::DueTimerTimer() {
    // The systemd timer checks the list when it is on; otherwise the program does, while it runs.
    if (timerOn_.value_or(false) || checking_)
        return;
    if (!list_ && !QFileInfo::exists(paths_.storeFile))
        return; // no store, so nothing watched: none is made for it
    // The list is asked first, so a minute with nothing due starts no job and leaves the status
    // text alone.
    if (WatchList* l = list(); l && !l->due(QDateTime::currentDateTimeUtc()).empty())
        startCheck({}, true);
}

// dueOnly picks the names that are due and ignores the names given; otherwise an empty vector
// stands for the whole list. The call does nothing while another check is running.
void TWatchForm::startCheck(std::vector<QByteArray> names, bool dueOnly) {
    WatchList* l = list();
    if (checking_ || !l)
        return;
    std::vector<WatchEntry> entries;
    if (dueOnly) {
        entries = l->due(QDateTime::currentDateTimeUtc());
    } else if (names.empty()) {
        entries = l->all();
    } else {
        // A name that has left the list since it was selected is skipped.
        for (const QByteArray& n : names)
            if (auto e = l->find(n))
                entries.push_back(std::move(*e));
    }
    if (entries.empty())
        return;
    // Set on the GUI thread before the job starts and cleared in checkDone, so a second click or a
    // timer tick in between finds it set.
    checking_ = true;
    CheckNowButton->setEnabled(false);
    setStatus(QStringLiteral("Checking %1 name(s)...").arg(entries.size()));
    // The setting is read for each check, so a change in the config file counts from the next one.
    const WebhookSetting hook = readWebhook(paths_.configFile);
    // The count has to be taken before the entries are moved into the job below.
    const int checked = int(entries.size());
    // The callback is called here, on the GUI thread, and the job gets only its result. The zones
    // directory is then replaced by the form's own.
    SearchDescription search = search_ ? search_() : SearchDescription{};
    search.zonesDir = paths_.zonesDir;
    struct Checked {
        std::vector<WatchChange> changes;
        qint64 unknown = 0;
        QStringList problems;
    };
    // The job captures copies and moved values but not the form. Its shared pointer keeps the
    // services alive for as long as it runs.
    checker_.start(
        [services = services_, entries = std::move(entries), search = std::move(search),
         hook](std::stop_token stop, const BackgroundJob::Post&) mutable {
            Checked done;
            // An unreadable webhook setting is only noted as a problem; the names are still
            // checked.
            if (!hook.error.isEmpty())
                done.problems << hook.error;
            try {
                WatchList list(services->store()); // a connection of this thread's own
                WatchCheck check =
                    checkWatched(list, *services, entries, std::move(search), hook.hook.has_value(), stop);
                // The changes are moved into the result before anything is sent out, so they are
                // still reported if a later step throws.
                done.changes = std::move(check.changes);
                done.unknown = check.unknown;
                if (!check.error.isEmpty())
                    done.problems << check.error;
                for (const WatchChange& c : done.changes)
                    notifyDesktop(c);
                if (hook.hook)
                    done.problems << deliverWebhooks(list, *hook.hook, nullptr, {}, stop).problems;
            } catch (const AppError& e) {
                done.problems << e.text();
            }
            // After an error the result still carries what was gathered up to then, together with
            // the error text.
            return done;
        },
        [this, checked](Checked done) { checkDone(checked, std::move(done.changes), done.unknown, done.problems); });
}

void TWatchForm::checkDone(int checked, std::vector<WatchChange> changes, qint64 unknown, QStringList problems) {
    checking_ = false;
    CheckNowButton->setEnabled(true);
    // 12 names with 2 changes and 1 unknown give "Checked 12 name(s): 2 changed, 1 could not be
    // checked", followed by a line for each change and then the problems.
    QString text = QStringLiteral("Checked %1 name(s): %2 changed").arg(checked).arg(changes.size());
    if (unknown > 0)
        text += QStringLiteral(", %1 could not be checked").arg(unknown);
    for (const WatchChange& c : changes)
        text += QStringLiteral("\n") + QString::fromUtf8(changeLine(c));
    if (!problems.isEmpty())
        text += QStringLiteral("\n") + problems.join(QLatin1Char('\n'));
    setStatus(text);
    // The job worked through its own WatchList, so the table has to fetch the entries again.
    reload();
}

// Both systemctl calls read this when they start, so a new value counts from the next call.
void TWatchForm::setSystemctl(const QString& program) { systemctl_ = program; }

// Asks without blocking the window; the answer arrives in one of the two handlers below. A
// non-null scheduleQuery_ means a question is open, so each handler must set it back to null or no
// later call would ask again.
void TWatchForm::refreshSchedule() {
    if (scheduleQuery_)
        return;
    scheduleQuery_ = new QProcess(this);
    connect(scheduleQuery_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        const QByteArray answer = scheduleQuery_->readAllStandardOutput().trimmed();
        // The process is still emitting its signal here, so it is deleted later, not at once.
        scheduleQuery_->deleteLater();
        scheduleQuery_ = nullptr;
        // is-enabled answers "enabled" (0), or "disabled" and friends (1); anything else is no systemd to ask.
        if (status == QProcess::NormalExit && answer == "enabled")
            timerOn_ = true;
        else if (status == QProcess::NormalExit && code == 1 && !answer.isEmpty())
            timerOn_ = false;
        else
            timerOn_.reset();
        // Three cases follow: on, off, and not known. Only a timer known to be off brings up the
        // "Turn on" button.
        if (timerOn_.value_or(false)) {
            ScheduleText->setText(QStringLiteral("The systemd timer checks the names that are due every hour, "
                                                 "whether this program runs or not."));
            EnableTimerButton->hide();
        } else if (timerOn_) {
            ScheduleText->setText(QStringLiteral("The systemd timer is off: names are checked only while this "
                                                 "program runs. Turn it on to have them checked every hour."));
            EnableTimerButton->show();
        } else {
            ScheduleText->setText(QStringLiteral("No systemd user session: names are checked while this program "
                                                 "runs."));
            EnableTimerButton->hide();
        }
    });
    connect(scheduleQuery_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        // A program that cannot be started sends no finished signal, so the cleanup is repeated
        // here. A crash does send one and is left to the handler above.
        if (e != QProcess::FailedToStart || !scheduleQuery_)
            return;
        scheduleQuery_->deleteLater();
        scheduleQuery_ = nullptr;
        timerOn_.reset();
        ScheduleText->setText(QStringLiteral("No systemd user session: names are checked while this program runs."));
        EnableTimerButton->hide();
    });
    scheduleQuery_->start(systemctl_, {QStringLiteral("--user"), QStringLiteral("is-enabled"), TimerUnit});
}

void TWatchForm::EnableTimerButtonClick() {
    // Each click has its own process, captured by the handlers, so it does not get in the way of
    // the query kept in scheduleQuery_.
    auto* enable = new QProcess(this);
    connect(enable, &QProcess::finished, this, [this, enable](int code, QProcess::ExitStatus status) {
        const QString why = QString::fromLocal8Bit(enable->readAllStandardError()).trimmed();
        enable->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            Dialogs::error(this, QStringLiteral("The timer could not be turned on: %1").arg(why));
        // The state is asked again after a failure as well, so the text and the button follow what
        // systemd answers and not what was attempted.
        refreshSchedule();
    });
    connect(enable, &QProcess::errorOccurred, this, [this, enable](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        enable->deleteLater();
        Dialogs::error(this, QStringLiteral("The timer could not be turned on: systemctl cannot be run"));
    });
    // With --now the timer also starts at once; enable alone would only arrange for it to start
    // with a later session.
    enable->start(systemctl_, {QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"), TimerUnit});
}
