// ICANN's zone data service on loopback, as HTTP has a server answer a resumed download: a download that broke
// off goes on only with the same file, a failed import costs no day, and the access token goes to the
// service's hosts alone.
#include "core/common/apperror.h"
#include "core/common/tls.h"
#include "core/zonedata/czds.h"
#include "core/zonedata/zonedata.h"
#include "support/fakerdap.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <zlib.h>

namespace {

QByteArray gzip(const QByteArray& text) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(text.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray shopZone(const QByteArray& zone, int names, int serial) {
    const QByteArray soa = zone + ".\t900\tin\tsoa\tns.nic." + zone + ".\th.nic." + zone + ".\t" +
                           QByteArray::number(serial) + "\t1800\t900\t604800\t86400\n";
    QByteArray t = soa;
    for (int i = 0; i < names; ++i)
        t += "day" + QByteArray::number(serial) + "-" + QByteArray::number(i) + '.' + zone +
             ".\t172800\tin\tns\tns1.example.net.\n";
    return gzip(t + soa);
}

class CzdsDownloads : public ::testing::Test {
protected:
    CzdsDownloads()
        : server([this](const QByteArray& target, const QByteArray& head) { return answer(target, head); }) {
        account.user = "me";
        account.password = "secret";
        account.authUrl = server.base().replace("/rdap/", "/api/authenticate");
        account.apiUrl = server.base().replace("/rdap/", "");
        links = "[\"" + server.base().replace("/rdap/", "/czds/downloads/shop.zone") + "\"]";
        setFile(shopZone("shop", 400, 1), "\"day-1\"");
    }
    void setFile(QByteArray bytes, QByteArray tag) {
        std::lock_guard<std::mutex> g(lock);
        file = std::move(bytes);
        etag = std::move(tag);
    }
    // A copy with a buffer of its own: the server's thread frees its answer when it likes, and Qt's
    // implicit sharing would make that free race with the test's next assignment of the original.
    static QByteArray own(const QByteArray& bytes) { return QByteArray(bytes.constData(), bytes.size()); }
    // What the server's thread counted, read under its lock.
    int downloadCount() {
        std::lock_guard<std::mutex> g(lock);
        return downloads;
    }
    std::vector<QByteArray> ifRangesSent() {
        std::lock_guard<std::mutex> g(lock);
        return ifRanges;
    }
    void setLinks(const QByteArray& text) {
        std::lock_guard<std::mutex> g(lock);
        links = text;
    }
    static QByteArray header(const QByteArray& head, const QByteArray& name) {
        const int at = head.indexOf("\r\n" + name + ": ");
        return at < 0 ? QByteArray()
                      : head.mid(at + name.size() + 4, head.indexOf("\r\n", at + 2) - at - name.size() - 4);
    }
    // As an HTTP server answers (RFC 9110): a Range goes on only when If-Range names the file it has now.
    RdapBehaviour answer(const QByteArray& target, const QByteArray& head) {
        if (target == "/api/authenticate")
            return RdapBehaviour::answer(200, R"({"accessToken":"token-1"})");
        if (!head.contains("\r\nAuthorization: Bearer token-1"))
            return RdapBehaviour::answer(401);
        std::lock_guard<std::mutex> g(lock);
        if (target == "/czds/downloads/links")
            return RdapBehaviour::answer(200, own(links));
        ++downloads;
        ifRanges.push_back(header(head, "If-Range"));
        const QByteArray range = header(head, "Range");
        const QByteArray ifRange = header(head, "If-Range");
        if (breakNext) {
            breakNext = false;
            RdapBehaviour b = RdapBehaviour::answer(200, own(file.left(file.size() / 2)));
            b.headers = {{"Content-Length", QByteArray::number(file.size())}, {"ETag", own(etag)}};
            b.close = true;
            return b;
        }
        if (range.startsWith("bytes=") && (ifRange.isEmpty() || ifRange == etag)) {
            const int from = range.mid(6, range.indexOf('-') - 6).toInt();
            RdapBehaviour b = RdapBehaviour::answer(206, own(file.mid(from)));
            b.headers = {{"Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                               QByteArray::number(file.size() - 1) + '/' +
                                               QByteArray::number(file.size())},
                         {"ETag", own(etag)}};
            return b;
        }
        RdapBehaviour b = RdapBehaviour::answer(200, own(file));
        b.headers = {{"ETag", own(etag)}};
        return b;
    }
    CzdsZoneResult fetch() {
        ZoneDataFolder folder(dir.file("zonedata"));
        CzdsFetch how;
        how.tls = TlsContext::trusting(FakeRdapServer::sharedPki().caPem);
        const auto r = fetchCzds(folder, account, how);
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? CzdsZoneResult{} : r[0];
    }
    std::mutex lock;
    QByteArray file, etag;
    QByteArray links;
    std::atomic<bool> breakNext = false;
    int downloads = 0;
    std::vector<QByteArray> ifRanges;
    TempDir dir;
    FakeRdapServer server;
    CzdsAccount account;
};

TEST_F(CzdsDownloads, ADownloadResumedAfterTheFileChangedStartsAfreshInsteadOfJoiningTwoFiles) {
    breakNext = true;
    EXPECT_EQ(fetch().kind, CzdsZoneResult::Kind::Failed);
    setFile(shopZone("shop", 300, 2), "\"day-2\""); // the next day's file
    const CzdsZoneResult r = fetch();
    ASSERT_EQ(r.kind, CzdsZoneResult::Kind::Imported) << r.detail.toStdString();
    EXPECT_EQ(r.entry.info.serial, 2u);
    EXPECT_EQ(r.entry.info.count, 300u);
    const std::vector<QByteArray> sent = ifRangesSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], "\"day-1\""); // the part's own file, named
    EXPECT_TRUE(QDir(dir.file("zonedata/downloads")).entryList({"*.gz*"}, QDir::Files).isEmpty());
}

