// The main window's run control: Start, Pause, Stop, the progress timer and the run's messages.
#include "gui/app/activerun.h"
#include "gui/app/dictionarypanel.h"
#include "gui/app/mainform.h"
#include "gui/app/resultpanel.h"
#include "gui/app/runpanel.h"
#include "gui/app/serverpanel.h"
#include "gui/widgets/guiqueue.h"

#include "core/common/apperror.h"
#include "core/common/lines.h"
#include "core/lists/dictionarymodel.h"
#include "core/lists/namerank.h"
#include "core/lists/notcheckedmodel.h"
#include "core/session/journalfolder.h"
#include "core/session/searchservices.h"
#include "core/settings/config.h"
#include "core/store/verdictstore.h"
#include "core/zonedata/zonedata.h"
#include "core/zones/zonefiles.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/dialogs.h"

#include <QDir>
#include <QLabel>
#include <QTimer>

void TMainForm::setRunControlsLocked(bool locked) {
    dictionaryPanel_->setSearchInputsEnabled(!locked);
    dictionaryPanel_->setThreadsEnabled(!locked);
    if (locked)
        runPanel_->showRunning();
    else
        runPanel_->showIdle();
}

void TMainForm::StartButtonClick() {
    if (state_ == RunState::Paused) {
        current_->session->resume();
        runPanel_->showRunning();
        WordsTimer->start();
        state_ = RunState::Running;
        return;
    }
    if (state_ != RunState::Idle)
        return;
    startSearch(false);
}

// Asks the names of the not-checked list again, with the mode and thread count of the controls.
void TMainForm::RetryButtonClick() {
    if (state_ != RunState::Idle || notChecked()->rowCount() == 0)
        return;
    startSearch(true);
}

namespace {
QString journalsDir(const AppPaths& paths) { return paths.dataDir + QStringLiteral("/journals"); }
} // namespace

std::shared_ptr<VerdictStore> TMainForm::verdictStore() {
    if (!keepVerdictsOn(paths_.configFile))
        return nullptr;
    // A store that failed mid-run is let go; the next search tries the file again.
    try {
        const BusyCursor busy;
        const bool wasOpen = services_->openStore() != nullptr;
        auto store = services_->store();
        if (!wasOpen)
            storeProblemShown_ = false; // a later problem is news again
        return store;
    } catch (const StoreError& e) {
        reportStoreProblem(e.text() + QStringLiteral("; searches go on without storing"));
    }
    return nullptr;
}

// Said once, until the store works again: not at every search or every tick of a run.
void TMainForm::reportStoreProblem(const QString& problem) {
    if (storeProblemShown_)
        return;
    storeProblemShown_ = true;
    setStatusText(QStringLiteral("Verdicts are not stored: ") + problem);
    Dialogs::error(this, problem);
}

// What every search of the window asks with: the thread count, the exchanges' bounds, the self-tests, the
// DNS step, the profiles and the store, as the controls and the settings have them now.
SearchDescription TMainForm::searchDescription(int threads, const ExpiryWindow& window) const {
    SearchDescription d;
    d.zonesDir = paths_.zonesDir;
    d.checkZones = false;
    d.serversFile = paths_.serversFile;
    d.window = window;
    d.threads = threads;
    d.bounds = lookupBounds_;
    d.selfTests = selfTests && selfTestsOn(paths_.configFile);
    d.dnsCheck = dnsPreCheck && dnsPreCheckOn(paths_.configFile);
    d.dnsServers = dnsServers(paths_.configFile);
    d.store.use = keepVerdictsOn(paths_.configFile);
    d.store.frontEnd = "window";
    d.store.maxAgeDays = reuseAgeDays(paths_.configFile);
    if (const ZoneDataSettings zoneData = readZoneDataSettings(paths_.configFile); zoneData.use) {
        d.zoneData.dir = zoneData.folder.isEmpty() ? paths_.zoneDataDir : zoneData.folder;
        d.zoneData.maxAgeDays = zoneData.maxAgeDays;
    }
    return d;
}

