// One search from words and zones to a resumable record, as both front ends drive it.
#include "core/common/apperror.h"
#include "core/common/tls.h"
#include "core/session/journalfolder.h"
#include "core/session/searchsession.h"
#include "core/zones/zonefiles.h"
#include "support/fakerdap.h"
#include "support/fakewhois.h"
#include "support/recordingsink.h"
#include "support/zonefolder.h"

#include <QDate>
#include <QFile>
#include <QTime>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace std::chrono;

namespace {

std::vector<QByteArray> numbered(int n) {
    std::vector<QByteArray> w;
    for (int i = 0; i < n; ++i)
        w.push_back("word" + QByteArray::number(i));
    return w;
}

// A registered reply with an expiry ten days after 1 June 2026, so that the expiring mode lists it.
WhoisBehaviour answer(const QByteArray& query, int delayMs) {
    if (query.startsWith("word") && query.mid(4, query.indexOf('.') - 4).toInt() % 3 == 0)
        return WhoisBehaviour::reply_("No match for \"" + query.trimmed().toUpper() + "\".\r\n", delayMs);
    return WhoisBehaviour::reply_("Domain Name: " + query.trimmed() + "\r\nRegistry Expiry Date: 2026-06-11\r\n",
                                  delayMs);
}

class Session : public ::testing::TestWithParam<bool> {
protected:
    LookupRequest request(std::vector<QByteArray> words, int workers = 2) {
        LookupRequest r;
        r.words = std::move(words);
        r.zones = readZonePlans(zones.path(), {"com", "net"});
        r.workers = workers;
        r.window = {GetParam(), 30, QDate(2026, 6, 1)};
        r.bounds = WhoisBounds{milliseconds(2000), milliseconds(2000), milliseconds(4000), 1 << 20};
        r.pacing = false;
        return r;
    }
    QString journal() const { return zones.dir().file("search.journal"); }

    FakeWhoisServer server{[](const QByteArray& q) { return answer(q, 15); }};
    ZoneFolder zones;
    void SetUp() override {
        zones.zone("com", {server.host()});
        zones.zone("net", {server.host()});
    }
};

std::multiset<QByteArray> asked(const FakeWhoisServer& s) {
    std::multiset<QByteArray> names;
    for (const QByteArray& q : s.queries())
        names.insert(q.trimmed());
    return names;
}

} // namespace

// A search stopped part way (the process killed as it wrote a line) and taken up again asks no name twice
// that has an outcome, carries every outcome it had, and together with the rest gives each pair once.
TEST_P(Session, AResumedSearchAsksNothingTwiceAndCarriesWhatItHad) {
    const std::vector<QByteArray> words = numbered(40);
    RecordingSink first;
    {
        SearchSession s(request(words));
        s.openJournal(journal(), "words.txt");
        ASSERT_EQ(s.start(first), 2);
        const auto deadline = steady_clock::now() + seconds(20);
        while (first.count() < 25 && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(2));
        s.cancel();
        s.wait();
    }
    ASSERT_GE(first.count(), 25u);
    ASSERT_LT(first.count(), 80u);
    {
        QFile f(journal());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("word39.com\tcom\tfr"); // the line a kill cut off
    }
    const auto askedFirst = asked(server);

    // The second part starts on another day: it still judges expiry against the first part's day.
    LookupRequest r = request(words);
    r.window.referenceDate = QDate(2026, 12, 16);
    SearchSession s(std::move(r));
    s.openJournal(journal(), "words.txt");
    EXPECT_EQ(s.journalNotes().size(), 1) << "the cut-off line is reported";
    EXPECT_EQ(s.carried().size(), first.count());
    // (A search of free names keeps no day: it judges no expiry.)
    EXPECT_EQ(s.request().window.referenceDate, GetParam() ? QDate(2026, 6, 1) : QDate(2026, 12, 16));
    RecordingSink second;
    ASSERT_EQ(s.start(second), 2);
    ASSERT_TRUE(second.waitFinished(seconds(60)));
    s.wait();

    std::set<QByteArray> done;
    for (const Outcome& o : first.outcomes())
        EXPECT_TRUE(done.insert(o.domain).second);
    const auto all = asked(server);
    for (const QByteArray& name : done)
        EXPECT_EQ(all.count(name) - askedFirst.count(name), 0u) << name.constData() << " was asked again";
    for (const Outcome& o : second.outcomes())
        EXPECT_TRUE(done.insert(o.domain).second) << o.domain.constData() << " judged twice";
    EXPECT_EQ(done.size(), words.size() * 2);
    // Expiring names are judged by the first part's day in both parts.
    for (const Outcome& o : second.outcomes()) {
        if (o.verdict == Verdict::Registered) {
            EXPECT_EQ(o.expiring, GetParam()) << o.domain.constData();
        }
    }

    const auto j = readJournal(journal());
    ASSERT_TRUE(j);
    EXPECT_TRUE(j->finished);
    EXPECT_EQ(j->header.window.listExpiring, GetParam());
    EXPECT_EQ(std::set<QByteArray>(done.begin(), done.end()).size(), j->outcomes.size());
}

