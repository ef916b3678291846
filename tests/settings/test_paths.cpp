// Where the program keeps its files: beside the executable in a build folder; in the user's folders when
// installed, filled from the shipped files on the first start, and never a write into the install folder.
#include "core/common/hostfile.h"
#include "core/session/searchservices.h"
#include "core/settings/paths.h"
#include "support/tempdir.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

// Every file under `root` with its size and modification time.
std::map<QString, QString> snapshot(const QString& root) {
    std::map<QString, QString> files;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        files[f.filePath()] = QString::number(f.size()) + ' ' + f.lastModified().toString(Qt::ISODateWithMs);
    }
    return files;
}

// The user's folders under `home`, for as long as it lives.
class UserFolders {
public:
    explicit UserFolders(const TempDir& dir) {
        qputenv("XDG_CONFIG_HOME", dir.file("home/.config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.file("home/.local/share").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", dir.file("home/.cache").toLocal8Bit());
    }
    ~UserFolders() {
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qunsetenv(v);
    }
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;
};

} // namespace

TEST(AppPaths, InstalledLayoutUsesTheUsersFoldersAndNeverWritesTheInstallFolder) {
    TempDir dir;
    dir.write("usr/share/taliscope/zones/com.ini", "[whois.verisign-grs.com]\r\nStatus=Active\r\n");
    dir.write("usr/share/taliscope/zones/net.ini", "[whois.verisign-grs.com]\r\nStatus=Active\r\n");
    dir.write("usr/share/taliscope/servers.ini", "[whois.denic.de]\r\nRate=0.2\r\n");
    dir.write("usr/share/taliscope/docs/help.html", "<html></html>");
    dir.write("usr/bin/taliscope-batch", "");
    QFile::setPermissions(dir.file("usr/share/taliscope/zones/com.ini"), QFile::ReadOwner | QFile::ReadOther);
    const UserFolders home(dir);
    const auto before = snapshot(dir.file("usr"));

    const AppPaths p = AppPaths::detect(dir.file("usr/bin"));
    ASSERT_TRUE(p.installed);
    EXPECT_EQ(p.zonesDir, dir.file("home/.local/share/taliscope/zones"));
    EXPECT_EQ(p.storeFile, dir.file("home/.local/share/taliscope/verdicts.sqlite"));
    EXPECT_EQ(p.configFile, dir.file("home/.config/taliscope/config.ini"));
    EXPECT_EQ(p.serversFile, dir.file("home/.config/taliscope/servers.ini"));
    EXPECT_EQ(p.cacheDir, dir.file("home/.cache/taliscope"));
    EXPECT_EQ(p.helpFile, dir.file("usr/share/taliscope/docs/help.html"));
    EXPECT_EQ(p.rdapDir, dir.file("usr/share/taliscope/rdap"));

    // The first start makes the user's folders and copies the shipped zones and profiles, writable.
    EXPECT_EQ(p.prepareUserFiles(), QString());
    EXPECT_EQ(TempDir::read(p.zonesDir + "/com.ini"), "[whois.verisign-grs.com]\r\nStatus=Active\r\n");
    EXPECT_TRUE(QFileInfo(p.zonesDir + "/com.ini").isWritable());
    EXPECT_EQ(TempDir::read(p.serversFile), "[whois.denic.de]\r\nRate=0.2\r\n");

    // A second start leaves the user's files alone: an edited zone, a deleted one, edited profiles.
    dir.write("home/.local/share/taliscope/zones/com.ini", "[mine]\r\nStatus=Active\r\n");
    QFile::remove(p.zonesDir + "/net.ini");
    dir.write("home/.config/taliscope/servers.ini", "; mine\r\n");
    EXPECT_EQ(p.prepareUserFiles(), QString());
    EXPECT_EQ(TempDir::read(p.zonesDir + "/com.ini"), "[mine]\r\nStatus=Active\r\n");
    EXPECT_FALSE(QFileInfo::exists(p.zonesDir + "/net.ini"));
    EXPECT_EQ(TempDir::read(p.serversFile), "; mine\r\n");

    EXPECT_EQ(snapshot(dir.file("usr")), before); // nothing written where the program is installed
    // The folders it made are the user's alone.
    for (const QString& made : {p.cacheDir, p.dataDir, dir.file("home/.config/taliscope")})
        EXPECT_EQ(QFile::permissions(made), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                                QFile::WriteUser | QFile::ExeUser)
            << made.toStdString();
}

