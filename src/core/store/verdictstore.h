#pragma once

#include "core/common/apperror.h"
#include "core/engine/outcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

struct sqlite3;

// One verdict as the store keeps it: the texts of the batch command's records.
struct StoredVerdict {
    QByteArray name; // the full domain name as asked
    QByteArray zone;
    QByteArray word;      // the name without its zone
    QByteArray outcome;   // free, registered, expiring, dropping, unknown
    QByteArray reason;    // why unknown; a dropping name's stage
    QByteArray evidence;  // what decided it
    QByteArray expiry;    // yyyy-mm-dd, or empty
    QByteArray server;    // the host that answered, "dns" for DNS
    QByteArray protocol;  // whois, rdap, dns, or empty where no server was asked
    QByteArray checkedAt; // ISO 8601 UTC to the second: 2026-12-01T09:00:00Z
    int64_t search = 0;   // the search it came from (0: none)

    std::optional<QDate> expiryDate() const;
};

// What a search the store keeps was.
struct StoredSearch {
    QByteArray frontEnd; // window, batch, import
    QByteArray mode;     // "free" or "expiring N"
    QByteArray zones;    // comma-separated
    QString words;       // where the words came from
};

// The store keeps a verdict of a name for a later search to take up instead of asking: only a registered
// name (never free, dropping or unknown: a free name can be taken any minute), checked less than
// `maxAgeDays` ago, whose expiry date, where known, is more than 45 days after `today`. In a search that
// lists expiring names the expiry must be known and fall after the window too. Nothing else is reused.
struct ReusePolicy {
    int maxAgeDays = 30; // 0: nothing is reused
    QDate today;
    ExpiryWindow window;
    static constexpr int ExpiryMarginDays = 45;
};
std::optional<Outcome> reusedOutcome(const StoredVerdict& v, const ReusePolicy& policy);

// Every verdict of every search, in one SQLite file the user can query (`sqlite3 verdicts.sqlite`). WAL
// mode, so a window reads while a batch run writes. Schema (PRAGMA user_version 3):
//
//   searches(id INTEGER PRIMARY KEY, started_at TEXT, ended_at TEXT, front_end TEXT, mode TEXT, zones TEXT,
//            words TEXT, outcomes INTEGER)
//   verdicts(id INTEGER PRIMARY KEY, search_id INTEGER REFERENCES searches(id), name TEXT, zone TEXT,
//            word TEXT, outcome TEXT, reason TEXT, evidence TEXT, expiry TEXT, server TEXT, checked_at TEXT,
//            protocol TEXT)
//   INDEX verdicts_by_name ON verdicts(name)
//   watches(name TEXT PRIMARY KEY, zone, word, state, known, reason, evidence, server, expiry, drops_from,
//           last_checked, next_check, interval_hours, note, added_at)        -- see WatchList
//   watch_deliveries(id, delivery, name, body, attempts, next_attempt, last_error)
//
// Times are ISO 8601 UTC to the second, dates yyyy-mm-dd, texts as the batch command's records write them.
// A store of an earlier version is brought forward when it is opened; one of a later version, a damaged
// one or a read-only one is refused (StoreError) and never written to.
//
// A store another program holds (a shard writing its batch, a user's sqlite3 in a transaction) is waited for
// as long as the writer waits for a write; one still held then opens all the same, waiting(): its searches and
// verdicts wait in the queue, and the writer tries the file again until it has it. A search that ends with the
// store still held ends the storing (failure(): how many verdicts were not stored).
//
// Writes go through one writer thread in batches, so a run's workers never wait on the disk. A write that
// fails (a full disk), or a file deleted or replaced at the path while the store has it open (whatever is
// written then goes nowhere), ends the storing for the life of the object: failure() says why, once; the run
// and its other outputs go on. A later open of the path makes the store anew.
class VerdictStore {
public:
    static constexpr int SchemaVersion = 3;

    struct Options {
        // A bound on the file's size, in pages of 1 KiB: the store meets a full disk there. 0: none.
        int64_t maxPages = 0;
        // How long the open, and each later try of a store that was held, waits for another program's write.
        int busyTimeoutMs = WriteWaitMs;
    };
    // How long a write waits for another program's before the store counts as held.
    static constexpr int WriteWaitMs = 10000;

    // Opens the store at `path`, creating it (and its folder) when missing. Throws StoreError, but not for a
    // store another program holds: see waiting().
    static std::shared_ptr<VerdictStore> open(const QString& path, Options options);
    static std::shared_ptr<VerdictStore> open(const QString& path) { return open(path, Options{}); }

    ~VerdictStore(); // writes what is queued
    VerdictStore(const VerdictStore&) = delete;
    VerdictStore& operator=(const VerdictStore&) = delete;

    const QString& path() const { return path_; }

    // A search begins: its id for the verdicts (0 when the store has failed; below 0 while the store is held
    // and the search's row waits to be written, which is no id of the file's).
    int64_t beginSearch(const StoredSearch& search);
    // Writes what is queued and ends the search's row. A store held by another program gets one more try;
    // held still, or deleted or replaced since the open, the storing ends here (failure()).
    void endSearch(int64_t search, int64_t outcomes);
    // Queues an outcome of `search` for the writer. Cheap; blocks only when the writer is far behind.
    void add(const Outcome& o, int64_t search);
    // Waits until everything queued has been written (or the store failed; or, held by another program, until
    // the writer's next try found it held still).
    void flush();
    // Writes what is queued now, without waiting for it: for a run winding down, whose end then finds little
    // left to write.
    void writeSoon();
    // Gives back the memory the connections' page caches hold (they fill again as they are used): for a
    // program that keeps the store open between tasks of its own, such as the MCP server between calls.
    void releaseMemory();
    // Why storing stopped, when it did.
    std::optional<QString> failure() const;
    // Why verdicts wait in the queue (another program holds the store), while they do.
    std::optional<QString> waiting() const;