// A word that cannot be a name is reported with why, gives one "bad name" per zone and reaches no server;
// a word that maps to another's A-label is asked once.
TEST_P(Session, RefusedWordsAreReportedAndNeverAsked) {
    SearchWords words = prepareWords({"good", "under_score", "-dash", "münchen", "MÜNCHEN", "under_score", ""});
    ASSERT_EQ(words.asked.toVector(), (std::vector<QByteArray>{"good", "xn--mnchen-3ya"}));
    ASSERT_EQ(words.refused.size(), 2u);
    EXPECT_EQ(words.refused[0].word, "under_score");
    EXPECT_FALSE(words.refused[0].reason.isEmpty());
    EXPECT_EQ(words.refused[1].word, "-dash");

    LookupRequest r = request({});
    r.words = std::move(words.asked);
    SearchSession s(std::move(r), std::move(words.refused));
    const std::vector<Outcome> bad = s.refusedOutcomes();
    ASSERT_EQ(bad.size(), 4u);
    for (const Outcome& o : bad) {
        EXPECT_EQ(o.verdict, Verdict::Unknown);
        EXPECT_EQ(o.reason, UnknownReason::BadName);
    }
    EXPECT_EQ(bad[0].domain, "under_score.com");
    RecordingSink sink;
    s.start(sink);
    ASSERT_TRUE(sink.waitFinished(seconds(30)));
    EXPECT_EQ(asked(server),
              (std::multiset<QByteArray>{"good.com", "good.net", "xn--mnchen-3ya.com", "xn--mnchen-3ya.net"}));
}

// The progress the front ends show is what the run did: pairs, words left, rate and time left.
TEST_P(Session, ProgressAndTimeLeftAgreeWithTheRun) {
    SearchSession s(request(numbered(30), 1));
    SessionProgress before = s.progress();
    EXPECT_EQ(before.words, 30);
    EXPECT_EQ(before.wordsLeft, 30);
    EXPECT_FALSE(before.etaSeconds);

    RecordingSink sink;
    s.start(sink);
    const auto deadline = steady_clock::now() + seconds(20);
    while (sink.count() < 10 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(2));
    s.pause();
    std::this_thread::sleep_for(milliseconds(100)); // the exchange under way ends
    const SessionProgress mid = s.progress();
    EXPECT_EQ(mid.run.total, 60);
    EXPECT_EQ(mid.run.done, int64_t(sink.count()));
    EXPECT_EQ(mid.run.free + mid.run.registered + mid.run.unknown, mid.run.done);
    EXPECT_EQ(mid.wordsLeft, 30 - (mid.run.asked + 1) / 2);
    EXPECT_NEAR(mid.rate, double(mid.run.done) / mid.elapsedSeconds, mid.rate * 0.01);
    ASSERT_TRUE(mid.etaSeconds);
    EXPECT_NEAR(*mid.etaSeconds, double(mid.run.total - mid.run.done) / mid.rate, 0.01);

    s.resume();
    ASSERT_TRUE(sink.waitFinished(seconds(60)));
    const SessionProgress end = s.progress();
    EXPECT_EQ(end.run.done, 60);
    EXPECT_EQ(end.wordsLeft, 0);
    EXPECT_EQ(end.run.expiring, GetParam() ? end.run.registered : 0);
    ASSERT_TRUE(end.etaSeconds);
    EXPECT_EQ(*end.etaSeconds, 0.0);
    EXPECT_EQ(clockText(3725.4), "1:02:05");
}

INSTANTIATE_TEST_SUITE_P(BothModes, Session, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "ExpiringNames" : "FreeNamesOnly"; });

