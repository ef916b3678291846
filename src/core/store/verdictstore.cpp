#include "core/store/verdictstore.h"

#include "core/common/timetext.h"
#include "core/engine/hosttext.h"
#include "core/store/sqlstatement.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <set>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// The queue the writer may fall behind by before add() waits: about 50 MB of records at most.
constexpr size_t MaxQueued = 200000;
// A batch is written once this many are queued, or a second after the first came. The index of names takes
// inserts all over it, and a commit writes every page it touched to the WAL (and a checkpoint again to the
// file): fewer, larger batches touch each page fewer times, and small pages make each touch cheap.
constexpr size_t BatchSize = 16384;
constexpr auto BatchDelay = std::chrono::seconds(1);
// Between a try of a store another program holds and the next (each waits for it as a write does).
constexpr auto RetryDelay = std::chrono::milliseconds(500);
constexpr int PageSize = 1024;
// The write-ahead log's length (in pages) past which the writer folds it back into the file: SQLite's own mark.
constexpr int CheckpointPages = 1000;

// 'TALI': marks the file as a verdict store for `file` and for us.
constexpr int ApplicationId = 0x54414c49;

QString sqliteText(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

QString heldText(const QString& path) { return QStringLiteral("store '%1' is locked by another program").arg(path); }

QString goneText(const QString& path) {
    return QStringLiteral("store '%1' was deleted or replaced while in use: the verdicts written since are not in "
                          "it, and nothing more is stored")
        .arg(path);
}

} // namespace

class VerdictStore::Statement : public SqlStatement {
public:
    using SqlStatement::SqlStatement;
};

namespace {

using Statement = VerdictStore::Statement;

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The forward steps of the schema: step k takes a store of version k to k + 1. A new store takes them all.
const char* const Migrations[] = {
    // 1: searches and their verdicts.
    "CREATE TABLE searches(id INTEGER PRIMARY KEY, started_at TEXT NOT NULL, ended_at TEXT,"
    " front_end TEXT NOT NULL, mode TEXT, zones TEXT);"
    "CREATE TABLE verdicts(id INTEGER PRIMARY KEY, search_id INTEGER REFERENCES searches(id),"
    " name TEXT NOT NULL, zone TEXT NOT NULL, word TEXT, outcome TEXT NOT NULL, reason TEXT, evidence TEXT,"
    " expiry TEXT, server TEXT, checked_at TEXT NOT NULL);"
    "CREATE INDEX verdicts_by_name ON verdicts(name);",
    // 2: the protocol of each verdict (from its server, for the verdicts before), and a search's words and
    // count of outcomes.
    "ALTER TABLE verdicts ADD COLUMN protocol TEXT;"
    "UPDATE verdicts SET protocol = CASE WHEN server = 'dns' THEN 'dns'"
    " WHEN server LIKE 'https://%' OR server LIKE 'http://%' THEN 'rdap'"
    " WHEN server IS NULL OR server = '' THEN '' ELSE 'whois' END;"
    "ALTER TABLE searches ADD COLUMN words TEXT;"
    "ALTER TABLE searches ADD COLUMN outcomes INTEGER;",
    // 3: the watch list, and the webhook calls its changes wait in until delivered.
    "CREATE TABLE watches(name TEXT PRIMARY KEY, zone TEXT NOT NULL, word TEXT NOT NULL,"
    " state TEXT NOT NULL DEFAULT '', known TEXT NOT NULL DEFAULT '', reason TEXT, evidence TEXT, server TEXT,"
    " expiry TEXT, drops_from TEXT, last_checked TEXT NOT NULL DEFAULT '', next_check TEXT NOT NULL DEFAULT '',"
    " interval_hours INTEGER NOT NULL DEFAULT 0, note TEXT NOT NULL DEFAULT '', added_at TEXT NOT NULL);"
    "CREATE INDEX watches_by_next_check ON watches(next_check);"
    "CREATE TABLE watch_deliveries(id INTEGER PRIMARY KEY, delivery TEXT NOT NULL, name TEXT NOT NULL,"
    " body BLOB NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, next_attempt TEXT NOT NULL, last_error TEXT);",
};
static_assert(std::size(Migrations) == VerdictStore::SchemaVersion);

QByteArray protocolOf(const QByteArray& server) {
    if (server.isEmpty())
        return {};
    if (server == "dns")
        return "dns";
    return isRdapHost(server) ? "rdap" : "whois";
}

StoredVerdict readVerdict(const Statement& s) {
    StoredVerdict v;
    v.name = s.text(0);
    v.zone = s.text(1);
    v.word = s.text(2);
    v.outcome = s.text(3);
    v.reason = s.text(4);
    v.evidence = s.text(5);
    v.expiry = s.text(6);
    v.server = s.text(7);
    v.protocol = s.text(8);
    v.checkedAt = s.text(9);
    v.search = s.integer(10);
    return v;
}

// The texts of an insert into verdicts after its search_id, in order: name, zone, word, outcome, reason,
// evidence, expiry, server, checked_at, protocol.
using InsertFields = std::array<QByteArrayView, 10>;

InsertFields insertFields(const StoredVerdict& v) {
    return {v.name, v.zone, v.word, v.outcome, v.reason, v.evidence, v.expiry, v.server, v.checkedAt, v.protocol};
}

// The values of an insert into verdicts; a search of 0 is none (NULL).
void bindVerdict(Statement& s, const InsertFields& fields, int64_t search) {
    if (search)
        s.bind(1, search);
    for (size_t i = 0; i < fields.size(); ++i)
        s.bind(int(i) + 2, fields[i]);
}

constexpr const char* VerdictColumns =
    "name, zone, word, outcome, reason, evidence, expiry, server, protocol, checked_at, search_id";

} // namespace

