// The reply classification, rule by rule, on real replies (tests/data/replies) and on the lines that
// decide them.
#include "core/engine/internal/classify.h"
#include "core/engine/internal/expiry.h"
#include "core/engine/internal/selftest.h"
#include "support/replycorpus.h"
#include "support/tempdir.h"

#include <QDateTime>
#include <set>

#include <gtest/gtest.h>

namespace {

const ExpiryWindow kFreeOnly{false, 0, QDate(2005, 8, 1)};

Outcome judge(const QByteArray& reply, const QByteArray& domain = "example.com",
              const ServerProfile& profile = ServerProfile{}, ExpiryWindow window = kFreeOnly) {
    Outcome o;
    JudgeReply(reply, domain, profile, window, o);
    return o;
}

QByteArray corpusFile(const char* name) {
    QFile f(QStringLiteral(TALISCOPE_SOURCE_DIR "/tests/data/replies/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

} // namespace

// Every reply of the corpus gives its expected verdict and expiry date, with the shipped profiles.
TEST(JudgeReply, TheCorpusOfRealReplies) {
    const ServerProfiles profiles = ServerProfiles::load(QStringLiteral(TALISCOPE_SOURCE_DIR "/data/servers.ini"));
    ASSERT_GT(profiles.size(), 10u);
    QString error;
    const auto corpus = readReplyCorpus(QStringLiteral(TALISCOPE_SOURCE_DIR "/tests/data/replies"), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_GE(corpus.size(), 200u);
    for (const CorpusReply& c : corpus) {
        const Outcome o = judge(c.reply, c.name, profiles.find(c.server));
        EXPECT_EQ(verdictName(o.verdict), std::string_view(c.verdict.constData())) << c.file.toStdString();
        const QByteArray expiry = o.expiry ? o.expiry->toString(Qt::ISODate).toLatin1() : QByteArray();
        if (c.verdict == "registered") {
            EXPECT_EQ(expiry, c.expiry) << c.file.toStdString();
        }
    }
}

// The same replies with the generic rules alone: nothing registered or unknown ever counts as free.
TEST(JudgeReply, WithoutProfilesNothingTakenIsFree) {
    const auto corpus = readReplyCorpus(QStringLiteral(TALISCOPE_SOURCE_DIR "/tests/data/replies"));
    for (const CorpusReply& c : corpus) {
        if (c.verdict != "free") {
            EXPECT_NE(judge(c.reply, c.name).verdict, Verdict::Free) << c.file.toStdString();
        }
    }
}

TEST(JudgeReply, RulesInTheirOrder) {
    struct Case {
        const char* what;
        QByteArray reply;
        Verdict verdict;
        UnknownReason reason;
        QByteArray domain = "example.com";
    } cases[] = {
        {"empty", "", Verdict::Unknown, UnknownReason::EmptyReply},
        {"blank lines only", "\r\n \r\n\t\n", Verdict::Unknown, UnknownReason::EmptyReply},
        {"binary noise around a free text", QByteArray("\x00\xff\x01 garbage \x00 No match \xfe", 25), Verdict::Unknown,
         UnknownReason::UnrecognisedReply},
        {"limit at the start", "WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n", Verdict::Unknown,
         UnknownReason::RateLimited},
        {"limit at a line start, after a header", corpusFile("cz/limit.txt"), Verdict::Unknown,
         UnknownReason::RateLimited},
        {"limit before a free text", "Domain not found.\r\nQuota exceeded, try again later\r\n", Verdict::Unknown,
         UnknownReason::RateLimited},
        {"refusal", "440 request denied\r\n", Verdict::Unknown, UnknownReason::Refused},
        // Boilerplate that only looks like a limit: inside a paragraph, or a line that starts otherwise.
        {"Identity Digital's throttling notice", corpusFile("ai/free.txt"), Verdict::Free, UnknownReason::None,
         "zq7x9k2m4ptest.ai"},
        {"CentralNic's rate limit notice", corpusFile("co/taken.txt"), Verdict::Registered, UnknownReason::None,
         "google.co"},
        {"Nominet's query rate notice", corpusFile("uk/taken.txt"), Verdict::Registered, UnknownReason::None,
         "google.co.uk"},
        {"EURid's measures to limit", corpusFile("eu/taken.txt"), Verdict::Registered, UnknownReason::None,
         "google.eu"},
        {"the name, then a free text", "example.com - No Match\n", Verdict::Free, UnknownReason::None},
        {"another name, then a free text", "example.net: no entries found.\n", Verdict::Unknown,
         UnknownReason::UnrecognisedReply},
        {"the two texts anywhere, ending the line", "xx No match", Verdict::Free, UnknownReason::None},
        {"the two texts anywhere, going on to say more", "xx No match xx", Verdict::Unknown,
         UnknownReason::UnrecognisedReply},
        {"NOT FOUND anywhere", "%% NOT FOUND", Verdict::Free, UnknownReason::None},
        {"other capitalisation of the two at a line start", "no Match for example.com", Verdict::Free,
         UnknownReason::None},
        {"status free", "Domain: example.com\nStatus: free\n", Verdict::Free, UnknownReason::None},
        {"status available with a tab", "Domain:\texample.com\nStatus:\tAVAILABLE\n", Verdict::Free,
         UnknownReason::None},
        {"status not available", "Domain:\texample.com\nStatus:\tNOT AVAILABLE\n", Verdict::Registered,
         UnknownReason::None},
        {"name is free", "example.com is free\n", Verdict::Free, UnknownReason::None},
        {"another name is free", "example.net is free\n", Verdict::Unknown, UnknownReason::UnrecognisedReply},
        {"a domain line naming the name, and a registrar", "domain:   EXAMPLE.COM\nregistrar: X\n", Verdict::Registered,
         UnknownReason::None},
        {"a domain line naming the name alone", "domain:   EXAMPLE.COM\nsource: X\n", Verdict::Unknown,
         UnknownReason::UnrecognisedReply},
        {"a domain line naming another name", "domain:   example.net\n", Verdict::Unknown,
         UnknownReason::UnrecognisedReply},
        {"the name on the next line", "    Domain name:\n        example.com\n    Registrar:\n        X\n",
         Verdict::Registered, UnknownReason::None},
        {"a free-date line is no free text", "domain: EXAMPLE.COM\nfree-date: 2027-04-05\n", Verdict::Registered,
         UnknownReason::None},
        {"says nothing", "Registrar: somebody\n", Verdict::Unknown, UnknownReason::UnrecognisedReply},
        // The date the server's database was updated is no date of the name's own.
        {"the asked name beside the database's date",
         "Available\nDomain: example.com\n>>> Last update of WHOIS database: 2024-02-08T20:57:56Z <<<\n",
         Verdict::Unknown, UnknownReason::UnrecognisedReply},
        {"the name mid-line, then a free text", "Sorry, but domain: \"example.com\", not found in database\n",
         Verdict::Free, UnknownReason::None},
        {"the name mid-line, then not registered", "The domain EXAMPLE.COM is not registered.\n", Verdict::Free,
         UnknownReason::None},
        {"another name mid-line, then a free text", "The domain example.net is not registered.\n", Verdict::Unknown,
         UnknownReason::UnrecognisedReply},
        {"a longer name holding the asked one", "The domain www.example.com was not found.\n", Verdict::Unknown,
         UnknownReason::UnrecognisedReply},
        {"the name, then 'is not available'", "Domain example.com is not available for registration\n",
         Verdict::Unknown, UnknownReason::UnrecognisedReply},
        {"numbered fields", "1a. domain             : example.com\n1c. Registrar          : X\n", Verdict::Registered,
         UnknownReason::None},
    };
    for (const Case& c : cases) {
        const Outcome o = judge(c.reply, c.domain);
        EXPECT_EQ(o.verdict, c.verdict) << c.what;
        EXPECT_EQ(o.reason, c.reason) << c.what;
    }
}

TEST(JudgeReply, ProfilesAddTheirOwnTexts) {
    ServerProfile p;
    p.free = {"Object unknown: $NAME"};
    p.limits = {"Slow down"};
    p.registered = {"Holder record:"};
    EXPECT_EQ(judge("Object unknown: example.com\n", "example.com", p).verdict, Verdict::Free);
    EXPECT_EQ(judge("Object unknown: example.com\n").verdict, Verdict::Unknown); // generic rules alone
    EXPECT_EQ(judge("% Slow down, please\n", "example.com", p).reason, UnknownReason::RateLimited);
    EXPECT_EQ(judge("Holder record: hidden\n", "example.com", p).verdict, Verdict::Registered);
    EXPECT_EQ(p.queryFor("example.com"), "example.com");
    p.query = "-T dn,ace $NAME";
    EXPECT_EQ(p.queryFor("example.de"), "-T dn,ace example.de");
    const ServerProfiles parsed =
        ServerProfiles::parse("[Whois.Example.Net]\r\nQuery=domain $NAME\r\nExpiry=no\r\n"
                              "Free=a | b\r\nDateOrder=mdy\r\nRegisteredProbe=Google\r\n"
                              "[whois.whole.example]\r\nRegisteredProbe=registry.co.example\r\n");
    const ServerProfile& e = parsed.find("whois.example.net");
    EXPECT_EQ(e.query, "domain $NAME");
    EXPECT_FALSE(e.publishesExpiry);
    EXPECT_EQ(e.free, (std::vector<QByteArray>{"a", "b"}));
    EXPECT_EQ(e.dateOrder, NumericDateOrder::MonthFirst);
    EXPECT_TRUE(parsed.find("whois.other.net").publishesExpiry); // generic
    // The self-test's registered name: a label in each zone, a whole name as it is, nic.ZONE by default.
    EXPECT_EQ(e.registeredProbeIn("NET"), "google.net");
    EXPECT_EQ(parsed.find("whois.whole.example").registeredProbeIn("co.example"), "registry.co.example");
    EXPECT_EQ(parsed.find("whois.other.net").registeredProbeIn("de"), "nic.de");
}

TEST(JudgeReply, ExpiryWindowAndUnpublishedExpiry) {
    const ExpiryWindow window{true, 14, QDate(2005, 8, 1)};
    const auto expiring = [&](const QByteArray& line) {
        return judge("Domain Name: example.com\n" + line + "\n", "example.com", ServerProfile{}, window);
    };
    // Half open: the reference date is in, the day N days later is out.
    EXPECT_TRUE(expiring("Registry Expiry Date: 2005-08-01T00:00:00Z").expiring);
    EXPECT_TRUE(expiring("Registry Expiry Date: 2005-08-14T23:59:59Z").expiring);
    EXPECT_FALSE(expiring("Registry Expiry Date: 2005-08-15T00:00:00Z").expiring);
    EXPECT_FALSE(expiring("Registry Expiry Date: 2005-07-31").expiring);
    // The date is compared in UTC: late on the 14th in New York is the 15th in UTC.
    EXPECT_FALSE(expiring("Registry Expiry Date: 2005-08-14T22:00:00-05:00").expiring);
    // The text as the server wrote it is kept for the list.
    EXPECT_EQ(expiring("Expiration Date: 14-aug-2005 00:00:00").expiryText, "14-aug-2005 00:00:00");
    EXPECT_FALSE(judge("Domain Name: example.com\nRegistry Expiry Date: 2005-08-02\n").expiring); // free only
    // A date on the line after its label keeps its letters as written (a case the fuzzer found).
    EXPECT_EQ(judge("Domain name:\n  example.com\nExpiry date:\n  14-Feb-2027\n").expiryText, "14-Feb-2027");

    const Outcome unpublished = judge("Domain: example.com\nStatus: active\n");
    EXPECT_EQ(unpublished.verdict, Verdict::Registered);
    EXPECT_TRUE(unpublished.expiryNotPublished);
    ServerProfile none;
    none.publishesExpiry = false;
    EXPECT_TRUE(judge("Domain: example.com\nExpires: 2027-01-01\n", "example.com", none).expiryNotPublished);
    const Outcome unreadable = judge("Domain: example.com\nExpires: sometime\n");
    EXPECT_EQ(unreadable.verdict, Verdict::Registered);
    EXPECT_FALSE(unreadable.expiry.has_value());
    EXPECT_FALSE(unreadable.expiryNotPublished); // published, only not readable
}

// Every form of the registries' expiry dates: each row is a form seen in a public corpus of replies or in a
// registry's documentation, read to the date it means, or to nothing where it is no date or fits two.
TEST(ExpiryDate, EveryFormRegistriesWrite) {
    using O = NumericDateOrder;
    struct Case {
        const char* value;
        QDate date;
        NumericDateOrder order = O::Unknown;
    } cases[] = {
        // ISO 8601, with and without time, fraction and offset
        {"2028-09-14T04:00:00Z", QDate(2028, 9, 14)},
        {"2027-02-24T23:59:59.0Z", QDate(2027, 2, 24)},
        {"2027-05-12T16:00:00.000Z", QDate(2027, 5, 12)},
        {"2025-12-03T10:12:00.351952Z", QDate(2025, 12, 3)},
        {"2027-03-04T21:00:00+03:00", QDate(2027, 3, 4)},
        {"2027-03-05T01:00:00+03:00", QDate(2027, 3, 4)},
        {"2027-03-04T22:00:00-0300", QDate(2027, 3, 5)},
        {"2027-03-04", QDate(2027, 3, 4)},
        {"2026-11-20 14:48:02 CLST", QDate(2026, 11, 20)},
        {"2021-11-09 00:00:00 (UTC+8)", QDate(2021, 11, 8)},
        {"2021-11-09 09:00:00 (UTC+8)", QDate(2021, 11, 9)},
        // year first, other separators, and eight digits
        {"2027.09.18 14:00:00", QDate(2027, 9, 18)},
        {"2022. 07. 28.", QDate(2022, 7, 28)},
        {"2022. 13. 28.", QDate()},
        {"2027/05/31", QDate(2027, 5, 31)},
        {"2027-Aug-25.", QDate(2027, 8, 25)},
        {"20270214", QDate(2027, 2, 14)},
        {"20001204 20:03:13", QDate(2000, 12, 4)},
        {"20271314", QDate()},
        // day first with the month's name, in the registries' languages, and a two-digit year
        {"14-Feb-2027", QDate(2027, 2, 14)},
        {"13-aug-2025", QDate(2025, 8, 13)},
        {"14-aug-2005 00:00:00", QDate(2005, 8, 14)},
        {"14 February 2027", QDate(2027, 2, 14)},
        {"14. Februar 2027", QDate(2027, 2, 14)},
        {"3. März 2027", QDate(2027, 3, 3)},
        {"14 février 2027", QDate(2027, 2, 14)},
        {"1 déc. 2027", QDate(2027, 12, 1)},
        {"14 de febrero de 2027", QDate(2027, 2, 14)},
        {"14 febbraio 2027", QDate(2027, 2, 14)},
        {"14 de fevereiro de 2027", QDate(2027, 2, 14)},
        {"14 mei 2027", QDate(2027, 5, 14)},
        {"14-Feb-27", QDate(2027, 2, 14)},
        {"14-Feb-99", QDate(1999, 2, 14)},
        {"Sat, 14 Feb 2027 00:00:00 GMT", QDate(2027, 2, 14)},
        // a weekday and an ordinal day, the suffix the day takes and no other
        {"Tuesday 23rd March 2027", QDate(2027, 3, 23)},
        {"Mon, 1st Feb 2027", QDate(2027, 2, 1)},
        {"2nd February 2027", QDate(2027, 2, 2)},
        {"21st Jan 2027 10:00:00 GMT", QDate(2027, 1, 21)},
        {"11th Jan 2027", QDate(2027, 1, 11)},
        {"23rd of March 2027", QDate(2027, 3, 23)},
        {"Wednesday, March 3rd, 2027", QDate(2027, 3, 3)},
        {"23th March 2027", QDate()},
        {"Thursday 1st", QDate()},
        // month first, with the weekday and the time and zone between the day and the year
        {"Feb 14 2027", QDate(2027, 2, 14)},
        {"February 14, 2027", QDate(2027, 2, 14)},
        {"Tue Jun 09 10:50:53 CEST 2026", QDate(2026, 6, 9)},
        {"Sun Feb 14 00:00:00 UTC 2027", QDate(2027, 2, 14)},
        // numbers with the year last: the profile's order, or only what one reading alone makes
        {"22.07.2027", QDate(2027, 7, 22)},
        {"4.7.2027 10:15:55", QDate(2027, 7, 4), O::DayFirst},
        {"28/02/2027 23:59:00", QDate(2027, 2, 28)},
        {"02/28/2027", QDate(2027, 2, 28)},
        {"05-06-2027", QDate(2027, 6, 5), O::DayFirst},
        {"05-06-2027", QDate(2027, 5, 6), O::MonthFirst},
        {"05-06-2027", QDate()},
        {"03/04/2027", QDate()},
        {"04/04/2027", QDate(2027, 4, 4)},
        {"28/02/2027", QDate(), O::MonthFirst},
        // no dates
        {"31-apr-2005", QDate()},
        {"2027-02-30", QDate()},
        {"14-Fbr-2027", QDate()},
        {"14 Smarch 2027", QDate()},
        {"Someday Feb 14 2027", QDate()},
        {"sometime", QDate()},
        {"", QDate()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseExpiryDate(c.value, c.order).value_or(QDate()), c.date) << c.value;
}

// A free text counts only where nothing in the reply shows a registration of the asked name: before,
// "NOT FOUND" in a registrant's name made a registered name free.
TEST(JudgeReply, AFreeTextBesideEvidenceOfARegistrationIsNeverFree) {
    struct Case {
        const char* what;
        QByteArray reply;
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        // A free marker inside the value of a labelled line is no free text at all.
        {"free text in an organisation's name",
         "Domain Name: BOTH.TEST\r\nRegistry Expiry Date: 2030-01-01T00:00:00Z\r\nDomain Status: ok\r\n"
         "Registrant Organization: NOT FOUND Records Ltd\r\n",
         Verdict::Registered},
        {"no match beside an expiry line", "No match for \"BOTH.TEST\".\r\nExpiry Date: 2030-01-01\r\n",
         Verdict::Unknown},
        {"free line beside a status line", "Domain not found.\r\nStatus: active\r\n", Verdict::Unknown},
        // A free reply may repeat the asked name: alone, it is no registration.
        {"free line beside the asked name alone", "Domain Name: both.test\r\nNo entries found\r\n", Verdict::Free},
        {"free line beside the asked name and its registrar",
         "Domain Name: both.test\r\nRegistrar: X\r\nNo entries found\r\n", Verdict::Unknown},
        {"free status beside the asked name", "Domain: both.test\r\nStatus: free\r\n", Verdict::Free},
        {"free line beside another name", "No match for \"both.test\".\r\nDomain Name: other.test\r\n", Verdict::Free},
        {"free line alone", "No match for \"BOTH.TEST\".\r\n>>> Last update of WHOIS database: 2026\r\n",
         Verdict::Free},
        {"the name said free beside its expiry",
         "The domain both.test is not registered.\r\nExpiry Date: 2030-01-01\r\n", Verdict::Unknown},
        {"registered, no free text", "Domain Name: both.test\r\nRegistry Expiry Date: 2030-01-01\r\n",
         Verdict::Registered},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judge(c.reply, "both.test").verdict, c.verdict) << c.what;
}

// What stays of a reply from one free name to the next: the name in any case and form is a placeholder,
// lines with a date or a time go, and so do blank lines and trailing blanks.
TEST(SelfTest, NormalisedRepliesOfTwoFreeNamesAreEqual) {
    struct Case {
        QByteArray a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"Domain qwertyuiopasdfghjk.se not found.\r\n", "Domain ZXCVBNMLKJHGFDSAQW.SE not found.  \r\n\r\n", true},
        {"qwertyuiopasdfghjk: no such object\n", "zxcvbnmlkjhgfdsaqw: no such object\n", true},
        {"free\nLast update: 2026-12-16T20:01:02Z\n", "free\nLast update: 2026-12-16T20:01:09Z\n", true},
        {"free\nServed at 20:01 by node 4\n", "free\nServed at 20:02 by node 4\n", true},
        {"free\nupdated 16-Dec-2026\n", "free\nupdated 17-Dec-2026\n", true},
        {"free\nDec 16, 2026\n", "free\nDec 17, 2026\n", true},
        {"free\n", "registered\n", false},
        {"free\nqueries left: 99\n", "free\nqueries left: 98\n", false},
    };
    for (const Case& c : cases) {
        const QByteArray a = normaliseReply(c.a, "qwertyuiopasdfghjk.se");
        const QByteArray b = normaliseReply(c.b, "zxcvbnmlkjhgfdsaqw.se");
        EXPECT_EQ(a == b, c.equal) << a.constData() << " | " << b.constData();
    }
    EXPECT_EQ(normaliseReply("No data for Müller.de\r\n", "xn--mller-kva.de"), "No data for $NAME\n");
}

// Passed self-tests are kept for a day, by host; failed ones and this machine's servers are not kept.
TEST(SelfTest, PassedTestsAreKeptForADay) {
    TempDir dir;
    const QString path = dir.file("cache/selftests.tsv");
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    {
        SelfTestCache cache(path);
        SelfTest learned;
        learned.testedAtMs = now - 1000;
        learned.learnedFree = "$NAME is free\nline two\n";
        cache.keep("whois.example.se", learned);
        SelfTest failed;
        failed.state = SelfTest::State::Failed;
        failed.testedAtMs = now;
        cache.keep("whois.broken.example", failed);
        cache.keep("127.0.0.1:4343", learned);
    }
    const SelfTestCache again(path);
    const auto kept = again.find("whois.example.se", now);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->learnedFree, "$NAME is free\nline two\n");
    EXPECT_FALSE(again.find("whois.example.se", now + SelfTestCache::LifetimeMs));
    EXPECT_FALSE(again.find("whois.broken.example", now));
    EXPECT_FALSE(again.find("127.0.0.1:4343", now));
    // A damaged file keeps nothing and harms nothing.
    dir.write("cache/selftests.tsv", "garbage\twithout\nfields\n\x01\x02");
    EXPECT_FALSE(SelfTestCache(path).find("whois.example.se", now));
}

// A line naming the asked name is a registration only beside a fact of one: a free reply may repeat the name.
// What the rules cannot read says why, in the evidence.
TEST(JudgeReply, ANameRepeatedAloneIsNoRegistrationAndUnknownsCarryTheirEvidence) {
    struct Case {
        const char* what;
        QByteArray reply;
        Verdict verdict;
        QByteArray evidence;
    } cases[] = {
        {"the name alone", "Domain Name: example.com\r\n", Verdict::Unknown, "reply: Domain Name: example.com"},
        {"the name and a registrar", "Domain Name: example.com\r\nRegistrar: Somebody\r\n", Verdict::Registered,
         "whois: Domain Name: example.com"},
        {"the name and name servers", "domain: example.com\r\nnserver: ns1.example.net\r\n", Verdict::Registered,
         "whois: domain: example.com"},
        {"the name and a status", "Domain: example.com\r\nStatus: active\r\n", Verdict::Registered,
         "whois: Domain: example.com"},
        {"the name repeated beside a free text", "Domain: example.com\r\nNo match for example.com\r\n", Verdict::Free,
         "whois: No match for example.com"},
        {"a free text beside a registration", "No match\r\nDomain: example.com\r\nRegistrar: Somebody\r\n",
         Verdict::Unknown, "whois: No match | Domain: example.com"},
        {"a free text beside a fact of a registration alone", "Domain not found.\r\nRegistrar: Somebody\r\n",
         Verdict::Unknown, "whois: Domain not found. | Registrar: Somebody"},
        {"notices, then lines the rules do not know",
         "% the registry's notice\r\n% more notice\r\nobject: EXAMPLE\r\nkind: unusual\r\n", Verdict::Unknown,
         "reply: object: EXAMPLE | kind: unusual"},
        {"a limit text", "WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n", Verdict::Unknown,
         "whois: WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS"},
    };
    for (const Case& c : cases) {
        const Outcome o = judge(c.reply);
        EXPECT_EQ(o.verdict, c.verdict) << c.what;
        EXPECT_EQ(o.evidence, c.evidence) << c.what;
    }
}

// A self-test whose random names both read registered with one and the same reply, beside a registered probe
// that got a reply of its own, learns that very reply as free: the zone is not left unjudged. A registered
// reply that differs from it in any line (a date, a registrar) stays registered; mixed evidence still fails.
TEST(SelfTestJudge, AFreeReplyTheRulesMisreadIsLearnedExactly) {
    const auto reply = [](const QByteArray& name, const QByteArray& extra = {}) {
        return "Domain: " + name + "\r\nStatus: not delegated\r\n" + extra;
    };
    const auto outcome = [&](const QByteArray& name, const QByteArray& text) {
        Outcome o = judge(text, name);
        o.domain = name;
        return o;
    };
    const QByteArray r1 = "qwertyuiopasdfghjk.test", r2 = "zxcvbnmlkjhgfdsaqw.test", probe = "nic.test";
    const QByteArray registeredReply = reply(probe, "Expiration Date: 2030-01-01\r\n");
    QByteArray replies[3] = {reply(r1), reply(r2), registeredReply};
    const SelfTest test =
        judgeSelfTest(outcome(r1, replies[0]), outcome(r2, replies[1]), outcome(probe, replies[2]), replies, false);
    ASSERT_FALSE(test.failed()) << test.describe().toStdString();
    EXPECT_EQ(test.describe(),
              "self-test passed, free reply learned: the profile reads it as registered (whois: Domain: " + r1 + ")");

    Outcome freeName = outcome("wanted.test", reply("wanted.test"));
    ASSERT_EQ(freeName.verdict, Verdict::Registered);
    EXPECT_TRUE(applyLearnedReply(test, reply("wanted.test"), freeName));
    EXPECT_EQ(freeName.verdict, Verdict::Free);
    for (const QByteArray& extra : {QByteArray("Expiration Date: 2031-05-05\r\n"), QByteArray("Registrar: X\r\n")}) {
        Outcome taken = outcome("taken.test", reply("taken.test", extra));
        EXPECT_FALSE(applyLearnedReply(test, reply("taken.test", extra), taken)) << extra.constData();
        EXPECT_EQ(taken.verdict, Verdict::Registered) << extra.constData();
    }

    // The random names' replies differ, or the probe gets theirs: the evidence is mixed, and nothing counts.
    QByteArray differ[3] = {reply(r1), reply(r2, "Last query: 12:00:01\r\n"), registeredReply};
    EXPECT_TRUE(judgeSelfTest(outcome(r1, differ[0]), outcome(r2, differ[1]), outcome(probe, differ[2]), differ, false)
                    .failed());
    QByteArray same[3] = {reply(r1), reply(r2), reply(probe)};
    EXPECT_EQ(judgeSelfTest(outcome(r1, same[0]), outcome(r2, same[1]), outcome(probe, same[2]), same, false).what,
              "the random name " + r1 + " reads registered");
}

// A reply that holds any fact of a registration, in any label language the rules read, is never free, whether or
// not it names the domain; a free phrase counts only as a whole statement and never inside a labelled value; a
// free phrase beside "reserved" is a reserved name. Each reply of a registered name below once read free.
TEST(JudgeReply, ARegisteredNameIsNeverReadFree) {
    struct Case {
        const char* what;
        QByteArray reply;
        Verdict verdict;
        UnknownReason reason = UnknownReason::None;
        QByteArray expiry = {};
    };
    constexpr auto U = Verdict::Unknown, R = Verdict::Registered, F = Verdict::Free;
    constexpr auto Unread = UnknownReason::UnrecognisedReply, Reserved = UnknownReason::ReservedName;
    const Case cases[] = {
        // a registrar's reseller front end, and phrases that go on to say something else
        {"not found in a reseller's database, beside the registration",
         "example.com not found in our reseller database.\nRegistrant: Example Holder\nRegistrar: Example Registrar\n"
         "Name Server: ns1.example.net\nCreation Date: 2001-02-03T04:05:06Z\n",
         U, Unread},
        {"available for transfer",
         "example.com is available for transfer.\nRegistrant: Example Holder\n"
         "Name Server: ns1.example.net\n",
         U, Unread},
        {"available for backorder",
         "The domain example.com is available for backorder.\nRegistrar: Example Registrar\n", U, Unread},
        {"not registered with this registrar",
         "example.com is not registered with this registrar.\nRegistrant: Example Holder\nName Server: "
         "ns1.example.net\n",
         U, Unread},
        {"no match in a reseller's database, after the registration",
         "Name Server: ns1.example.net\nName Server: ns2.example.net\nRegistrar: Example Registrar\n"
         "No match for \"example.com\" in the reseller database.\n",
         U, Unread},
        // the same phrases alone are no free text either; the whole statements are
        {"available for transfer, alone", "example.com is available for transfer.\n", U, Unread},
        {"not registered with this registrar, alone", "example.com is not registered with this registrar.\n", U,
         Unread},
        {"no match in a reseller's database, alone", "No match for \"example.com\" in the reseller database.\n", U,
         Unread},
        {"not found in a reseller's database, alone", "example.com not found in our reseller database.\n", U, Unread},
        {"available", "example.com is available.\n", F},
        {"available for registration", "example.com is available for registration\n", F},
        {"not registered", "example.com is not registered.\n", F},
        {"no match in the registry's database", "No match for \"example.com\" in the registry database.\n", F},
        // a fact of a registration without a line naming the domain
        {"a free line and a registrar", "Domain not found.\nRegistrar: Example Registrar\n", U, Unread},
        {"a free line and name servers", "No match for \"EXAMPLE.COM\".\nnserver: ns1.example.net\n", U, Unread},
        {"a free line and a holder in Spanish", "No match for example.com\nTitular: Example Holder SL\n", U, Unread},
        {"a free line and name servers in French", "No match\nServeur de noms: ns1.example.net\n", U, Unread},
        {"a free line and a holder in Japanese", "No match!!\n[登録者名]  Example Holder\n", U, Unread},
        {"a free line and a creation date", "Domain not found.\nCreated: 2001-02-03\n", U, Unread},
        // free markers inside labelled values and inside longer statements
        {"Spanish labels, a holder named NOT FOUND",
         "Nombre de dominio: example.com\nTitular: NOT FOUND Records SL\nFecha de vencimiento: 2027-03-04\n", R,
         UnknownReason::None, "2027-03-04"},
        {"French labels, No match inside a line",
         "Nom de domaine : example.com\nTitulaire : Agence No match SARL\nStatut : actif\n"
         "Ancien titulaire No match Ltd, remplacé en 2020\nDate d'expiration : 2027-03-04\n",
         R, UnknownReason::None, "2027-03-04"},
        // reserved beside a free phrase
        {"not registered, reserved", "example.com: not registered, reserved by the registry\n", U, Reserved},
        {"not found, then reserved", "Domain not found.\nThis name is reserved by the registry.\n", U, Reserved},
        {"no match, status reserved", "No match for example.com\nStatus: Reserved\n", U, Reserved},
        {"not found, not available for registration", "Domain not found.\nNot available for registration.\n", U,
         Reserved},
        {"all rights reserved is no reservation", "Domain not found.\nAll rights reserved.\n", F},
    };
    for (const Case& c : cases) {
        const Outcome o = judge(c.reply);
        EXPECT_EQ(verdictName(o.verdict), verdictName(c.verdict)) << c.what << ": " << o.evidence.constData();
        EXPECT_EQ(o.reason, c.reason) << c.what;
        EXPECT_EQ(o.expiry ? o.expiry->toString(Qt::ISODate).toLatin1() : QByteArray(), c.expiry) << c.what;
    }
}

// For every registered reply of the corpus, a free line of any free reply of the corpus, about the registered
// name, written before or after it, never makes it free: with the registered reply's profile or with the
// generic rules alone.
TEST(JudgeReply, AFreeLineBesideARegisteredReplyNeverMakesItFree) {
    const ServerProfiles profiles = ServerProfiles::load(QStringLiteral(TALISCOPE_SOURCE_DIR "/data/servers.ini"));
    const auto corpus = readReplyCorpus(QStringLiteral(TALISCOPE_SOURCE_DIR "/tests/data/replies"));
    static const ServerProfile generic;
    std::set<QByteArray> freeLines; // with the free reply's name as $NAME
    for (const CorpusReply& c : corpus) {
        if (c.verdict != "free")
            continue;
        const ServerProfile& profile = profiles.find(c.server);
        for (const QByteArray& raw : QByteArray(c.reply).replace('\r', '\n').split('\n')) {
            const QByteArray line = raw.trimmed();
            if (!line.isEmpty() && judge(line, c.name, profile).verdict == Verdict::Free)
                freeLines.insert(
                    QString::fromUtf8(line).replace(QString::fromUtf8(c.name), "$NAME", Qt::CaseInsensitive).toUtf8());
        }
    }
    ASSERT_GE(freeLines.size(), 50u);
    int registered = 0;
    for (const CorpusReply& c : corpus) {
        if (c.verdict != "registered")
            continue;
        ++registered;
        std::vector<const ServerProfile*> judgedBy = {&profiles.find(c.server)};
        if (judgedBy[0] != &profiles.find("")) // a server with a profile of its own
            judgedBy.push_back(&generic);
        for (const QByteArray& text : freeLines) {
            const QByteArray line = QByteArray(text).replace("$NAME", c.name) + "\r\n";
            for (const QByteArray& reply : {line + c.reply, c.reply + "\r\n" + line})
                for (const ServerProfile* profile : judgedBy)
                    ASSERT_NE(verdictName(judge(reply, c.name, *profile).verdict), "free")
                        << c.file.toStdString() << " with: " << line.constData();
        }
    }
    EXPECT_GE(registered, 150);
}

// Replies the rules once misread, by class: in the registry's own language, limits said after other words, and
// expiry dates under labels and in forms the tables lacked. Read by the generic rules alone.
TEST(JudgeReply, RepliesInTheirOwnWords) {
    struct Case {
        const char* what;
        QByteArray reply;
        Verdict verdict;
        UnknownReason reason = UnknownReason::None;
        QByteArray expiry = {};
    };
    constexpr auto R = Verdict::Registered, F = Verdict::Free, U = Verdict::Unknown;
    constexpr auto None = UnknownReason::None, Limited = UnknownReason::RateLimited;
    const Case cases[] = {
        // the registry's own language and script
        {"JPRS in Japanese",
         "[ JPRS database provides information on network administration. ]\n\nDomain Information: [ドメイン情報]\n"
         "[ドメイン名]                    EXAMPLE.JP\n\n[登録者名]                      Example K.K.\n"
         "[ネームサーバ]                  ns1.example.net\n\n[登録年月日]                    2001/05/14\n"
         "[有効期限]                      2027/05/31\n[状態]                          Active\n"
         "[最終更新]                      2026/06/01 04:52:02 (JST)\n",
         R, None, "2027-05-31"},
        {"French labels",
         "Nom de domaine : example.com\nTitulaire : Exemple SARL\nBureau d’enregistrement : Exemple Registrar\n"
         "Date de création : 2001-02-03\nDate d'expiration : 14 février 2027\nStatut : actif\n",
         R, None, "2027-02-14"},
        {"Spanish labels, in capitals",
         "   Nombre de Dominio: example.com\n   Titular:\n      Ejemplo C.A.\n"
         "   FECHA DE CREACIÓN: 2003-03-06 00:00:00\n   FECHA DE VENCIMIENTO: 14 de febrero de 2027\n"
         "   Estatus del dominio: ACTIVO\n",
         R, None, "2027-02-14"},
        {"Korean labels",
         "도메인이름 : example.com\n등록인 : Example Inc.\n등록일 : 2007. 03. 02.\n"
         "사용 종료일 : 2027. 07. 28.\n",
         R, None, "2027-07-28"},
        {"Spanish free status", "Dominio: example.com\nEstado: disponible\n", F},
        {"French free status", "Nom de domaine: example.com\nStatut: libre\n", F},
        {"labels with runs of blanks", "Domain   name:  example.com\nDomain  state:  OK\n", R},
        {"SWITCH's labels without colons",
         "Domain name\texample.com\n\nHolder of domain name\nExample AG\n\nName servers\nns1.example.net\n", R},
        {"SWITCH's labels beside a free text", "Holder of domain name\nExample AG\nNo match\n", U,
         UnknownReason::UnrecognisedReply},
        // limits said after other words, and boilerplate that only speaks of limits
        {"a quota that has been exceeded for the asking address",
         "The quota of queries for 192.0.2.1 has been exceeded, please try again tomorrow.\nDomain not found.\n", U,
         Limited},
        {"a rate limit exceeded after other words", "%% Sorry, query rate limit exceeded for your address\nNo match\n",
         U, Limited},
        {"a limit reached after other words", "Error 55: daily query limit reached\nDomain not found.\n", U, Limited},
        {"a reply with reduced information",
         "This reply gives reduced information: too many queries from your address.\n"
         "No match for \"example.com\".\n",
         U, Limited},
        {"limits in boilerplate",
         "Domain not found.\n% EURid takes measures to limit the use of its WHOIS services;\n"
         "% exceeding query rate or volume limits will get you blocked\n",
         F},
        // expiry under labels the tables lacked, and with ordinal days
        {"renewal", "Domain: example.com\nRenewal: 2027-03-04\n", R, None, "2027-03-04"},
        {"currently expires, spaced", "Domain: example.com\nCurrently expires on Tuesday 23rd March 2027\n", R, None,
         "2027-03-23"},
        {"currently expires, labelled", "Domain: example.com\nCurrently Expires: 1st Feb 2027\n", R, None,
         "2027-02-01"},
        {"record will expire on", "   Domain registered: 10/14/2014\n   Record will expire on: 10/18/2022\n", R, None,
         "2022-10-18"},
    };
    for (const Case& c : cases) {
        const Outcome o = judge(c.reply);
        EXPECT_EQ(verdictName(o.verdict), verdictName(c.verdict)) << c.what << ": " << o.evidence.constData();
        EXPECT_EQ(o.reason, c.reason) << c.what;
        EXPECT_EQ(o.expiry ? o.expiry->toString(Qt::ISODate).toLatin1() : QByteArray(), c.expiry) << c.what;
    }
}
