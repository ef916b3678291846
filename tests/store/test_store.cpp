// The store of verdicts under a search session: what a second search takes up instead of asking, what
// changed since, and a store that cannot be used costing the search nothing but the storing.
#include "core/lists/resultrow.h"
#include "core/session/journal.h"
#include "core/session/searchsession.h"
#include "core/store/verdictstore.h"
#include "core/zones/zonefiles.h"
#include "support/fakewhois.h"
#include "support/recordingsink.h"
#include "support/tempdir.h"
#include "support/zonefolder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {

QByteArray isoDay(int daysFromToday) {
    return QDate::currentDate().addDays(daysFromToday).toString(Qt::ISODate).toLatin1();
}

// "free..." names are free, "odd..." get a reply nobody can read, "soon..." expire in 20 days, and so do
// "back..." until the server's phase turns 1, when they are free; everything else is registered until 2099.
class Registry {
public:
    std::atomic<int> phase{0};
    FakeWhoisServer server{[this](const QByteArray& q) {
        const QByteArray name = q.trimmed();
        if (name.startsWith("free") || (name.startsWith("back") && phase > 0))
            return WhoisBehaviour::reply_("No match for \"" + name.toUpper() + "\".\r\n");
        if (name.startsWith("odd"))
            return WhoisBehaviour::reply_("?\r\n");
        const QByteArray expiry =
            name.startsWith("soon") || name.startsWith("back") ? isoDay(20) : QByteArray("2099-02-14");
        return WhoisBehaviour::reply_("Domain Name: " + name + "\r\nRegistry Expiry Date: " + expiry + "\r\n");
    }};
};

class Store : public ::testing::Test {
protected:
    Registry registry;
    ZoneFolder zones;
    TempDir dir;
    void SetUp() override { zones.zone("com", {registry.server.host()}); }
    QString storePath() const { return dir.file("verdicts.sqlite"); }

    LookupRequest request(std::vector<QByteArray> words) {
        LookupRequest r;
        r.words = std::move(words);
        r.zones = readZonePlans(zones.path(), {"com"});
        r.workers = 4;
        r.window = {false, 0, QDate::currentDate()};
        r.bounds = WhoisBounds{milliseconds(2000), milliseconds(2000), milliseconds(4000), 1 << 20};
        r.pacing = false;
        return r;
    }

    struct Searched {
        std::map<QByteArray, Outcome> outcomes; // run and reused together
        size_t asked = 0;                       // names the server was asked about
        SessionProgress progress;
        std::optional<QString> failure;
    };
    // One search through a session with the store, as the front ends drive it.
    Searched search(std::vector<QByteArray> words, std::shared_ptr<VerdictStore> store, int maxAge = 30,
                    const QString& journal = {}) {
        const size_t before = registry.server.queryCount();
        SearchSession session(request(std::move(words)));
        if (!journal.isEmpty())
            session.openJournal(journal, QStringLiteral("test"));
        session.useStore(store, maxAge, {"batch", "free", "com", "test"});
        RecordingSink sink;
        Searched s;
        for (const Outcome& o : session.reused())
            s.outcomes.emplace(o.domain, o);
        session.start(sink);
        EXPECT_TRUE(sink.waitFinished(seconds(30)));
        session.wait();
        for (auto& [domain, o] : sink.byDomain())
            s.outcomes.emplace(domain, o);
        s.asked = registry.server.queryCount() - before;
        s.progress = session.progress();
        s.failure = session.storeFailure();
        return s;
    }
};

} // namespace