// A journal of another search is refused before anything is asked, and left as it was.
TEST(SessionJournal, AJournalOfAnotherSearchIsRefusedWithWhy) {
    TempDir dir;
    ZoneFolder zones;
    zones.zone("com", {"127.0.0.1:1"}).zone("net", {"127.0.0.1:1"});
    const auto base = [&] {
        LookupRequest r;
        r.words = std::vector<QByteArray>{"a", "b"};
        r.zones = readZonePlans(zones.path(), {"com", "net"});
        r.window = {true, 30, QDate(2026, 6, 1)};
        r.shard = {0, 2};
        return r;
    };
    const QString path = dir.file("j.journal");
    SearchSession(base()).openJournal(path, "words.txt");
    const QByteArray kept = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    struct Case {
        const char* what;
        std::function<void(LookupRequest&)> change;
        const char* message;
    } cases[] = {
        {"zones", [&](LookupRequest& r) { r.zones = readZonePlans(zones.path(), {"com"}); },
         "is of a search in the zones com,net, not com"},
        {"mode", [](LookupRequest& r) { r.window.listExpiring = false; },
         "is of a search of names expiring within 30 days, not of free names only"},
        {"window", [](LookupRequest& r) { r.window.days = 7; }, "not of names expiring within 7 days"},
        {"shard",
         [](LookupRequest& r) {
             r.shard = {1, 2};
         },
         "is of shard 0/2, not 1/2"},
        {"words",
         [](LookupRequest& r) {
             r.words = std::vector<QByteArray>{"b", "a"};
         },
         "is of a search of other words (words.txt)"},
    };
    for (const Case& c : cases) {
        LookupRequest r = base();
        c.change(r);
        SearchSession s(std::move(r));
        try {
            s.openJournal(path, "other.txt");
            ADD_FAILURE() << c.what << ": taken";
        } catch (const AppError& e) {
            EXPECT_TRUE(e.text().contains(c.message)) << c.what << ": " << e.text().toStdString();
        }
        EXPECT_FALSE(s.journal()) << c.what;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kept);

    // The same search takes it; a second one at the same time cannot.
    SearchSession same(base());
    same.openJournal(path, "words.txt");
    SearchSession twice(base());
    EXPECT_THROW(twice.openJournal(path, "words.txt"), AppError);
}

// The header reads back as it was written, words' source with a tab included, and a dropping name with its
// stage; an unreadable mode is no journal to resume.
TEST(SessionJournal, TheHeaderReadsBackTyped) {
    TempDir dir;
    JournalHeader h;
    h.zones = {"com", "co.uk"};
    h.window = {true, 45, QDate(2026, 12, 16)};
    h.words = "/home/me/my\twords.txt";
    h.shard = Shard{2, 5};
    h.wordsDigest = wordsDigest(WordList{"a", "b"});
    {
        JournalWriter w(dir.file("a.journal"), h);
        Outcome dropping; // its stage stands where a reason would, its earliest day as its expiry
        dropping.word = "gone";
        dropping.zone = "com";
        dropping.domain = "gone.com";
        dropping.verdict = Verdict::Dropping;
        dropping.drop = DropStage::PendingDelete;
        dropping.expiry = QDate(2026, 12, 21);
        dropping.expiryText = "2026-12-21";
        dropping.checkedAtMs = 1'700'000'000'000;
        dropping.evidence = "rdap 200 status pending delete";
        ASSERT_TRUE(w.append(dropping));
    }
    const auto j = readJournal(dir.file("a.journal"));
    ASSERT_TRUE(j);
    ASSERT_EQ(j->outcomes.size(), 1u);
    const Outcome& back = j->outcomes.front();
    EXPECT_EQ(back.verdict, Verdict::Dropping);
    EXPECT_EQ(back.drop, DropStage::PendingDelete);
    EXPECT_EQ(back.reason, UnknownReason::None);
    EXPECT_EQ(back.expiry, QDate(2026, 12, 21));
    EXPECT_EQ(back.expiryText, "2026-12-21");
    EXPECT_EQ(back.evidence, "rdap 200 status pending delete");
    EXPECT_EQ(j->header.zones, h.zones);
    EXPECT_TRUE(j->header.window.listExpiring);
    EXPECT_EQ(j->header.window.days, 45);
    EXPECT_EQ(j->header.window.referenceDate, QDate(2026, 12, 16));
    EXPECT_EQ(j->header.words, h.words);
    ASSERT_TRUE(j->header.shard);
    EXPECT_EQ(j->header.shard->index, 2u);
    EXPECT_EQ(j->header.shard->count, 5u);
    EXPECT_EQ(j->header.wordsDigest, h.wordsDigest);
    EXPECT_NE(h.wordsDigest, wordsDigest(WordList{"b", "a"}));

    const QString bad = dir.write("b.journal", "# Taliscope journal 1\n# zones: com\n# expiring: soon\n");
    QString error;
    EXPECT_FALSE(readJournal(bad, &error));
    EXPECT_TRUE(error.contains("damaged header (line 3)")) << error.toStdString();
}

