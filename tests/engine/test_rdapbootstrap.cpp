// The RDAP bootstrap file: reading it, finding a zone's bases, and the daily refresh that never replaces a
// good file with a bad or older download.
#include "core/common/tls.h"
#include "core/engine/rdapbootstrap.h"
#include "support/fakerdap.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Both arguments are spliced in unquoted and unchecked: publication lands inside a JSON string,
// services between the brackets of the outer array. A caller can therefore pass a broken fragment
// to get a broken document, and an empty services gives "services":[].
QByteArray bootstrapJson(const QByteArray& publication, const QByteArray& services) {
    return R"({"description":"RDAP bootstrap file for Domain Name System registrations","publication":")" +
           publication + R"(","services":[)" + services + R"(],"version":"1.0"})";
}

// Each row pairs a list of zones with a list of base URLs. The rows differ on purpose for the
// lookups below: uk has no trailing slash, kg has only a plain http base, and app and dev share
// two bases.
const QByteArray Services =
    R"([["com","net"],["https://rdap.verisign.com/com/v1/"]],)"
    R"([["uk"],["https://rdap.nominet.uk/uk"]],)"
    R"([["kg"],["http://rdap.cctld.kg/"]],)"
    R"([["app","dev"],["https://pubapi.registry.google/rdap/","https://mirror.example/rdap/"]])";