TEST_F(Store, ASecondSearchAsksOnlyWhatIsNotFreshAndMarksWhatCameFree) {
    const std::vector<QByteArray> words{"taken", "soon", "free1", "odd", "back"};
    auto store = VerdictStore::open(storePath());
    const Searched first = search(words, store);
    EXPECT_EQ(first.asked, 5u);
    EXPECT_EQ(first.progress.fromStore, 0);
    EXPECT_TRUE(first.outcomes.at("back.com").previous.isEmpty()) << "nothing was stored before";

    registry.phase = 1; // back.com is dropped and free now
    const Searched second = search(words, store);
    // Only taken.com is fresh: soon.com and back.com expire inside 45 days, free and unknown are never reused.
    EXPECT_EQ(second.asked, 4u);
    EXPECT_EQ(second.progress.fromStore, 1);
    EXPECT_EQ(second.progress.run.total, 4);
    const Outcome& reused = second.outcomes.at("taken.com");
    EXPECT_TRUE(reused.fromStore);
    EXPECT_EQ(reused.verdict, Verdict::Registered);
    EXPECT_EQ(reused.evidence, "from the store, checked " + isoDay(0));
    EXPECT_EQ(reused.expiry, QDate(2099, 2, 14));
    EXPECT_EQ(reused.word, "taken");
    EXPECT_EQ(second.outcomes.size(), 5u);

    // What each name was at its check before.
    const Outcome& back = second.outcomes.at("back.com");
    EXPECT_EQ(back.verdict, Verdict::Free);
    EXPECT_EQ(back.previous, "registered");
    EXPECT_TRUE(foundRow(back)->isNew);
    EXPECT_EQ(second.outcomes.at("free1.com").previous, "free");
    EXPECT_FALSE(foundRow(second.outcomes.at("free1.com"))->isNew);
    EXPECT_EQ(second.outcomes.at("odd.com").previous, "") << "an unknown is no verdict to compare with";

    // History, newest first; a reused verdict is no new check and is not stored again.
    const std::vector<StoredVerdict> history = store->history("back.com");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].outcome, "free");
    EXPECT_EQ(history[1].outcome, "registered");
    EXPECT_EQ(history[1].protocol, "whois");
    EXPECT_EQ(store->history("taken.com").size(), 1u);

    // --max-age 0 asks everything.
    EXPECT_EQ(search(words, store, 0).asked, 5u);
}

TEST(StoreReuse, OnlyAFreshRegisteredVerdictFarFromItsExpiryIsTakenUp) {
    const QDate today(2026, 12, 17);
    const auto verdict = [&](QByteArray outcome, int ageDays, QByteArray expiry) {
        StoredVerdict v;
        v.name = "x.com";
        v.zone = "com";
        v.word = "x";
        v.outcome = std::move(outcome);
        v.expiry = std::move(expiry);
        v.server = "whois.example";
        v.checkedAt = QDateTime(today.addDays(-ageDays), QTime(12, 0), Qt::UTC).toString(Qt::ISODate).toLatin1();
        return v;
    };
    const ExpiryWindow freeOnly{false, 0, today};
    const ExpiryWindow within60{true, 60, today};
    struct Case {
        const char* what;
        StoredVerdict v;
        int maxAge;
        ExpiryWindow window;
        bool reused;
    };
    const Case cases[] = {
        {"registered today", verdict("registered", 0, "2099-01-01"), 30, freeOnly, true},
        {"29 days old", verdict("registered", 29, "2099-01-01"), 30, freeOnly, true},
        {"30 days old", verdict("registered", 30, "2099-01-01"), 30, freeOnly, false},
        {"max age 0", verdict("registered", 0, "2099-01-01"), 0, freeOnly, false},
        {"no expiry known", verdict("registered", 3, ""), 30, freeOnly, true},
        {"expiry in 46 days", verdict("registered", 1, today.addDays(46).toString(Qt::ISODate).toLatin1()), 30,
         freeOnly, true},
        {"expiry in 45 days", verdict("registered", 1, today.addDays(45).toString(Qt::ISODate).toLatin1()), 30,
         freeOnly, false},
        {"expiry passed", verdict("registered", 1, "2026-01-01"), 30, freeOnly, false},
        {"expiring", verdict("expiring", 1, "2099-01-01"), 30, freeOnly, true},
        {"free", verdict("free", 0, ""), 30, freeOnly, false},
        {"dropping", verdict("dropping", 0, "2027-01-20"), 30, freeOnly, false},
        {"unknown", verdict("unknown", 0, ""), 30, freeOnly, false},
        {"checked in the future", verdict("registered", -2, "2099-01-01"), 30, freeOnly, false},
        {"expiring search, expiry after the window", verdict("registered", 1, "2099-01-01"), 30, within60, true},
        {"expiring search, expiry inside the window",
         verdict("registered", 1, today.addDays(50).toString(Qt::ISODate).toLatin1()), 30, within60, false},
        {"expiring search, no expiry known", verdict("registered", 1, ""), 30, within60, false},
    };
    for (const Case& c : cases) {
        const auto o = reusedOutcome(c.v, {c.maxAge, today, c.window});
        EXPECT_EQ(o.has_value(), c.reused) << c.what;
        if (o) {
            EXPECT_EQ(o->verdict, Verdict::Registered) << c.what;
            EXPECT_FALSE(o->expiring) << c.what;
            EXPECT_TRUE(o->evidence.startsWith("from the store, checked ")) << c.what;
        }
    }
}