// The window's words are written beside its journal while the run goes; a retry goes on in the same
// journal and never marks it finished; the folder offers only what can be taken up.
TEST(SessionJournal, WordsBesideTheJournalRetriesAndTheFolder) {
    FakeWhoisServer server([](const QByteArray& q) { return answer(q, 0); });
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    TempDir dir;
    const JournalFolder folder(dir.file("journals"));
    const QString path = folder.newJournalPath();
    LookupRequest r;
    r.words = std::vector<QByteArray>{"word1", "word3", "münchen"};
    r.zones = readZonePlans(zones.path(), {"com"});
    r.pacing = false;
    r.workers = 2;
    auto first = std::make_unique<SearchSession>(r);
    first->openJournal(path, JournalFolder::wordsFileOf(path), false);
    first->keepWordsAt(JournalFolder::wordsFileOf(path));
    EXPECT_FALSE(first->wordsKept());
    RecordingSink sink;
    first->start(sink);
    ASSERT_TRUE(sink.waitFinished(seconds(30)));
    first->wait();
    EXPECT_EQ(first->wordsKept(), true);
    {
        QFile words(JournalFolder::wordsFileOf(path));
        ASSERT_TRUE(words.open(QIODevice::ReadOnly));
        EXPECT_EQ(words.readAll(), QByteArray("word1\r\nword3\r\nmünchen\r\n"));
    }
    // Finished: nothing to offer.
    EXPECT_TRUE(folder.unfinished().empty());

    // A retry of one name goes on in the same journal.
    LookupRequest retry = requestForPairs({{"word3", "com"}, {"word3", "com"}}, zones.path());
    EXPECT_EQ(retry.words.toVector(), std::vector<QByteArray>{"word3"});
    retry.pacing = false;
    SearchSession again(std::move(retry));
    again.continueJournal(first->journal());
    RecordingSink sink2;
    again.start(sink2);
    ASSERT_TRUE(sink2.waitFinished(seconds(30)));
    again.wait();
    EXPECT_EQ(sink2.count(), 1u);
    const auto j = readJournal(path);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->outcomes.size(), 4u);

    // Words that cannot be kept are said to be so.
    SearchSession lost(r);
    lost.keepWordsAt(dir.file("no/such/folder/x.words"));
    RecordingSink sink3;
    lost.start(sink3);
    lost.wait();
    EXPECT_EQ(lost.wordsKept(), false);

    // An unfinished journal with its words is offered, newest first; one without words is not.
    const QString older = dir.write("journals/search-20260101-000000-000.journal",
                                    "# Taliscope journal 1\n# zones: com\n# expiring: off\n# words: x\n");
    const QString newer = dir.write("journals/search-20260102-000000-000.journal",
                                    "# Taliscope journal 1\n# zones: com\n# expiring: off\n# words: x\n"
                                    "word1.com\tcom\tfree\t\t\t\tw\t2026-01-02T00:00:00.000Z\t\n");
    dir.write("journals/search-20260102-000000-000.words", "word1\r\nword2\r\n");
    EXPECT_EQ(folder.unfinished(), (std::vector<QString>{newer, older}));
    const auto resumable = JournalFolder::readResumable(newer);
    ASSERT_TRUE(resumable);
    EXPECT_EQ(resumable->pairs, 2);
    EXPECT_EQ(resumable->judged, 1);
    EXPECT_FALSE(JournalFolder::readResumable(older));
    JournalFolder::abandon(newer);
    EXPECT_FALSE(JournalFolder::readResumable(newer));
}

namespace {

// A registry's truth for the self-test table: names beginning "taken" and the usual registered probe are
// registered, every other name is free.
bool isTaken(const QByteArray& name) { return name.startsWith("taken") || name.startsWith("nic."); }

WhoisBehaviour registeredReply(const QByteArray& q) {
    return WhoisBehaviour::reply_("Domain Name: " + q + "\r\nRegistry Expiry Date: 2030-01-01T00:00:00Z\r\n");
}

// A free reply no rule knows, carrying the name in capitals and a line with the time of asking.
QByteArray unknownFreeText(const QByteArray& q) {
    return ">>> " + q.toUpper() + " <<<\r\nThe object you asked for is not in this registry.\r\nAsked at " +
           QTime::currentTime().toString("hh:mm:ss.zzz").toLatin1() + "\r\n";
}

} // namespace

