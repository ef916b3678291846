#include "core/session/searchsession.h"

#include "core/common/apperror.h"
#include "core/common/savefile.h"
#include "core/engine/domainname.h"
#include "core/zonedata/zonedata.h"
#include "core/zones/zonefiles.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

namespace {

using Clock = std::chrono::steady_clock;

QString zoneText(const std::vector<QByteArray>& zones) {
    QByteArray text;
    for (const QByteArray& z : zones)
        text += (text.isEmpty() ? "" : ",") + z;
    return QString::fromUtf8(text);
}

QString shardText(const Shard& s) { return QStringLiteral("%1/%2").arg(s.index).arg(s.count); }

QString modeText(const ExpiryWindow& w) {
    return w.listExpiring ? QStringLiteral("names expiring within %1 days").arg(w.days)
                          : QStringLiteral("free names only");
}

std::vector<QByteArray> zoneNames(const std::vector<ZonePlan>& plans) {
    std::vector<QByteArray> names;
    names.reserve(plans.size());
    for (const ZonePlan& z : plans)
        names.push_back(z.zone);
    return names;
}

} // namespace

QString clockText(double seconds) {
    const long s = static_cast<long>(std::max(seconds, 0.0) + 0.5);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

namespace {

std::optional<double> secondsLeftOf(const ServerState& s, double elapsedSeconds) {
    const double left = double(s.waiting + s.inFlight);
    if (left <= 0)
        return 0.0;
    double rate = 0;
    if (s.pace > 0) {
        rate = s.pace;
        // Paced or not, a server answering slowly goes no faster than its exchanges at once allow.
        if (s.usualSeconds > 0)
            rate = std::min(rate, double(s.concurrency > 0 ? s.concurrency : std::max(s.inFlight, 1)) / s.usualSeconds);
    } else if (s.done > 0 && elapsedSeconds > 0) {
        rate = double(s.done) / elapsedSeconds;
    }
    std::optional<double> seconds;
    if (rate > 0)
        seconds = left / rate;
    // An exchange far older than the usual: the others will take as long, as many at once as are under way.
    const bool stalled = s.state == ServerState::State::Slow || s.state == ServerState::State::TimingOut;
    if (stalled && s.inFlight > 0)
        seconds = std::max(seconds.value_or(0.0), left * s.slowestSeconds / double(s.inFlight));
    return seconds;
}

QString perSecond(double rate) { return QStringLiteral("%1/s").arg(rate, 0, 'f', rate < 10 ? 1 : 0); }

} // namespace

std::optional<double> timeLeft(std::vector<ServerProgress>& servers, double elapsedSeconds) {
    std::optional<double> longest;
    ServerProgress* holder = nullptr;
    bool anyWork = false;
    for (ServerProgress& s : servers) {
        s.holding = false;
        s.secondsLeft = secondsLeftOf(s.server, elapsedSeconds);
        if (s.server.waiting + s.server.inFlight == 0)
            continue;
        anyWork = true;
        if (s.secondsLeft && (!longest || *s.secondsLeft > *longest)) {
            longest = s.secondsLeft;
            holder = &s;
        }
    }
    if (holder)
        holder->holding = true;
    if (!anyWork)
        return 0.0;
    return longest;
}

QString paceText(const ServerState& s) {
    if (s.pace <= 0)
        return QStringLiteral("not paced");
    return perSecond(s.pace) + (s.learned ? QStringLiteral(" learned") : QStringLiteral(" set"));
}

QString stateText(const ServerState& s, std::chrono::steady_clock::time_point now) {
    using State = ServerState::State;
    const auto secondsText = [](double seconds) { return QStringLiteral("%1 s").arg(seconds, 0, 'f', 0); };
    switch (s.state) {
    case State::Idle:
        return QStringLiteral("done");
    case State::Asking:
        return QStringLiteral("asking");
    case State::Paced:
        return QStringLiteral("paced at ") + perSecond(s.pace);
    case State::BackingOff: {
        const double more = std::chrono::duration<double>(s.until - now).count();
        return QStringLiteral("backing off after a limit reply") +
               (more >= 1 ? QStringLiteral(" (%1 more)").arg(secondsText(more)) : QString());
    }
    case State::Slow:
        return QStringLiteral("slow: an answer under way for ") + secondsText(s.slowestSeconds);
    case State::TimingOut:
        return QStringLiteral("timing out") +
               (s.inFlight > 0 ? QStringLiteral(" (waiting %1)").arg(secondsText(s.slowestSeconds)) : QString());
    case State::CircuitOpen:
        return QStringLiteral("circuit open after repeated failures: one probe decides");
    case State::Dead:
        return QStringLiteral("not answering: taken for dead");
    case State::SelfTestFailed:
        return QStringLiteral("self-test failed: its answers do not count");
    }
    return {};
}

LookupRequest requestForPairs(const std::vector<std::pair<QByteArray, QByteArray>>& pairs, const QString& zonesDir) {
    auto wanted = std::make_shared<std::set<std::pair<QByteArray, QByteArray>>>();
    std::vector<QByteArray> words, zones;
    std::unordered_set<QByteArray> seenWords, seenZones;
    for (const auto& [word, zone] : pairs) {
        wanted->emplace(word, zone);
        if (seenWords.insert(word).second)
            words.push_back(word);
        if (seenZones.insert(zone).second)
            zones.push_back(zone);
    }
    LookupRequest r;
    r.words = words;
    r.zones = readZonePlans(zonesDir, zones);
    r.onlyPairs = [wanted](const QByteArray& w, const QByteArray& z) { return wanted->count({w, z}) > 0; };
    return r;
}

// Puts every outcome into the journal before the front end sees it, and marks the journal finished when
// the run has every pair.
class SearchSession::JournalingSink : public OutcomeSink {
public:
    JournalingSink(SearchSession& session, OutcomeSink& next) : session_(session), next_(next) {}
    void outcome(Outcome o) override {
        o.previous = session_.previousVerdict(o);
        // The journal first: a verdict the store has is then always one a resumed search carries, and never
        // asks (and stores) again; what the journal has and the store lost, the resume puts in the store.
        if (o.verdict == Verdict::Free && session_.zoneData_ && session_.zoneData_->size() >= 2)
            o.takenIn = session_.zoneData_->takenIn(o.word.toLower());
        if (session_.journal_ && !session_.journal_->append(o))
            session_.journalFailed_ = true;
        if (session_.store_) {
            session_.store_->add(o, session_.storeSearch_);
            ++stored_;
        }
        next_.outcome(std::move(o));
    }
    void workerFinished(int workersLeft) override {
        // The first worker without work left: the run is in its last names, and the store writes what it has
        // meanwhile rather than all of it at the end.
        if (session_.store_)
            session_.store_->writeSoon();
        next_.workerFinished(workersLeft);
    }
    void notice(const QByteArray& text) override { next_.notice(text); }
    void runFinished(bool completed) override {
        // Everything is in the store before the front end hears of the end (a history shown next has it).
        if (session_.store_)
            session_.store_->endSearch(session_.storeSearch_, stored_.load() + session_.reusedCount_ +
                                                                  session_.carriedStored_ + session_.zoneFileCount_);
        if (session_.journal_ && completed && session_.finishesJournal_ && !session_.journalWasFinished_ &&
            !session_.journal_->finish())
            session_.journalFailed_ = true;
        next_.runFinished(completed);
    }

private:
    SearchSession& session_;
    OutcomeSink& next_;
    std::atomic<int64_t> stored_{0};
};

SearchSession::SearchSession(LookupRequest request, std::vector<RefusedWord> refused)
    : request_(std::move(request)), refused_(std::move(refused)) {}

SearchSession::~SearchSession() {
    if (wordsWriter_.joinable())
        wordsWriter_.join();
    if (run_)
        run_->cancel();
    run_.reset(); // joins the workers before the sink goes
}

void SearchSession::openJournal(const QString& path, const QString& wordsSource, bool recordDigest,
                                const JournalContents* read) {
    JournalHeader header;
    header.zones = zoneNames(request_.zones);
    header.window = request_.window;
    header.words = wordsSource;
    header.shard = request_.shard;
    if (recordDigest)
        header.wordsDigest = wordsDigest(request_.words);
    if (read || QFileInfo::exists(path)) {
        // Read as it is (a line cut off by a crash is reported), then taken: the writer locks it and cuts
        // such a line off.
        QString error;
        const std::optional<JournalContents> readNow = read ? std::nullopt : readJournal(path, &error);
        if (!read && !readNow)
            throw AppError(error);
        const JournalContents* j = read ? read : &*readNow;
        if (!j->header.wordsDigest.isEmpty() && header.wordsDigest.isEmpty())
            header.wordsDigest = wordsDigest(request_.words);
        if (j->header.zones != header.zones)
            throw AppError(QStringLiteral("journal '%1' is of a search in the zones %2, not %3")
                               .arg(path, zoneText(j->header.zones), zoneText(header.zones)));
        if (j->header.window.listExpiring != header.window.listExpiring ||
            (header.window.listExpiring && j->header.window.days != header.window.days))
            throw AppError(QStringLiteral("journal '%1' is of a search of %2, not of %3")
                               .arg(path, modeText(j->header.window), modeText(header.window)));
        // Journals of earlier versions say nothing of their shard and words: their outcomes are filtered.
        if (j->header.shard && (j->header.shard->index != request_.shard.index ||
                                std::max(j->header.shard->count, 1u) != std::max(request_.shard.count, 1u)))
            throw AppError(QStringLiteral("journal '%1' is of shard %2, not %3")
                               .arg(path, shardText(*j->header.shard), shardText(request_.shard)));
        if (!j->header.wordsDigest.isEmpty() && j->header.wordsDigest != header.wordsDigest)
            throw AppError(QStringLiteral("journal '%1' is of a search of other words (%2), not of '%3'")
                               .arg(path, j->header.words, wordsSource));
        resumeFrom(*j, path);
    }
    journal_ = std::make_shared<JournalWriter>(path, header);
    finishesJournal_ = true;
}

void SearchSession::resumeFrom(const JournalContents& j, const QString& path) {
    for (const QString& note : j.notes)
        notes_ << QStringLiteral("journal '%1': %2").arg(path, note);
    // Both parts of an interrupted search judge expiry against the same day.
    if (j.header.window.referenceDate.isValid())
        request_.window.referenceDate = j.header.window.referenceDate;
    journalWasFinished_ = j.finished;
    earlierStoreSearches_ = j.storeSearches;

    std::unordered_set<std::string_view> words;
    words.reserve(request_.words.size());
    for (size_t i = 0; i < request_.words.size(); ++i)
        words.insert(std::string_view(request_.words.view(i).data(), size_t(request_.words.view(i).size())));
    const std::vector<QByteArray> zones = zoneNames(request_.zones);
    // A pair judged twice (a retry) keeps its later outcome, in the place of its first.
    std::map<std::pair<QByteArray, QByteArray>, size_t> where;
    for (const Outcome& o : j.outcomes) {
        if (std::find(zones.begin(), zones.end(), o.zone) == zones.end() ||
            !words.count(std::string_view(o.word.constData(), size_t(o.word.size()))) ||
            !request_.shard.contains(o.domain))
            continue;
        const auto [at, fresh] = where.try_emplace({o.word, o.zone}, carried_.size());
        if (fresh)
            carried_.push_back(o);
        else
            carried_[at->second] = o;
    }
    skipPairs(carried_);
}

void SearchSession::skipPairs(std::span<const Outcome> doneOutcomes) {
    if (doneOutcomes.empty())
        return;
    auto done = std::make_shared<const DonePairs>(doneOutcomes);
    auto only = std::move(request_.onlyPairs);
    request_.onlyPairs = [done, only = std::move(only)](const QByteArray& w, const QByteArray& z) {
        return !done->contains(w, z) && (!only || only(w, z));
    };
}

void SearchSession::useStore(std::shared_ptr<VerdictStore> store, int maxAgeDays, const StoredSearch& what) {
    store_ = std::move(store);
    if (!store_)
        return;
    storeSearch_ = store_->beginSearch(what);
    // A resumed search's outcomes that a crash kept from the store, before anything looks there; the earlier
    // runs' searches in this store end.
    std::vector<int64_t> earlier;
    const QString here = QFileInfo(store_->path()).absoluteFilePath();
    for (const auto& [path, id] : earlierStoreSearches_)
        if (QFileInfo(path).absoluteFilePath() == here)
            earlier.push_back(id);
    carriedStored_ = store_->takeCarried(carried_, storeSearch_, earlier);
    // A search whose row waits for a store another program holds has no id of the file's to note yet.
    if (journal_ && storeSearch_ > 0 && !journal_->noteStoreSearch(here, storeSearch_))
        journalFailed_ = true;
    lookUpPrevious_ = store_->holdsVerdicts();
    if (!lookUpPrevious_ || maxAgeDays <= 0)
        return;
    const ReusePolicy policy{maxAgeDays, QDate::currentDate(), request_.window};
    const bool keepPrevious = request_.words.size() * request_.zones.size() <= PreviousKept;
    for (const ZonePlan& z : request_.zones) {
        // A zone file newer than any stored verdict settles these names, or sends them to the registry.
        if (z.hosts.empty() || z.zoneFileKnown)
            continue;
        if (keepPrevious)
            previousZones_.insert(z.zone);
        // Looked up a few thousand at a time, each group read together.
        std::vector<QByteArray> words, domains;
        const auto lookUp = [&] {
            const auto stored = store_->lastDecided(domains);
            for (size_t i = 0; i < stored.size(); ++i) {
                if (!stored[i])
                    continue;
                if (keepPrevious)
                    previous_.emplace(domains[i], stored[i]->outcome);
                if (auto o = reusedOutcome(*stored[i], policy)) {
                    o->word = words[i]; // as the dictionary holds it
                    if (journal_ && !journal_->append(*o))
                        journalFailed_ = true;
                    reused_.push_back(std::move(*o));
                }
            }
            words.clear();
            domains.clear();
        };
        for (size_t i = 0; i < request_.words.size(); ++i) {
            const QByteArray word = request_.words[i];
            QByteArray domain = word + '.' + z.zone;
            if (!request_.shard.contains(domain) || (request_.onlyPairs && !request_.onlyPairs(word, z.zone)))
                continue;
            words.push_back(word);
            domains.push_back(std::move(domain));
            if (domains.size() == 4096)
                lookUp();
        }
        lookUp();
    }
    reusedCount_ = int64_t(reused_.size());
    skipPairs(reused_);
}

namespace {
QByteArray asciiZone(const QByteArray& zone) { return asciiDomain(zone).value_or(zone); }
} // namespace

void SearchSession::useZoneData(std::shared_ptr<const ZoneDataSet> data) {
    zoneData_ = std::move(data);
    if (!zoneData_ || request_.window.listExpiring)
        return;
    for (ZonePlan& z : request_.zones)
        z.zoneFileKnown = zoneData_->index(asciiZone(z.zone)) != nullptr;
}

size_t SearchSession::zoneDataZones() const { return zoneData_ ? zoneData_->size() : 0; }

QStringList SearchSession::zoneDataNotes() const {
    QStringList notes;
    if (!zoneData_ || request_.window.listExpiring)
        return notes;
    for (const ZonePlan& z : request_.zones)
        if (const auto it = zoneData_->unused().find(asciiZone(z.zone)); it != zoneData_->unused().end())
            notes << it->second;
    return notes;
}

namespace {

// A word's fingerprint as the index keeps its label: in lower case (ASCII, as QByteArray::toLower), without a
// copy of it for a word of a label's length.
uint64_t wordHash(QByteArrayView word) {
    char lower[64];
    if (word.size() > qsizetype(sizeof lower))
        return zoneLabelHash(word.toByteArray().toLower());
    for (qsizetype i = 0; i < word.size(); ++i)
        lower[i] = word[i] >= 'A' && word[i] <= 'Z' ? char(word[i] + ('a' - 'A')) : word[i];
    return zoneLabelHash(lower, size_t(word.size()));
}

// Which words the index lists, looked up a group at a time (the group's memory reads under way together).
std::vector<bool> foundInIndex(const ZoneIndex& index, const WordList& words) {
    constexpr size_t Group = 4096;
    std::vector<bool> found(words.size(), false);
    std::vector<uint64_t> hashes(Group);
    std::unique_ptr<bool[]> in(new bool[Group]);
    for (size_t from = 0; from < words.size(); from += Group) {
        const size_t n = std::min(Group, words.size() - from);
        for (size_t i = 0; i < n; ++i)
            hashes[i] = wordHash(words.view(from + i));
        index.containsMany(hashes.data(), n, in.get());
        for (size_t i = 0; i < n; ++i)
            found[from + i] = in[i];
    }
    return found;
}

// The pairs the zone data settled, for the run to leave out: in each zone the fingerprints of the words its
// index listed, or of those it did not where they are fewer, sorted. Words of one fingerprint get one answer
// from the index, so the fingerprint tells exactly which words were settled; the set costs the fewer of the two
// and a look-up of a few cached lines, where a set of the settled pairs themselves would hold every word.
class ZoneFileSkips {
public:
    void add(const QByteArray& zone, const std::vector<bool>& found, const WordList& words) {
        const size_t listed = size_t(std::count(found.begin(), found.end(), true));
        Zone z{zone, listed <= found.size() - listed, {}};
        z.hashes.reserve(z.listedKept ? listed : found.size() - listed);
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i] == z.listedKept)
                z.hashes.push_back(wordHash(words.view(i)));
        std::sort(z.hashes.begin(), z.hashes.end());
        zones_.push_back(std::move(z));
    }
    bool contains(const QByteArray& word, const QByteArray& zone) const {
        for (const Zone& z : zones_)
            if (z.zone == zone)
                return std::binary_search(z.hashes.begin(), z.hashes.end(), wordHash(word)) == z.listedKept;
        return false;
    }

private:
    struct Zone {
        QByteArray zone;
        bool listedKept; // the hashes are of the listed words, else of the others
        std::vector<uint64_t> hashes;
    };
    std::vector<Zone> zones_;
};

} // namespace