// A file that cannot be opened reads as empty, so comparing the result with a non-empty body also
// fails when the file is missing.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(RdapBootstrap, ReadsZonesAndFindsTheLongestServedSuffix) {
    QString error;
    auto b = RdapBootstrap::parse(bootstrapJson("2026-01-30T00:00:01Z", Services), &error);
    ASSERT_TRUE(b) << error.toStdString();
    // Fields are separated by tabs. Of these rows only de adds a base: com is already served by
    // the file, which wins, "bad line" has no tabs, and the co.uk row is not http.
    b->addOverrides("# zone\tbase\tnote\nde\thttps://rdap.denic.de/\tDENIC\ncom\thttps://other.example/\tignored\n"
                    "bad line\nco.uk\tftp://x/\tnot http\n");
    EXPECT_EQ(b->basesFor("com"), std::vector<QByteArray>{"https://rdap.verisign.com/com/v1/"});
    // Lookup ignores case, so NET finds the row listed as net.
    EXPECT_EQ(b->basesFor("NET"), std::vector<QByteArray>{"https://rdap.verisign.com/com/v1/"});
    EXPECT_EQ(b->basesFor("uk"), std::vector<QByteArray>{"https://rdap.nominet.uk/uk/"}); // slash added
    EXPECT_TRUE(b->basesFor("co.uk").empty()); // never a parent's: it may be another registry's zone
    EXPECT_TRUE(b->basesFor("br.com").empty());
    EXPECT_EQ(b->basesFor("dev").size(), 2u);
    EXPECT_EQ(b->basesFor("de"), std::vector<QByteArray>{"https://rdap.denic.de/"}); // from the overrides
    EXPECT_TRUE(b->basesFor("kg").empty());                                          // plain http is not used
    EXPECT_TRUE(b->basesFor("org").empty());
    EXPECT_EQ(b->publication(), QDateTime(QDate(2026, 1, 30), QTime(0, 0, 1), Qt::UTC));

    // The label is printed when a case fails. "no services" keeps the key with an empty array, so
    // a file that lists nothing is rejected too. The URL case needs the x delimiter because its
    // text contains a parenthesis followed by a quote, which would end a plain raw string early.
    const std::vector<std::pair<const char*, QByteArray>> bad = {
        {"not JSON", "<html>"},
        {"no services", bootstrapJson("2026-01-30T00:00:01Z", "")},
        {"no publication", R"({"services":[[["com"],["https://a/"]]]})"},
        {"service shape", bootstrapJson("2026-01-30T00:00:01Z", R"([["com"]])")},
        {"URL", bootstrapJson("2026-01-30T00:00:01Z", R"x([["com"],["javascript:alert(1)"]])x")},
        {"zone", bootstrapJson("2026-01-30T00:00:01Z", R"([[7],["https://a/"]])")},
    };
    for (const auto& [what, json] : bad) {
        // Cleared each time, or the message left by the previous case would satisfy the check that
        // this one sets its own.
        error.clear();
        EXPECT_FALSE(RdapBootstrap::parse(json, &error)) << what;
        EXPECT_FALSE(error.isEmpty()) << what;
    }
}

TEST(RdapBootstrap, TheShippedFileIsValidAndServesTheGenericZones) {
    // The cache directory does not exist, so what loads here can only come from the shipped data.
    const auto b = loadRdapBootstrap(QStringLiteral(TALISCOPE_SOURCE_DIR "/data/rdap"), QStringLiteral("/nonexistent"));
    ASSERT_TRUE(b);
    EXPECT_GT(b->zoneCount(), 1000u);
    EXPECT_FALSE(b->basesFor("info").empty());
    EXPECT_FALSE(b->basesFor("de").empty()); // an override
}

TEST(RdapBootstrap, RefreshKeepsAGoodFileAndAsksAtMostOnceADay) {
    // The server's handler captures served and status by reference, so assigning to them changes
    // the next answer. They are declared before the server and so outlive it.
    QByteArray served;
    int status = 200;
    FakeRdapServer iana([&](const QByteArray&) { return RdapBehaviour::answer(status, served); });
    const QByteArray url = "https://127.0.0.1:" + QByteArray::number(iana.port()) + "/rdap/dns.json";
    const auto tls = TlsContext::trusting(FakeRdapServer::sharedPki().caPem);
    TempDir dir;
    const QString shipped = dir.file("shipped"), cache = dir.file("cache");
    dir.write("shipped/dns.json", bootstrapJson("2026-01-30T00:00:01Z", Services));
    const QString cached = cache + "/dns.json";
    // The clock is passed in to each refresh, which lets the test move on by days without waiting.
    QDateTime now(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC);

    // A newer valid file: written into the cache, and used from then on.
    served = bootstrapJson("2026-12-01T00:00:00Z", R"([["info"],["https://rdap.identitydigital.services/rdap/"]])");
    EXPECT_EQ(refreshRdapBootstrap(url, shipped, cache, tls, now), BootstrapRefresh::Updated);
    EXPECT_EQ(readFile(cached), served);
    // The shipped rows have no info zone, so finding one shows that the newer cached copy is
    // preferred.
    EXPECT_FALSE(loadRdapBootstrap(shipped, cache)->basesFor("info").empty());
    // Within a day nothing is asked again.
    const std::size_t asked = iana.requestCount();
    // One hour later, at 10:00, the check made at 09:00 still counts. The request count below
    // proves that the server was not contacted.
    EXPECT_EQ(refreshRdapBootstrap(url, shipped, cache, tls, now.addSecs(3600)), BootstrapRefresh::Fresh);
    EXPECT_EQ(iana.requestCount(), asked);

    // A bad download, an older one, an error status and an unreachable server each leave the file alone.
    const QByteArray good = served;
    // The older case is dated June, after the shipped January file but before the cached December
    // one. Unchanged therefore shows that a download is compared with the copy in use, not with
    // the shipped one.
    const std::vector<std::tuple<const char*, QByteArray, int, BootstrapRefresh>> cases = {
        {"bad", "{\"services\": \"truncated", 200, BootstrapRefresh::Invalid},
        {"older", bootstrapJson("2026-06-01T00:00:00Z", Services), 200, BootstrapRefresh::Unchanged},
        {"status", "", 503, BootstrapRefresh::Unreachable},
    };
    for (const auto& [what, body, code, expected] : cases) {
        // Two days pass before each case, so the daily limit cannot answer Fresh in place of the
        // expected result. The three checks fall on 18, 20 and 22 December.
        now = now.addDays(2);
        served = body;
        status = code;
        EXPECT_EQ(refreshRdapBootstrap(url, shipped, cache, tls, now), expected) << what;
        EXPECT_EQ(readFile(cached), good) << what;
    }
    now = now.addDays(2);
    // Nothing is expected to listen on this port, so the connection itself fails, whereas the 503
    // case got an answer. Both count as Unreachable.
    const QByteArray closed = "https://127.0.0.1:1/dns.json";
    EXPECT_EQ(refreshRdapBootstrap(closed, shipped, cache, tls, now), BootstrapRefresh::Unreachable);
    EXPECT_EQ(readFile(cached), good);
    // No temporary file left behind.
    EXPECT_EQ(QDir(cache).entryList(QDir::Files | QDir::Hidden), QStringList({"dns.json", "dns.json.checked"}));
}