namespace {

// Runs SQL on a store file as another program would.
void sql(const QString& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// What `chattr +i` does, without a process of its own (the tests run threads; a fork among them is unsafe).
bool setImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_F(Store, AStoreThatCannotBeUsedIsRefusedAndLeftAsItIs) {
    // A store of this program with one verdict, which each case spoils in its own way.
    const auto fresh = [&](const QString& path) {
        auto s = VerdictStore::open(path);
        Outcome o;
        o.word = "a";
        o.zone = "com";
        o.domain = "a.com";
        o.verdict = Verdict::Registered;
        o.checkedAtMs = QDateTime::currentMSecsSinceEpoch();
        s->add(o, 0);
        s->flush();
    };
    struct Case {
        const char* what;
        std::function<void(const QString&)> spoil;
        const char* says;
    };
    const Case cases[] = {
        {"damaged",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(8192, 'x'));
         },
         "is damaged or is no store"},
        {"newer", [](const QString& p) { sql(p, "PRAGMA user_version=7"); }, "newer version of the program (schema 7"},
        {"another program's", [](const QString& p) { sql(p, "PRAGMA application_id=1"); }, "another program"},
        {"read-only",
         [](const QString& p) {
             // Root writes past permissions; an immutable file stops everyone.
             if (::geteuid() == 0)
                 ASSERT_TRUE(setImmutable(p, true));
             else
                 QFile::setPermissions(p, QFile::ReadOwner);
         },
         "is read-only"},
    };
    for (const Case& c : cases) {
        const QString path = dir.file(QString::fromLatin1(c.what) + ".sqlite");
        fresh(path);
        c.spoil(path);
        const QByteArray before = contents(path);
        try {
            VerdictStore::open(path, {0, 100});
            ADD_FAILURE() << c.what << ": opened";
        } catch (const StoreError& e) {
            EXPECT_TRUE(e.text().contains(QString::fromLatin1(c.says))) << c.what << ": " << e.text().toStdString();
        }
        EXPECT_EQ(contents(path), before) << c.what << ": the file was changed";
        if (QString::fromLatin1(c.what) == "read-only" && ::geteuid() == 0) {
            EXPECT_TRUE(setImmutable(path, false));
        }
    }
}

TEST_F(Store, AStoreOfTheFirstSchemaIsBroughtForward) {
    const QString path = storePath();
    sql(path, "CREATE TABLE searches(id INTEGER PRIMARY KEY, started_at TEXT NOT NULL, ended_at TEXT,"
              " front_end TEXT NOT NULL, mode TEXT, zones TEXT);"
              "CREATE TABLE verdicts(id INTEGER PRIMARY KEY, search_id INTEGER REFERENCES searches(id),"
              " name TEXT NOT NULL, zone TEXT NOT NULL, word TEXT, outcome TEXT NOT NULL, reason TEXT, evidence TEXT,"
              " expiry TEXT, server TEXT, checked_at TEXT NOT NULL);"
              "CREATE INDEX verdicts_by_name ON verdicts(name);"
              "PRAGMA application_id=1413565513; PRAGMA user_version=1;");
    const QByteArray today = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1();
    sql(path, QByteArray("INSERT INTO verdicts(name, zone, word, outcome, expiry, server, checked_at) VALUES"
                         "('taken.com','com','taken','registered','2099-02-14','" +
                         registry.server.host() + "','" + today + "')")
                  .constData());
    auto store = VerdictStore::open(path);
    const auto v = store->lastDecided("taken.com");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->protocol, "whois");
    // Its verdict is taken up like any other, and the new columns are written.
    const Searched s = search({"taken", "free1"}, store);
    EXPECT_EQ(s.asked, 1u);
    EXPECT_TRUE(s.outcomes.at("taken.com").fromStore);
    EXPECT_EQ(store->history("free1.com").at(0).protocol, "whois");
}