// Each server's self-test before its answers count, through the session against loopback servers: what
// every kind of server gives for free and registered names, and what it costs each in queries.
TEST(SelfTests, EachKindOfServerGivesTheOutcomesItDeserves) {
    struct Case {
        const char* zone;
        std::function<WhoisBehaviour(const QByteArray&, int)> answer; // the query and its number, from 1
        const char* free;    // the verdict of free1 and free2, or the start of their evidence
        const char* freeWhy; // the start of their evidence
        const char* taken;   // taken1's verdict, or the reason it is unknown for
        size_t queries;      // the server's queries in the run
    };
    const std::vector<Case> cases = {
        // "limited" is the fifth
        {"known",
         [](const QByteArray& q, int) {
             return isTaken(q) ? registeredReply(q) : WhoisBehaviour::reply_("No match for " + q + "\r\n");
         },
         "free", "whois: No match for", "registered", 6},
        {"learned",
         [](const QByteArray& q, int) {
             return isTaken(q) ? registeredReply(q) : WhoisBehaviour::reply_(unknownFreeText(q));
         },
         "free", "learned free reply", "registered", 6},
        {"changing", // learned at the self-test, then a new text: never free on the old lesson
         [](const QByteArray& q, int n) {
             if (isTaken(q))
                 return registeredReply(q);
             return WhoisBehaviour::reply_(n <= 3 ? unknownFreeText(q) : "Nothing about " + q + " here.\r\n");
         },
         "unknown", "", "registered", 6},
        {"nomatch", [](const QByteArray& q, int) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); },
         "unknown", "self-test failed: nic.nomatch reads free", "self-test failed", 3},
        {"limited", // a limit to the first two questions delays the test and teaches it nothing
         [](const QByteArray& q, int n) {
             if (n <= 2)
                 return WhoisBehaviour::reply_("WHOIS LIMIT EXCEEDED - see www.pir.org/whois for details\r\n");
             return isTaken(q) ? registeredReply(q) : WhoisBehaviour::reply_(unknownFreeText(q));
         },
         "free", "learned free reply", "registered", 8},
        {"probefree",
         [](const QByteArray& q, int) {
             return isTaken(q) && !q.startsWith("nic.") ? registeredReply(q)
                                                        : WhoisBehaviour::reply_("No match for " + q + "\r\n");
         },
         "unknown", "self-test failed: nic.probefree reads free", "self-test failed", 3},
        {"allregistered", [](const QByteArray& q, int) { return registeredReply(q); }, "unknown",
         "self-test failed: the random name ", "self-test failed", 3},
        // One text for every name, and the connection closed on the registered probe (as servers do past
        // a burst): the probe was told apart by nothing, so no reply is learned and no name is free.
        {"probecloses",
         [](const QByteArray& q, int) {
             return q.startsWith("nic.") ? WhoisBehaviour::of(WhoisBehaviour::CloseEarly)
                                         : WhoisBehaviour::reply_("Query received, thank you.\r\n");
         },
         "unknown", "", "unrecognised reply", 6},
        // Only the asked label echoed: the probe's short label normalises as the random ones do, so the
        // registered probe gets the random names' reply.
        {"echoes", [](const QByteArray& q, int) { return WhoisBehaviour::reply_(q.left(q.indexOf('.')) + "\r\n"); },
         "unknown", "self-test failed: nic.echoes gets the random names' reply", "self-test failed", 3},
    };
    std::vector<std::unique_ptr<FakeWhoisServer>> servers;
    std::vector<std::unique_ptr<std::atomic<int>>> counts;
    ZoneFolder zones;
    std::vector<QByteArray> zoneNames;
    for (const Case& c : cases) {
        counts.push_back(std::make_unique<std::atomic<int>>(0));
        std::atomic<int>* n = counts.back().get();
        const auto answer = c.answer;
        servers.push_back(
            std::make_unique<FakeWhoisServer>([n, answer](const QByteArray& q) { return answer(q.trimmed(), ++*n); }));
        zones.zone(c.zone, {servers.back()->host()});
        zoneNames.push_back(c.zone);
    }
    LookupRequest r;
    r.words = std::vector<QByteArray>{"free1", "free2", "taken1"};
    r.zones = readZonePlans(zones.path(), zoneNames);
    r.workers = 8;
    r.bounds = WhoisBounds{milliseconds(2000), milliseconds(2000), milliseconds(4000), 1 << 20};
    r.selfTests = true;
    // The limited server paced as a registry would be, so that its back-off takes a moment, not seconds.
    r.limits[servers[4]->host()] = ServerLimit{0, milliseconds(0), 100.0, 5.0};
    SearchSession s(std::move(r));
    RecordingSink sink;
    ASSERT_GT(s.start(sink), 0);
    ASSERT_TRUE(sink.waitFinished(seconds(60)));
    s.wait();
    const auto got = sink.byDomain();
    EXPECT_EQ(sink.count(), 3 * cases.size()) << "self-test questions are no outcomes";
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.zone);
        for (const char* word : {"free1", "free2"}) {
            const Outcome& o = got.at(QByteArray(word) + '.' + c.zone);
            EXPECT_EQ(verdictName(o.verdict), c.free) << word;
            EXPECT_TRUE(o.evidence.startsWith(c.freeWhy)) << word << ": " << o.evidence.constData();
            if (o.verdict == Verdict::Unknown && QByteArray(c.freeWhy).startsWith("self-test")) {
                EXPECT_EQ(reasonText(o), o.evidence);
            }
        }
        const Outcome& taken = got.at(QByteArray("taken1.") + c.zone);
        if (QByteArray(c.taken) == "registered") {
            EXPECT_EQ(taken.verdict, Verdict::Registered);
        } else {
            EXPECT_EQ(taken.verdict, Verdict::Unknown);
            EXPECT_EQ(reasonName(taken.reason), c.taken);
        }
        EXPECT_EQ(servers[i]->queryCount(), c.queries);
    }
}

