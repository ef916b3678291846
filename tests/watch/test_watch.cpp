// The watch list: when a name is due, what counts as a change, and each change told once on the desktop
// (a private session bus with a notification service of the test's own) and to a webhook (a loopback HTTPS
// receiver), against an RDAP server whose answer for the name changes between checks.
#include "core/common/apperror.h"
#include "core/common/httpsclient.h"
#include "core/common/tls.h"
#include "core/session/searchservices.h"
#include "core/store/verdictstore.h"
#include "core/watch/watchcheck.h"
#include "core/watch/watchnotify.h"
#include "core/zonedata/czds.h"
#include "core/zones/zonefiles.h"
#include "support/fakerdap.h"
#include "support/tempdir.h"
#include "support/zonefolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sqlite3.h>
#include <thread>

using namespace std::chrono;

// A notification service that records every Notify call, on a bus connection and a thread of its own.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString summary, body;
    };
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }
public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        Q_UNUSED(app)
        Q_UNUSED(replaces)
        Q_UNUSED(icon)
        Q_UNUSED(actions)
        Q_UNUSED(hints)
        Q_UNUSED(timeout)
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back({summary, body});
        return uint(calls_.size());
    }

private:
    mutable std::mutex lock_;
    std::vector<Call> calls_;
};

namespace {

// One private session bus for the whole suite, started before any test, with the service on it.
class SessionBus : public ::testing::Environment {
public:
    static NotificationService* service;
    void SetUp() override {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon_.waitForStarted(5000)) << "dbus-daemon did not start";
        QByteArray address;
        for (int i = 0; i < 50 && !address.contains('\n'); ++i) {
            daemon_.waitForReadyRead(100);
            address += daemon_.readAllStandardOutput();
        }
        address = address.trimmed();
        ASSERT_FALSE(address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        thread_.start();
        service = new NotificationService;
        service->moveToThread(&thread_);
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("service"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), service,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        thread_.quit();
        thread_.wait();
        daemon_.kill();
        daemon_.waitForFinished();
    }

private:
    QProcess daemon_;
    QThread thread_;
};
NotificationService* SessionBus::service = nullptr;
[[maybe_unused]] auto* const bus = ::testing::AddGlobalTestEnvironment(new SessionBus);

QByteArray withStatus(QByteArray json, const QByteArray& status) {
    return json.replace("client transfer prohibited", status);
}

// The registry of wanted.com: what it answers is the test's to change between checks.
class Registry {
public:
    enum State { Active, Redemption, Gone, Failing };
    std::atomic<State> state{Active};
    FakeRdapServer server{[this](const QByteArray& target) {
        if (!target.endsWith("/domain/wanted.com"))
            return RdapBehaviour::answer(404);
        switch (state.load()) {
        case Active:
            return RdapBehaviour::answer(200, rdapDomainJson("wanted.com", "2030-03-01T00:00:00Z"));
        case Redemption:
            return RdapBehaviour::answer(
                200, withStatus(rdapDomainJson("wanted.com", "2026-11-01T00:00:00Z"), "redemption period"));
        case Gone:
            return RdapBehaviour::answer(404);
        case Failing:
            break;
        }
        return RdapBehaviour::answer(503);
    }};
};

// A webhook receiver: a 500 for the first call, then 200.
class Receiver {
public:
    std::atomic<int> failFirst{1};
    FakeRdapServer server{
        [this](const QByteArray&) { return RdapBehaviour::answer(failFirst.fetch_sub(1) > 0 ? 500 : 200, "{}"); }};
    QByteArray url() const { return "https://127.0.0.1:" + QByteArray::number(server.port()) + "/hook"; }
};

class Watch : public ::testing::Test {
protected:
    Registry registry;
    Receiver receiver;
    ZoneFolder zones;
    TempDir dir;
    std::shared_ptr<TlsContext> tls = TlsContext::trusting(FakeRdapServer::sharedPki().caPem);
    const Webhook hook{"", "s3cret"};
    void SetUp() override { zones.zone("com", {registry.server.base()}); }