void SearchSession::settleFromZoneData() {
    if (!zoneData_ || request_.window.listExpiring)
        return;
    zoneFileCheckedAtMs_ = QDateTime::currentMSecsSinceEpoch();
    const bool filtered = !request_.shard.whole() || request_.onlyPairs;
    auto skips = std::make_shared<ZoneFileSkips>();
    for (const ZonePlan& z : request_.zones) {
        const ZoneIndex* index = z.zoneFileKnown ? zoneData_->index(asciiZone(z.zone)) : nullptr;
        if (!index)
            continue;
        ZoneFileSettled settled{z.zone, zoneData_->evidence(asciiZone(z.zone)), {}, {}};
        const std::vector<bool> found = foundInIndex(*index, request_.words);
        for (size_t i = 0; i < found.size(); ++i) {
            if (!found[i])
                continue;
            if (filtered) {
                const QByteArray word = request_.words[i];
                if (!request_.shard.contains(word + '.' + z.zone) ||
                    (request_.onlyPairs && !request_.onlyPairs(word, z.zone)))
                    continue;
            }
            settled.words.push_back(uint32_t(i));
            if (!journal_ && !store_)
                continue;
            size_t none = SIZE_MAX;
            Outcome o = zoneFileOutcome(settled, settled.words.size() - 1, none);
            o.previous = previousVerdict(o);
            if (!o.previous.isEmpty())
                settled.previous.emplace_back(uint32_t(i), o.previous);
            if (journal_ && !journal_->append(o))
                journalFailed_ = true;
            if (store_)
                store_->add(o, storeSearch_);
        }
        zoneFileCount_ += int64_t(settled.words.size());
        skips->add(z.zone, found, request_.words);
        zoneFileSettled_.push_back(std::move(settled));
    }
    zoneFileInReused_ = false;
    if (zoneFileCount_ == 0)
        return;
    auto only = std::move(request_.onlyPairs);
    request_.onlyPairs = [skips, only = std::move(only)](const QByteArray& w, const QByteArray& z) {
        return !skips->contains(w, z) && (!only || only(w, z));
    };
}