// A host that answers its first questions with limit texts, more of them than the self-test waits out, is
// tested again once its pace has slowed: its names are judged as it answers them then (here by a free reply
// only the test can teach), none left unknown for the whole run.
TEST(SelfTests, AHostLimitedAtFirstIsTestedAgainAtItsSlowerPace) {
    std::atomic<int> n{0};
    FakeWhoisServer server([&n](const QByteArray& raw) {
        const QByteArray q = raw.trimmed();
        if (++n <= 6)
            return WhoisBehaviour::reply_("WHOIS LIMIT EXCEEDED - see www.pir.org/whois for details\r\n");
        return isTaken(q) ? registeredReply(q) : WhoisBehaviour::reply_(unknownFreeText(q));
    });
    ZoneFolder zones;
    zones.zone("slow", {server.host()});
    LookupRequest r;
    r.words = std::vector<QByteArray>{"free1", "free2", "taken1", "free3", "taken2"};
    r.zones = readZonePlans(zones.path(), {"slow"});
    r.workers = 4;
    r.selfTests = true;
    r.limits[server.host()] = ServerLimit{0, milliseconds(0), 1000.0, 5.0}; // a back-off of moments
    SearchSession s(std::move(r));
    RecordingSink sink;
    ASSERT_GT(s.start(sink), 0);
    ASSERT_TRUE(sink.waitFinished(seconds(60)));
    s.wait();
    const auto got = sink.byDomain();
    ASSERT_EQ(got.size(), 5u);
    for (const auto& [name, o] : got) {
        EXPECT_EQ(o.verdict, isTaken(name) ? Verdict::Registered : Verdict::Free)
            << name.constData() << ": " << reasonName(o.reason) << " " << o.evidence.constData();
        if (!isTaken(name)) {
            EXPECT_EQ(o.evidence, "learned free reply") << name.constData();
        }
    }
}