    SearchDescription base() const {
        SearchDescription d;
        d.zonesDir = zones.path();
        d.threads = 2;
        d.pacing = false;
        d.selfTests = false;
        d.adjust = [tls = tls](LookupRequest& r) {
            r.tls = tls;
            r.failureRetries = 0;
            r.limitRetries = 0;
        };
        return d;
    }
    // The services of a program that holds `store`.
    static std::unique_ptr<SearchServices> services(const std::shared_ptr<VerdictStore>& store) {
        auto s = std::make_unique<SearchServices>(SearchServices::Files{});
        s->useStore(store);
        return s;
    }
    std::shared_ptr<VerdictStore> openStore() { return VerdictStore::open(dir.file("verdicts.sqlite")); }
    std::vector<WatchTarget> targets(std::vector<QByteArray> names) {
        const WatchTargets t = watchTargets(names, zones.path());
        EXPECT_TRUE(t.error.isEmpty()) << t.error.toStdString();
        return t.targets;
    }
    // One check of every watched name, with a fresh store and list each time, as separate runs would.
    WatchCheck check() {
        const auto store = openStore();
        WatchList list(store);
        return checkWatched(list, *services(store), list.all(), base(), true);
    }
    DeliveryReport deliver() {
        const auto store = openStore();
        WatchList list(store);
        return deliverWebhooks(list, {receiver.url(), hook.secret}, tls, {3, milliseconds(20), seconds(300), 12});
    }
    size_t notifications() const { return SessionBus::service->calls().size(); }
};

TEST(WatchRules, IntervalByStateAndExpiry) {
    const QDate today(2026, 12, 17);
    struct Case {
        QByteArray state;
        std::optional<QDate> expiry;
        int own;
        int hours;
    } cases[] = {
        {"registered", today.addDays(200), 0, 24 * 7},
        {"registered", today.addDays(60), 0, 24},
        {"expiring", today.addDays(10), 0, 24},
        {"registered", std::nullopt, 0, 24 * 7},
        {"dropping", today.addDays(3), 0, 1},
        {"free", std::nullopt, 0, 24},
        {"unknown", std::nullopt, 0, 24},
        {"registered", today.addDays(200), 6, 6},
        {"dropping", std::nullopt, 48, 48},
    };
    for (const Case& c : cases)
        EXPECT_EQ(watchIntervalHours(c.state, c.expiry, today, c.own), c.hours)
            << c.state.constData() << " " << (c.expiry ? c.expiry->toString().toStdString() : "-") << " " << c.own;
}

TEST(WatchRules, SignatureIsTheBodysHmacSha256) {
    // RFC 4231, test case 2.
    EXPECT_EQ(webhookSignature("what do ya want for nothing?", "Jefe"),
              "sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST_F(Watch, NamesThatCannotBeWatchedAreRefusedWhole) {
    zones.file("net", ZoneFolder::section("whois.example.net", "Inactive"));
    zones.zone("co.uk", {registry.server.base()});
    const WatchTargets ok = watchTargets({"Wanted.COM",
                                          "b\xc3\xbc"
                                          "cher.com",
                                          "x.co.uk", "wanted.com"},
                                         zones.path());
    ASSERT_TRUE(ok.error.isEmpty()) << ok.error.toStdString();
    ASSERT_EQ(ok.targets.size(), 3u); // the same name twice is one
    EXPECT_EQ(ok.targets[0].name, "wanted.com");
    EXPECT_EQ(ok.targets[1].name, "xn--bcher-kva.com");
    EXPECT_EQ(ok.targets[2].word, "x");
    EXPECT_EQ(ok.targets[2].zone, "co.uk");
    const struct {
        QByteArray name;
        const char* error;
    } bad[] = {
        {"not a name.com", "it is not a domain name"},
        {"com", "it is not a domain name"},
        {"wanted.org", "no zone of the zones folder holds it"},
        {"www.wanted.com", "not a name right under its zone com"},
        {"wanted.net", "zone net has no active host"},
    };
    for (const auto& b : bad) {
        const WatchTargets t = watchTargets({"fine.com", b.name}, zones.path());
        EXPECT_TRUE(t.targets.empty()) << b.name.constData();
        EXPECT_TRUE(t.error.contains(QLatin1String(b.error))) << t.error.toStdString();
    }
}

TEST_F(Watch, DueRulesFollowTheState) {
    {
        const auto store = openStore();
        WatchList list(store);
        EXPECT_EQ(list.add(targets({"wanted.com"}), "for the shop"), 1);
        EXPECT_EQ(list.add(targets({"wanted.com"})), 0);
        ASSERT_EQ(list.due(QDateTime::currentDateTimeUtc()).size(), 1u); // never checked: due at once
    }
    EXPECT_TRUE(check().changes.empty());
    const auto store = openStore();
    WatchList list(store);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    WatchEntry e = *list.find("wanted.com");
    EXPECT_EQ(e.state, "registered");
    EXPECT_EQ(e.note, "for the shop");
    EXPECT_EQ(e.expiry, QDate(2030, 3, 1));
    EXPECT_EQ(e.dropsFrom, QDate(2030, 3, 1).addDays(RedemptionDays + PendingDeleteDays));
    EXPECT_TRUE(list.due(now).empty());
    EXPECT_EQ(list.due(now.addDays(8)).size(), 1u); // weekly
    EXPECT_NEAR(e.lastChecked.secsTo(e.nextCheck), 7 * 24 * 3600, 5);
    list.setInterval("wanted.com", 2);
    EXPECT_EQ(list.due(now.addSecs(3 * 3600)).size(), 1u);
    list.setInterval("wanted.com", 0);

    registry.state = Registry::Redemption;
    const WatchCheck dropping = checkWatched(list, *services(store), list.all(), base(), false);
    ASSERT_EQ(dropping.changes.size(), 1u);
    e = *list.find("wanted.com");
    EXPECT_EQ(e.state, "dropping");
    EXPECT_EQ(e.reason, "redemption period");
    EXPECT_EQ(e.expiry, QDate(2030, 3, 1)); // the date known from before
    ASSERT_TRUE(e.dropsFrom);
    EXPECT_NEAR(e.lastChecked.secsTo(e.nextCheck), 3600, 5); // hourly

    // A check that could not judge the name is no change, and comes again no later than the state's.
    registry.state = Registry::Failing;
    const WatchCheck failed = checkWatched(list, *services(store), list.all(), base(), false);
    EXPECT_EQ(failed.unknown, 1);
    EXPECT_TRUE(failed.changes.empty());
    e = *list.find("wanted.com");
    EXPECT_EQ(e.state, "unknown");
    EXPECT_EQ(e.known, "dropping");
    EXPECT_NEAR(e.lastChecked.secsTo(e.nextCheck), 3600, 5);
    // The verdicts of the checks are in the store's history, newest first.
    store->flush();
    const std::vector<StoredVerdict> history = store->history("wanted.com");
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].outcome, "unknown");
    EXPECT_EQ(history[1].outcome, "dropping");
    EXPECT_EQ(list.remove({"wanted.com", "other.com"}), 1);
    EXPECT_EQ(list.count(), 0);
}

