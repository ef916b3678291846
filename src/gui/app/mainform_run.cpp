// The main window's run control: Start, Pause, Stop, the progress timer and the run's messages.
#include "app/activerun.h"
#include "app/dictionarypanel.h"
#include "app/mainform.h"
#include "app/resultpanel.h"
#include "app/runpanel.h"
#include "widgets/guiqueue.h"

#include "common/apperror.h"
#include "common/lines.h"
#include "engine/domainname.h"
#include "engine/journal.h"
#include "lists/dictionarymodel.h"
#include "lists/notcheckedmodel.h"
#include "widgets/controls.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QLabel>
#include <QTimer>
#include <set>
#include <unordered_set>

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
        current_->run.resume();
        runPanel_->showRunning();
        WordsTimer->start();
        state_ = RunState::Running;
        return;
    }
    if (state_ != RunState::Idle)
        return;
    startRun(false);
}

// Asks the names of the not-checked list again, with the mode and thread count of the controls. The found
// list keeps its rows; names that still cannot be judged come back to the not-checked list.
void TMainForm::RetryButtonClick() {
    if (state_ != RunState::Idle || notChecked()->rowCount() == 0)
        return;
    startRun(true);
}

// Where a resumed search carries on: its journal, its words, zones and window, and the pairs it has.
struct TMainForm::ResumePoint {
    QString journal;
    std::vector<QByteArray> words, zones;
    ExpiryWindow window;
    std::shared_ptr<const DonePairs> done;
};

namespace {
const int JournalsKept = 20; // finished and abandoned ones; an unfinished one is never removed

QString journalsDir(const AppPaths& paths) { return paths.dataDir + QStringLiteral("/journals"); }
QString wordsFileOf(const QString& journal) { return journal.chopped(8) + QStringLiteral(".words"); }

// Removes the oldest journals that are done with, keeping JournalsKept of them.
void pruneJournals(const QString& dir) {
    int kept = 0;
    for (const QString& name :
         QDir(dir).entryList({QStringLiteral("*.journal")}, QDir::Files, QDir::Name | QDir::Reversed)) {
        const QString path = dir + QLatin1Char('/') + name;
        if (!journalEnded(path))
            continue;
        if (++kept > JournalsKept) {
            QFile::remove(path);
            QFile::remove(wordsFileOf(path));
        }
    }
}
} // namespace