TEST_F(Store, AFullDiskEndsTheStoringAndNothingElse) {
    std::vector<QByteArray> words;
    for (int i = 0; i < 3000; ++i)
        words.push_back("free" + QByteArray::number(i));
    // A file held to a few pages: the store meets a full disk part of the way through the search.
    auto store = VerdictStore::open(storePath(), {12, 2000});
    const QString journal = dir.file("search.journal");
    const Searched s = search(words, store, 30, journal);
    ASSERT_TRUE(s.failure);
    EXPECT_TRUE(s.failure->contains("the disk is full")) << s.failure->toStdString();
    EXPECT_EQ(s.outcomes.size(), words.size()) << "every outcome reached the front end";
    const auto read = readJournal(journal);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->outcomes.size(), words.size()) << "and the journal";
    EXPECT_TRUE(read->finished);
    // The batch that met the full disk is rolled back; the file stays a sound store.
    EXPECT_LT(store->verdictCount(), int64_t(words.size()));
    store.reset();
    EXPECT_NO_THROW(VerdictStore::open(storePath()));
}

// The window reads the store while a batch run writes it: two programs, one file.
TEST_F(Store, TwoProgramsShareOneStore) {
    auto batchRun = VerdictStore::open(storePath());
    auto window = VerdictStore::open(storePath());
    const Searched s = search({"taken", "free1"}, batchRun);
    EXPECT_EQ(s.asked, 2u);
    EXPECT_EQ(window->history("taken.com").size(), 1u) << "what one wrote, the other reads";
    EXPECT_EQ(search({"taken", "free1"}, window).asked, 1u) << "and takes up";
    EXPECT_EQ(batchRun->history("free1.com").size(), 2u);
    EXPECT_FALSE(batchRun->failure());
    EXPECT_FALSE(window->failure());
}

TEST_F(Store, TheWriterFoldsItsLogBackIntoTheFileAndTheLogStaysSmall) {
    // Random names, as a search's are, touch pages all over the index of names: without the log folded back
    // after each batch it would hold every page each batch wrote.
    auto store = VerdictStore::open(storePath());
    const int64_t search = store->beginSearch({"batch", "free", "com", "test"});
    uint64_t x = 88172645463325252ull;
    constexpr int Batches = 30, PerBatch = 1500;
    for (int b = 0; b < Batches; ++b) {
        for (int i = 0; i < PerBatch; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            Outcome o;
            o.word = "w" + QByteArray::number(qulonglong(x), 36);
            o.zone = "com";
            o.domain = o.word + ".com";
            o.verdict = Verdict::Free;
            o.server = "whois.example";
            o.evidence = "free text: No match for";
            o.checkedAtMs = QDateTime::currentMSecsSinceEpoch();
            store->add(o, search);
        }
        store->flush();
    }
    EXPECT_EQ(store->verdictCount(), Batches * PerBatch);
    const qint64 log = QFileInfo(storePath() + "-wal").size();
    EXPECT_LT(log, 8 << 20) << "a log of every batch: " << log;
    EXPECT_FALSE(store->failure());
}

TEST_F(Store, NamesLookedUpTogetherFindWhatOneByOneFinds) {
    // Over two groups of the look-up and a part of one: every seventh name held, one of them twice (the newer
    // verdict wins), one only as unknown (never a verdict to take up).
    auto store = VerdictStore::open(storePath());
    const int64_t search = store->beginSearch({"batch", "free", "com", "test"});
    std::vector<QByteArray> names;
    for (int i = 0; i < 1234; ++i)
        names.push_back("n" + QByteArray::number(i) + ".com");
    const auto add = [&](const QByteArray& domain, Verdict v, int64_t at, UnknownReason why = UnknownReason::None) {
        Outcome o;
        o.domain = domain;
        o.word = domain.chopped(4);
        o.zone = "com";
        o.verdict = v;
        o.reason = why;
        o.server = "whois.example";
        o.checkedAtMs = at;
        store->add(o, search);
    };
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (size_t i = 0; i < names.size(); i += 7)
        add(names[i], Verdict::Registered, now - 1000);
    add(names[700], Verdict::Free, now);
    add(names[3], Verdict::Unknown, now, UnknownReason::ServerNotAnswering);
    store->flush();

    const auto together = store->lastDecided(std::span<const QByteArray>(names));
    ASSERT_EQ(together.size(), names.size());
    int held = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const auto alone = store->lastDecided(names[i]);
        ASSERT_EQ(together[i].has_value(), alone.has_value()) << names[i].constData();
        if (alone) {
            EXPECT_EQ(together[i]->outcome, alone->outcome) << names[i].constData();
            ++held;
        }
    }
    EXPECT_EQ(held, 177);
    EXPECT_EQ(together[700]->outcome, "free");
    EXPECT_FALSE(together[3]);
}

