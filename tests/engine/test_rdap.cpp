// RDAP beside WHOIS: names in their asked form, the HTTPS client against a loopback server with a
// certificate the test made, the verdicts, and zones that mix RDAP and WHOIS hosts.
#include "core/common/httpsclient.h"
#include "core/common/tls.h"
#include "core/engine/domainname.h"
#include "core/engine/internal/classify.h"
#include "core/engine/internal/hostclient.h"
#include "core/engine/internal/rdap.h"
#include "core/engine/lookuprun.h"
#include "core/lists/resultrow.h"
#include "core/zones/zonefiles.h"
#include "support/fakerdap.h"
#include "support/fakewhois.h"
#include "support/lookuprequest.h"
#include "support/recordingsink.h"
#include "support/unresolvable.h"
#include "support/zonefolder.h"

#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono;

namespace {

// The trust holds just the CA of the shared test PKI, which also issued the certificate a
// FakeRdapServer shows when it is given no PKI of its own. A client built on this context
// therefore accepts those servers, and a server with another PKI needs a context of its own.
std::shared_ptr<TlsContext> testTrust() { return TlsContext::trusting(FakeRdapServer::sharedPki().caPem); }

// Short waits in milliseconds, so that a server that hangs costs a test a second or two and not
// the default read bound of 10 s. The size bound is 1 MiB and the last value is the number of
// redirects followed. The redirect test counts on that 3, so changing it here breaks that test.
HttpBounds quickBounds() { return HttpBounds{milliseconds(2000), milliseconds(600), milliseconds(1500), 1u << 20, 3}; }

// Asks `base` about `name` the way a worker does and returns the outcome.
Outcome lookUp(const QByteArray& base, const QByteArray& name, HttpBounds bounds = quickBounds(),
               ExpiryWindow window = {}) {
    // Each call builds its own client, so no connection is carried over from one lookup to the
    // next. Tests about reuse of connections hold one HttpsClient instead.
    HostClient client(WhoisBounds::lookup(), bounds, testTrust());
    Outcome o;
    // The name reaches the client through the outcome, not as an argument, so it has to be set
    // before lookup runs.
    o.domain = name;
    client.lookup(base, ServerProfile{}, window, {}, o);
    return o;
}

} // namespace