TEST_F(Watch, EachChangeIsToldOnceOnTheDesktopAndToTheWebhook) {
    {
        const auto store = openStore();
        WatchList(store).add(targets({"wanted.com"}));
    }
    const size_t before = notifications();
    EXPECT_TRUE(check().changes.empty()); // the first check only learns the state
    registry.state = Registry::Redemption;
    const WatchCheck dropping = check();
    ASSERT_EQ(dropping.changes.size(), 1u);
    EXPECT_EQ(dropping.changes[0].from, "registered");
    EXPECT_EQ(dropping.changes[0].to, "dropping");
    for (const WatchChange& c : dropping.changes)
        EXPECT_TRUE(notifyDesktop(c));
    // Checked again after a restart (a new store and list): the same state is no change.
    EXPECT_TRUE(check().changes.empty());
    registry.state = Registry::Gone;
    const WatchCheck gone = check();
    ASSERT_EQ(gone.changes.size(), 1u);
    EXPECT_EQ(changeLine(gone.changes[0]), "wanted.com: dropping -> free");
    for (const WatchChange& c : gone.changes)
        EXPECT_TRUE(notifyDesktop(c));
    EXPECT_TRUE(check().changes.empty());

    const std::vector<NotificationService::Call> calls = SessionBus::service->calls();
    ASSERT_EQ(calls.size() - before, 2u);
    EXPECT_EQ(calls[before].summary, "wanted.com is dropping");
    EXPECT_TRUE(calls[before].body.startsWith("wanted.com: registered -> dropping (redemption period), drops from"));
    EXPECT_EQ(calls[before + 1].summary, "wanted.com is free");

    // Both changes wait for the webhook; the first call meets a 500 and goes again at once.
    const DeliveryReport sent = deliver();
    EXPECT_EQ(sent.delivered, 2);
    EXPECT_EQ(sent.waiting, 0);
    EXPECT_EQ(deliver().delivered, 0); // delivered ones never go again
    const std::vector<FakeRdapServer::Request> posts = receiver.server.requests();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].body, posts[1].body); // the retry of the first change
    std::vector<QJsonObject> bodies;
    for (const FakeRdapServer::Request& p : posts) {
        EXPECT_TRUE(p.head.startsWith("POST /hook HTTP/1.1"));
        EXPECT_TRUE(p.head.contains("\r\nX-Taliscope-Signature: " + webhookSignature(p.body, "s3cret") + "\r\n"))
            << p.head.constData();
        EXPECT_FALSE(p.head.contains(webhookSignature(p.body, "other")));
        bodies.push_back(QJsonDocument::fromJson(p.body).object());
    }
    EXPECT_EQ(bodies[1].value("old_state").toString(), "registered");
    EXPECT_EQ(bodies[1].value("new_state").toString(), "dropping");
    EXPECT_EQ(bodies[1].value("expiry").toString(), "2030-03-01");
    EXPECT_FALSE(bodies[1].value("drops_from").toString().isEmpty());
    EXPECT_FALSE(bodies[1].value("evidence").toString().isEmpty());
    EXPECT_EQ(bodies[2].value("new_state").toString(), "free");
    EXPECT_NE(bodies[1].value("delivery"), bodies[2].value("delivery"));
}