SearchDescription TMainForm::watchSearch() const {
    // A watch list is asked a few names at a time, each server at its pace. Profiles that cannot be read leave
    // the generic rules; a search says why when it starts.
    SearchDescription d = searchDescription(20, {});
    d.profilesRequired = false;
    // A watched name needs its registry's dates and stage, which no zone file has.
    d.zoneData.dir.clear();
    return d;
}

// The search a description asks for, with what stops it said; nothing then.
std::optional<OpenedSearch> TMainForm::openWindowSearch(SearchDescription description) {
    try {
        const BusyCursor busy;
        return openSearch(std::move(description), *services_);
    } catch (const std::length_error&) {
        Dialogs::error(this, QStringLiteral("The checked words are more than the %1 MiB a search can hold.")
                                 .arg(WordList::MaxBytes >> 20));
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
    }
    return std::nullopt;
}

bool TMainForm::offerResume() {
    if (state_ != RunState::Idle)
        return false;
    // The journal of this window's last search is let go: a search offered here is taken up afresh.
    journal_.reset();
    const JournalFolder folder(journalsDir(paths_));
    for (const QString& path : folder.unfinished()) {
        std::optional<ResumableSearch> found;
        {
            const BusyCursor busy;
            found = JournalFolder::readResumable(path);
        }
        if (!found)
            continue;
        const QString text = QStringLiteral("A search of %1 names did not finish: %2 were checked. Resume it?")
                                 .arg(found->pairs)
                                 .arg(found->judged);
        if (Dialogs::message(this, text, QStringLiteral("Resume search"), QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes) {
            JournalFolder::abandon(path);
            return false;
        }
        return resume(path, *found);
    }
    return false;
}

// Takes up the search of a journal the user chose to resume.
bool TMainForm::resume(const QString& path, ResumableSearch& found) {
    const auto threads = dictionaryPanel_->readThreadCount();
    if (!threads)
        return false;
    ExpiryWindow window = found.header.window;
    if (!window.referenceDate.isValid())
        window.referenceDate = ReferenceDate;
    dictionaryPanel_->dictionary()->setWords(found.words);
    dictionaryPanel_->dictionary()->setAllChecked(true);
    dictionaryPanel_->checkZones(found.header.zones);
    runPanel_->showWindow(window);
    resultPanel_->clearFound();
    resultPanel_->clearNotChecked();
    counts_ = {};
    countUnpublished_ = window.listExpiring;
    SearchDescription d = searchDescription(*threads, window);
    d.keptWords = std::move(found.words);
    d.zones = found.header.zones;
    d.journal.path = path;
    d.journal.wordsFile = JournalFolder::wordsFileOf(path);
    d.journal.recordDigest = false;
    d.journal.read = &found.contents;
    std::optional<OpenedSearch> opened = openWindowSearch(std::move(d));
    if (!opened)
        return false;
    found = {};
    startRun(std::move(*opened));
    return true;
}

QString TMainForm::journalPath() const { return journal_ ? journal_->path() : QString(); }

// Shows which checked words are left out, as they cannot be names, until the next search.
void TMainForm::showSkipped(const std::vector<RefusedWord>& refused) {
    QStringList skipped;
    for (const RefusedWord& r : refused)
        skipped << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(r.word), QString::fromUtf8(r.reason));
    SkippedText->setVisible(!skipped.isEmpty());
    SkippedText->setText(skipped.isEmpty() ? QString() : QStringLiteral("%1 word(s) skipped").arg(skipped.size()));
    SkippedText->setToolTip(skipped.isEmpty()
                                ? QString()
                                : QStringLiteral("Not asked, as they cannot be domain names: ") +
                                      (skipped.size() > 50 ? skipped.mid(0, 50).join(QStringLiteral(", ")) +
                                                                 QStringLiteral(" and %1 more").arg(skipped.size() - 50)
                                                           : skipped.join(QStringLiteral(", "))));
}

