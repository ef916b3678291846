#include "core/common/apperror.h"
#include "core/zones/zonefiles.h"
#include "support/filesizelimit.h"
#include "support/tempdir.h"

#include <QDir>
#include <gtest/gtest.h>
#include <map>

namespace {
std::vector<QByteArray> zoneNames(const QString& dir) {
    std::vector<QByteArray> names;
    for (const auto& z : ListZones(dir))
        names.push_back(z.zone);
    return names;
}
std::vector<std::pair<QByteArray, bool>> hosts(const QString& path, QByteArray& carried) {
    std::vector<std::pair<QByteArray, bool>> r;
    for (const auto& h : ReadZoneHosts(path, carried))
        r.emplace_back(h.host, h.active);
    return r;
}
} // namespace

TEST(ListZones, NameOrderIgnoringCaseAndTheIniRules) {
    TempDir dir;
    for (const char* name : {"org.ini", "Net.ini", "com.ini", "co.uk.ini", "a.ini.ini", "UPPER.INI", "note.txt"})
        dir.write(QString::fromLatin1(name), "");
    QDir(dir.path()).mkdir("sub.ini"); // entries of every kind are listed
    const auto zones = ListZones(dir.path());
    std::vector<QByteArray> names;
    std::vector<QString> files;
    for (const auto& z : zones) {
        names.push_back(z.zone);
        files.push_back(z.fileName);
    }
    EXPECT_EQ(names, (std::vector<QByteArray>{"a", "co.uk", "com", "Net", "org", "sub", ""}));
    EXPECT_EQ(files[0], "a.ini.ini"); // readers open the entry's own name
    EXPECT_EQ(files.back(), "UPPER.INI");
    EXPECT_TRUE(ListZones(dir.file("missing")).empty());
}

TEST(ReadZoneHosts, StatusRulesAndCarryOverAcrossFiles) {
    TempDir dir;
    const QString a = dir.write("a.ini", "[first]\r\n[h1]\r\nstatus=Active\r\n[h2]\r\n[h3]\r\nStatus=active\r\n"
                                         "[h4]\r\nStatus=\r\n[h5]\r\nSTATUS = Active \r\n");
    const QString b = dir.write("b.ini", "[next]\r\n");
    QByteArray carried;
    EXPECT_EQ(hosts(a, carried),
              (std::vector<std::pair<QByteArray, bool>>{{"first", false}, // nothing carried at the start of a pass
                                                        {"h1", true},     // key name in any case
                                                        {"h2", true},     // carried from h1
                                                        {"h3", false},    // value must be "Active" exactly
                                                        {"h4", false},
                                                        {"h5", true}}));
    EXPECT_EQ(hosts(b, carried), (std::vector<std::pair<QByteArray, bool>>{{"next", true}})); // runs on
    QByteArray fresh;
    EXPECT_EQ(hosts(b, fresh), (std::vector<std::pair<QByteArray, bool>>{{"next", false}}));
    EXPECT_TRUE(hosts(dir.file("missing.ini"), fresh).empty());
    EXPECT_TRUE(hosts(dir.write("empty.ini", ""), fresh).empty());
}

TEST(WriteZoneFiles, ExactBytesAndFolderReplaced) {
    TempDir dir;
    dir.write("old.ini", "[x]\r\nStatus=Active\r\n");
    dir.write("backup.bak", "keep?");
    WriteZoneFiles(dir.path(), {{"com", {{"whois.a", true}, {"whois.b", false}}},
                                {"empty", {}},
                                {"dup", {{"Host", true}, {"host", false}}},
                                {"co.uk", {{"w", true}}}});
    EXPECT_EQ(zoneNames(dir.path()), (std::vector<QByteArray>{"co.uk", "com", "dup", "empty"}));
    EXPECT_EQ(TempDir::read(dir.file("com.ini")),
              QByteArray("[whois.a]\r\nStatus=Active\r\n[whois.b]\r\nStatus=Inactive\r\n"));
    EXPECT_EQ(TempDir::read(dir.file("empty.ini")), QByteArray()); // a zone without hosts: zero bytes
    // Hosts differing only in case are one section, with the later status.
    EXPECT_EQ(TempDir::read(dir.file("dup.ini")), QByteArray("[Host]\r\nStatus=Inactive\r\n"));
}

TEST(WriteZoneFiles, SameZoneTwiceKeepsTheLaterOne) {
    TempDir dir;
    WriteZoneFiles(dir.path(), {{"net", {{"a", true}}}, {"net", {{"b", false}}}});
    EXPECT_EQ(TempDir::read(dir.file("net.ini")), QByteArray("[b]\r\nStatus=Inactive\r\n"));
}

TEST(WriteZoneFiles, ReadOnlyFileSurvivesAndStopsItsZone) {
    TempDir dir;
    const QString ro = dir.write("gone.ini", "[x]\r\nStatus=Active\r\n");
    TempDir::makeReadOnly(ro);
    // Its zone was deleted in the window: the file survives the save.
    WriteZoneFiles(dir.path(), {{"com", {{"a", true}}}});
    EXPECT_EQ(zoneNames(dir.path()), (std::vector<QByteArray>{"com", "gone"}));
    // Its zone is still there with a host: the save stops at it.
    try {
        WriteZoneFiles(dir.path(), {{"com", {{"a", true}}}, {"gone", {{"y", true}}}, {"org", {{"z", true}}}});
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Unable to write to %1").arg(dir.file("gone.ini")));
    }
    EXPECT_TRUE(QFile::exists(dir.file("com.ini")));  // written before the failure
    EXPECT_FALSE(QFile::exists(dir.file("org.ini"))); // not reached
}