TEST_F(Watch, AFailingWebhookWaitsForALaterRun) {
    {
        const auto store = openStore();
        WatchList(store).add(targets({"wanted.com"}));
    }
    check();
    registry.state = Registry::Gone;
    ASSERT_EQ(check().changes.size(), 1u);
    {
        // A delivery another program has taken is not posted by a second one meanwhile.
        const auto store = openStore();
        WatchList one(store), two(store);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(one.claimDelivery(now, now, 60));
        EXPECT_FALSE(two.claimDelivery(now, now, 60));
        const QDateTime later = now.addSecs(61);
        EXPECT_TRUE(two.claimDelivery(later, later, 60)); // its program died: taken again later
        EXPECT_EQ(deliver().delivered, 0);
    }
    sqlite3* db = nullptr; // as if the lease had run out
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.file("verdicts.sqlite")).constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "UPDATE watch_deliveries SET next_attempt = ''", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    receiver.failFirst = 100;
    const DeliveryReport first = deliver();
    EXPECT_EQ(first.delivered, 0);
    EXPECT_EQ(first.waiting, 1);
    ASSERT_EQ(first.problems.size(), 1);
    EXPECT_TRUE(first.problems[0].contains("HTTP 500")) << first.problems[0].toStdString();
    EXPECT_EQ(receiver.server.requestCount(), 3u); // tried three times now
    EXPECT_EQ(deliver().delivered, 0);             // and not again before its wait is over
    EXPECT_EQ(receiver.server.requestCount(), 3u);
    const auto store = openStore();
    EXPECT_EQ(WatchList(store).deliveriesWaiting(), 1);
}