std::optional<QDate> StoredVerdict::expiryDate() const {
    const QDate d = QDate::fromString(QString::fromLatin1(expiry), Qt::ISODate);
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

StoredVerdict storedVerdict(const Outcome& o, int64_t search) {
    StoredVerdict v;
    v.name = o.domain;
    v.zone = o.zone;
    v.word = o.word;
    v.outcome = outcomeName(o);
    v.reason = reasonField(o);
    v.evidence = o.evidence;
    v.expiry = isoDate(o.expiry);
    v.server = o.server;
    v.protocol = o.byDns ? QByteArray("dns") : protocolOf(o.server);
    v.checkedAt = isoSecond(o.checkedAtMs);
    v.search = search;
    return v;
}

std::optional<Outcome> reusedOutcome(const StoredVerdict& v, const ReusePolicy& p) {
    if (p.maxAgeDays <= 0 || (v.outcome != "registered" && v.outcome != "expiring"))
        return std::nullopt;
    const QDateTime checked = QDateTime::fromString(QString::fromLatin1(v.checkedAt), Qt::ISODate);
    if (!checked.isValid())
        return std::nullopt;
    const qint64 age = checked.toUTC().date().daysTo(p.today);
    if (age < 0 || age >= p.maxAgeDays)
        return std::nullopt;
    const std::optional<QDate> expiry = v.expiryDate();
    if (expiry && p.today.daysTo(*expiry) <= ReusePolicy::ExpiryMarginDays)
        return std::nullopt;
    // A search listing expiring names needs the date, and one outside its window.
    if (p.window.listExpiring &&
        (!expiry || p.window.contains(*expiry) || p.window.referenceDate.addDays(p.window.days) > *expiry))
        return std::nullopt;
    Outcome o;
    o.word = v.word;
    o.zone = v.zone;
    o.domain = v.name;
    o.verdict = Verdict::Registered;
    o.server = v.server;
    o.expiry = expiry;
    o.expiryText = v.expiry;
    o.expiryNotPublished = !expiry;
    o.evidence = "from the store, checked " + checked.toUTC().date().toString(Qt::ISODate).toLatin1();
    o.byDns = v.protocol == "dns";
    o.checkedAtMs = checked.toMSecsSinceEpoch();
    o.fromStore = true;
    return o;
}

VerdictStore::VerdictStore(const QString& path, Options options, bool create)
    : path_(path), options_(options), create_(create) {}

namespace {

// Why SQLite refused to `what` the store at `path`, as the user reads it.
StoreError refusedError(sqlite3* db, const QString& path, int rc, const QString& what) {
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        return StoreError(heldText(path), true);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT)
        return StoreError(QStringLiteral("store '%1' is damaged or is no store; it is left as it is").arg(path));
    if (rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN || rc == SQLITE_PERM)
        return StoreError(QStringLiteral("store '%1' is read-only").arg(path));
    return StoreError(QStringLiteral("cannot %1 store '%2': %3").arg(what, path, sqliteText(db)));
}

// The file's schema version, once it is known to be a store of verdicts (or an empty file); how many tables
// it has (none: a new store).
struct StoreIdentity {
    int version = 0;
    int tables = 0;
};

StoreIdentity readIdentity(sqlite3* db, const QString& path) {
    StoreIdentity id;
    int appId = 0;
    {
        Statement s(db, "PRAGMA user_version");
        if (!s.ok())
            throw refusedError(db, path, sqlite3_errcode(db), QStringLiteral("read"));
        if (const int rc = s.step(); rc != SQLITE_ROW)
            throw refusedError(db, path, rc, QStringLiteral("read"));
        id.version = int(s.integer(0));
    }
    Statement s(db, "PRAGMA application_id");
    if (s.ok() && s.step() == SQLITE_ROW)
        appId = int(s.integer(0));
    Statement t(db, "SELECT count(*) FROM sqlite_schema");
    if (!t.ok() || t.step() != SQLITE_ROW)
        throw refusedError(db, path, sqlite3_errcode(db), QStringLiteral("read"));
    id.tables = int(t.integer(0));
    if (id.tables > 0 && appId != ApplicationId)
        throw StoreError(QStringLiteral("'%1' is a database of another program, not a store of verdicts").arg(path));
    if (id.version > VerdictStore::SchemaVersion)
        throw StoreError(
            QStringLiteral("store '%1' is of a newer version of the program (schema %2; this one reads up to %3)")
                .arg(path)
                .arg(id.version)
                .arg(VerdictStore::SchemaVersion));
    return id;
}

// Turns the file to WAL mode. The change needs the file to itself, and SQLite refuses it at once rather than
// wait while another connection reads (a second program opening a new store in the same moment): it is tried
// again until the wait for a lock is over.
int walMode(sqlite3* db, int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int rc = SQLITE_OK;
        {
            Statement s(db, "PRAGMA journal_mode=WAL");
            rc = s.ok() ? s.step() : sqlite3_errcode(db);
            if (rc == SQLITE_ROW)
                rc = s.text(0) == "wal" ? SQLITE_OK : SQLITE_BUSY;
        }
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= until)
            return rc;
        sqlite3_sleep(10);
    }
}