std::shared_ptr<JournalWriter> TMainForm::newJournal(const LookupRequest& request) {
    const QString dir = journalsDir(paths_);
    pruneJournals(dir);
    const QString base =
        dir + QStringLiteral("/search-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QByteArray zones;
    for (const ZonePlan& z : request.zones)
        zones += (zones.isEmpty() ? "" : ",") + z.zone;
    const ExpiryWindow& w = request.window;
    const JournalHeader header{zones,
                               w.listExpiring
                                   ? QByteArray::number(w.days) + ' ' + w.referenceDate.toString(Qt::ISODate).toLatin1()
                                   : QByteArray("off"),
                               (base + QStringLiteral(".words")).toUtf8(),
                               {},
                               {}};
    try {
        const BusyCursor busy; // a million words take a moment to write; gone before an error box shows
        if (!QDir().mkpath(dir) || !writeWordFile(base + QStringLiteral(".words"), request.words.toVector()))
            throw AppError(QStringLiteral("cannot write to %1").arg(dir));
        auto journal = std::make_shared<JournalWriter>(base + QStringLiteral(".journal"), header);
        journalPath_ = journal->path();
        return journal;
    } catch (const AppError& e) {
        // The search goes on; it just cannot be resumed after an interruption.
        Dialogs::error(this, QStringLiteral("This search keeps no journal and cannot be resumed: %1").arg(e.text()));
        journalPath_.clear();
        return {};
    }
}

bool TMainForm::offerResume() {
    if (state_ != RunState::Idle)
        return false;
    // The journal of this window's last search is let go: a search offered here is taken up afresh.
    journal_.reset();
    const QString dir = journalsDir(paths_);
    for (const QString& name :
         QDir(dir).entryList({QStringLiteral("*.journal")}, QDir::Files, QDir::Name | QDir::Reversed)) {
        const QString path = dir + QLatin1Char('/') + name;
        if (journalEnded(path) || journalInUse(path))
            continue; // done with, or the search of another window still running
        std::optional<JournalContents> j;
        {
            const BusyCursor busy;
            j = readJournal(path);
        }
        if (!j || j->finished || j->abandoned)
            continue;
        ResumePoint point;
        point.journal = path;
        try {
            point.words = readWordFile(wordsFileOf(path));
        } catch (const AppError&) {
            continue; // its words are gone: nothing to resume
        }
        for (const QByteArray& z : j->header.zones.split(','))
            if (!z.isEmpty())
                point.zones.push_back(z);
        const QList<QByteArray> expiring = j->header.expiring.split(' ');
        point.window = ExpiryWindow{expiring.value(0) != "off", expiring.value(0).toInt(),
                                    QDate::fromString(QString::fromLatin1(expiring.value(1)), Qt::ISODate)};
        if (!point.window.referenceDate.isValid())
            point.window.referenceDate = ReferenceDate;
        // A pair a Retry judged again has its later outcome.
        std::map<std::pair<QByteArray, QByteArray>, const Outcome*> latest;
        for (const Outcome& o : j->outcomes)
            latest[{o.word, o.zone}] = &o;
        const int64_t total = int64_t(point.words.size()) * int64_t(point.zones.size());
        const QString text = QStringLiteral("A search of %1 names did not finish: %2 were checked. Resume it?")
                                 .arg(total)
                                 .arg(latest.size());
        if (Dialogs::message(this, text, QStringLiteral("Resume search"), QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes) {
            try {
                JournalWriter(path, {}).abandon();
            } catch (const AppError&) {
            }
            return false;
        }
        dictionaryPanel_->dictionary()->setWords(point.words);
        dictionaryPanel_->dictionary()->setAllChecked(true);
        dictionaryPanel_->checkZones(point.zones);
        runPanel_->showWindow(point.window);
        resultPanel_->clearFound();
        resultPanel_->clearNotChecked();
        counts_ = {};
        countUnpublished_ = point.window.listExpiring;
        for (const auto& [key, o] : latest)
            showOutcome(*o);
        point.done = std::make_shared<const DonePairs>(j->outcomes);
        startRun(false, &point);
        return true;
    }
    return false;
}

// The checked words as they are asked: words in other scripts as their A-labels, each once. A word that
// cannot be a name is never sent; the status bar says which were left out until the next search.
std::vector<QByteArray> TMainForm::askedWords(const std::vector<QByteArray>& words) {
    std::vector<QByteArray> asked;
    asked.reserve(words.size());
    std::unordered_set<QByteArray> seen;
    QStringList skipped;
    for (const QByteArray& w : words) {
        const AskedWord a = askedWord(w);
        if (a.asked.isEmpty())
            skipped << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(w), QString::fromUtf8(a.problem));
        else if (seen.insert(a.asked).second)
            asked.push_back(a.asked);
    }
    SkippedText->setVisible(!skipped.isEmpty());
    SkippedText->setText(skipped.isEmpty() ? QString() : QStringLiteral("%1 word(s) skipped").arg(skipped.size()));
    SkippedText->setToolTip(skipped.isEmpty()
                                ? QString()
                                : QStringLiteral("Not asked, as they cannot be domain names: ") +
                                      (skipped.size() > 50 ? skipped.mid(0, 50).join(QStringLiteral(", ")) +
                                                                 QStringLiteral(" and %1 more").arg(skipped.size() - 50)
                                                           : skipped.join(QStringLiteral(", "))));
    return asked;
}

void TMainForm::startRun(bool retry, const ResumePoint* resume) {
    const auto window = resume ? std::optional(resume->window) : runPanel_->readWindow(ReferenceDate);
    if (!window)
        return;
    const auto threads = dictionaryPanel_->readThreadCount();
    if (!threads)
        return;
    QString profileProblem;
    auto profiles = std::make_shared<const ServerProfiles>(ServerProfiles::load(paths_.serversFile, &profileProblem));
    if (!profileProblem.isEmpty()) {
        Dialogs::error(this, profileProblem);
        return;
    }
    setRunControlsLocked(true);
    resultPanel_->setRetryEnabled(false);

    LookupRequest request;
    std::shared_ptr<JournalWriter> journal;
    if (resume) {
        request.words = resume->words;
        request.zones = readZonePlans(paths_.zonesDir, resume->zones);
        request.onlyPairs = [done = resume->done](const QByteArray& w, const QByteArray& z) {
            return !done->contains(w, z);
        };
        try {
            journal = std::make_shared<JournalWriter>(resume->journal, JournalHeader{});
            journalPath_ = resume->journal;
        } catch (const AppError& e) {
            Dialogs::error(this, e.text());
        }
    } else if (retry) {
        journal = journal_;
        auto pairs = std::make_shared<std::set<std::pair<QByteArray, QByteArray>>>();
        std::vector<QByteArray> words, zones;
        for (const NotCheckedModel::Row& row : notChecked()->rows()) {
            if (pairs->emplace(row.word, row.zone).second &&
                std::find(words.begin(), words.end(), row.word) == words.end())
                words.push_back(row.word);
            if (std::find(zones.begin(), zones.end(), row.zone) == zones.end())
                zones.push_back(row.zone);
        }
        request.words = words;
        request.zones = readZonePlans(paths_.zonesDir, zones);
        request.onlyPairs = [pairs](const QByteArray& w, const QByteArray& z) { return pairs->count({w, z}) > 0; };
        resultPanel_->clearNotChecked();
    } else {
        resultPanel_->clearFound();
        resultPanel_->clearNotChecked();
        counts_ = {};
        try {
            request.words = askedWords(dictionaryPanel_->checkedWords());
        } catch (const std::length_error&) {
            setRunControlsLocked(false);
            Dialogs::error(this, QStringLiteral("The checked words are more than the %1 MiB a search can hold.")
                                     .arg(WordList::MaxBytes >> 20));
            return;
        }
        // The window does not repaint while Start works, so only the last preparation text is ever seen.
        if (const int n = dictionaryPanel_->itemCount(); n > 0)
            setStatusText(QStringLiteral("Preraring words list... Processed %1 from %2 words").arg(n).arg(n));
        request.zones = readZonePlans(paths_.zonesDir, dictionaryPanel_->checkedZones());
    }
    request.window = *window;
    if (!retry && !resume)
        journal = newJournal(request);
    journal_ = journal;
    countUnpublished_ = window->listExpiring;
    showCounts();
    request.workers = *threads;
    request.bounds = lookupBounds_;
    request.profiles = std::move(profiles);
    runPanel_->setProgress(0, static_cast<int>(request.words.size()));

    const uint64_t id = ++lastRunId_;
    RunAdapter::Handlers handlers{
        [this, id](const Outcome& o) { takeOutcome(id, o); },
        [this, id](int left) { WMQueueEmpty(id, left); },
        [this, id](bool) { WMWorkersDone(id); },
    };
    current_ =
        std::make_unique<ActiveRun>(id, *queue_, std::move(handlers), std::move(request), std::move(journal), !retry);
    // The system refused threads: the run goes on with the workers it has. With none it has ended already.
    current_->workers = current_->run.start();
    if (current_->workers == 0 && current_->run.request().workers > 0)
        Dialogs::error(this, QStringLiteral("The system refused to start any worker thread."));
    WordsTimer->start();
    state_ = RunState::Running;
}

void TMainForm::PauseButtonClick() {
    if (state_ != RunState::Running)
        return;
    current_->run.pause();
    runPanel_->showPaused();
    WordsTimer->stop();
    state_ = RunState::Paused;
}

void TMainForm::StopButtonClick() {
    // One stop per run: the user's Stop, the timer and the last worker's message may all ask for it.
    if (state_ == RunState::Idle)
        return;
    showProgress();
    current_->run.stop();
    // Lookups under way finish and their rows still arrive; the run goes once its workers have ended.
    if (current_->run.progress().workersLive > 0)
        retired_.push_back(std::move(current_));
    current_.reset();
    runPanel_->setProgress(0, 1);
    setRunControlsLocked(false);
    WordsTimer->stop();
    state_ = RunState::Idle;
    setStatusText(QStringLiteral("Stopped"));
    showCounts();
    updateRetry();
}

void TMainForm::updateRetry() {
    resultPanel_->setRetryEnabled(state_ == RunState::Idle && notChecked()->rowCount() > 0);
}

void TMainForm::showProgress() {
    if (!current_)
        return;
    const RunProgress p = current_->run.progress();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - current_->started).count();
    const double rate = elapsed > 0 ? double(p.done) / elapsed : 0;
    // A paced server goes no faster than its rate, whatever the pace so far suggests.
    const double left = std::max(rate > 0 ? double(p.total - p.done) / rate : 0.0, p.paceBoundSeconds);
    QString eta = QStringLiteral("--:--:--");
    if (rate > 0 || p.paceBoundSeconds > 0) {
        const long s = static_cast<long>(left + 0.5);
        eta = QStringLiteral("%1:%2:%3")
                  .arg(s / 3600)
                  .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                  .arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    ProgressText->setText(
        QStringLiteral("%1/%2 \u00b7 %3/s \u00b7 ETA %4").arg(p.done).arg(p.total).arg(rate, 0, 'f', 1).arg(eta));
}

void TMainForm::showCounts() {
    CountsText->setText(QStringLiteral("free %1 \u00b7 expiring %2 \u00b7 registered %3 \u00b7 not checked %4 "
                                       "\u00b7 expiry not published %5")
                            .arg(counts_.free)
                            .arg(counts_.expiring)
                            .arg(counts_.registered)
                            .arg(notChecked()->rowCount())
                            .arg(counts_.expiryNotPublished));
}

std::vector<QByteArray> TMainForm::runWords() const {
    return current_ ? current_->run.request().words.toVector() : std::vector<QByteArray>{};
}

// Words no lookup has started on yet. Zones go through the words at their own pace; a word counts as taken
// once as many lookups have started as a word has zones.
int TMainForm::wordsLeft() const {
    if (!current_)
        return 0;
    const LookupRequest& r = current_->run.request();
    const auto words = static_cast<int64_t>(r.words.size());
    if (r.zones.empty())
        return 0;
    const int64_t zones = static_cast<int64_t>(r.zones.size());
    const int64_t taken = (current_->run.progress().asked + zones - 1) / zones;
    return static_cast<int>(words - std::min(taken, words));
}

void TMainForm::WordsTimerTimer() {
    if (state_ == RunState::Idle)
        return;
    const int r = wordsLeft();
    const int m = runPanel_->progressMaximum();
    setStatusText(QStringLiteral("Processing WHOIS queryes... Passed %1 from %2 words").arg(m - r).arg(m));
    showCounts();
    showProgress();
    runPanel_->setProgress(m - r, m);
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
        // Only a run that lists expiring names misses the dates a server does not publish.
        if (o.expiryNotPublished && countUnpublished_)
            ++counts_.expiryNotPublished;
        break;
    case Verdict::Unknown:
        resultPanel_->addNotChecked(NotCheckedModel::fromOutcome(o));
        break;
    }
    if (auto row = foundRow(o))
        addFoundRow(*row);
}

void TMainForm::addFoundRow(const ResultRow& row) { resultPanel_->addFound(row); }

void TMainForm::WMQueueEmpty(uint64_t runId, int workersLeft) {
    if (state_ == RunState::Idle || !current_ || runId != current_->id)
        return;
    WordsTimer->stop();
    setStatusText(QStringLiteral("Trying to destroy threads... Left threads: %1").arg(workersLeft));
}

void TMainForm::WMWorkersDone(uint64_t runId) {
    std::erase_if(retired_, [runId](const auto& r) { return r->id == runId; });
    if (!current_ || runId != current_->id)
        return;
    // Every row of the run came before this message: the list is complete when the run reads "Stopped".
    resultPanel_->flushRows();
    StopButtonClick();
}

void TMainForm::endAllRuns() {
    if (state_ != RunState::Idle)
        StopButtonClick();
    if (current_)
        current_->run.cancel();
    for (auto& r : retired_)
        r->run.cancel();
    current_.reset();
    retired_.clear();
    WordsTimer->stop();
}