Outcome SearchSession::zoneFileOutcome(const ZoneFileSettled& z, size_t i, size_t& previousAt) const {
    static const QByteArray server("zone file");
    Outcome o;
    const uint32_t word = z.words[i];
    o.word = request().words[word];
    o.zone = z.zone;
    o.domain = o.word + '.' + z.zone;
    o.verdict = Verdict::Registered;
    o.server = server;
    o.evidence = z.evidence;
    o.byZoneFile = true;
    o.checkedAtMs = zoneFileCheckedAtMs_;
    if (previousAt == SIZE_MAX)
        return o;
    while (previousAt < z.previous.size() && z.previous[previousAt].first < word)
        ++previousAt;
    if (previousAt < z.previous.size() && z.previous[previousAt].first == word)
        o.previous = z.previous[previousAt].second;
    return o;
}

const std::vector<Outcome>& SearchSession::reused() const {
    if (!zoneFileInReused_) {
        zoneFileInReused_ = true;
        reused_.reserve(reused_.size() + size_t(zoneFileCount_));
        for (const ZoneFileSettled& z : zoneFileSettled_)
            for (size_t i = 0, at = 0; i < z.words.size(); ++i)
                reused_.push_back(zoneFileOutcome(z, i, at));
    }
    return reused_;
}