// Checks asciiDomain from both sides: spellings that must end in one asked form, and input that
// must give no value at all, since a caller sends whatever form it gets back.
TEST(DomainNames, AskedFormIsLowerCaseAsciiOrNothing) {
    // Three spellings of münchen.de, in lower case, in capitals and as an A-label in either case,
    // must meet in the single form xn--mnchen-3ya.de. Otherwise one name could be asked twice. The
    // last entry is the longest label DNS allows, 63 characters; the invalid list below has the
    // same name with 64.
    const std::vector<std::pair<QByteArray, QByteArray>> valid = {
        {"example.com", "example.com"},
        {"ExAmple.COM", "example.com"},
        {"a-b1.co.uk", "a-b1.co.uk"},
        {"münchen.de", "xn--mnchen-3ya.de"},
        {"MÜNCHEN.de", "xn--mnchen-3ya.de"},
        {"xn--mnchen-3ya.de", "xn--mnchen-3ya.de"},
        {"XN--MNCHEN-3YA.DE", "xn--mnchen-3ya.de"},
        {"faß.de", "xn--fa-hia.de"}, // non-transitional: ß stays a letter of its own
        {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
        {QByteArray(63, 'a') + ".com", QByteArray(63, 'a') + ".com"},
    };
    for (const auto& [in, out] : valid) {
        const auto got = asciiDomain(in);
        // A fatal check, because the next line dereferences the result.
        ASSERT_TRUE(got) << in.constData();
        EXPECT_EQ(*got, out) << in.constData();
    }
    // The slash and the line break matter beyond spelling: the name becomes part of an RDAP URL
    // path or a one-line WHOIS query, where either character would change what is asked. An empty
    // label is refused at the start, in the middle and at the end, so "com." with its closing dot
    // is refused too. The 0xff 0xfe bytes are not UTF-8.
    const std::vector<QByteArray> invalid = {
        "",
        "under_score.com",
        "-lead.com",
        "trail-.com",
        "a..com",
        ".com",
        "com.",
        "sp ace.com",
        "semi;colon.com",
        "ab--cd.com",
        "xn--zz-zz.com",
        "a/b.com",
        "a\r\nb.com",
        QByteArray(64, 'a') + ".com",
        "x\xff\xfe.com",
        QByteArray(250, 'a') + ".com",
    };
    for (const QByteArray& in : invalid)
        EXPECT_FALSE(asciiDomain(in)) << in.constData();
    // The way back for display: an A-label turns into its Unicode form, and a plain ASCII name
    // comes back unchanged.
    EXPECT_EQ(unicodeDomain("xn--mnchen-3ya.de"), "münchen.de");
    EXPECT_EQ(unicodeDomain("example.com"), "example.com");
}

// askedWord judges a single dictionary word before a zone is added to it. That is why a dot,
// normal in asciiDomain, is a problem here, and why the result carries a reason the user can read
// and not just a refusal.
TEST(DomainNames, DictionaryWordsInEveryScript) {
    struct Case {
        // In each case exactly one of asked and problem is empty: a word has either a form to send
        // or a reason why it has none. The problem text is compared word for word, so rewording a
        // message in the code means changing it here.
        QByteArray word, asked, problem;
    };
    // The length limit applies to the form that is sent. 60 letters and "ü" are 61 characters and
    // 62 bytes of UTF-8, both under 63, but the A-label already needs 4 for "xn--" and 60 for the
    // letters, which makes 64 before the "ü" is encoded. Script mixing is refused for Cyrillic or
    // Greek with Latin, while Han with Hiragana passes, because Japanese is written that way, and
    // so do digits beside Katakana.
    const std::vector<Case> cases = {
        {"plain", "plain", ""},                   // ASCII: asked as it stands
        {"Plain-2", "plain-2", ""},               // lower case, as MÜNCHEN is; a hyphen inside
        {"xn--mnchen-3ya", "xn--mnchen-3ya", ""}, // already an A-label
        // An ASCII word that cannot be a host name label is never asked: a server's "No match" for it
        // would read as free.
        {"my_word", "", "holds characters other than letters, digits and hyphens"},
        {"google extra", "", "holds characters other than letters, digits and hyphens"},
        {"=HYPERLINK(x)", "", "holds characters other than letters, digits and hyphens"},
        {"www.google", "", "holds a dot"},
        {"-google", "", "starts or ends with a hyphen"},
        {"google-", "", "starts or ends with a hyphen"},
        {"ab--cd", "", "has \"--\" in the third and fourth place"},
        {"xn--zz", "", "not a valid A-label"},
        {QByteArray(64, 'a'), "", "longer than 63 characters"},
        {QByteArray(63, 'a'), QByteArray(63, 'a'), ""},
        {"", "", "empty"},
        {"münchen", "xn--mnchen-3ya", ""},                          // Latin with a diacritic
        {"MÜNCHEN", "xn--mnchen-3ya", ""},                          // mapped to lower case
        {"пример", "xn--e1afmkfd", ""},                             // Cyrillic
        {"例え", "xn--r8jz45g", ""},                                // Han with Hiragana: Japanese
        {"テスト123", "xn--123-4k4bocn", ""},                       // Katakana with digits
        {"한국", "xn--3e0b707e", ""},                               // Hangul
        {"مثال", "xn--mgbh0fb", ""},                                // Arabic
        {"pаypal", "", "mixes scripts"},                            // a Cyrillic а among Latin letters
        {"παράδειγμαexample", "", "mixes scripts"},                 // Greek with Latin
        {"☃snow", "", "not a domain name label"},                   // a symbol no label may hold
        {"-münchen", "", "not a domain name label"},                // a hyphen first
        {"münchen.de", "", "not a domain name label"},              // two labels
        {"例。え", "", "not a domain name label"},                  // the ideographic full stop is a dot
        {QByteArray("m\xfcnchen"), "", "not UTF-8 text"},           // Latin-1 bytes
        {QByteArray(60, 'a') + "ü", "", "not a domain name label"}, // longer than 63 as an A-label
    };
    for (const Case& c : cases) {
        const AskedWord got = askedWord(c.word);
        EXPECT_EQ(got.asked, c.asked) << c.word.constData();
        EXPECT_EQ(got.problem, c.problem) << c.word.constData();
    }
}

// JudgeRdap is called directly on replies made by hand, with no server, so this table covers the
// reading of a reply alone. RdapClient tests cover how a reply is obtained.
TEST(RdapVerdicts, StatusAndBodyGiveTheVerdict) {
    struct Case {
        const char* what;
        HttpReply reply;
        Verdict verdict;
        UnknownReason reason;
        std::optional<QDate> expiry;
    };
    const auto http = [](int status, QByteArray body = {}) {
        HttpReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    };
    // A failed exchange has a reason and no status or body. JudgeRdap must pass that reason on
    // unchanged and not judge the unset status.
    const auto failed = [](UnknownReason why) {
        HttpReply r;
        r.failure = why;
        return r;
    };
    const QByteArray name = "example.com";
    // A 404 means free with an empty body or a JSON object, but not with a web page, which any web
    // server sends for a wrong path. A 200 counts as registered when it is a JSON object of class
    // domain whose ldhName is the asked name, ignoring case and a final dot. Dates are taken in
    // UTC: 01:00 on 1 March at +02:00 is 23:00 on 28 February, and 23:30 on 31 May at -05:00 is
    // 04:30 on 1 June.
    const std::vector<Case> cases = {
        {"404 empty", http(404), Verdict::Free, UnknownReason::None, {}},
        {"404 error object",
         http(404, R"({"errorCode":404,"title":"Not Found"})"),
         Verdict::Free,
         UnknownReason::None,
         {}},
        {"404 web page",
         http(404, "<html><body>Page not found</body></html>"),
         Verdict::Unknown,
         UnknownReason::UnrecognisedReply,
         {}},
        {"Verisign date", http(200, rdapDomainJson(name, "2028-09-14T04:00:00Z")), Verdict::Registered,
         UnknownReason::None, QDate(2028, 9, 14)},
        {"milliseconds", http(200, rdapDomainJson(name, "2027-02-24T23:59:59.123Z")), Verdict::Registered,
         UnknownReason::None, QDate(2027, 2, 24)},
        {"microseconds", http(200, rdapDomainJson(name, "2027-02-14T10:11:12.123456Z")), Verdict::Registered,
         UnknownReason::None, QDate(2027, 2, 14)},
        {"offset moves the day", http(200, rdapDomainJson(name, "2027-03-01T01:00:00+02:00")), Verdict::Registered,
         UnknownReason::None, QDate(2027, 2, 28)},
        {"no seconds fraction, negative offset", http(200, rdapDomainJson(name, "2027-05-31T23:30:00-05:00")),
         Verdict::Registered, UnknownReason::None, QDate(2027, 6, 1)},
        {"registrar expiration", http(200, rdapDomainJson(name, "2029-01-02T00:00:00Z", "registrar expiration")),
         Verdict::Registered, UnknownReason::None, QDate(2029, 1, 2)},
        {"reregistration", http(200, rdapDomainJson(name, "2029-01-03T00:00:00Z", "reregistration")),
         Verdict::Registered, UnknownReason::None, QDate(2029, 1, 3)},
        {"no expiry event", http(200, rdapDomainJson(name)), Verdict::Registered, UnknownReason::None, {}},
        {"trailing dot",
         http(200, R"({"objectClassName":"domain","ldhName":"EXAMPLE.COM."})"),
         Verdict::Registered,
         UnknownReason::None,
         {}},
        {"429", http(429), Verdict::Unknown, UnknownReason::RateLimited, {}},
        {"400", http(400, R"({"errorCode":400})"), Verdict::Unknown, UnknownReason::HttpError, {}},
        {"403", http(403), Verdict::Unknown, UnknownReason::HttpError, {}},
        {"500", http(500), Verdict::Unknown, UnknownReason::HttpError, {}},
        {"503", http(503), Verdict::Unknown, UnknownReason::HttpError, {}},
        {"not JSON", http(200, "<html>Welcome</html>"), Verdict::Unknown, UnknownReason::UnrecognisedReply, {}},
        {"JSON list", http(200, "[1,2]"), Verdict::Unknown, UnknownReason::UnrecognisedReply, {}},
        {"another name",
         http(200, rdapDomainJson("example.net", "2028-09-14T04:00:00Z")),
         Verdict::Unknown,
         UnknownReason::UnrecognisedReply,
         {}},
        {"not a domain",
         http(200, R"({"objectClassName":"entity","ldhName":"example.com"})"),
         Verdict::Unknown,
         UnknownReason::UnrecognisedReply,
         {}},
        {"no name",
         http(200, R"({"objectClassName":"domain"})"),
         Verdict::Unknown,
         UnknownReason::UnrecognisedReply,
         {}},
        {"TLS failure", failed(UnknownReason::TlsFailed), Verdict::Unknown, UnknownReason::TlsFailed, {}},
        {"time-out", failed(UnknownReason::TimedOut), Verdict::Unknown, UnknownReason::TimedOut, {}},
    };
    for (const Case& c : cases) {
        Outcome o;
        JudgeRdap(c.reply, name, ExpiryWindow{}, o);
        EXPECT_EQ(o.verdict, c.verdict) << c.what;
        EXPECT_EQ(o.reason, c.reason) << c.what;
        EXPECT_EQ(o.expiry, c.expiry) << c.what;
        // The flag separates "registered, but the registry gives no date" from verdicts where a
        // date was not to be expected. It must stay false for free and unknown names.
        EXPECT_EQ(o.expiryNotPublished, c.verdict == Verdict::Registered && !c.expiry) << c.what;
    }
}

// A 404 read as free keeps what the server said, as a WHOIS free verdict keeps its line: the status line,
// then the error object's title and description, or the object itself; one line, and short.
TEST(RdapVerdicts, AFreeNameKeepsWhatThe404Said) {
    // Used twice in one title below: 156 of its characters before the "é" and all 300 after it.
    // That makes 458 bytes, well past the limit, and the evidence keeps the first 156 and adds
    // three dots.
    const QByteArray longText(300, 'x');
    // The parts are joined with " | ". A part that repeats an earlier one is dropped, as is a
    // blank one: of the description's four entries in the third case, two remain. Line breaks,
    // tabs and control characters become single spaces, with none left at the end. An object with
    // neither title nor description is quoted itself in compact JSON, and an empty object adds
    // nothing.
    const struct {
        QByteArray body;
        QByteArray evidence;
    } cases[] = {
        {"", "rdap 404 Not Found"},
        {R"({"errorCode":404,"title":"Not Found"})", "rdap 404 Not Found"}, // the title repeats the status line
        {R"({"errorCode":404,"title":"Object does not exist","description":["Domain free1.test is not registered",)"
         R"("Object does not exist","Query again later"," "]})",
         "rdap 404 Not Found: Object does not exist | Domain free1.test is not registered | Query again later"},
        {R"({"errorCode":404,"description":["line one\nline\ttwo\u0007"]})", "rdap 404 Not Found: line one line two"},
        {"{\n  \"errorCode\": 404\n}\n", R"(rdap 404 Not Found: {"errorCode":404})"},
        // Cut short between characters: the 157th byte is the second of "é".
        {R"({"title":")" + longText.left(156) + "é" + longText + R"("})",
         "rdap 404 Not Found: " + longText.left(156) + "..."},
        {"{}", "rdap 404 Not Found"},
    };
    for (const auto& c : cases) {
        // The handler refers to the case by reference, which holds because the server ends with
        // this pass of the loop. Going through a real exchange and not JudgeRdap alone also tests
        // the status line as the client passes it on.
        FakeRdapServer server([&](const QByteArray&) { return RdapBehaviour::answer(404, c.body); });
        const Outcome o = lookUp(server.base(), "free1.test");
        EXPECT_EQ(o.verdict, Verdict::Free) << c.body.constData();
        EXPECT_EQ(o.evidence, c.evidence) << c.body.constData();
    }
}

// From 16 December 2026 to 10 January 2027 is 25 days, which lies inside a window of 30 days and
// outside one of 10.
TEST(RdapVerdicts, ExpiringFollowsTheWindow) {
    HttpReply r;
    r.status = 200;
    r.body = rdapDomainJson("example.com", "2027-01-10T04:00:00Z");
    Outcome o;
    JudgeRdap(r, "example.com", ExpiryWindow{true, 30, QDate(2026, 12, 16)}, o);
    EXPECT_TRUE(o.expiring);
    // The text keeps the date as the server wrote it, with its time, beside the parsed day.
    EXPECT_EQ(o.expiryText, "2027-01-10T04:00:00Z");
    // The same outcome is judged again on purpose: the flag is true from the first call, so the
    // second has to clear it and not merely leave it alone.
    JudgeRdap(r, "example.com", ExpiryWindow{true, 10, QDate(2026, 12, 16)}, o);
    EXPECT_FALSE(o.expiring);
}

// A name in the redemption period or pending delete is on its way back: dropping, with the earliest day it
// can be registered again, from RDAP's status and events and from WHOIS status lines alike.
TEST(Dropping, TheStageAndTheEarliestDayFromEitherProtocol) {
    // A fixed day, so that the expected dates do not move with the day the tests are run.
    const QDate today(2026, 12, 16);
    // Both arguments are the raw insides of JSON arrays, quotes and commas included. An empty one
    // gives [], a reply with no events.
    const auto rdap = [](const char* statuses, const QByteArray& events) {
        HttpReply r;
        r.status = 200;
        r.body = R"({"objectClassName":"domain","ldhName":"gone.com","status":[)" + QByteArray(statuses) +
                 R"(],"events":[)" + events + "]}";
        return r;
    };
    const auto event = [](const char* action, const char* date) {
        return R"({"eventAction":")" + QByteArray(action) + R"(","eventDate":")" + date + R"("})";
    };
    struct Case {
        const char* what;
        HttpReply reply;
        QByteArray whois; // the same name's WHOIS reply, when the case has one
        Verdict verdict;
        DropStage stage;
        std::optional<QDate> day;
    };
    // 1 December plus 30 + 5 days is 5 January; the expiration date of 1 October plays no part. A
    // deletion date is taken as given. Pending delete adds 5 days to the last change, 14 to 19
    // December, or to today when there is no date, 16 to 21 December. 1 January 2025 plus 35 days
    // is long gone, so the result is raised to today. The WHOIS texts spell the stages
    // differently, down to PENDING-DELETE, and "pending transfer" shows that the word pending
    // alone is not enough.
    const Case cases[] = {
        {"redemption: 30 + 5 days after the change into it",
         rdap(R"("redemption period")",
              event("expiration", "2026-10-01T00:00:00Z") + "," + event("last changed", "2026-12-01T10:00:00Z")),
         "Domain Name: GONE.COM\nUpdated Date: 2026-12-01T10:00:00Z\nRegistry Expiry Date: 2026-10-01T00:00:00Z\n"
         "Domain Status: redemptionPeriod https://icann.org/epp#redemptionPeriod\n",
         Verdict::Dropping, DropStage::RedemptionPeriod, QDate(2027, 1, 5)},
        {"pending delete with the deletion date given",
         rdap(R"("pending delete","client hold")", event("deletion", "2026-12-19T00:00:00Z")),
         {},
         Verdict::Dropping,
         DropStage::PendingDelete,
         QDate(2026, 12, 19)},
        {"pending delete after redemption: the later stage, 5 days from its change",
         rdap(R"("redemption period","pending delete")", event("last changed", "2026-12-14T00:00:00Z")),
         "Domain Name: gone.com\nLast Updated: 14-Dec-2026\nStatus: redemptionPeriod\nStatus: pendingDelete\n",
         Verdict::Dropping, DropStage::PendingDelete, QDate(2026, 12, 19)},
        {"no dates: at the earliest five days from today", rdap(R"("pending delete")", {}),
         "Domain Name: gone.com\nDomain Status: PENDING-DELETE\n", Verdict::Dropping, DropStage::PendingDelete,
         QDate(2026, 12, 21)},
        {"a day long past is never before today",
         rdap(R"("redemption period")", event("last changed", "2025-01-01T00:00:00Z")),
         {},
         Verdict::Dropping,
         DropStage::RedemptionPeriod,
         today},
        {"other statuses: registered", rdap(R"("client transfer prohibited","pending transfer")", {}),
         "Domain Name: gone.com\nDomain Status: pendingTransfer\nDomain Status: clientHold\n", Verdict::Registered,
         DropStage::None, std::nullopt},
    };
    for (const Case& c : cases) {
        Outcome o;
        // The window is switched off here and on for the WHOIS half, and both must give the same
        // stage: dropping does not depend on looking for expiring names. Its date is still needed,
        // as the day that counts as today.
        JudgeRdap(c.reply, "gone.com", ExpiryWindow{false, 0, today}, o);
        EXPECT_EQ(o.verdict, c.verdict) << c.what;
        EXPECT_EQ(o.drop, c.stage) << c.what;
        // The registered case has no day, and c.day-> on an empty optional would be undefined, so
        // the day is compared just for dropping names. For these, expiry and its text hold the
        // earliest day of a new registration and not the expiry the registry published.
        if (c.stage != DropStage::None) {
            EXPECT_EQ(o.expiry, c.day) << c.what;
            EXPECT_EQ(o.expiryText, c.day->toString(Qt::ISODate).toLatin1()) << c.what;
        }
        if (c.whois.isEmpty())
            continue;
        // A fresh outcome, so that nothing the RDAP half set can make the WHOIS half pass.
        Outcome w;
        JudgeReply(c.whois, "gone.com", ExpiryWindow{true, 30, today}, w);
        EXPECT_EQ(w.verdict, c.verdict) << "whois: " << c.what;
        EXPECT_EQ(w.drop, c.stage) << "whois: " << c.what;
        if (c.stage != DropStage::None) {
            EXPECT_EQ(w.expiry, c.day) << "whois: " << c.what;
        }
    }
    // In the found list in both modes, with the day.
    Outcome o;
    JudgeRdap(cases[0].reply, "gone.com", ExpiryWindow{false, 0, today}, o);
    o.domain = "gone.com";
    o.zone = "com";
    // The date column shows the day the name can be had, 5 January, and not the published expiry
    // of 1 October. Domain and zone are set by hand above because JudgeRdap gets the name as an
    // argument and the row reads it from the outcome.
    EXPECT_EQ(foundRow(o), (ResultRow{"gone.com", "Dropping", "2027-01-05", "com", o.evidence}));
    EXPECT_TRUE(o.evidence.startsWith("rdap 200 status ")) << o.evidence.constData();
}

// The header comes as a number of seconds or as an HTTP date, and a date can become a wait only
// against a known current time, which is why the function takes one.
TEST(RetryAfter, SecondsOrADateCapped) {
    const QDateTime now(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(parseRetryAfter("5", now), seconds(5));
    EXPECT_EQ(parseRetryAfter(" 120 ", now), seconds(120));
    EXPECT_EQ(parseRetryAfter("Wed, 16 Dec 2026 12:00:30 GMT", now), seconds(30));
    EXPECT_EQ(parseRetryAfter("Wed, 16 Dec 2026 11:00:00 GMT", now), seconds(0)); // past: at once
    // The cap is one day, 86400 s, so a server cannot park a host for years with a large number.
    EXPECT_EQ(parseRetryAfter("99999999", now), seconds(86400));
    // A value that cannot be read gives no wait at all, which differs from the zero of a date in
    // the past.
    EXPECT_FALSE(parseRetryAfter("-1", now));
    EXPECT_FALSE(parseRetryAfter("soon", now));
}

TEST(RdapClient, VerdictsFromALoopbackRegistry) {
    // Targets with no branch of their own fall through to an empty 404, which reads as free. A
    // name sent in the wrong form would thus come back free, and the checks on taken names would
    // catch it.
    FakeRdapServer server([](const QByteArray& target) {
        if (target == "/rdap/domain/taken.com")
            return RdapBehaviour::answer(200, rdapDomainJson("taken.com", "2027-08-01T04:00:00.0Z"));
        // This branch matches just when the client turned münchen.com into its A-label before
        // building the URL.
        if (target == "/rdap/domain/xn--mnchen-3ya.com")
            return RdapBehaviour::answer(200, rdapDomainJson("xn--mnchen-3ya.com", "2027-08-02T00:00:00Z"));
        if (target == "/rdap/domain/busy.com") {
            RdapBehaviour b = RdapBehaviour::answer(429, R"({"errorCode":429})");
            // lookUp returns an outcome, and the wait is checked on the HttpReply of the same
            // target at the end of the test.
            b.headers.emplace_back("Retry-After", "7");
            return b;
        }
        if (target == "/rdap/domain/bad.com")
            return RdapBehaviour::answer(400);
        if (target == "/rdap/domain/broken.com")
            return RdapBehaviour::answer(500, "oops");
        if (target == "/rdap/domain/html.com")
            return RdapBehaviour::answer(200, "<html>parked</html>");
        if (target == "/rdap/domain/other.com")
            return RdapBehaviour::answer(200, rdapDomainJson("another.com", "2027-08-01T04:00:00Z"));
        if (target == "/rdap/domain/jsonerror.com")
            return RdapBehaviour::answer(404, R"({"errorCode":404,"title":"Not Found"})");
        return RdapBehaviour::answer(404);
    });
    const QByteArray base = server.base();
    Outcome o = lookUp(base, "Taken.com");
    EXPECT_EQ(o.verdict, Verdict::Registered);
    EXPECT_EQ(o.expiry, QDate(2027, 8, 1));
    EXPECT_EQ(lookUp(base, "münchen.com").expiry, QDate(2027, 8, 2));
    EXPECT_EQ(lookUp(base, "free.com").verdict, Verdict::Free);
    EXPECT_EQ(lookUp(base, "jsonerror.com").verdict, Verdict::Free);
    EXPECT_EQ(lookUp(base, "busy.com").reason, UnknownReason::RateLimited);
    EXPECT_EQ(lookUp(base, "bad.com").reason, UnknownReason::HttpError);
    EXPECT_EQ(lookUp(base, "html.com").reason, UnknownReason::UnrecognisedReply);
    EXPECT_EQ(lookUp(base, "other.com").reason, UnknownReason::UnrecognisedReply);
    o = lookUp(base, "broken.com");
    EXPECT_EQ(o.reason, UnknownReason::HttpError);
    EXPECT_TRUE(o.reply.startsWith("HTTP 500\n")) << o.reply.constData(); // kept for the user to read
    EXPECT_TRUE(o.reply.endsWith("oops"));
    // A name that would come back 404 from a registry for being malformed is never sent at all.
    const std::size_t before = server.requestCount();
    o = lookUp(base, "bad_name.com");
    EXPECT_EQ(o.verdict, Verdict::Unknown);
    EXPECT_EQ(o.reason, UnknownReason::BadName);
    // The count is compared with the one taken just before, so the test shows that the refusal
    // came from the client itself and not from a server's answer.
    EXPECT_EQ(server.requestCount(), before);
    EXPECT_EQ(server.targets().front(), "/rdap/domain/taken.com"); // lower case, under the base

    // Asked through the HTTPS client directly, one level below HostClient, to see the status and
    // the parsed Retry-After header themselves.
    HttpsClient client(testTrust(), quickBounds());
    const HttpReply busy = client.get(base + "domain/busy.com", RdapAccept);
    EXPECT_EQ(busy.status, 429);
    EXPECT_EQ(busy.retryAfter, seconds(7));
}

TEST(RdapClient, KeepsConnectionsAliveAndReopensOneTheServerClosed) {
    // Atomic because the handler runs while the test's own thread waits inside get.
    std::atomic<int> n{0};
    FakeRdapServer server([&](const QByteArray&) {
        RdapBehaviour b = RdapBehaviour::answer(404);
        // The third answer is the one that closes, so requests 0 to 2 share the first connection
        // and 3 to 5 the second. All six must succeed: the client notices the closed connection
        // and opens a new one without the caller seeing a failure.
        b.close = ++n == 3; // the server ends the connection after its third answer
        return b;
    });
    HttpsClient client(testTrust(), quickBounds());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(client.get(server.base() + "domain/a" + QByteArray::number(i) + ".com", RdapAccept).status, 404);
    EXPECT_EQ(client.connectionsOpened(), 2);
    // Counted on both ends, and before the second client below connects, which would raise the
    // server's number.
    EXPECT_EQ(server.connectionCount(), 2);

    HttpsClient once(testTrust(), quickBounds());
    // Without keep-alive each request pays for its own connection: three requests, three
    // connections.
    once.setKeepAlive(false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(once.get(server.base() + "domain/b.com", RdapAccept).status, 404);
    EXPECT_EQ(once.connectionsOpened(), 3);
}

TEST(RdapClient, RedirectsAreFollowedAtMostThreeTimesAndNeverToPlainHttp) {
    // Declared before the server because the handler holds a reference to it, and filled in once
    // the server has its port. No request is made before that, so the handler never builds an
    // address with port 0.
    uint16_t port = 0;
    FakeRdapServer server([&](const QByteArray& target) {
        RdapBehaviour b = RdapBehaviour::answer(302);
        const QByteArray self = "https://127.0.0.1:" + QByteArray::number(port);
        if (target.startsWith("/hop/")) {
            // "/hop/" is five characters long, so the digit is at index 5. It says how many
            // further hops follow: /hop/2 leads to /hop/1, /hop/0 and then the answer, which is
            // three redirects.
            const int left = target.mid(5, 1).toInt();
            // A Location without a host, which the client has to resolve against the address it
            // just asked. The /absolute branch covers the full form.
            b.headers.emplace_back("Location",
                                   left == 0 ? "/rdap/domain/x.com" : "/hop/" + QByteArray::number(left - 1));
        } else if (target == "/plain") {
            b.headers.emplace_back("Location", "http://127.0.0.1:" + QByteArray::number(port) + "/rdap/domain/x.com");
        } else if (target == "/absolute") {
            b.headers.emplace_back("Location", self + "/rdap/domain/x.com");
        } else {
            return RdapBehaviour::answer(200, rdapDomainJson("x.com", "2027-01-01T00:00:00Z"));
        }
        return b;
    });
    port = server.port();
    const QByteArray root = "https://127.0.0.1:" + QByteArray::number(port);
    HttpsClient client(testTrust(), quickBounds());
    HttpReply r = client.get(root + "/hop/2", RdapAccept); // three redirects
    EXPECT_EQ(r.status, 200);
    // The reply carries the address that finally answered, not the one first asked.
    EXPECT_EQ(r.url, root + "/rdap/domain/x.com");
    EXPECT_EQ(client.get(root + "/absolute", RdapAccept).status, 200);
    r = client.get(root + "/hop/3", RdapAccept); // four
    EXPECT_EQ(r.failure, UnknownReason::HttpError);
    r = client.get(root + "/plain", RdapAccept);
    EXPECT_EQ(r.failure, UnknownReason::HttpError);
    EXPECT_TRUE(r.detail.contains("not https"));
    // Plain http is never spoken, not even when a zone file names it.
    r = client.get("http://127.0.0.1:" + QByteArray::number(port) + "/rdap/domain/x.com", RdapAccept);
    EXPECT_EQ(r.failure, UnknownReason::HttpError);
    // Eleven requests: 4 for /hop/2, 2 for /absolute, 4 for /hop/3, whose fourth redirect is not
    // followed, and 1 for /plain. The address with plain http adds none, because it is refused
    // before anything is sent.
    EXPECT_EQ(server.requestCount(), 4u + 1u + 5u + 1u);
}

TEST(RdapClient, CertificatesAreCheckedAgainstTheTrustAndTheHostName) {
    // A certificate for other.example alone, while the server is reached at its loopback address.
    // Because the client below trusts this very CA, the name is the one thing that can make the
    // handshake fail.
    const TestPki otherName = makeTestPki("DNS:other.example");
    FakeRdapServer wrongName([](const QByteArray&) { return RdapBehaviour::answer(404); }, otherName);
    HttpsClient trustsIt(TlsContext::trusting(otherName.caPem), quickBounds());
    HttpReply r = trustsIt.get(wrongName.base() + "domain/a.com", RdapAccept);
    EXPECT_EQ(r.failure, UnknownReason::TlsFailed);
    EXPECT_EQ(wrongName.requestCount(), 0u); // nothing was asked of a server that is not who it says

    FakeRdapServer right([](const QByteArray&) { return RdapBehaviour::answer(404); });
    // The reverse of the case above: the name fits, but the issuer is not among those trusted.
    HttpsClient trustsAnother(TlsContext::trusting(otherName.caPem), quickBounds());
    r = trustsAnother.get(right.base() + "domain/a.com", RdapAccept);
    EXPECT_EQ(r.failure, UnknownReason::TlsFailed);
    EXPECT_FALSE(r.detail.isEmpty());
    // The same server, by a name its certificate carries, and trusted.
    HttpsClient client(testTrust(), quickBounds());
    EXPECT_EQ(
        client.get("https://localhost:" + QByteArray::number(right.port()) + "/rdap/domain/a.com", RdapAccept).status,
        404);
    // Text that holds no certificate raises an exception at once. A context that quietly trusted
    // nothing would show up much later, as a TLS failure at each host.
    EXPECT_THROW(TlsContext::trusting("not a certificate"), std::exception);
}

// The fault matrix of the WHOIS client, for RDAP: every broken server gives its reason within the bounds,
// and the zone's next host is asked.
TEST(RdapClient, BrokenServersFailWithinTheirBoundsAndHandOverToTheNextHost) {
    // 3000 ms lies past both the 800 ms and the 1500 ms bound set below, so an answer that would
    // mean free comes too late to count.
    RdapBehaviour slow = RdapBehaviour::answer(404, {}, 3000);
    RdapBehaviour drip = RdapBehaviour::of(RdapBehaviour::Drip);
    // Free if it were read in full, so a verdict from a half-read reply would show. At 100 ms a
    // byte, about 15 bytes arrive within 1500 ms, not even a whole status line.
    drip.status = 404;
    drip.dripMs = 100; // each byte in time, the whole past the exchange bound
    RdapBehaviour huge = RdapBehaviour::of(RdapBehaviour::Huge);
    // 8 MiB against the 4 MiB that the bounds below allow.
    huge.hugeBytes = 8u << 20;
    RdapBehaviour notHttp = RdapBehaviour::of(RdapBehaviour::NotHttp);
    // The text would read as free over WHOIS. Over RDAP it is not an HTTP reply and must not be
    // judged by its words.
    notHttp.body = "% WHOIS server here\r\nNo match\r\n";
    // The first member serves both as the name of the fault and as the zone, so the outcome for
    // "w.silent" in the run tells which fault it met.
    const std::vector<std::tuple<QByteArray, RdapBehaviour, UnknownReason>> faults = {
        {"silent", RdapBehaviour::of(RdapBehaviour::Silent), UnknownReason::TimedOut},
        {"slow", slow, UnknownReason::TimedOut},
        {"drip", drip, UnknownReason::TimedOut},
        {"huge", huge, UnknownReason::ReplyTooLarge},
        {"closes", RdapBehaviour::of(RdapBehaviour::CloseEarly), UnknownReason::EmptyReply},
        {"nothttp", notHttp, UnknownReason::UnrecognisedReply},
        {"error", RdapBehaviour::answer(503), UnknownReason::HttpError},
    };
    // Answers free to whatever it is asked, so a free verdict in the run below can be traced to
    // this second host.
    FakeWhoisServer good([](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q); });
    // Held by pointer, so that a running server stays where it is when the vector grows. They live
    // until the end of the test because the run below asks them again.
    std::vector<std::unique_ptr<FakeRdapServer>> servers;
    ZoneFolder zones;
    std::vector<QByteArray> zoneNames;
    HttpBounds bounds{milliseconds(2000), milliseconds(800), milliseconds(1500), 4u << 20, 3};
    for (const auto& [zone, behaviour, reason] : faults) {
        // The behaviour is copied into the handler, which goes on being called after this pass of
        // the loop is over.
        servers.push_back(std::make_unique<FakeRdapServer>([b = behaviour](const QByteArray&) { return b; }));
        // The failure on its own, and the same host followed by a WHOIS server.
        EXPECT_EQ(lookUp(servers.back()->base(), "w." + zone, bounds).reason, reason) << zone.constData();
        // The order of the sections is the order of asking: the broken host comes first, so the
        // WHOIS server is reached only by way of the failure.
        zones.file(QString::fromUtf8(zone),
                   ZoneFolder::section(servers.back()->base()) + ZoneFolder::section(good.host()));
        zoneNames.push_back(zone);
    }
    // The port of a server that has just gone: the inner block ends its life, nothing listens
    // there any more, and a connection is refused. A fixed number could belong to some other
    // program.
    uint16_t closed;
    {
        FakeRdapServer gone([](const QByteArray&) { return RdapBehaviour::answer(404); });
        closed = gone.port();
    }
    const QByteArray refusedBase = "https://127.0.0.1:" + QByteArray::number(closed) + "/";
    EXPECT_EQ(lookUp(refusedBase, "w.x").reason, UnknownReason::Refused);
    EXPECT_EQ(lookUp(QByteArray("https://") + UnresolvableHost + "/", "w.x").reason, UnknownReason::HostNotFound);
    zones.file("refused", ZoneFolder::section(refusedBase) + ZoneFolder::section(good.host()));
    zoneNames.push_back("refused");

    RecordingSink sink;
    LookupRequest request = requestFor(zones, {"w"}, zoneNames, 4);
    // Without the short bounds the run would wait out the defaults on the silent, slow and
    // dripping hosts and miss the 10 s limit below.
    request.httpBounds = bounds;
    request.tls = testTrust();
    const auto start = steady_clock::now();
    LookupRun run(std::move(request), sink);
    run.start();
    ASSERT_TRUE(sink.waitFinished(seconds(30)));
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    for (const auto& [domain, o] : sink.byDomain()) {
        EXPECT_EQ(o.verdict, Verdict::Free) << domain.constData();
        // The verdict alone would not show the handover; the server's name does, as it must be the
        // second host.
        EXPECT_EQ(o.server, good.host()) << domain.constData();
    }
    // The loop above passes on an empty map, so the number is checked as well: one word in eight
    // zones, seven faults and the refused port.
    EXPECT_EQ(sink.byDomain().size(), zoneNames.size());
}

// An interim reply is not the answer: with one connection kept alive, reading it as the answer left the
// real one (404, free) unread, and the next name got it.
TEST(RdapClient, InterimRepliesAreReadPastAndNeverLeftForTheNextName) {
    struct Case {
        const char* what;
        QByteArray interim, trailing;
        int status;            // of the first name; 0: the exchange fails
        int secondConnections; // connections made by the end of the second name
    };
    const QByteArray hints = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
    // A complete reply of its own. If these bytes stayed in the buffer of a connection used again,
    // the next name would be given "{}" as its answer.
    const QByteArray stray = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    // After a 100 or 103 the connection stays in use, so both names share one. A 101 would change
    // the protocol, so the exchange fails and the second name gets a new connection. Bytes after
    // the body leave the first answer valid, since it was complete, but that connection is given
    // up too, which makes two.
    const std::vector<Case> cases = {
        {"103 Early Hints", hints, {}, 404, 1},
        {"100 Continue", "HTTP/1.1 100 Continue\r\n\r\n", {}, 404, 1},
        {"two interim replies", "HTTP/1.1 100 Continue\r\n\r\n" + hints, {}, 404, 1},
        {"101 Switching Protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", {}, 0, 2},
        {"bytes after the body", {}, stray, 404, 2},
    };
    for (const Case& c : cases) {
        FakeRdapServer server([&](const QByteArray& target) {
            if (target.endsWith("/free1.test")) {
                RdapBehaviour b = RdapBehaviour::answer(404);
                b.interim = c.interim;
                b.trailing = c.trailing;
                return b;
            }
            return RdapBehaviour::answer(200, rdapDomainJson("taken2.test", "2030-01-01T00:00:00Z"));
        });
        // One client for both names, since the mix-up this test looks for can happen only on a
        // connection that is used again.
        HttpsClient client(testTrust(), HttpBounds{});
        const HttpReply first = client.get(server.base() + "domain/free1.test", RdapAccept);
        if (c.status == 0) {
            EXPECT_EQ(first.failure, UnknownReason::UnrecognisedReply) << c.what;
        } else {
            EXPECT_TRUE(first.ok()) << c.what;
            EXPECT_EQ(first.status, c.status) << c.what;
        }
        const HttpReply second = client.get(server.base() + "domain/taken2.test", RdapAccept);
        EXPECT_EQ(second.status, 200) << c.what;
        // The status would not be enough, because the stray reply is a 200 as well. The name in
        // the body shows that the answer belongs to the second request.
        EXPECT_TRUE(second.body.contains("TAKEN2.TEST")) << c.what;
        EXPECT_EQ(server.connectionCount(), c.secondConnections) << c.what;
    }
}

TEST(RdapClient, AStopEndsTheWaitAtOnce) {
    FakeRdapServer silent([](const QByteArray&) { return RdapBehaviour::of(RdapBehaviour::Silent); });
    HttpsClient client(testTrust(), HttpBounds{});
    std::stop_source stop;
    // The stop comes from another thread after 300 ms, when the client is already waiting on a
    // server that never answers.
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(300));
        stop.request_stop();
    });
    const auto start = steady_clock::now();
    const HttpReply r = client.get(silent.base() + "domain/a.com", RdapAccept, stop.get_token());
    // Measured before the join, so that the time is that of get alone.
    const auto took = steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(r.failure, UnknownReason::Stopped);
    // The limit sits between the stop at 0.3 s and the read bound of 10 s, with room for a slow
    // machine. A client that ignored the stop would go past it.
    EXPECT_LT(took, seconds(8)) << "the stop ended it, not the read bound of 10 s";
}

