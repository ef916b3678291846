#pragma once

#include "core/engine/lookuprun.h"
#include "core/session/journal.h"
#include "core/session/searchwords.h"
#include "core/store/verdictstore.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One server of a search as the front ends show it: as the run sees it, with the time its work needs.
struct ServerProgress {
    ServerState server;
    std::optional<double> secondsLeft; // unknown before it has shown how fast it goes
    bool holding = false;              // the one the run waits for longest
};

// The time each server needs for what it has left (its waiting names and those under way) at its pace: the
// set or learned one, no faster than its exchanges have lately taken for as many at once; an unpaced one at
// the rate it has judged names over the `elapsedSeconds` of the run. A server whose exchange under way is far
// older than its usual needs at least that long for every name at once. Marks the server that needs the
// longest as holding the run, and returns its time: when the run will end. Nothing when no server with work
// has shown its speed; 0 when no server has work.
std::optional<double> timeLeft(std::vector<ServerProgress>& servers, double elapsedSeconds);

// "3.0/s learned", "paced at 3.0/s", "backing off after a limit reply" ...: a server's pace and state in words.
QString paceText(const ServerState& s);
QString stateText(const ServerState& s, std::chrono::steady_clock::time_point now);

// Where a search stands, as values; the front ends word them.
struct SessionProgress {
    RunProgress run;
    double elapsedSeconds = 0;
    double rate = 0;                  // pairs judged a second since the start
    std::optional<double> etaSeconds; // when the server that needs the longest is done (timeLeft)
    int64_t words = 0;                // words of the run
    int64_t wordsLeft = 0;            // words no lookup has started on yet
    int64_t fromStore = 0;            // verdicts taken from the store instead of asking (not in `run`)
    int64_t fromZoneFiles = 0;        // registered verdicts the zone data gave, nobody asked (not in `run`)
    std::vector<ServerProgress> servers;
};

// "H:MM:SS".
QString clockText(double seconds);

// A search of some (word, zone) pairs only, such as a retry of the names that could not be checked: the
// words in their first order, the zones of the zones folder they name, and only those pairs asked.
LookupRequest requestForPairs(const std::vector<std::pair<QByteArray, QByteArray>>& pairs, const QString& zonesDir);

// One search from the user's words and zones to its outcomes: the words as they are asked and the ones
// refused, the zone plans, the journal it keeps (new, resumed, or carried on from an earlier session), the
// pairs a resumed journal already has, the run, and its progress. Both front ends drive a search through
// it; each only binds it to its own controls or options and writers.
//
// Every outcome goes into the journal (when there is one) before the front end's sink sees it, so an
// outcome shown or written is always one a resumed search will not ask again.
class ZoneDataSet;

class SearchSession {
public:
    // `request` holds the asked words, the zones and everything the engine needs.
    explicit SearchSession(LookupRequest request, std::vector<RefusedWord> refused = {});
    ~SearchSession();
    SearchSession(const SearchSession&) = delete;
    SearchSession& operator=(const SearchSession&) = delete;

    // The journal at `path`: a new one with this search's header, or one to resume. A journal of another
    // search (other zones, mode, shard or words) or one another run holds is refused with an AppError that
    // says why; nothing is asked then. Resumed, the outcomes it has of this search's pairs come back in
    // carried(), are never asked again, and the run takes the journal's reference date for expiry. With
    // `recordDigest` the header keeps a digest of the words, which a resumed search must match.
    // `read` is the journal as the caller has just read it, so that a large one is not read twice.
    void openJournal(const QString& path, const QString& wordsSource, bool recordDigest = true,
                     const JournalContents* read = nullptr);
    // Goes on in the journal of an earlier session (a retry of some of its names); this session never marks
    // it finished.
    void continueJournal(std::shared_ptr<JournalWriter> journal);
    std::shared_ptr<JournalWriter> journal() const { return journal_; }
    // What reading the journal noticed (damaged lines skipped), for the user.
    const QStringList& journalNotes() const { return notes_; }
    // The journal read already said "finished".
    bool journalWasFinished() const { return journalWasFinished_; }
    // The journal's outcomes of this search's pairs, the latest of each pair, in the journal's order.
    const std::vector<Outcome>& carried() const { return carried_; }
    void dropCarried() { carried_ = {}; }
    // A write to the journal failed (the disk is full, say); the run goes on.
    bool journalFailed() const { return journalFailed_.load(); }