// Sets the file up for the writer and brings its schema forward, under the write lock: another program may
// have brought it forward meanwhile.
void prepareSchema(sqlite3* db, const QString& path, StoreIdentity id, const VerdictStore::Options& options) {
    if (id.tables == 0) // only a file with nothing in it yet takes a page size
        exec(db, QByteArray("PRAGMA page_size=" + QByteArray::number(PageSize)).constData());
    if (int rc = walMode(db, options.busyTimeoutMs); rc != SQLITE_OK)
        throw refusedError(db, path, rc, QStringLiteral("open"));
    exec(db, "PRAGMA synchronous=NORMAL");
    // The index of names takes random inserts: a larger cache keeps a million-verdict store's in memory.
    exec(db, "PRAGMA cache_size=-32768");
    if (options.maxPages > 0)
        exec(db, QByteArray("PRAGMA max_page_count=" + QByteArray::number(options.maxPages)).constData());
    if (int rc = exec(db, "BEGIN IMMEDIATE"); rc != SQLITE_OK)
        throw refusedError(db, path, rc, QStringLiteral("open"));
    int version = id.version;
    {
        Statement s(db, "PRAGMA user_version");
        version = s.ok() && s.step() == SQLITE_ROW ? int(s.integer(0)) : version;
    }
    const auto fail = [&](int rc, const QString& what) {
        const StoreError e = refusedError(db, path, rc, what);
        exec(db, "ROLLBACK");
        throw e;
    };
    for (int step = version; step < VerdictStore::SchemaVersion; ++step)
        if (const int rc = exec(db, Migrations[step]); rc != SQLITE_OK)
            fail(rc, QStringLiteral("bring forward"));
    if (version < VerdictStore::SchemaVersion) {
        const QByteArray set = "PRAGMA user_version=" + QByteArray::number(VerdictStore::SchemaVersion) +
                               ";PRAGMA application_id=" + QByteArray::number(ApplicationId);
        exec(db, set.constData());
    }
    if (const int rc = exec(db, "COMMIT"); rc != SQLITE_OK)
        fail(rc, QStringLiteral("write"));
}

} // namespace

std::shared_ptr<VerdictStore> VerdictStore::open(const QString& path, Options options) {
    const QFileInfo info(path);
    const bool existed = info.exists();
    if (existed && !info.isFile())
        throw StoreError(QStringLiteral("store '%1' is not a file").arg(path));
    if (!existed && !QDir().mkpath(info.absolutePath()))
        throw StoreError(QStringLiteral("cannot make the folder of store '%1'").arg(path));
    if (existed && !info.isWritable())
        throw StoreError(QStringLiteral("store '%1' is read-only").arg(path));

    std::shared_ptr<VerdictStore> store(new VerdictStore(path, options, !existed));
    {
        std::lock_guard<std::mutex> g(store->writeLock_);
        try {
            store->connect();
        } catch (const StoreError& e) {
            // Held by another program still: the verdicts wait, and the writer tries again.
            if (!e.held())
                throw;
            store->setWaiting(e.text());
        }
    }
    store->writer_ = std::thread([s = store.get()] { s->writeLoop(); });
    return store;
}