// A check whose store is locked by another program part way through ends with the error, tells the changes it
// recorded before it (their known state moved, so no later check would), and leaves the rest for the next
// check; nothing it used goes away while its workers run.
TEST_F(Watch, AStoreErrorMidCheckStillTellsTheChangesRecordedBeforeIt) {
    std::atomic<bool> changed{false};
    const QByteArray path = QFile::encodeName(dir.file("verdicts.sqlite"));
    std::thread locker;
    std::atomic<bool> lockedOnce{false};
    FakeRdapServer registry2([&](const QByteArray& target) {
        const QByteArray name = target.mid(target.lastIndexOf('/') + 1);
        if (!changed)
            return RdapBehaviour::answer(200, rdapDomainJson(name, "2030-03-01T00:00:00Z"));
        if (name == "late.net" && !lockedOnce.exchange(true)) {
            // Answered once early.net's change is recorded, with the store then held by another program.
            sqlite3* reader = nullptr;
            sqlite3_open_v2(path.constData(), &reader, SQLITE_OPEN_READONLY, nullptr);
            const auto deadline = steady_clock::now() + seconds(20);
            for (bool recorded = false; !recorded && steady_clock::now() < deadline;) {
                sqlite3_stmt* s = nullptr;
                sqlite3_prepare_v2(reader, "SELECT known FROM watches WHERE name = 'early.net'", -1, &s, nullptr);
                recorded = s && sqlite3_step(s) == SQLITE_ROW &&
                           QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "free";
                sqlite3_finalize(s);
                if (!recorded)
                    QThread::msleep(5);
            }
            sqlite3_close(reader);
            // Another program holds the store for a second: longer than the list waits, shorter than the
            // store's writer does.
            std::promise<void> held;
            locker = std::thread([&path, &held] {
                sqlite3* db = nullptr;
                sqlite3_open(path.constData(), &db);
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                held.set_value();
                std::this_thread::sleep_for(seconds(1));
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close(db);
            });
            held.get_future().wait();
        }
        return RdapBehaviour::answer(404);
    });
    zones.zone("net", {registry2.base()});
    const auto store = openStore();
    WatchList list(store, 200);
    list.add(targets({"early.net", "late.net"}));
    EXPECT_TRUE(checkWatched(list, *services(store), list.all(), base(), true).changes.empty());
    changed = true;
    const WatchCheck broken = checkWatched(list, *services(store), list.all(), base(), true);
    ASSERT_TRUE(locker.joinable());
    locker.join();
    EXPECT_TRUE(broken.error.contains("locked by another program")) << broken.error.toStdString();
    ASSERT_EQ(broken.changes.size(), 1u);
    EXPECT_EQ(changeLine(broken.changes[0]), "early.net: registered -> free");
    const WatchCheck next = checkWatched(list, *services(store), list.all(), base(), true);
    EXPECT_TRUE(next.error.isEmpty()) << next.error.toStdString();
    ASSERT_EQ(next.changes.size(), 1u);
    EXPECT_EQ(changeLine(next.changes[0]), "late.net: registered -> free");
}