TEST(MixedZones, RdapAndWhoisHostsInOneRun) {
    FakeRdapServer rdap([](const QByteArray& target) {
        if (target.endsWith("/taken.info") || target.endsWith("/taken.com"))
            return RdapBehaviour::answer(
                200, rdapDomainJson(target.mid(target.lastIndexOf('/') + 1), "2027-01-05T00:00:00Z"));
        return RdapBehaviour::answer(404);
    });
    // It gives 6 January where the RDAP server gives 5 January, so an expiry tells which of the
    // two protocols it came from.
    FakeWhoisServer whois([](const QByteArray& q) {
        if (q.startsWith("taken"))
            return WhoisBehaviour::reply_("Domain Name: " + q.toUpper() +
                                          "\nRegistry Expiry Date: 2027-01-06T00:00:00Z\n");
        return WhoisBehaviour::reply_("No match for \"" + q.toUpper() + "\".");
    });
    ZoneFolder zones;
    zones.zone("info", {rdap.base()});              // RDAP only
    zones.zone("com", {rdap.base(), whois.host()}); // of two hosts the first is always asked first
    zones.zone("net", {whois.host()});              // WHOIS only
    RecordingSink sink;
    // Four words in three zones make twelve names. Two of the words cannot be a label: one has an
    // underscore, the other a dot.
    LookupRequest request = requestFor(zones, {"taken", "free", "under_score", "www.free"}, {"info", "com", "net"}, 3);
    request.tls = testTrust();
    // 5 January is 20 days after 16 December, inside the 30 days, so taken.info has to be marked
    // as expiring.
    request.window = ExpiryWindow{true, 30, QDate(2026, 12, 16)};
    LookupRun run(std::move(request), sink);
    run.start();
    ASSERT_TRUE(sink.waitFinished(seconds(20)));
    const auto out = sink.byDomain();
    // Fatal, because the at() calls below throw when a name is missing from the map.
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out.at("taken.info").verdict, Verdict::Registered);
    EXPECT_TRUE(out.at("taken.info").expiring);
    EXPECT_EQ(out.at("taken.info").server, rdap.base());
    EXPECT_EQ(out.at("free.info").verdict, Verdict::Free);
    EXPECT_EQ(out.at("taken.net").expiry, QDate(2027, 1, 6));
    EXPECT_EQ(out.at("free.net").verdict, Verdict::Free);
    EXPECT_EQ(out.at("taken.com").verdict, Verdict::Registered);
    EXPECT_EQ(out.at("free.com").verdict, Verdict::Free);
    // A word that cannot be a name is unknown at every host of either protocol, and never sent.
    for (const char* zone : {"info", "com", "net"}) {
        EXPECT_EQ(out.at(QByteArray("under_score.") + zone).reason, UnknownReason::BadName) << zone;
        EXPECT_EQ(out.at(QByteArray("www.free.") + zone).reason, UnknownReason::BadName) << zone;
    }
    // Looks at what the WHOIS server really received. The BadName reason alone would not show that
    // the words stayed unsent.
    for (const QByteArray& q : whois.queries())
        EXPECT_FALSE(q.contains("under_score") || q.contains("www.")) << q.constData();
}