// The program's cache folder handed to another user, who put a link to a file of the user's in it where the
// self-test cache goes: the program refuses the folder, and the user's file keeps its bytes. So it does with
// a data or configuration folder others may write in.
TEST(AppPaths, AFolderAnotherUserCouldPlantLinksInIsRefused) {
    TempDir dir;
    const UserFolders home(dir);
    const QString victim = dir.write("home/notes.txt", "mine\n");
    const AppPaths p = AppPaths::besideExecutable(dir.file("bin"));
    ASSERT_TRUE(QDir().mkpath(p.cacheDir));
    const QString cache = SearchServices::filesOf(p).selfTestCache;
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(cache).constData()), 0);
    ASSERT_EQ(::chown(QFile::encodeName(p.cacheDir).constData(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(cache).constData(), 65534, 65534), 0);
    const QString refusal = p.prepareUserFiles();
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("The folder %1 belongs to another user (uid 65534)").arg(p.cacheDir)))
        << refusal.toStdString();
    EXPECT_FALSE(writeHostFile(cache, {{"whois.example", {1, "ok"}}}, 0)); // nor does the cache write in it
    EXPECT_EQ(TempDir::read(victim), "mine\n");

    ASSERT_EQ(::chown(QFile::encodeName(p.cacheDir).constData(), ::geteuid(), ::getegid()), 0);
    ASSERT_TRUE(QFile::remove(cache));
    EXPECT_EQ(p.claimFolders(), QString()); // the user's own again
    // A folder the program keeps in its data folder, made by another user while that was open to others.
    const QString journals = p.dataDir + "/journals";
    ASSERT_TRUE(QDir().mkpath(journals));
    ASSERT_EQ(::chown(QFile::encodeName(journals).constData(), 65534, 65534), 0);
    EXPECT_TRUE(p.claimFolders().startsWith(QStringLiteral("The folder %1 belongs to another user").arg(journals)));
    ASSERT_TRUE(QDir(journals).removeRecursively());
    const AppPaths installed = AppPaths::installedIn(dir.file("usr/share/taliscope"));
    EXPECT_EQ(installed.claimFolders(), QString()); // makes the configuration folder
    for (const QString& open : {installed.dataDir, dir.file("home/.config/taliscope")}) {
        ASSERT_TRUE(QFile::setPermissions(open, QFile::permissions(open) | QFile::WriteGroup));
        EXPECT_TRUE(installed.claimFolders().startsWith(QStringLiteral("Others may write in the folder %1").arg(open)))
            << installed.claimFolders().toStdString();
        ASSERT_TRUE(QFile::setPermissions(open, QFile::permissions(open) & ~QFile::WriteGroup));
    }
    EXPECT_EQ(installed.claimFolders(), QString()); // the user's alone again
}

TEST(AppPaths, ABuildFolderKeepsEverythingBesideTheExecutable) {
    TempDir dir;
    const UserFolders home(dir);
    dir.write("build/bin/zones/com.ini", "[a]\r\nStatus=Active\r\n");
    // Even with installed data next door, a zones folder beside the executable means the build layout.
    dir.write("build/share/taliscope/zones/com.ini", "[b]\r\nStatus=Active\r\n");
    const AppPaths p = AppPaths::detect(dir.file("build/bin"));
    EXPECT_FALSE(p.installed);
    EXPECT_EQ(p.zonesDir, dir.file("build/bin/") + "zones");
    EXPECT_EQ(p.storeFile, dir.file("build/bin/") + "verdicts.sqlite");
    EXPECT_EQ(p.configFile, dir.file("build/bin/") + "config.ini");
    EXPECT_EQ(p.prepareUserFiles(), QString());
    // Without either, a copied executable runs beside itself too.
    EXPECT_FALSE(AppPaths::detect(dir.file("elsewhere")).installed);
}