// A resumed search's records carry the verdict each name had before the interrupted run, as the run's own did:
// by then the store holds the run's verdict itself, so only the journal still knows the one before.
TEST_F(Store, AResumedSearchCarriesEachNamesVerdictFromBefore) {
    const std::vector<QByteArray> words{"taken", "free1", "odd"};
    auto store = VerdictStore::open(storePath());
    search(words, store);
    const QString journal = dir.file("search.journal");
    const Searched interrupted = search(words, store, 0, journal);
    ASSERT_EQ(interrupted.outcomes.at("taken.com").previous, "registered");

    SearchSession resumed(request(words));
    resumed.openJournal(journal, QStringLiteral("test"));
    resumed.useStore(store, 0, {"batch", "free", "com", "test"});
    std::map<QByteArray, QByteArray> previous;
    for (const Outcome& o : resumed.carried())
        previous[o.domain] = o.previous;
    EXPECT_EQ(previous,
              (std::map<QByteArray, QByteArray>{{"free1.com", "free"}, {"odd.com", ""}, {"taken.com", "registered"}}));

    // A journal of an earlier version, whose lines end before the field, reads as it did.
    const QString older =
        dir.write("older.journal", "# Taliscope journal 1\n# zones: com\n# expiring: off\n# words: x\n"
                                   "a.com\tcom\tfree\t\t\t\tw\t2026-01-02T00:00:00.000Z\t\tno match\n");
    const auto read = readJournal(older);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->outcomes.size(), 1u);
    EXPECT_EQ(read->outcomes[0].evidence, "no match");
    EXPECT_TRUE(read->outcomes[0].previous.isEmpty());
}