TEST(WriteZoneFiles, MissingFolderAndSlashInAName) {
    TempDir dir;
    const QString missing = dir.file("zones");
    EXPECT_NO_THROW(WriteZoneFiles(missing, {{"com", {}}})); // nothing to write, nothing reported
    EXPECT_THROW(WriteZoneFiles(missing, {{"com", {{"a", true}}}}), AppError);
    EXPECT_FALSE(QDir(missing).exists()); // never created

    QDir(dir.path()).mkdir("zones");
    try {
        WriteZoneFiles(missing, {{"../evil", {{"a", true}}}});
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Unable to write to %1/../evil.ini").arg(missing));
    }
    EXPECT_FALSE(QFile::exists(dir.file("evil.ini"))); // nothing outside the zones folder
}

// A bad name among good ones: before, every file of the folder was deleted first and the save stopped at
// the bad name, leaving one zone.
TEST(WriteZoneFiles, ABadNameChangesNothingAndOnlyStaleZoneFilesGo) {
    TempDir dir;
    dir.write("com.ini", "[old]\r\nStatus=Active\r\n");
    dir.write("net.ini", "[n]\r\nStatus=Active\r\n");
    dir.write("org.ini", "[o]\r\nStatus=Active\r\n");
    dir.write("notes.txt", "mine");
    EXPECT_THROW(WriteZoneFiles(dir.path(), {{"com", {{"new", true}}}, {"a/b", {{"x", true}}}, {"net", {}}}), AppError);
    EXPECT_EQ(zoneNames(dir.path()), (std::vector<QByteArray>{"com", "net", "org"}));
    EXPECT_EQ(TempDir::read(dir.file("com.ini")), QByteArray("[old]\r\nStatus=Active\r\n"));

    WriteZoneFiles(dir.path(), {{"com", {{"new", true}}}, {"net", {{"n", false}}}});
    EXPECT_EQ(zoneNames(dir.path()), (std::vector<QByteArray>{"com", "net"})); // org was deleted in the window
    EXPECT_EQ(TempDir::read(dir.file("notes.txt")), QByteArray("mine"));       // not a zone file
}

// A full disk in the middle of a save: the zone files that could not be written are as they were.
TEST(WriteZoneFiles, AFailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const QByteArray old = "[whois.old]\r\nStatus=Active\r\n";
    dir.write("com.ini", old);
    std::vector<ZoneHost> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({"whois" + QByteArray::number(i) + ".example", true});
    {
        const FileSizeLimit full(1024);
        EXPECT_THROW(WriteZoneFiles(dir.path(), {{"com", many}}), AppError);
    }
    EXPECT_EQ(TempDir::read(dir.file("com.ini")), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"com.ini"}); // no file left behind
}

// A search asks a zone's RDAP services before its WHOIS servers, whatever the order of its file; a refreshed
// bootstrap's new services go in front of the zone's hosts, and a service the user turned off stays off.
TEST(RdapFirst, PlansAskRdapFirstAndNewServicesJoinTheFiles) {
    TempDir dir;
    dir.write("ab.ini", "[whois.nic.ab]\nStatus=Active\n[https://rdap.nic.ab/]\nStatus=Active\n[whois2.nic.ab]\n"
                        "Status=Active\n");
    dir.write("cd.ini", "[whois.nic.cd]\nStatus=Active\n");
    dir.write("ef.ini", "[https://rdap.nic.ef/]\nStatus=Inactive\n[whois.nic.ef]\nStatus=Active\n");
    const std::vector<ZonePlan> plans = readZonePlans(dir.path(), {"ab", "cd", "ef"});
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[0].hosts, (std::vector<QByteArray>{"https://rdap.nic.ab/", "whois.nic.ab", "whois2.nic.ab"}));

    const std::map<QByteArray, std::vector<QByteArray>> bootstrap = {
        {"ab", {"https://rdap.nic.ab/"}},
        {"cd", {"https://rdap.nic.cd/", "https://rdap2.nic.cd/"}},
        {"ef", {"https://rdap.nic.ef/"}}};
    const auto basesFor = [&](const QByteArray& zone) {
        const auto it = bootstrap.find(zone);
        return it == bootstrap.end() ? std::vector<QByteArray>{} : it->second;
    };
    EXPECT_EQ(addRdapServices(dir.path(), basesFor), 1); // cd only: ab has its service, ef's is turned off
    EXPECT_EQ(addRdapServices(dir.path(), basesFor), 0);
    QByteArray carried;
    EXPECT_EQ(hosts(dir.file("cd.ini"), carried),
              (std::vector<std::pair<QByteArray, bool>>{
                  {"https://rdap.nic.cd/", true}, {"https://rdap2.nic.cd/", true}, {"whois.nic.cd", true}}));
    EXPECT_EQ(readZonePlans(dir.path(), {"ef"})[0].hosts, (std::vector<QByteArray>{"whois.nic.ef"}));
}