// A new search of the checked words in the checked zones, or a retry of the names not checked.
void TMainForm::startSearch(bool retry) {
    const auto window = runPanel_->readWindow(ReferenceDate);
    if (!window)
        return;
    const auto threads = dictionaryPanel_->readThreadCount();
    if (!threads)
        return;
    SearchDescription d = searchDescription(*threads, *window);
    if (retry) {
        // The found list keeps its rows; names that still cannot be judged come back to the not-checked list.
        for (const NotCheckedModel::Row& row : notChecked()->rows())
            d.pairs.emplace_back(row.word, row.zone);
        d.journal.continued = journal_;
    } else {
        d.words = dictionaryPanel_->checkedWords();
        d.zones = dictionaryPanel_->checkedZones();
        // Nothing to ask is said as such, not as a search that stopped at 0 of 0.
        const QString nothing = d.words.empty()   ? QStringLiteral("Check the words to search for in the dictionary.")
                                : d.zones.empty() ? QStringLiteral("Check the zones to search in.")
                                                  : QString();
        if (!nothing.isEmpty()) {
            setStatusText(nothing);
            Dialogs::message(this, nothing, QStringLiteral("Error"));
            return;
        }
        // The journal a new search keeps, with its words written beside it while the run starts. Without one
        // the search still runs; it just cannot be resumed after an interruption.
        d.journal.folder = journalsDir(paths_);
        d.journal.recordDigest = false;
        d.journal.optional = true;
        // The window does not repaint while Start works, so only the last preparation text is ever seen.
        if (const int n = dictionaryPanel_->itemCount(); n > 0)
            setStatusText(QStringLiteral("Preraring words list... Processed %1 from %2 words").arg(n).arg(n));
    }
    std::optional<OpenedSearch> opened = openWindowSearch(std::move(d));
    if (!opened)
        return;
    if (retry) {
        resultPanel_->clearNotChecked();
    } else {
        showSkipped(opened->session->refused());
        resultPanel_->clearFound();
        resultPanel_->clearNotChecked();
        counts_ = {};
    }
    startRun(std::move(*opened));
}

bool TMainForm::searchPairs(const std::vector<std::pair<QByteArray, QByteArray>>& pairs) {
    if (state_ != RunState::Idle) {
        Dialogs::error(this, QStringLiteral("A search is under way: stop it first."));
        return false;
    }
    const auto window = runPanel_->readWindow(ReferenceDate);
    const auto threads = dictionaryPanel_->readThreadCount();
    if (!window || !threads)
        return false;
    SearchDescription d = searchDescription(*threads, *window);
    d.pairs = pairs;
    d.journal.folder = journalsDir(paths_);
    d.journal.recordDigest = false;
    d.journal.optional = true;
    std::optional<OpenedSearch> opened = openWindowSearch(std::move(d));
    if (!opened)
        return false;
    resultPanel_->clearFound();
    resultPanel_->clearNotChecked();
    counts_ = {};
    startRun(std::move(*opened));
    raise();
    activateWindow();
    return true;
}

void TMainForm::startRun(OpenedSearch opened) {
    ranking_ = nullptr;
    if (runPanel_->rankFreeNames()) {
        try {
            if (!nameModel_)
                nameModel_ = NameModel::load(NameModel::fileIn(paths_.appDir));
            ranking_ = &*nameModel_;
        } catch (const AppError& e) {
            Dialogs::error(this, QStringLiteral("Free names are not ranked: %1").arg(e.text()));
        }
    }
    if (!opened.journalProblem.isEmpty())
        Dialogs::error(
            this, QStringLiteral("This search keeps no journal and cannot be resumed: %1").arg(opened.journalProblem));
    if (!opened.storeProblem.isEmpty())
        reportStoreProblem(opened.storeProblem + QStringLiteral("; searches go on without storing"));
    else if (!opened.zoneDataNotes.isEmpty())
        setStatusText(opened.zoneDataNotes.join(QStringLiteral("; ")));
    else if (services_->openStore())
        storeProblemShown_ = false; // a later problem is news again
    std::unique_ptr<SearchSession> session = std::move(opened.session);
    for (const auto* outcomes : {&session->carried(), &session->reused()})
        for (const Outcome& o : *outcomes)
            showOutcome(o);
    session->dropCarried();
    session->dropReused();
    const LookupRequest& request = session->request();
    setRunControlsLocked(true);
    resultPanel_->setRetryEnabled(false);
    journal_ = session->journal();
    countUnpublished_ = request.window.listExpiring;
    showCounts();
    runPanel_->setProgress(0, static_cast<int>(request.words.size()));

    const uint64_t id = ++lastRunId_;
    RunAdapter::Handlers handlers{
        [this, id](const Outcome& o) { takeOutcome(id, o); },
        [this, id](int left) { WMQueueEmpty(id, left); },
        [this, id](bool) { WMWorkersDone(id); },
    };
    const int threads = request.workers;
    current_ = std::make_unique<ActiveRun>(id, *queue_, std::move(handlers), std::move(session));
    // The system refused threads: the run goes on with the workers it has. With none it has ended already.
    serverPanel_->clear();
    current_->workers = current_->session->start(current_->adapter);
    if (current_->workers == 0 && threads > 0)
        Dialogs::error(this, QStringLiteral("The system refused to start any worker thread."));
    wordsReported_ = false;
    queueEmpty_ = false;
    WordsTimer->start();
    state_ = RunState::Running;
}