// A failed self-test leaves the question to the zone's next host, whose own test decides for it.
TEST(SelfTests, AHostThatFailsHandsItsNamesToTheNextHost) {
    FakeWhoisServer broken([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
    FakeWhoisServer sound([](const QByteArray& q) {
        const QByteArray name = q.trimmed();
        return isTaken(name) ? registeredReply(name) : WhoisBehaviour::reply_("No match for " + name + "\r\n");
    });
    ZoneFolder zones;
    zones.zone("two", {broken.host(), sound.host()});
    LookupRequest r;
    r.words = std::vector<QByteArray>{"free1", "taken1", "free2", "taken2"};
    r.zones = readZonePlans(zones.path(), {"two"});
    r.workers = 4;
    r.selfTests = true;
    SearchSession s(std::move(r));
    RecordingSink sink;
    ASSERT_GT(s.start(sink), 0);
    ASSERT_TRUE(sink.waitFinished(seconds(60)));
    s.wait();
    for (const auto& [name, o] : sink.byDomain()) {
        EXPECT_EQ(o.verdict, isTaken(name) ? Verdict::Registered : Verdict::Free) << name.constData();
        EXPECT_EQ(o.server, sound.host());
    }
    EXPECT_EQ(broken.queryCount(), 3u) << "its own three questions, and no name";
    // The view of the servers says why the broken host judged nothing.
    for (const ServerProgress& v : s.progress().servers) {
        EXPECT_EQ(v.server.state,
                  v.server.server == broken.host() ? ServerState::State::SelfTestFailed : ServerState::State::Idle)
            << v.server.server.constData();
        EXPECT_EQ(v.server.done, v.server.server == broken.host() ? 0 : 4);
    }
}

// A host whose self-test gets no answer is not tested again by every task that waited for that test, each
// waiting out the time-out: those fail at once, count toward its circuit breaker, and move on to the zone's
// next host, or end "server not answering" once the breaker takes the host for dead.
TEST(SelfTests, ASilentHostIsTestedOnceNotOncePerName) {
    FakeWhoisServer silent([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::Silent); });
    FakeWhoisServer sound([](const QByteArray& q) {
        const QByteArray name = q.trimmed();
        return isTaken(name) ? registeredReply(name) : WhoisBehaviour::reply_("No match for " + name + "\r\n");
    });
    ZoneFolder zones;
    // Two hosts: the silent one is asked first (it is never the last, so never drawn last).
    zones.zone("two", {silent.host(), sound.host()}).zone("one", {silent.host()});
    LookupRequest r;
    std::vector<QByteArray> words;
    for (int i = 0; i < 40; ++i)
        words.push_back((i % 2 ? "taken" : "free") + QByteArray::number(i));
    r.words = words;
    r.zones = readZonePlans(zones.path(), {"two", "one"});
    r.workers = 16;
    r.bounds = WhoisBounds{milliseconds(2000), milliseconds(300), milliseconds(2000), 1 << 20};
    r.selfTests = true;
    r.failureRetries = 1;
    r.failureRetryDelay = milliseconds(10);
    SearchSession s(std::move(r));
    RecordingSink sink;
    ASSERT_GT(s.start(sink), 0);
    ASSERT_TRUE(sink.waitFinished(seconds(60)));
    s.wait();
    const auto got = sink.byDomain();
    ASSERT_EQ(got.size(), 80u);
    for (const auto& [name, o] : got) {
        if (name.endsWith(".two")) {
            EXPECT_EQ(o.verdict, isTaken(name) ? Verdict::Registered : Verdict::Free) << name.constData();
        } else {
            EXPECT_EQ(o.verdict, Verdict::Unknown) << name.constData();
            EXPECT_TRUE(o.reason == UnknownReason::TimedOut || o.reason == UnknownReason::ServerNotAnswering)
                << name.constData() << ": " << reasonName(o.reason);
        }
    }
    // One test, and the breaker's probe: never a time-out per name.
    EXPECT_LE(silent.queryCount(), 4u);
}

// RDAP hosts pass when a random name is answered 404 and the registered one 200 with its own name.
TEST(SelfTests, RdapHostsAnswer404ForRandomNamesAnd200ForTheRegisteredOne) {
    const auto truthful = [](const QByteArray& target) {
        const QByteArray name = target.mid(target.lastIndexOf('/') + 1);
        return isTaken(name) ? RdapBehaviour::answer(200, rdapDomainJson(name, "2030-01-01T00:00:00Z"))
                             : RdapBehaviour::answer(404);
    };
    FakeRdapServer sound(truthful);
    FakeRdapServer everything([](const QByteArray& target) {
        return RdapBehaviour::answer(200, rdapDomainJson(target.mid(target.lastIndexOf('/') + 1)));
    });
    FakeRdapServer nothing([](const QByteArray&) { return RdapBehaviour::answer(404); });
    ZoneFolder zones;
    zones.zone("sound", {sound.base()}).zone("every", {everything.base()}).zone("none", {nothing.base()});
    LookupRequest r;
    r.words = std::vector<QByteArray>{"free1", "taken1"};
    r.zones = readZonePlans(zones.path(), {"sound", "every", "none"});
    r.workers = 4;
    r.tls = TlsContext::trusting(FakeRdapServer::sharedPki().caPem);
    r.selfTests = true;
    SearchSession s(std::move(r));
    RecordingSink sink;
    ASSERT_GT(s.start(sink), 0);
    ASSERT_TRUE(sink.waitFinished(seconds(60)));
    s.wait();
    const auto got = sink.byDomain();
    EXPECT_EQ(got.at("free1.sound").verdict, Verdict::Free);
    EXPECT_EQ(got.at("taken1.sound").verdict, Verdict::Registered);
    for (const QByteArray name : {"free1.every", "taken1.every"}) {
        EXPECT_EQ(got.at(name).reason, UnknownReason::SelfTestFailed) << name.constData();
        EXPECT_TRUE(got.at(name).evidence.contains("reads registered")) << got.at(name).evidence.constData();
    }
    for (const QByteArray name : {"free1.none", "taken1.none"}) {
        EXPECT_EQ(got.at(name).reason, UnknownReason::SelfTestFailed) << name.constData();
        EXPECT_EQ(got.at(name).evidence, "self-test failed: nic.none reads free");
    }
    EXPECT_EQ(sound.requestCount(), 5u);
    EXPECT_EQ(nothing.requestCount(), 3u);
}

// Time left comes from each server's queue at its pace, and the server that needs the longest holds the run.
TEST(TimeLeft, FromEachServersQueueAndPace) {
    using State = ServerState::State;
    const auto server = [](const char* name, int64_t done, int64_t waiting, int inFlight, double pace) {
        ServerState s;
        s.server = name;
        s.done = done;
        s.waiting = waiting;
        s.inFlight = inFlight;
        s.pace = pace;
        s.state = waiting + inFlight > 0 ? State::Asking : State::Idle;
        return s;
    };
    ServerState dripping = server("drip", 0, 40, 3, 2.0);
    dripping.state = State::Slow;
    dripping.slowestSeconds = 15;
    dripping.concurrency = 3;
    ServerState slowAnswers = server("slow", 5, 27, 3, 10.0);
    slowAnswers.concurrency = 3;
    slowAnswers.usualSeconds = 3; // three at once, three seconds each: one a second, not ten
    const struct {
        const char* what;
        std::vector<ServerState> servers;
        double elapsed;
        std::optional<double> eta;
        const char* holder; // nullptr: none
    } cases[] = {
        {"paced at 3/s, 28 waiting and 2 under way", {server("paced", 12, 28, 2, 3.0)}, 4, 10.0, "paced"},
        {"unpaced: its own rate over the run", {server("local", 100, 50, 0, 0)}, 10, 5.0, "local"},
        {"the slowest server decides, not the average",
         {server("local", 1000, 100, 0, 0), server("paced", 12, 28, 2, 3.0)},
         10,
         10.0,
         "paced"},
        {"an exchange far past its usual: every name as long, as many at once",
         {server("fast", 900, 100, 0, 0), dripping},
         10,
         43 * 15 / 3.0,
         "drip"},
        {"no faster than its exchanges at once allow", {slowAnswers}, 10, 30.0, "slow"},
        {"nothing known yet", {server("local", 0, 10, 1, 0)}, 0.5, std::nullopt, nullptr},
        {"all done", {server("local", 10, 0, 0, 0), server("paced", 5, 0, 0, 2)}, 10, 0.0, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<ServerProgress> servers;
        for (const ServerState& s : c.servers)
            servers.push_back({s, std::nullopt, false});
        const std::optional<double> eta = timeLeft(servers, c.elapsed);
        ASSERT_EQ(eta.has_value(), c.eta.has_value()) << c.what;
        if (eta) {
            EXPECT_NEAR(*eta, *c.eta, 1e-9) << c.what;
        }
        for (const ServerProgress& s : servers)
            EXPECT_EQ(s.holding, c.holder && s.server.server == c.holder) << c.what << ": " << s.server.server.data();
    }
}

// A run against a fast server and a dripping one: the dripping one holds the run, and the time left is what it
// needs, growing while it drips, not what the run's average says (the fast zones made that high).
TEST(TimeLeft, ADrippingServerHoldsTheRun) {
    FakeWhoisServer fast([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
    FakeWhoisServer drip([](const QByteArray& q) {
        WhoisBehaviour b = WhoisBehaviour::of(WhoisBehaviour::Drip);
        b.reply = "No match for " + q + "\r\n";
        b.dripMs = 400;
        return b;
    });
    ZoneFolder zones;
    zones.zone("com", {fast.host()}).zone("org", {fast.host()}).zone("net", {drip.host()});
    std::vector<QByteArray> words;
    for (int i = 0; i < 10; ++i)
        words.push_back("w" + QByteArray::number(i));
    LookupRequest r;
    r.words = WordList(std::move(words));
    r.zones = readZonePlans(zones.path(), {"com", "net", "org"});
    r.workers = 4;
    SearchSession s(std::move(r));
    RecordingSink sink;
    s.start(sink);
    SessionProgress latest;
    const auto holder = [&]() -> const ServerProgress* {
        latest = s.progress();
        for (const ServerProgress& v : latest.servers)
            if (v.holding)
                return &v;
        return nullptr;
    };
    const auto deadline = steady_clock::now() + seconds(20);
    const ServerProgress* h = nullptr;
    while (steady_clock::now() < deadline &&
           !((h = holder()) && h->server.state == ServerState::State::Slow && sink.count() >= 20))
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->server.server, drip.host());
    EXPECT_EQ(h->server.state, ServerState::State::Slow);
    EXPECT_EQ(h->server.done, 0);
    EXPECT_EQ(h->server.waiting + h->server.inFlight, 10);
    EXPECT_EQ(h->server.zones, std::vector<QByteArray>{"net"});
    for (const ServerProgress& v : latest.servers)
        if (v.server.server == fast.host()) {
            EXPECT_EQ(v.server.state, ServerState::State::Idle);
            EXPECT_EQ(v.server.done, 20);
        }
    ASSERT_TRUE(h->secondsLeft);
    const double first = *h->secondsLeft;
    const double slowest = h->server.slowestSeconds;
    ASSERT_TRUE(latest.etaSeconds);
    // Ten names, at most four at once, each as long as the one under way so far: far more than the average
    // (twenty names done in the time) gives.
    EXPECT_GE(*latest.etaSeconds, 2 * slowest);
    while (steady_clock::now() < deadline && !((h = holder()) && h->secondsLeft && *h->secondsLeft > first + 0.5))
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_TRUE(h && h->secondsLeft);
    EXPECT_GT(*h->secondsLeft, first + 0.5) << "the stall shows in the time left";
    s.cancel();
    s.wait();
}