bool SearchSession::forEachReused(const std::function<bool(const Outcome&)>& take) const {
    for (const Outcome& o : reused_)
        if (!take(o))
            return false;
    if (zoneFileInReused_)
        return true;
    for (const ZoneFileSettled& z : zoneFileSettled_)
        for (size_t i = 0, at = 0; i < z.words.size(); ++i)
            if (!take(zoneFileOutcome(z, i, at)))
                return false;
    return true;
}

void SearchSession::dropReused() {
    reused_ = {};
    zoneFileSettled_ = {};
    zoneFileInReused_ = true;
}

void SearchSession::continueJournal(std::shared_ptr<JournalWriter> journal) {
    journal_ = std::move(journal);
    finishesJournal_ = false;
}

QByteArray SearchSession::previousVerdict(const Outcome& o) const {
    if (!store_ || !lookUpPrevious_)
        return {};
    if (previousZones_.contains(o.zone)) {
        const auto it = previous_.find(o.domain);
        return it != previous_.end() ? it->second : QByteArray();
    }
    const auto before = store_->lastDecided(o.domain);
    return before ? before->outcome : QByteArray();
}

std::vector<Outcome> SearchSession::refusedOutcomes() const {
    std::vector<Outcome> out;
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (const RefusedWord& r : refused_)
        for (const ZonePlan& z : request().zones) {
            Outcome bad;
            bad.word = r.word;
            bad.zone = z.zone;
            bad.domain = r.word + '.' + z.zone;
            bad.reason = UnknownReason::BadName;
            bad.checkedAtMs = now;
            if (request().shard.contains(bad.domain))
                out.push_back(std::move(bad));
        }
    return out;
}