namespace {

// Another program's connection holding the store's write lock (sqlite3's BEGIN EXCLUSIVE) until released.
class Holder {
public:
    explicit Holder(const QString& path) {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~Holder() { release(); }
    void release() {
        if (!db_)
            return;
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

Outcome registered(const QByteArray& word) {
    Outcome o;
    o.word = word;
    o.zone = "com";
    o.domain = word + ".com";
    o.verdict = Verdict::Registered;
    o.server = "whois.example";
    o.checkedAtMs = QDateTime::currentMSecsSinceEpoch();
    return o;
}

// The rows of the searches table: "ended N" with its outcome count, or "open".
std::vector<QByteArray> searchRows(const QString& path) {
    std::vector<QByteArray> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT ended_at, outcomes FROM searches ORDER BY id", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
        rows.push_back(sqlite3_column_type(s, 0) == SQLITE_NULL
                           ? QByteArray("open")
                           : "ended " + QByteArray::number(qint64(sqlite3_column_int64(s, 1))));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

} // namespace

// Another program holding the store a few seconds as a search starts (a shard writing its batch) is waited for
// as long as a write waits, not taken for a store that cannot be used.
TEST_F(Store, AStoreHeldForAMomentAtTheStartIsWaitedFor) {
    VerdictStore::open(storePath());
    Holder holder(storePath());
    std::thread other([&] {
        std::this_thread::sleep_for(seconds(3)); // the other program's transaction
        holder.release();
    });
    std::shared_ptr<VerdictStore> store;
    EXPECT_NO_THROW(store = VerdictStore::open(storePath()));
    other.join();
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->waiting());
    const Searched s = search({"taken", "free1"}, store);
    EXPECT_FALSE(s.failure);
    EXPECT_EQ(store->verdictCount(), 2);
}

// Held for longer than the open waits: the search, its row and what a resumed search carries wait in the queue
// and go in once the store is free; held to the end, the storing ends saying how many verdicts were lost.
TEST_F(Store, AStoreHeldLongerKeepsTheVerdictsWaitingAndSaysWhenTheyAreLost) {
    const QString journal = dir.file("search.journal");
    search({"taken", "free1"}, nullptr, 30, journal);
    const auto carried = readJournal(journal);
    ASSERT_TRUE(carried);
    ASSERT_EQ(carried->outcomes.size(), 2u);
    VerdictStore::open(storePath());
    {
        Holder holder(storePath());
        const QByteArray before = contents(storePath());
        auto store = VerdictStore::open(storePath(), {0, 200});
        ASSERT_TRUE(store->waiting());
        EXPECT_TRUE(store->waiting()->contains("is locked by another program")) << store->waiting()->toStdString();
        const int64_t id = store->beginSearch({"batch", "free", "com", "test"});
        EXPECT_LT(id, 0);
        store->takeCarried(carried->outcomes, id);
        for (const QByteArray w : {"a", "b", "c"})
            store->add(registered(w), id);
        store->flush();
        EXPECT_EQ(contents(storePath()), before) << "nothing is written while it is held";
        holder.release();
        store->endSearch(id, 3);
        EXPECT_FALSE(store->failure());
        EXPECT_FALSE(store->waiting());
        EXPECT_EQ(store->verdictCount(), 5);
        EXPECT_EQ(searchRows(storePath()), (std::vector<QByteArray>{"ended 5"}));
    }
    {
        Holder holder(storePath());
        auto store = VerdictStore::open(storePath(), {0, 200});
        const Searched s = search({"free1", "free2", "free3"}, store);
        EXPECT_EQ(s.outcomes.size(), 3u) << "the search itself lost nothing";
        ASSERT_TRUE(s.failure);
        EXPECT_TRUE(s.failure->contains("stayed locked by another program: 3 verdict(s) were not stored"))
            << s.failure->toStdString();
        holder.release();
        EXPECT_EQ(store->verdictCount(), 5);
    }
}

// Two programs making one new store in the same moment (two shards started together) both keep their verdicts
// in it: setting the new file up, one of them finds the other reading it.
TEST_F(Store, TwoProgramsMakingOneNewStoreTogetherBothKeepTheirVerdicts) {
    for (int trial = 0; trial < 100; ++trial) {
        const QString path = dir.file(QStringLiteral("together%1/verdicts.sqlite").arg(trial));
        std::latch start(2);
        QString problems[2];
        const auto shard = [&](int k) {
            start.arrive_and_wait();
            try {
                auto store = VerdictStore::open(path);
                const int64_t id = store->beginSearch({"batch", "free", "com", "test"});
                store->add(registered("shard" + QByteArray::number(k)), id);
                store->endSearch(id, 1);
                problems[k] = store->failure().value_or(QString());
            } catch (const StoreError& e) {
                problems[k] = e.text();
            }
        };
        std::thread first(shard, 0), second(shard, 1);
        first.join();
        second.join();
        ASSERT_TRUE(problems[0].isEmpty() && problems[1].isEmpty())
            << "trial " << trial << ": " << problems[0].toStdString() << problems[1].toStdString();
        EXPECT_EQ(VerdictStore::open(path)->verdictCount(), 2);
    }
}

// A store deleted (or put aside and replaced) while a search writes it takes the verdicts where nobody finds
// them: the storing ends and says so, and the next open makes the store anew.
TEST_F(Store, AStoreDeletedOrReplacedMidRunEndsTheStoringAndSaysSo) {
    const std::pair<const char*, std::function<void(const QString&)>> cases[] = {
        {"deleted", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }},
        {"replaced",
         [](const QString& p) {
             ASSERT_TRUE(QFile::rename(p, p + ".old"));
             VerdictStore::open(p);
         }},
    };
    for (const auto& [what, spoil] : cases) {
        SCOPED_TRACE(what);
        const QString path = dir.file(QString::fromLatin1(what) + ".sqlite");
        auto store = VerdictStore::open(path);
        const int64_t id = store->beginSearch({"batch", "free", "com", "test"});
        store->add(registered("a"), id);
        store->flush();
        spoil(path);
        store->add(registered("b"), id);
        store->endSearch(id, 2);
        ASSERT_TRUE(store->failure());
        EXPECT_TRUE(store->failure()->contains("was deleted or replaced while in use"))
            << store->failure()->toStdString();
        store.reset();
        EXPECT_EQ(VerdictStore::open(path)->verdictCount(), 0);
    }
}