void VerdictStore::connect() {
    const QByteArray file = QFile::encodeName(path_);
    if (!db_) {
        // The file is never made by SQLite where one exists: a file that is no store stays as it is.
        const int flags = SQLITE_OPEN_READWRITE | (create_ ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
        if (sqlite3_open_v2(file.constData(), &db_, flags, nullptr) != SQLITE_OK) {
            const QString why = sqliteText(db_);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw StoreError(QStringLiteral("cannot open store '%1': %2").arg(path_, why));
        }
        if (sqlite3_db_readonly(db_, "main") == 1)
            throw StoreError(QStringLiteral("store '%1' is read-only").arg(path_));
        // The file the connection has, to tell it from another put at the path later.
        struct stat st {};
        if (::stat(file.constData(), &st) != 0)
            throw StoreError(QStringLiteral("store '%1' was deleted as it was opened").arg(path_));
        fileDevice_ = uint64_t(st.st_dev);
        fileInode_ = uint64_t(st.st_ino);
    }
    sqlite3_busy_timeout(db_, options_.busyTimeoutMs);
    const StoreIdentity id = readIdentity(db_, path_);
    {
        // Reading needs no write lock: a store held by another writer is read all the same.
        std::lock_guard<std::mutex> r(readLock_);
        if (!readDb_) {
            if (sqlite3_open_v2(file.constData(), &readDb_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) !=
                SQLITE_OK) {
                const QString why = sqliteText(readDb_);
                sqlite3_close_v2(readDb_);
                readDb_ = nullptr;
                throw StoreError(QStringLiteral("cannot open store '%1': %2").arg(path_, why));
            }
            sqlite3_busy_timeout(readDb_, options_.busyTimeoutMs);
        }
    }
    prepareSchema(db_, path_, id, options_);
    // Another run writing the same store (a shard) holds it for a batch at a time: wait for it as long as a
    // write does.
    sqlite3_busy_timeout(db_, std::max(options_.busyTimeoutMs, WriteWaitMs));
    // The writer folds the write-ahead log back into the file itself, after a batch and outside a flush's wait,
    // instead of SQLite doing it inside the commit that crossed the mark (which a search's end then waits for).
    // Commits of other kinds (the watch list's) that let it grow far past the mark fold it back as SQLite would.
    sqlite3_wal_hook(
        db_,
        [](void* self, sqlite3* conn, const char* name, int pages) {
            static_cast<VerdictStore*>(self)->walPages_ = pages;
            if (pages >= 4 * CheckpointPages)
                sqlite3_wal_checkpoint(conn, name);
            return SQLITE_OK;
        },
        this);
    connected_ = true;
}

bool VerdictStore::tryConnect() {
    if (failed_)
        return false;
    if (connected_ && !sameFile()) {
        letGo();
        return false;
    }
    if (!connected_) {
        try {
            connect();
        } catch (const StoreError& e) {
            if (db_ && !sameFile()) // deleted or replaced while it was held
                letGo();
            else if (e.held())
                setWaiting(e.text());
            else
                fail(e.text() + QStringLiteral("; the search goes on without it"));
            return false;
        }
    } else if (waiting_) { // held since a write found it so: free now?
        if (const int rc = exec(db_, "BEGIN IMMEDIATE"); rc != SQLITE_OK) {
            if (rc != SQLITE_BUSY)
                fail(QStringLiteral("cannot write store '%1': %2").arg(path_, sqliteText(db_)));
            return false;
        }
        exec(db_, "COMMIT");
    }
    if (!writeDeferred())
        return false;
    setWaiting({});
    return true;
}

void VerdictStore::letGo() {
    // Nothing more goes into the write-ahead log beside the path, which a file there now takes for its own; nor
    // is that log folded into the old file and deleted as the connections close. With no file there, the log
    // is the old file's alone and goes with it.
    const bool replaced = QFileInfo::exists(path_);
    {
        std::lock_guard<std::mutex> r(readLock_);
        lastDecided_.reset();
        if (replaced && readDb_)
            sqlite3_db_config(readDb_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close_v2(readDb_);
        readDb_ = nullptr;
    }
    if (replaced && db_)
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    connected_ = false;
    fail(goneText(path_));
}

bool VerdictStore::sameFile() const {
    struct stat st {};
    return ::stat(QFile::encodeName(path_).constData(), &st) == 0 && uint64_t(st.st_dev) == fileDevice_ &&
           uint64_t(st.st_ino) == fileInode_;
}

VerdictStore::~VerdictStore() {
    {
        std::lock_guard<std::mutex> g(queueLock_);
        closing_ = true;
    }
    queueChanged_.notify_all();
    if (writer_.joinable())
        writer_.join();
    lastDecided_.reset();
    sqlite3_close_v2(readDb_);
    sqlite3_close_v2(db_);
}

void VerdictStore::fail(const QString& why) {
    std::lock_guard<std::mutex> g(queueLock_);
    if (!failed_.exchange(true))
        failure_ = why;
    queue_.clear();
    queueDrained_.notify_all();
}

void VerdictStore::setWaiting(const QString& why) {
    std::lock_guard<std::mutex> g(queueLock_);
    waiting_ = !why.isEmpty();
    waitingWhy_ = why;
}

std::optional<QString> VerdictStore::failure() const {
    std::lock_guard<std::mutex> g(queueLock_);
    return failed_ ? std::optional<QString>(failure_) : std::nullopt;
}

std::optional<QString> VerdictStore::waiting() const {
    std::lock_guard<std::mutex> g(queueLock_);
    return waiting_ && !failed_ ? std::optional<QString>(waitingWhy_) : std::nullopt;
}

int64_t VerdictStore::beginSearch(const StoredSearch& search) {
    if (failed_)
        return 0;
    std::lock_guard<std::mutex> g(writeLock_);
    if (connected_ && !sameFile()) {
        letGo();
        return 0;
    }
    if (connected_ && !waiting_) {
        Statement s(db_, "INSERT INTO searches(started_at, front_end, mode, zones, words) VALUES(?,?,?,?,?)");
        s.bind(1, isoNow());
        s.bind(2, search.frontEnd);
        s.bind(3, search.mode);
        s.bind(4, search.zones);
        s.bind(5, search.words);
        const int rc = s.ok() ? s.step() : sqlite3_errcode(db_);
        if (rc == SQLITE_DONE)
            return sqlite3_last_insert_rowid(db_);
        if (rc != SQLITE_BUSY) {
            fail(QStringLiteral("cannot write store '%1': %2").arg(path_, sqliteText(db_)));
            return 0;
        }
        setWaiting(heldText(path_));
    }
    // The row waits with the verdicts, under an id of its own until the writer has the file.
    Deferred d;
    d.id = -int64_t(deferred_.size()) - 1;
    d.what = search;
    d.startedAt = isoNow();
    deferred_.push_back(std::move(d));
    return deferred_.back().id;
}

bool VerdictStore::writeDeferred() {
    const auto failed = [&] {
        fail(QStringLiteral("cannot write store '%1': %2").arg(path_, sqliteText(db_)));
        exec(db_, "ROLLBACK");
        return false;
    };
    if (std::all_of(deferred_.begin(), deferred_.end(), [](const Deferred& d) { return d.real != 0; }))
        return true;
    if (const int rc = exec(db_, "BEGIN IMMEDIATE"); rc != SQLITE_OK) {
        if (rc != SQLITE_BUSY)
            return failed();
        setWaiting(heldText(path_));
        return false;
    }
    Statement s(db_, "INSERT INTO searches(started_at, front_end, mode, zones, words) VALUES(?,?,?,?,?)");
    std::vector<std::pair<Deferred*, int64_t>> written;
    for (Deferred& d : deferred_) {
        if (d.real)
            continue;
        s.bind(1, d.startedAt);
        s.bind(2, d.what.frontEnd);
        s.bind(3, d.what.mode);
        s.bind(4, d.what.zones);
        s.bind(5, d.what.words);
        if (!s.ok() || s.step() != SQLITE_DONE)
            return failed();
        s.reset();
        written.emplace_back(&d, sqlite3_last_insert_rowid(db_));
    }
    if (exec(db_, "COMMIT") != SQLITE_OK)
        return failed();
    // What a resumed search carried goes in now, under the search as the file numbers it.
    for (auto& [d, id] : written) {
        d->real = id;
        if (!d->carried)
            continue;
        d->carriedTaken = takeCarriedLocked(*d->carried, id, d->earlier);
        d->carried.reset();
        if (failed_)
            return false;
    }
    return true;
}

int64_t VerdictStore::fileId(int64_t search) const {
    return search >= 0 ? search : deferred_[size_t(-search - 1)].real;
}

void VerdictStore::endSearch(int64_t search, int64_t outcomes) {
    if (!waiting_)
        flush();
    if (failed_ || search == 0)
        return;
    std::unique_lock<std::mutex> g(writeLock_);
    // A store held by another program gets one more try, as long as a write waits; held still, what waits is
    // lost.
    if (!tryConnect()) {
        if (failed_)
            return;
        size_t queued = 0;
        {
            std::lock_guard<std::mutex> q(queueLock_);
            queued = queue_.size() + (writing_ ? inHand_ : 0);
        }
        g.unlock();
        fail(QStringLiteral("store '%1' stayed locked by another program: %2 verdict(s) were not stored")
                 .arg(path_)
                 .arg(queued));
        return;
    }
    g.unlock();
    flush(); // what waited for the file goes in before the search ends
    g.lock();
    if (failed_ || waiting_) {
        g.unlock();
        fail(QStringLiteral("store '%1' stayed locked by another program: some verdicts were not stored").arg(path_));
        return;
    }
    if (search < 0)
        outcomes += deferred_[size_t(-search - 1)].carriedTaken;
    Statement s(db_, "UPDATE searches SET ended_at = ?, outcomes = ? WHERE id = ?");
    s.bind(1, isoNow());
    s.bind(2, outcomes);
    s.bind(3, fileId(search));
    if (!s.ok() || s.step() != SQLITE_DONE)
        fail(QStringLiteral("cannot write store '%1': %2").arg(path_, sqliteText(db_)));
    else if (!sameFile())
        letGo();
}

void VerdictStore::add(const Outcome& o, int64_t search) {
    if (failed_)
        return;
    Packed v(storedVerdict(o, search));
    std::unique_lock<std::mutex> g(queueLock_);
    // While the store is held the queue is all there is: the run does not wait for the store, and past the
    // bound the storing ends rather than hold the run up.
    if (waiting_ && queue_.size() >= MaxQueued) {
        g.unlock();
        fail(QStringLiteral("store '%1' stayed locked by another program while %2 verdicts waited: none of them "
                            "is stored, nor anything later")
                 .arg(path_)
                 .arg(MaxQueued));
        return;
    }
    queueDrained_.wait(g, [&] { return queue_.size() < MaxQueued || failed_ || closing_ || waiting_; });
    if (failed_)
        return;
    queue_.push_back(std::move(v));
    if (queue_.size() == 1 || queue_.size() == BatchSize)
        queueChanged_.notify_one();
}

void VerdictStore::flush() {
    std::unique_lock<std::mutex> g(queueLock_);
    ++flushing_;
    // A held store: the writer's next whole try, and no more.
    const int64_t tried = attempts_ + (writing_ && waiting_ ? 2 : 1);
    queueChanged_.notify_one();
    queueDrained_.wait(g, [&] { return (queue_.empty() && !writing_) || failed_ || attempts_ >= tried; });
    --flushing_;
}

void VerdictStore::writeSoon() {
    std::lock_guard<std::mutex> g(queueLock_);
    if (queue_.empty() || writeSoon_)
        return;
    writeSoon_ = true;
    queueChanged_.notify_one();
}

void VerdictStore::writeLoop() {
    // The run's workers come first: the writer takes what they leave, and its queue holds the rest meanwhile.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    std::vector<Packed> batch;
    std::unique_lock<std::mutex> g(queueLock_);
    for (;;) {
        queueChanged_.wait(g, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty() && closing_)
            return;
        // A moment for a batch to gather, unless one is full or the store is closing.
        queueChanged_.wait_for(g, BatchDelay,
                               [&] { return closing_ || flushing_ > 0 || writeSoon_ || queue_.size() >= BatchSize; });
        writeSoon_ = false;
        batch.swap(queue_);
        inHand_ = batch.size();
        writing_ = true;
        queueDrained_.notify_all();
        g.unlock();
        const Written written = failed_ ? Written::Failed : writeBatch(batch);
        g.lock();
        writing_ = false;
        if (written == Written::Waiting && !failed_) {
            // Still held: the batch waits, ahead of what came meanwhile, for the next try.
            std::move(queue_.begin(), queue_.end(), std::back_inserter(batch));
            queue_.swap(batch);
            batch.clear();
            ++attempts_;
            queueDrained_.notify_all();
            if (closing_)
                return;
            queueChanged_.wait_for(g, RetryDelay, [&] { return closing_ || flushing_ > 0; });
            continue;
        }
        batch.clear();
        queueDrained_.notify_all();
        if (written == Written::Done && queue_.empty() && walPages_ >= CheckpointPages) {
            g.unlock();
            std::lock_guard<std::mutex> w(writeLock_);
            sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            walPages_ = 0;
            g.lock();
        }
    }
}

VerdictStore::Packed::Packed(const StoredVerdict& v) : search(v.search) {
    const InsertFields f = insertFields(v);
    qsizetype size = 0;
    for (const QByteArrayView field : f)
        size += field.size();
    text.reserve(size);
    for (size_t i = 0; i < f.size(); ++i) {
        text.append(f[i]);
        ends[i] = uint32_t(text.size());
    }
}

std::array<QByteArrayView, 10> VerdictStore::Packed::fields() const {
    std::array<QByteArrayView, 10> f;
    uint32_t start = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        f[i] = QByteArrayView(text.constData() + start, qsizetype(ends[i] - start));
        start = ends[i];
    }
    return f;
}

VerdictStore::Written VerdictStore::writeBatch(std::vector<Packed>& batch) {
    std::lock_guard<std::mutex> g(writeLock_);
    if (!tryConnect())
        return failed_ ? Written::Failed : Written::Waiting;
    const auto failed = [&](int rc) {
        const QString why = rc == SQLITE_FULL ? QStringLiteral("the disk is full") : sqliteText(db_);
        exec(db_, "ROLLBACK");
        fail(QStringLiteral("cannot write store '%1': %2; the search goes on without it").arg(path_, why));
        return Written::Failed;
    };
    if (const int rc = exec(db_, "BEGIN IMMEDIATE"); rc != SQLITE_OK) {
        if (rc != SQLITE_BUSY)
            return failed(rc);
        setWaiting(heldText(path_));
        return Written::Waiting;
    }
    // In the index's order: each page of it is then visited once, in turn.
    std::sort(batch.begin(), batch.end(),
              [](const Packed& a, const Packed& b) { return a.fields()[0] < b.fields()[0]; });
    Statement s(db_, "INSERT INTO verdicts(search_id, name, zone, word, outcome, reason, evidence, expiry,"
                     " server, checked_at, protocol) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    if (!s.ok())
        return failed(sqlite3_errcode(db_));
    for (const Packed& v : batch) {
        bindVerdict(s, v.fields(), fileId(v.search));
        if (const int rc = s.step(); rc != SQLITE_DONE)
            return failed(rc);
        s.reset();
    }
    if (const int rc = exec(db_, "COMMIT"); rc != SQLITE_OK)
        return failed(rc);
    // A file deleted (or put aside and replaced) since the open takes the verdicts where nobody finds them.
    if (!sameFile()) {
        letGo();
        return Written::Failed;
    }
    return Written::Done;
}

std::optional<StoredVerdict> VerdictStore::lastDecided(const QByteArray& domain) const {
    std::lock_guard<std::mutex> g(readLock_);
    return lastDecidedLocked(domain);
}

std::vector<std::optional<StoredVerdict>> VerdictStore::lastDecided(std::span<const QByteArray> domains) const {
    std::vector<std::optional<StoredVerdict>> found;
    found.reserve(domains.size());
    std::lock_guard<std::mutex> g(readLock_);
    if (!readDb_) { // a store held by another program since before its first read
        found.resize(domains.size());
        return found;
    }
    // Each statement outside a transaction takes and gives back the file's read lock (system calls of its
    // own); one transaction around them all takes it once.
    const bool together = exec(readDb_, "BEGIN") == SQLITE_OK;
    // Which of them the store holds at all, a few hundred a statement: most names a search asks are new, and
    // one statement for many costs less than a statement each. Only those held are looked at closely.
    constexpr size_t Group = 500;
    std::unordered_set<QByteArray> held;
    for (size_t from = 0; from < domains.size(); from += Group) {
        const size_t n = std::min(Group, domains.size() - from);
        QByteArray sql = "SELECT DISTINCT name FROM verdicts WHERE name IN (?";
        for (size_t i = 1; i < n; ++i)
            sql += ",?";
        Statement s(readDb_, (sql + ")").constData());
        if (!s.ok()) { // no grouping then: every name is looked at closely
            held.clear();
            for (const QByteArray& domain : domains)
                held.insert(domain);
            break;
        }
        for (size_t i = 0; i < n; ++i)
            s.bind(int(i + 1), domains[from + i]);
        while (s.step() == SQLITE_ROW)
            held.insert(s.text(0));
    }
    for (const QByteArray& domain : domains)
        found.push_back(held.contains(domain) ? lastDecidedLocked(domain) : std::nullopt);
    if (together)
        exec(readDb_, "COMMIT");
    return found;
}

std::optional<StoredVerdict> VerdictStore::lastDecidedLocked(const QByteArray& domain) const {
    if (!readDb_)
        return std::nullopt;
    // Asked once per outcome of a run: the statement is prepared once (again, after a store read before the
    // writer brought it forward).
    if (!lastDecided_ || !lastDecided_->ok())
        lastDecided_ =
            std::make_unique<Statement>(readDb_, QByteArray("SELECT " + QByteArray(VerdictColumns) +
                                                            " FROM verdicts WHERE name = ? AND outcome <> 'unknown'"
                                                            " ORDER BY checked_at DESC, id DESC LIMIT 1")
                                                     .constData());
    Statement& s = *lastDecided_;
    if (!s.ok())
        return std::nullopt;
    s.bind(1, domain);
    std::optional<StoredVerdict> found;
    if (s.step() == SQLITE_ROW)
        found = readVerdict(s);
    s.reset();
    return found;
}

void VerdictStore::releaseMemory() {
    // Not while the writer tries a store another program holds.
    if (std::unique_lock<std::mutex> w(writeLock_, std::try_to_lock); w && db_)
        sqlite3_db_release_memory(db_);
    std::lock_guard<std::mutex> g(readLock_);
    if (readDb_)
        sqlite3_db_release_memory(readDb_);
}

std::vector<StoredVerdict> VerdictStore::history(const QByteArray& domain) const {
    std::lock_guard<std::mutex> g(readLock_);
    std::vector<StoredVerdict> out;
    if (!readDb_)
        return out;
    Statement s(readDb_, QByteArray("SELECT " + QByteArray(VerdictColumns) +
                                    " FROM verdicts WHERE name = ? ORDER BY checked_at DESC, id DESC")
                             .constData());
    if (!s.ok())
        return out;
    s.bind(1, domain);
    while (s.step() == SQLITE_ROW)
        out.push_back(readVerdict(s));
    return out;
}

bool VerdictStore::holdsVerdicts() const {
    std::lock_guard<std::mutex> g(readLock_);
    if (!readDb_)
        return false;
    Statement s(readDb_, "SELECT EXISTS(SELECT 1 FROM verdicts)");
    return s.ok() && s.step() == SQLITE_ROW && s.integer(0) != 0;
}

int64_t VerdictStore::verdictCount() const {
    std::lock_guard<std::mutex> g(readLock_);
    if (!readDb_)
        return 0;
    Statement s(readDb_, "SELECT count(*) FROM verdicts");
    return s.ok() && s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

int64_t VerdictStore::takeCarried(const std::vector<Outcome>& carried, int64_t search,
                                  const std::vector<int64_t>& named) {
    if (!waiting_)
        flush();
    if ((carried.empty() && named.empty()) || failed_)
        return 0;
    std::lock_guard<std::mutex> g(writeLock_);
    if (search < 0) { // they go in with the search's row, once the writer has the file
        Deferred& d = deferred_[size_t(-search - 1)];
        d.carried = carried;
        d.earlier = named;
        return 0;
    }
    if (!tryConnect())
        return 0;
    return takeCarriedLocked(carried, search, named);
}

int64_t VerdictStore::takeCarriedLocked(const std::vector<Outcome>& carried, int64_t search,
                                        const std::vector<int64_t>& named) {
    const auto failed = [&] {
        fail(QStringLiteral("cannot write store '%1': %2").arg(path_, sqliteText(db_)));
        exec(db_, "ROLLBACK");
        return int64_t(0);
    };
    if (exec(db_, "BEGIN IMMEDIATE") != SQLITE_OK)
        return failed();
    // The earlier runs of this search are the searches holding some of its journal's verdicts.
    Statement find(db_, "SELECT search_id FROM verdicts WHERE name = ? AND checked_at = ? AND server IS ? AND"
                        " outcome = ? LIMIT 1");
    std::vector<StoredVerdict> missing;
    std::set<int64_t> earlier;
    {
        Statement exists(db_, "SELECT 1 FROM searches WHERE id = ?");
        for (const int64_t id : named) {
            exists.bind(1, id);
            if (id != search && exists.step() == SQLITE_ROW)
                earlier.insert(id);
            exists.reset();
        }
    }
    for (const Outcome& o : carried) {
        StoredVerdict v = storedVerdict(o);
        find.bind(1, v.name);
        find.bind(2, v.checkedAt);
        find.bind(3, v.server);
        find.bind(4, v.outcome);
        const int rc = find.step();
        const int64_t id = rc == SQLITE_ROW ? find.integer(0) : 0;
        find.reset();
        if (rc == SQLITE_ROW) {
            if (id != search && id != 0)
                earlier.insert(id);
        } else if (rc == SQLITE_DONE) {
            missing.push_back(std::move(v));
        } else {
            return failed();
        }
    }
    // What the crash kept from the store goes in under the latest earlier run, which judged it; a journal
    // the store never saw goes in under this search.
    const int64_t into = earlier.empty() ? search : *earlier.rbegin();
    Statement insert(db_, "INSERT INTO verdicts(search_id, name, zone, word, outcome, reason, evidence, expiry, server,"
                          " checked_at, protocol) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    for (const StoredVerdict& v : missing) {
        bindVerdict(insert, insertFields(v), into);
        if (insert.step() != SQLITE_DONE)
            return failed();
        insert.reset();
    }
    // The earlier runs never ended their rows: they end now, with the verdicts they hold.
    Statement end(db_, "UPDATE searches SET ended_at = ?, outcomes = (SELECT count(*) FROM verdicts WHERE search_id"
                       " = searches.id) WHERE id = ? AND ended_at IS NULL");
    for (const int64_t id : earlier) {
        end.bind(1, isoNow());
        end.bind(2, id);
        if (end.step() != SQLITE_DONE)
            return failed();
        end.reset();
    }
    if (exec(db_, "COMMIT") != SQLITE_OK)
        return failed();
    return into == search ? int64_t(missing.size()) : 0;
}

namespace {

// One line of a jsonl output as the store keeps it; `where` names the line in the errors.
StoredVerdict importedRecord(const QByteArray& line, const QString& where) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (!doc.isObject())
        throw StoreError(QStringLiteral("%1 is no record of the batch command's jsonl output").arg(where));
    const QJsonObject r = doc.object();
    const auto field = [&](const char* key) { return r.value(QLatin1String(key)).toString().toUtf8(); };
    StoredVerdict v;
    // Names know no letter case: TWO.tst is the two.tst a search asks and stores. The zone stays as written,
    // as a search writes its zone folder's name.
    v.name = field("name").toLower();
    v.zone = field("zone");
    v.outcome = field("outcome");
    v.reason = field("reason");
    v.evidence = field("evidence");
    v.expiry = field("expiry");
    v.server = field("server");
    v.protocol = v.evidence.startsWith("delegated in DNS") ? QByteArray("dns") : protocolOf(v.server);
    const QDateTime checked = QDateTime::fromString(QString::fromUtf8(field("checked_at")), Qt::ISODate);
    static const QByteArray outcomes[] = {"free", "registered", "expiring", "dropping", "unknown"};
    if (v.name.isEmpty() || v.zone.isEmpty() || !v.name.endsWith("." + v.zone.toLower()))
        throw StoreError(QStringLiteral("%1: the name and zone do not match").arg(where));
    if (std::find(std::begin(outcomes), std::end(outcomes), v.outcome) == std::end(outcomes))
        throw StoreError(QStringLiteral("%1: unknown outcome '%2'").arg(where, QString::fromUtf8(v.outcome)));
    if (!checked.isValid())
        throw StoreError(QStringLiteral("%1: checked_at is no time").arg(where));
    // A check from the future would stand as every later check's `previous` (a free name "came free" on every
    // run); a few minutes allow for another machine's clock.
    if (checked.toMSecsSinceEpoch() > QDateTime::currentMSecsSinceEpoch() + VerdictStore::MaxClockAheadMs)
        throw StoreError(
            QStringLiteral("%1: checked_at %2 is in the future").arg(where, QString::fromUtf8(field("checked_at"))));
    if (!v.expiry.isEmpty() && !v.expiryDate())
        throw StoreError(QStringLiteral("%1: expiry is no date").arg(where));
    v.word = v.name.left(v.name.size() - v.zone.size() - 1);
    v.checkedAt = isoUtc(checked);
    return v;
}

// Every line of a jsonl output, each checked; the first bad one throws.
std::vector<StoredVerdict> readImport(const QString& file) {
    QFile in(file);
    if (!QFileInfo(file).isFile() || !in.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("cannot read '%1'").arg(file));
    std::vector<StoredVerdict> records;
    for (int64_t lineNo = 1; !in.atEnd(); ++lineNo) {
        const QByteArray line = in.readLine().trimmed();
        if (!line.isEmpty())
            records.push_back(importedRecord(line, QStringLiteral("'%1' line %2").arg(file).arg(lineNo)));
    }
    if (in.error() != QFileDevice::NoError)
        throw StoreError(QStringLiteral("cannot read '%1'").arg(file));
    return records;
}

} // namespace

VerdictStore::Imported VerdictStore::importJsonl(const QString& file) {
    // Every line is read and checked before anything is written: a file with a bad line adds nothing.
    const std::vector<StoredVerdict> records = readImport(file);
    flush();
    if (const auto why = failure())
        throw StoreError(*why);

    std::lock_guard<std::mutex> g(writeLock_);
    if (!tryConnect())
        throw StoreError(failure().value_or(heldText(path_)));
    const auto failed = [&] {
        const QString why = QStringLiteral("cannot write store '%1': %2").arg(path_, sqliteText(db_));
        exec(db_, "ROLLBACK");
        return StoreError(why);
    };
    if (exec(db_, "BEGIN IMMEDIATE") != SQLITE_OK)
        throw failed();
    Statement search(db_, "INSERT INTO searches(started_at, ended_at, front_end, mode, zones, words, outcomes)"
                          " VALUES(?,?,'import','',?,?,?)");
    QByteArray zones;
    for (const StoredVerdict& v : records)
        if (!zones.split(',').contains(v.zone))
            zones += (zones.isEmpty() ? "" : ",") + v.zone;
    search.bind(1, isoNow());
    search.bind(2, isoNow());
    search.bind(3, zones);
    search.bind(4, QFileInfo(file).absoluteFilePath());
    search.bind(5, int64_t(records.size()));
    if (!search.ok() || search.step() != SQLITE_DONE)
        throw failed();
    const int64_t id = sqlite3_last_insert_rowid(db_);
    const int64_t afterSearch = sqlite3_total_changes64(db_);
    // A record the store holds already (the same name, time, server and outcome) is not added again.
    Statement s(db_, "INSERT INTO verdicts(search_id, name, zone, word, outcome, reason, evidence, expiry, server,"
                     " checked_at, protocol) SELECT ?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11 WHERE NOT EXISTS (SELECT 1"
                     " FROM verdicts WHERE name = ?2 AND checked_at = ?10 AND server IS ?9 AND outcome = ?5)");
    if (!s.ok())
        throw failed();
    for (const StoredVerdict& v : records) {
        bindVerdict(s, insertFields(v), id);
        if (s.step() != SQLITE_DONE)
            throw failed();
        s.reset();
    }
    Imported result;
    result.records = int64_t(records.size());
    result.added = sqlite3_total_changes64(db_) - afterSearch;
    // An import that adds nothing leaves no search behind: importing twice changes nothing.
    if (result.added == 0) {
        exec(db_, "ROLLBACK");
        return result;
    }
    if (exec(db_, "COMMIT") != SQLITE_OK)
        throw failed();
    return result;
}