    // Keeps every outcome of the search in `store` (a search record of `what`), each with the outcome of the
    // name's check before it (Outcome::previous), and takes up the store's fresh registered verdicts instead of
    // asking (see ReusePolicy; `maxAgeDays` 0 asks everything). After the journal is opened, before the start.
    void useStore(std::shared_ptr<VerdictStore> store, int maxAgeDays, const StoredSearch& what);
    // The verdicts taken from the store, which the run does not ask; the front end shows or writes them
    // with the carried ones.
    const std::vector<Outcome>& reused() const;
    // The same one at a time, in the same order, made as they are handed over (millions of zone file verdicts
    // are never held as outcomes); stops when `take` returns false, and returns false then.
    bool forEachReused(const std::function<bool(const Outcome&)>& take) const;
    void dropReused();
    // Why the store stopped taking outcomes, once it did (a full disk): the search goes on without it.
    std::optional<QString> storeFailure() const { return store_ ? store_->failure() : std::nullopt; }
    // Why the outcomes wait for the store (another program holds it), while they do.
    std::optional<QString> storeWaiting() const { return store_ ? store_->waiting() : std::nullopt; }

    // Zone data: before useStore. Where the search lists free names alone, every zone with an index in `data`
    // skips the DNS step, and the store's verdicts of its names are not taken up (the zone file is newer).
    // Free outcomes get Outcome::takenIn when `data` holds two zones or more.
    void useZoneData(std::shared_ptr<const ZoneDataSet> data);
    // After useStore: every name a zone's index lists is registered at once (journal and store as any
    // outcome), handed out with reused() and never asked.
    void settleFromZoneData();
    // What the zone data of this search's zones said of itself (too old, damaged): a line each.
    QStringList zoneDataNotes() const;
    // The zones of the zone data in use (any zone, not only this search's): taken_in is known with two or more.
    size_t zoneDataZones() const;

    // The words that cannot be names, with why.
    const std::vector<RefusedWord>& refused() const { return refused_; }
    // Their outcomes: unknown, "bad name", one for each zone of the search (in its shard).
    std::vector<Outcome> refusedOutcomes() const;

    // Writes the asked words to `path` (one a line) on a thread of its own once the run has started, so
    // that a million words never hold up the first lookup. Whether it worked: wordsKept().
    void keepWordsAt(const QString& path);
    // Empty while the words are being written (or when they are not kept); then whether they were.
    std::optional<bool> wordsKept() const;

    // Starts the run; returns the workers the system granted. With none the run has ended already and the
    // sink's runFinished(false) has come.
    int start(OutcomeSink& sink);
    void pause();
    void resume();
    void stop();
    void cancel();
    // Waits for the workers and for the words being written.
    void wait();
    bool started() const { return run_ != nullptr; }

    SessionProgress progress() const;
    const LookupRequest& request() const;
    // The request to change before the start (what the front end chooses last: threads, bounds, profiles).
    // The run keeps its own: a change after the start changes nothing.
    LookupRequest& requestToStart() { return request_; }

private:
    class JournalingSink;

    void resumeFrom(const JournalContents& journal, const QString& path);
    // Leaves the pairs in `done` out of the run.
    void skipPairs(std::span<const Outcome> done);
    // The store's verdict of a name before this search, as the outcome's `previous`.
    QByteArray previousVerdict(const Outcome& o) const;

    LookupRequest request_; // moved into the run at start
    std::vector<RefusedWord> refused_;
    std::shared_ptr<JournalWriter> journal_;
    bool finishesJournal_ = true;
    bool journalWasFinished_ = false;
    QStringList notes_;
    std::vector<Outcome> carried_;
    std::shared_ptr<VerdictStore> store_;
    int64_t storeSearch_ = 0;
    bool lookUpPrevious_ = false; // the store held verdicts when the search began
    // What the store said of the run's names when the reuse looked them up, kept for a search of up to
    // PreviousKept pairs so that none is looked up twice: the zones looked up, and the verdicts found.
    static constexpr size_t PreviousKept = 100000;
    std::unordered_set<QByteArray> previousZones_;
    std::unordered_map<QByteArray, QByteArray> previous_;
    mutable std::vector<Outcome> reused_;
    int64_t reusedCount_ = 0;
    std::shared_ptr<const ZoneDataSet> zoneData_;
    int64_t zoneFileCount_ = 0;
    // The names the zone data settled, kept as the words' places: the outcomes are made when handed over.
    struct ZoneFileSettled {
        QByteArray zone, evidence;
        std::vector<uint32_t> words;
        std::vector<std::pair<uint32_t, QByteArray>> previous; // the words with a stored verdict before, in order
    };
    std::vector<ZoneFileSettled> zoneFileSettled_;
    int64_t zoneFileCheckedAtMs_ = 0;
    mutable bool zoneFileInReused_ = false;
    Outcome zoneFileOutcome(const ZoneFileSettled& z, size_t i, size_t& previousAt) const;
    int64_t carriedStored_ = 0; // carried outcomes the store took in under this search
    std::vector<std::pair<QString, int64_t>> earlierStoreSearches_; // of the resumed journal's runs
    std::atomic<bool> journalFailed_{false};
    QString wordsPath_;
    std::jthread wordsWriter_;
    std::atomic<int> wordsKept_{-1}; // -1 unknown, 0 failed, 1 kept
    std::unique_ptr<JournalingSink> sink_;
    std::unique_ptr<LookupRun> run_;
    std::chrono::steady_clock::time_point started_;
};