// Changes of a.com, b.com and c.com waiting for the webhook, as a check that found each taken, then free,
// would leave them.
void queueThreeChanges(WatchList& list, const std::vector<WatchTarget>& targets) {
    list.add(targets);
    const auto outcomes = [&](Verdict v) {
        std::vector<Outcome> out;
        for (const WatchTarget& t : targets) {
            Outcome o;
            o.domain = t.name;
            o.word = t.word;
            o.zone = t.zone;
            o.verdict = v;
            o.checkedAtMs = QDateTime::currentMSecsSinceEpoch();
            out.push_back(o);
        }
        return out;
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    list.record(outcomes(Verdict::Registered), now, true);
    ASSERT_EQ(list.record(outcomes(Verdict::Free), now, true).size(), 3u);
}

// A second program (the timer's run beside the window) that comes while the first delivery is being posted
// finds the others unclaimed and takes one: a run holds only the delivery it posts, so no hold runs out
// while a long queue is posted, and nothing goes twice.
TEST_F(Watch, EachDeliveryIsClaimedJustBeforeItIsPosted) {
    const auto store = openStore();
    WatchList list(store);
    queueThreeChanges(list, targets({"a.com", "b.com", "c.com"}));
    std::atomic<int> posts{0};
    QByteArray takenByOther;
    FakeRdapServer hookServer([&](const QByteArray&) {
        if (posts++ == 0) {
            WatchList other(store);
            const QDateTime now = QDateTime::currentDateTimeUtc();
            if (const auto d = other.claimDelivery(now, now, 600)) {
                takenByOther = d->delivery;
                other.delivered(d->id); // posted by the other program
            }
        }
        return RdapBehaviour::answer(200, "{}");
    });
    const QByteArray url = "https://127.0.0.1:" + QByteArray::number(hookServer.port()) + "/hook";
    const DeliveryReport sent = deliverWebhooks(list, {url, hook.secret}, tls, {3, milliseconds(20), seconds(300), 12});
    ASSERT_FALSE(takenByOther.isEmpty()) << "the first run held every delivery while it posted one";
    EXPECT_EQ(sent.delivered, 2);
    std::set<QString> ids;
    for (const FakeRdapServer::Request& p : hookServer.requests())
        ids.insert(QJsonDocument::fromJson(p.body).object().value("delivery").toString());
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_FALSE(ids.count(QString::fromLatin1(takenByOther)));
    EXPECT_EQ(list.deliveriesWaiting(), 0);
}

// A run stopped while it delivers (the watch window closed) counts no attempt against the deliveries it has
// not tried: they wait, due at once, for the next run.
TEST_F(Watch, AStoppedDeliveryCountsNoAttemptForWhatItDidNotTry) {
    const auto store = openStore();
    WatchList list(store);
    queueThreeChanges(list, targets({"a.com", "b.com", "c.com"}));
    std::stop_source stop;
    FakeRdapServer hookServer([&](const QByteArray&) {
        stop.request_stop();
        return RdapBehaviour::answer(200, "{}");
    });
    const QByteArray url = "https://127.0.0.1:" + QByteArray::number(hookServer.port()) + "/hook";
    const DeliveryReport sent =
        deliverWebhooks(list, {url, hook.secret}, tls, {3, milliseconds(20), seconds(300), 12}, stop.get_token());
    // The posting under way at the stop may end either way; nothing after it is tried.
    EXPECT_EQ(hookServer.requestCount(), 1u);
    const int64_t waiting = list.deliveriesWaiting();
    EXPECT_EQ(sent.delivered + waiting, 3);
    EXPECT_GE(waiting, 2);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int64_t i = 0; i < waiting; ++i) {
        const auto d = list.claimDelivery(now, now, 60);
        ASSERT_TRUE(d) << "not due at once";
        EXPECT_EQ(d->attempts, 0);
    }
}