void TMainForm::PauseButtonClick() {
    if (state_ != RunState::Running)
        return;
    current_->session->pause();
    runPanel_->showPaused();
    WordsTimer->stop();
    state_ = RunState::Paused;
    // A paused run has no rate and no time left: the status says so rather than freezing the last figures.
    setStatusText(QStringLiteral("Paused"));
    showProgress();
}

void TMainForm::StopButtonClick() {
    // One stop per run: the user's Stop, the timer and the last worker's message may all ask for it.
    if (state_ == RunState::Idle)
        return;
    // A run that reached no server at all says where to look: a user reads a list of failures as the
    // program's fault.
    const SessionProgress ended = current_->session->progress();
    const bool noServer = ended.run.reachedNoServer();
    serverPanel_->show(ended); // as the run left its servers
    current_->session->stop();
    // Lookups under way finish and their rows still arrive; the run goes once its workers have ended.
    if (current_->session->progress().run.workersLive > 0)
        retired_.push_back(std::move(current_));
    current_.reset();
    runPanel_->setProgress(0, 1);
    setRunControlsLocked(false);
    WordsTimer->stop();
    state_ = RunState::Idle;
    // What was judged of the run stays; its rate and time left meant something only while it ran.
    ProgressText->setText(ended.run.total > 0 ? QStringLiteral("%1/%2").arg(ended.run.done).arg(ended.run.total)
                                              : QString());
    setStatusText(noServer ? QStringLiteral("No server could be reached - check the network connection")
                           : QStringLiteral("Stopped"));
    showCounts();
    updateRetry();
}

void TMainForm::updateRetry() {
    resultPanel_->setRetryEnabled(state_ == RunState::Idle && notChecked()->rowCount() > 0);
}

void TMainForm::showProgress() {
    if (!current_)
        return;
    const SessionProgress p = current_->session->progress();
    serverPanel_->show(p);
    if (state_ == RunState::Paused) {
        ProgressText->setText(QStringLiteral("%1/%2 \u00b7 paused").arg(p.run.done).arg(p.run.total));
        return;
    }
    const QString eta = p.etaSeconds ? clockText(*p.etaSeconds) : QStringLiteral("--:--:--");
    ProgressText->setText(QStringLiteral("%1/%2 \u00b7 %3/s \u00b7 ETA %4")
                              .arg(p.run.done)
                              .arg(p.run.total)
                              .arg(p.rate, 0, 'f', 1)
                              .arg(eta));
}

void TMainForm::showCounts() {
    QString text = QStringLiteral("free %1 \u00b7 expiring %2 \u00b7 dropping %3 \u00b7 registered %4 \u00b7 "
                                  "not checked %5 \u00b7 expiry not published %6")
                       .arg(counts_.free)
                       .arg(counts_.expiring)
                       .arg(counts_.dropping)
                       .arg(counts_.registered)
                       .arg(notChecked()->rowCount())
                       .arg(counts_.expiryNotPublished);
    if (counts_.byDns > 0)
        text += QStringLiteral(" \u00b7 registered by DNS %1").arg(counts_.byDns);
    if (counts_.fromStore > 0)
        text += QStringLiteral(" \u00b7 from the store %1").arg(counts_.fromStore);
    if (counts_.byZoneFile > 0)
        text += QStringLiteral(" \u00b7 from zone files %1").arg(counts_.byZoneFile);
    CountsText->setText(text);
}

