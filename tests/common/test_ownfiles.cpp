// The files of the program's own folders: a link planted in place of one is replaced, never written through,
// and a folder another user could plant links in is not used at all. The tests run as root here, so "another
// user" is a folder handed to uid 65534.
#include "core/common/hostfile.h"
#include "core/common/savefile.h"
#include "core/common/tls.h"
#include "core/engine/rdapbootstrap.h"
#include "core/settings/inifile.h"
#include "support/fakerdap.h"
#include "support/tempdir.h"

#include <QDateTime>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

bool link(const QString& target, const QString& at) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

} // namespace

// Each writer of the program's folders, with its file a link to a file of the victim's: the victim's file
// keeps its bytes, and the program's file is a file of its own.
TEST(OwnFiles, AFileReplacedInTheProgramsFolderIsNeverWrittenThroughALink) {
    const QByteArray bootstrap = R"({"description":"RDAP bootstrap file","publication":"2030-01-01T00:00:00Z",)"
                                 R"("services":[[["com"],["https://rdap.example/"]]],"version":"1.0"})";
    FakeRdapServer iana([&](const QByteArray&) { return RdapBehaviour::answer(200, bootstrap); });
    const QByteArray url = "https://127.0.0.1:" + QByteArray::number(iana.port()) + "/dns.json";
    const auto tls = TlsContext::trusting(FakeRdapServer::sharedPki().caPem);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct {
        const char* what;
        const char* file;
        QByteArray written;
        std::function<void(const QString& folder)> write;
    } writers[] = {
        {"saveWhole", "a.txt", "mine",
         [](const QString& f) {
             EXPECT_EQ(saveWhole(f + "/a.txt", [](QIODevice& out) { return out.write("mine") == 4; }),
                       SaveResult::Saved);
         }},
        {"the self-test cache", "selftests.tsv", "h\t1\tok\n",
         [](const QString& f) {
             EXPECT_TRUE(writeHostFile(f + "/selftests.tsv", {{"h", {1, "ok"}}}, 0));
         }},
        {"config.ini", "config.ini", "[a]\r\nb=c\r\n",
         [](const QString& f) { IniFile(f + "/config.ini").writeString("a", "b", "c"); }},
        {"the RDAP bootstrap cache", "dns.json", bootstrap,
         [&](const QString& f) {
             EXPECT_EQ(refreshRdapBootstrap(url, f + "/none", f, tls, now), BootstrapRefresh::Updated);
         }},
        {"the RDAP bootstrap stamp", "dns.json.checked", "",
         [&](const QString& f) { refreshRdapBootstrap(url, f + "/none", f, tls, now); }},
    };
    for (const auto& w : writers) {
        TempDir dir;
        const QString victim = dir.write("victim/precious", "the victim's own bytes\n");
        // Old, so that the bootstrap's stamp through the link reads as no attempt today.
        const struct timespec old[2] = {{0, UTIME_OMIT}, {946684800, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(victim).constData(), old, 0), 0);
        const QString folder = dir.file("cache");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + '/' + w.file;
        ASSERT_TRUE(link(victim, file));
        w.write(folder);
        EXPECT_EQ(TempDir::read(victim), "the victim's own bytes\n") << w.what;
        EXPECT_TRUE(S_ISREG(modeOf(file))) << w.what << ": still a link";
        EXPECT_TRUE(TempDir::read(file).endsWith(w.written)) << w.what; // config.ini read the link's bytes first
        // No temporary file left beside it.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(name == w.file || name.startsWith("dns.json")) << w.what << ": " << name.toStdString();
    }
}

// The user's own files still go where the user's links lead (an export to a link of theirs), and every
// write keeps the file's permissions: config.ini holds secrets.
TEST(OwnFiles, LinksTheUserNamedAreFollowedAndPermissionsKept) {
    TempDir dir;
    const QString real = dir.write("elsewhere/out.csv", "old\n");
    ASSERT_TRUE(link(real, dir.file("out.csv")));
    EXPECT_EQ(saveWhole(
                  dir.file("out.csv"), [](QIODevice& out) { return out.write("new\n") == 4; }, Links::Follow),
              SaveResult::Saved);
    EXPECT_EQ(TempDir::read(real), "new\n");
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("out.csv"))));

    const QString secret = dir.write("config.ini", "[Watch]\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    IniFile(secret).writeString("Watch", "WebhookSecret", "x");
    EXPECT_EQ(modeOf(secret) & 0777, 0600u);
    // A device is written where it is, never replaced by a plain file.
    EXPECT_EQ(saveWhole("/dev/null", [](QIODevice& out) { return out.write("x") == 1; }), SaveResult::Saved);
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
}

TEST(OwnFolders, AnotherUsersFolderOrOneOthersMayWriteInIsRefused) {
    TempDir dir;
    const auto folder = [&](const char* name, mode_t mode, uid_t owner) {
        const QString path = dir.file(name);
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), owner, gid_t(-1)), 0);
        return path;
    };
    const QString mine = folder("mine", 0755, ::geteuid());
    const QString theirs = folder("theirs", 0700, Nobody);
    const QString theirLink = dir.file("their-link");
    ASSERT_TRUE(link(mine, theirLink));
    ASSERT_EQ(::lchown(QFile::encodeName(theirLink).constData(), Nobody, gid_t(-1)), 0);
    const QString myLink = dir.file("my-link");
    ASSERT_TRUE(link(mine, myLink));
    const struct {
        QString dir;
        const char* refusal; // empty: used
    } cases[] = {
        {mine, ""},
        {myLink, ""}, // a link the user made, to a folder of theirs
        {dir.file("new/taliscope"), ""},
        {folder("group", 0775, ::geteuid()), "Others may write in the folder %1 (mode 0775)"},
        {folder("world", 01777, ::geteuid()), "Others may write in the folder %1 (mode 1777)"},
        {theirs, "The folder %1 belongs to another user (uid 65534)"},
        {folder("theirs-open", 0777, Nobody), "The folder %1 belongs to another user (uid 65534)"},
        {theirLink, "The folder %1 is a link another user (uid 65534) made"},
        {dir.write("plain", ""), "Cannot use the folder %1: it is not a folder"},
    };
    for (const auto& c : cases) {
        const QString refusal = claimOwnFolder(c.dir);
        if (!*c.refusal) {
            EXPECT_EQ(refusal, QString()) << c.dir.toStdString();
        } else {
            EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.refusal).arg(c.dir))) << refusal.toStdString();
        }
    }
    // A folder made is the user's alone, and so is every folder made on the way to it.
    EXPECT_EQ(modeOf(dir.file("new/taliscope")) & 07777, 0700u);
    EXPECT_EQ(modeOf(dir.file("new")) & 07777, 0700u);
    EXPECT_EQ(modeOf(mine) & 07777, 0755u); // a folder of the user's own is left as it is
}