// A receiver that takes every call and never answers holds a run no longer than the run's posting time: the
// delivery it was trying counts the attempt and waits, the ones it never reached wait as they were.
TEST_F(Watch, AReceiverThatNeverAnswersHoldsTheRunOnlyForItsPostingTime) {
    const auto store = openStore();
    WatchList list(store);
    queueThreeChanges(list, targets({"a.com", "b.com", "c.com"}));
    FakeRdapServer hanging([](const QByteArray&) { return RdapBehaviour::of(RdapBehaviour::Silent); });
    const QByteArray url = "https://127.0.0.1:" + QByteArray::number(hanging.port()) + "/hook";
    DeliveryPolicy policy{3, milliseconds(20), seconds(300), 12};
    policy.postTime = milliseconds(200);
    policy.runTime = milliseconds(500);
    const auto started = steady_clock::now();
    const DeliveryReport sent = deliverWebhooks(list, {url, hook.secret}, tls, policy);
    EXPECT_LT(steady_clock::now() - started, seconds(3)); // each of the three would take 600 ms without the bound
    EXPECT_EQ(sent.delivered, 0);
    EXPECT_EQ(sent.waiting, 1);
    EXPECT_TRUE(sent.problems.join('\n').contains("the webhook calls took more than 0.5 s in all"))
        << sent.problems.join('\n').toStdString();
    EXPECT_EQ(list.deliveriesWaiting(), 3);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 2; ++i) {
        const auto d = list.claimDelivery(now, now, 60);
        ASSERT_TRUE(d) << "not due at once";
        EXPECT_EQ(d->attempts, 0);
    }
    EXPECT_FALSE(list.claimDelivery(now, now, 60)); // the one tried waits its later turn
}

// watch run from the batch command, the receiver taking every call and never answering: the change is printed
// and shown on the desktop before the first call goes (a run killed while it posts has told it), the run ends
// within its posting time, and the change waits for a later run.
TEST_F(Watch, ARunTellsItsChangesBeforeItPostsThem) {
    FakeRdapServer hanging([](const QByteArray&) { return RdapBehaviour::of(RdapBehaviour::Silent); });
    // config.ini is read beside the executable of a build: a copy of its own keeps the test's settings apart.
    const QString batch = dir.file("bin/taliscope-batch");
    ASSERT_TRUE(QDir().mkpath(dir.file("bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TALISCOPE_BATCH), batch));
    dir.write("bin/config.ini", "[Watch]\r\nWebhookURL=https://127.0.0.1:" + QByteArray::number(hanging.port()) +
                                    "/hook\r\nWebhookSecret=s3cret\r\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // the test's session bus among it
    env.insert("SSL_CERT_FILE", dir.write("ca.pem", FakeRdapServer::sharedPki().caPem));
    for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        env.insert(v, dir.file(QStringLiteral("home/") + v));
    const QStringList where{"--zones-dir", zones.path(), "--store", dir.file("verdicts.sqlite")};
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(batch, args + where);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    };
    run({"watch", "add", "wanted.com"});
    run({"watch", "run", "--no-self-test"}); // learns the state
    registry.state = Registry::Gone;
    const size_t before = notifications();

    QProcess p;
    p.setProcessEnvironment(env);
    p.start(batch, QStringList{"watch", "run", "--all", "--no-self-test"} + where);
    ASSERT_TRUE(p.waitForStarted());
    const auto deadline = steady_clock::now() + seconds(60);
    while (hanging.requestCount() == 0 && p.state() == QProcess::Running && steady_clock::now() < deadline)
        p.waitForFinished(10);
    ASSERT_EQ(hanging.requestCount(), 1u) << p.readAllStandardError().constData();
    // The call is under way, unanswered: the change was told before it went.
    const std::vector<NotificationService::Call> calls = SessionBus::service->calls();
    EXPECT_EQ(calls.size() - before, 1u);
    EXPECT_TRUE(calls.size() > before && calls.back().summary == "wanted.com is free");
    QByteArray out;
    for (const auto told = steady_clock::now() + seconds(5); !out.endsWith('\n') && steady_clock::now() < told;) {
        p.waitForReadyRead(10);
        out += p.readAllStandardOutput();
    }
    EXPECT_EQ(out, "wanted.com: registered -> free\n");
    // The posting time of a run is 15 s in all.
    ASSERT_TRUE(p.waitForFinished(25000)) << "the run still posts";
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardError().contains("the webhook calls took more than 15 s in all"));
    EXPECT_EQ(WatchList(openStore()).deliveriesWaiting(), 1);
}

// A config.ini with webhook settings is made the owner's alone before anything is said of them: a refused
// address leaves the secret beside it all the same. No error repeats a URL's user name or password.
TEST(WatchSettings, WebhookNeedsHttpsAndASecretKeptPrivate) {
    TempDir dir;
    const struct {
        QByteArray ini;
        bool hook;
        const char* error;
        bool madePrivate;
    } cases[] = {
        {"", false, "", false},
        {"[Main]\nZones=com\n", false, "", false}, // no webhook: the file is left as it is
        {"[Watch]\nWebhookURL=http://user:pa55@example.com/hook\nWebhookSecret=x\n", false,
         "'http://example.com/hook' is not an https address", true},
        {"[Watch]\nWebhookURL=https://example.com/hook\n", false, "has no secret", true},
        {"[Watch]\nWebhookSecret=x\n", false, "", true},
        {"[Watch]\nWebhookURL=https://bob:pa55@example.com/hook\nWebhookSecret=x\n", false,
         "'https://example.com/hook' carries a user name", true},
        {"[Watch]\nWebhookURL=https://user:pa55@exa mple.com/hook\nWebhookSecret=x\n", false,
         "'https://exa mple.com/hook' is not an https address", true},
        {"[Watch]\nWebhookURL=https://example.com/hook\nWebhookSecret=x\n", true, "", true},
    };
    for (const auto& c : cases) {
        const QString path = dir.write("config.ini", c.ini);
        const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        QFile::setPermissions(path, readable);
        const WebhookSetting s = readWebhook(path);
        EXPECT_EQ(s.hook.has_value(), c.hook) << c.ini.constData();
        EXPECT_TRUE(s.error.contains(QLatin1String(c.error))) << s.error.toStdString();
        EXPECT_FALSE(s.error.contains(QLatin1String("pa55"))); // a password is never repeated
        EXPECT_FALSE(s.error.contains(QLatin1String("user:")));
        EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther),
                  c.madePrivate ? QFile::Permissions{} : QFile::ReadGroup | QFile::ReadOther)
            << c.ini.constData();
        if (c.hook) {
            EXPECT_EQ(s.hook->secret, "x");
        }
    }
}