std::vector<QByteArray> TMainForm::runWords() const {
    return current_ ? current_->session->request().words.toVector() : std::vector<QByteArray>{};
}

int TMainForm::wordsLeft() const { return current_ ? static_cast<int>(current_->session->progress().wordsLeft) : 0; }

void TMainForm::WordsTimerTimer() {
    if (state_ == RunState::Idle)
        return;
    if (queueEmpty_) {
        showProgress();
        return;
    }
    const int r = wordsLeft();
    const int m = runPanel_->progressMaximum();
    setStatusText(QStringLiteral("Processing WHOIS queryes... Passed %1 from %2 words").arg(m - r).arg(m));
    showCounts();
    showProgress();
    runPanel_->setProgress(m - r, m);
    if (!wordsReported_ && current_->session->wordsKept() == false) {
        wordsReported_ = true;
        Dialogs::error(this, QStringLiteral("This search keeps no journal and cannot be resumed: cannot write to %1")
                                 .arg(JournalFolder::wordsFileOf(journalPath())));
    }
    if (const auto why = current_->session->storeFailure())
        reportStoreProblem(*why);
    // A run that got no worker at all never ends by itself.
    if (current_->workers == 0)
        StopButtonClick();
}

void TMainForm::takeOutcome(uint64_t runId, const Outcome& o) {
    // A stopped run's last rows still arrive; an older run's never reach a newer run's list.
    if (runId == lastRunId_)
        showOutcome(o);
}

void TMainForm::showOutcome(const Outcome& o) {
    switch (o.verdict) {
    case Verdict::Free:
        ++counts_.free;
        break;
    case Verdict::Registered:
        ++(o.expiring ? counts_.expiring : counts_.registered);
        counts_.byDns += o.byDns && !o.fromStore;
        counts_.fromStore += o.fromStore;
        counts_.byZoneFile += o.byZoneFile;
        // Only a run that lists expiring names misses the dates a server does not publish.
        if (o.expiryNotPublished && countUnpublished_)
            ++counts_.expiryNotPublished;
        break;
    case Verdict::Dropping:
        ++counts_.dropping;
        break;
    case Verdict::Unknown:
        resultPanel_->addNotChecked(NotCheckedModel::fromOutcome(o));
        break;
    }
    if (auto row = foundRow(o)) {
        if (ranking_)
            rankRow(*row, *ranking_);
        addFoundRow(*row);
    }
}

void TMainForm::addFoundRow(const ResultRow& row) { resultPanel_->addFound(row); }

void TMainForm::WMQueueEmpty(uint64_t runId, int workersLeft) {
    if (state_ == RunState::Idle || !current_ || runId != current_->id)
        return;
    queueEmpty_ = true;
    setStatusText(QStringLiteral("Trying to destroy threads... Left threads: %1").arg(workersLeft));
}

void TMainForm::WMWorkersDone(uint64_t runId) {
    std::erase_if(retired_, [runId](const auto& r) { return r->id == runId; });
    if (!current_ || runId != current_->id)
        return;
    // Every row of the run came before this message: the list is complete when the run reads "Stopped".
    resultPanel_->flushRows();
    // A store that failed after the timer's last tick is said here, before the next search lets it go.
    if (const auto storeFailure = current_->session->storeFailure())
        reportStoreProblem(*storeFailure);
    StopButtonClick();
}

void TMainForm::endAllRuns() {
    if (state_ != RunState::Idle)
        StopButtonClick();
    if (current_)
        current_->session->cancel();
    for (auto& r : retired_)
        r->session->cancel();
    current_.reset();
    retired_.clear();
    WordsTimer->stop();
}