    // The newest verdict of `domain` that is not unknown.
    std::optional<StoredVerdict> lastDecided(const QByteArray& domain) const;
    // The same for many names, read together (one snapshot, one lock of the file).
    std::vector<std::optional<StoredVerdict>> lastDecided(std::span<const QByteArray> domains) const;
    // Every verdict of `domain`, newest first.
    std::vector<StoredVerdict> history(const QByteArray& domain) const;
    bool holdsVerdicts() const;
    int64_t verdictCount() const;

    // The outcomes a resumed search carries from its journal, which a crash may have kept from the store (its
    // queue dies with the process): those the store lacks go in (never twice: same name, time, server and
    // outcome) under the latest earlier run that judged them (`earlier`, as the journal names them, and those
    // holding its verdicts), and those runs' search rows, never ended, are ended. Returns how many went in
    // under `search` itself (a journal whose runs the store never saw).
    int64_t takeCarried(const std::vector<Outcome>& carried, int64_t search, const std::vector<int64_t>& earlier = {});

    // Takes the records of a batch command's jsonl output into the store, as one search of front end
    // "import". A record already held (same name, time, server and outcome) is not added again. A file that cannot be
    // read or has a line that is no record (or one checked more than MaxClockAheadMs ahead of this clock)
    // throws StoreError naming the line; nothing is imported then.
    static constexpr int64_t MaxClockAheadMs = 5 * 60 * 1000;
    struct Imported {
        int64_t records = 0;
        int64_t added = 0;
    };
    Imported importJsonl(const QString& file);

    class Statement;

private:
    // A verdict waiting for the writer: its texts in one buffer, a quarter of the memory of a StoredVerdict.
    struct Packed {
        explicit Packed(const StoredVerdict& v);
        QByteArray text;
        std::array<uint32_t, 10> ends{}; // where each text ends, in the order of an insert's
        int64_t search = 0;
        std::array<QByteArrayView, 10> fields() const;
    };
    // A search begun while the store was held: written, with the carried outcomes it took, once the writer has
    // the file.
    struct Deferred {
        int64_t id = 0;   // the id beginSearch gave, below 0
        int64_t real = 0; // the file's, once written
        StoredSearch what;
        QByteArray startedAt;
        std::optional<std::vector<Outcome>> carried; // takeCarried's, not yet taken
        std::vector<int64_t> earlier;
        int64_t carriedTaken = 0; // carried outcomes that went in under this search
    };
    enum class Written { Done, Failed, Waiting };

    VerdictStore(const QString& path, Options options, bool create);
    void connect();                       // under writeLock_; throws StoreError
    bool tryConnect();                    // under writeLock_: false while held (waiting()) or when it failed
    bool writeDeferred();                 // under writeLock_
    int64_t fileId(int64_t search) const; // under writeLock_: the file's id of a search
    bool sameFile() const;                // the file at the path is still the one opened
    void letGo();                         // under writeLock_: it is not; the storing ends
    void writeLoop();
    Written writeBatch(std::vector<Packed>& batch);
    int64_t takeCarriedLocked(const std::vector<Outcome>& carried, int64_t search, const std::vector<int64_t>& named);
    std::optional<StoredVerdict> lastDecidedLocked(const QByteArray& domain) const; // under readLock_
    void fail(const QString& why);
    void setWaiting(const QString& why); // empty: no longer

    QString path_;
    Options options_;
    bool create_ = false;                // the open may make the file: there was none
    std::atomic<bool> connected_{false}; // the writer's connection has the file set up
    uint64_t fileDevice_ = 0, fileInode_ = 0;
    std::vector<Deferred> deferred_; // guarded by writeLock_
    sqlite3* db_ = nullptr;          // the writer's, guarded by writeLock_
    mutable std::mutex writeLock_;
    mutable std::mutex readLock_;
    sqlite3* readDb_ = nullptr; // guarded by readLock_
    mutable std::unique_ptr<Statement> lastDecided_;

    mutable std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::condition_variable queueDrained_;
    std::vector<Packed> queue_;
    bool writing_ = false;
    size_t inHand_ = 0;            // the batch the writer has, while writing_
    std::atomic<int> walPages_{0}; // the write-ahead log's length after the last commit
    int flushing_ = 0;             // callers waiting in flush(): the writer does not wait for a batch to gather
    bool writeSoon_ = false;       // writeSoon() was called: nor does the writer wait for this batch
    bool closing_ = false;
    int64_t attempts_ = 0; // the writer's tries of a held store that found it held still
    std::atomic<bool> failed_{false};
    std::atomic<bool> waiting_{false};
    QString failure_;
    QString waitingWhy_;
    std::thread writer_;
};

// A store that cannot be used: its text names the file and why.
class StoreError : public AppError {
public:
    explicit StoreError(const QString& text, bool held = false) : AppError(text), held_(held) {}
    // Another program holds the store: it may be free later.
    bool held() const { return held_; }

private:
    bool held_ = false;
};

// The record of an outcome as the store keeps it.
StoredVerdict storedVerdict(const Outcome& o, int64_t search = 0);