// Every text that shows an address shows it without its user information, whatever the text is.
TEST(WatchSettings, AddressesAreShownWithoutUserInformation) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"https://bob:pa55@example.com/hook", "https://example.com/hook"},
        {"http://bob@example.com:8443/a@b?c=d@e#f@g", "http://example.com:8443/a@b?c=d@e#f@g"},
        {"https://a@b:c@example.com", "https://example.com"},
        {"bob:pa55@example.com/hook", "example.com/hook"},
        {"http:bob:pa55@example.com", "example.com"},
        {"https://example.com/x?next=https://bob:pa55@other", "https://example.com/x?next=https://bob:pa55@other"},
        {"https://example.com/hook", "https://example.com/hook"},
        {"", ""},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(withoutUserInfo(url), shown) << url.constData();
    // So does the zone data service's refusal of an address in config.ini.
    TempDir dir;
    const QString config = dir.write("config.ini", "[ZoneData]\nCzdsUser=u\nCzdsPassword=p\n"
                                                   "CzdsAuthUrl=http://bob:pa55@auth.example/\n");
    try {
        readCzdsAccount(config);
        ADD_FAILURE() << "a plain http address taken";
    } catch (const AppError& e) {
        EXPECT_EQ(e.text(), "[ZoneData] CzdsAuthUrl 'http://auth.example/' is not an https address");
    }
}

} // namespace

#include "test_watch.moc"