void SearchSession::keepWordsAt(const QString& path) { wordsPath_ = path; }

std::optional<bool> SearchSession::wordsKept() const {
    const int kept = wordsKept_.load();
    if (kept < 0)
        return std::nullopt;
    return kept == 1;
}

int SearchSession::start(OutcomeSink& sink) {
    sink_ = std::make_unique<JournalingSink>(*this, sink);
    started_ = Clock::now();
    run_ = std::make_unique<LookupRun>(std::move(request_), *sink_);
    request_ = {};
    const int workers = run_->start();
    if (!wordsPath_.isEmpty())
        // A copy shares the run's buffer of words; the run keeps it unchanged while it lives.
        wordsWriter_ = std::jthread([this, path = wordsPath_, words = run_->request().words] {
            const bool kept = saveWhole(path, [&](QIODevice& file) {
                                  QByteArray buffer;
                                  for (size_t i = 0; i < words.size(); ++i) {
                                      buffer.append(words.view(i));
                                      buffer.append("\r\n", 2);
                                      if (buffer.size() >= (1 << 20)) {
                                          if (file.write(buffer) != buffer.size())
                                              return false;
                                          buffer.resize(0);
                                      }
                                  }
                                  return file.write(buffer) == buffer.size();
                              }) == SaveResult::Saved;
            wordsKept_ = kept ? 1 : 0;
        });
    return workers;
}