TEST_F(CzdsDownloads, AFailedImportCostsNoDayAndTheDownloadIsKeptForTheNext) {
    // The import cannot put the index in place (as on a full disk): the download is kept, nothing counted.
    QDir().mkpath(dir.file("zonedata/shop.zidx/blocker"));
    CzdsZoneResult r = fetch();
    EXPECT_EQ(r.kind, CzdsZoneResult::Kind::Failed);
    EXPECT_TRUE(r.detail.contains(QLatin1String("kept"))) << r.detail.toStdString();
    QDir(dir.file("zonedata/shop.zidx")).removeRecursively();
    r = fetch();
    ASSERT_EQ(r.kind, CzdsZoneResult::Kind::Imported) << r.detail.toStdString();
    EXPECT_EQ(downloadCount(), 1) << "the kept download is imported, not downloaded again";
    EXPECT_EQ(fetch().kind, CzdsZoneResult::Kind::SkippedRecent); // now the day's download is counted

    // A download the import refuses twice is the download's fault: a new one may be had at once.
    dir.write("zonedata/downloads/shop.czds", ""); // no download counted
    setFile(shopZone("notshop", 10, 3), "\"bad\"");
    EXPECT_EQ(fetch().kind, CzdsZoneResult::Kind::Failed);
    setFile(shopZone("shop", 5, 4), "\"good\"");
    r = fetch();
    ASSERT_EQ(r.kind, CzdsZoneResult::Kind::Imported) << r.detail.toStdString();
    EXPECT_EQ(r.entry.info.serial, 4u);
}

TEST_F(CzdsDownloads, TheAccessTokenGoesOnlyToTheServicesHosts) {
    for (const QByteArray& elsewhere : {QByteArray("https://localhost:%1/czds/downloads/shop.zone"),
                                        QByteArray("https://127.0.0.1:1/czds/downloads/shop.zone"),
                                        QByteArray("https://example.com/czds/downloads/shop.zone")}) {
        setLinks("[\"" + QByteArray(elsewhere).replace("%1", QByteArray::number(QUrl(server.base()).port())) + "\"]");
        const CzdsZoneResult r = fetch();
        EXPECT_EQ(r.kind, CzdsZoneResult::Kind::Failed) << elsewhere.toStdString();
        EXPECT_TRUE(r.detail.contains(QLatin1String("access token is not sent there"))) << r.detail.toStdString();
    }
    EXPECT_EQ(downloadCount(), 0);
}

} // namespace