void SearchSession::pause() {
    if (run_)
        run_->pause();
}

void SearchSession::resume() {
    if (run_)
        run_->resume();
}

void SearchSession::stop() {
    if (run_)
        run_->stop();
}

void SearchSession::cancel() {
    if (run_)
        run_->cancel();
}

void SearchSession::wait() {
    if (run_)
        run_->wait();
    if (wordsWriter_.joinable())
        wordsWriter_.join();
}

const LookupRequest& SearchSession::request() const { return run_ ? run_->request() : request_; }

SessionProgress SearchSession::progress() const {
    SessionProgress p;
    const LookupRequest& r = request();
    p.words = static_cast<int64_t>(r.words.size());
    p.wordsLeft = p.words;
    p.fromStore = reusedCount_;
    p.fromZoneFiles = zoneFileCount_;
    if (!run_)
        return p;
    p.run = run_->progress();
    p.elapsedSeconds = std::chrono::duration<double>(Clock::now() - started_).count();
    p.rate = p.elapsedSeconds > 0 ? double(p.run.done) / p.elapsedSeconds : 0;
    // The run ends when its slowest server is through its queue, whatever the average so far suggests.
    for (ServerState& s : run_->servers())
        p.servers.push_back({std::move(s), std::nullopt, false});
    p.etaSeconds = timeLeft(p.servers, p.elapsedSeconds);
    // Zones go through the words at their own pace; a word counts as taken once as many lookups have
    // started as a word has zones.
    if (r.zones.empty()) {
        p.wordsLeft = 0;
    } else {
        const auto zones = static_cast<int64_t>(r.zones.size());
        const int64_t taken = (p.run.asked + zones - 1) / zones;
        p.wordsLeft = p.words - std::min(taken, p.words);
    }
    return p;
}
