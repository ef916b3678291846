/*
 * Drives the zones window over a temporary folder of zone files and checks the tree, the status
 * line, the dialogs asked and the files left on disk. A window test builds a FormsFixture from
 * file names and contents, calls FormShow to load them, acts through slots or widgets of the
 * global ZonesForm, and reads the outcome back with tree() and node(). Tests that change the
 * fixture's paths or switches call destroy() and create() first, because the fixture has already
 * built the forms by then. Host checks talk to fake servers on this machine or to a replaced probe
 * function, and edits reach the zone files only once OK is pressed.
 */
#include "core/engine/internal/whoisclient.h"
#include "gui/zones/zones.h"
#include "support/fakerdap.h"
#include "support/fakewhois.h"
#include "support/formsfixture.h"
#include "support/nsd.h"
#include "support/unresolvable.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace {

constexpr auto Active = TZonesForm::TreeImage::Active;
constexpr auto Inactive = TZonesForm::TreeImage::Inactive;

// Flattens the tree to one row per item so that a whole state compares in one assertion. A zone
// com with active a and inactive b gives "com", "  a +", "  b -"; an image other than Active also
// reads as " -".
QStringList tree() {
    QStringList t;
    for (int z = 0; z < ctl<QTreeWidget>(ZonesForm, "ZoneTree")->topLevelItemCount(); ++z) {
        QTreeWidgetItem* zone = ctl<QTreeWidget>(ZonesForm, "ZoneTree")->topLevelItem(z);
        t << zone->text(0);
        for (int h = 0; h < zone->childCount(); ++h)
            t << "  " + zone->child(h)->text(0) +
                     (TZonesForm::imageOf(zone->child(h)) == TZonesForm::TreeImage::Active ? " +" : " -");
    }
    return t;
}

// A negative host index means the zone itself. Indexes follow the tree's present order, which
// renames, deletions and added zones change, so look a node up again after such a step. The zone
// must exist when a host is asked for.
QTreeWidgetItem* node(int zone, int host = -1) {
    QTreeWidgetItem* z = ctl<QTreeWidget>(ZonesForm, "ZoneTree")->topLevelItem(zone);
    return host < 0 ? z : z->child(host);
}

// Qt keeps the current item and the selected flag apart, so both are set and a slot finds the item
// whichever of the two it reads.
void select(QTreeWidgetItem* item) {
    ctl<QTreeWidget>(ZonesForm, "ZoneTree")->setCurrentItem(item);
    item->setSelected(true);
}

} // namespace

// QtTest runs each private slot as a test of its own. Window tests build their own fixture, so no
// test relies on edits made by another.
class ZonesWindowTest : public QObject {
    Q_OBJECT
private slots:
    void iconsAreCutSquaresWithAnOutline() {
        // The opaque square spans pixels 4 to 11 of the 16: pixels 3 and 12 of row 7 are clear,
        // the outline lies on row and column 4, and the corner pixels of the square are left out.
        const QImage icon = drawZoneIcon(QColor(0, 128, 0));
        QCOMPARE(icon.size(), QSize(16, 16));
        QCOMPARE(icon.pixelColor(4, 4).alpha(), 0);   // corner cut
        QCOMPARE(icon.pixelColor(11, 11).alpha(), 0); // corner cut
        QCOMPARE(icon.pixelColor(5, 4), QColor(Qt::black));
        QCOMPARE(icon.pixelColor(4, 5), QColor(Qt::black));
        QCOMPARE(icon.pixelColor(7, 7), QColor(0, 128, 0));
        QCOMPARE(icon.pixelColor(3, 7).alpha(), 0);
        QCOMPARE(icon.pixelColor(12, 7).alpha(), 0);
        FormsFixture f;
        ZonesForm->FormShow();
        QCOMPARE(ZonesForm->treeImages().size(), size_t(3));
        QCOMPARE(ZonesForm->treeImages()[0].pixelColor(7, 7), QColor(128, 128, 128));
        QCOMPARE(ZonesForm->treeImages()[2].pixelColor(7, 7), QColor(255, 0, 0));
        QCOMPARE(ZonesForm->windowTitle(), QStringLiteral("Zones configuration"));
        // Without the close hint the title bar offers no way out beside the OK and Cancel buttons.
        QVERIFY(!(ZonesForm->windowFlags() & Qt::WindowCloseButtonHint));
    }

    void showsTheZoneFilesWithCarryOver() {
        // The [carried] section has no Status line. It takes the status of the host read before
        // it, b of com.ini, and so shows as inactive even though that host belongs to another
        // zone.
        FormsFixture f(
            {{"com.ini", activeHost("a") + inactiveHost("b")}, {"net.ini", "[carried]\r\n"}, {"org.ini", ""}});
        ZonesForm->FormShow();
        QCOMPARE(tree(), (QStringList{"com", "  a +", "  b -", "net", "  carried -", "org"}));
        QVERIFY(!node(0)->isExpanded());
    }

    // One long session in which each step works on the tree the step before it left, so the node
    // indexes below hold only in this order.
    void editingAndSaving() {
        FormsFixture f(
            {{"com.ini", activeHost("a") + inactiveHost("b")}, {"net.ini", activeHost("n")}, {"note.txt", "x"}});
        ZonesForm->FormShow();
        // Add host with a host selected: appended to that host's zone, active.
        select(node(0, 0));
        ctl<QLineEdit>(ZonesForm, "HostEdit")->setText("c");
        ZonesForm->AddHostButtonClick();
        // An emptied box is the sign that the host was accepted; a refused one stays in the box.
        QVERIFY(ctl<QLineEdit>(ZonesForm, "HostEdit")->text().isEmpty());
        // Add zone and a host to it.
        ctl<QLineEdit>(ZonesForm, "ZoneEdit")->setText("info");
        ZonesForm->AddZoneButtonClick();
        ctl<QLineEdit>(ZonesForm, "ZoneEdit")->setText("empty");
        ZonesForm->AddZoneButtonClick();
        // Added zones go to the end unsorted: com 0, net 1, info 2, empty 3. Index 2 is therefore
        // info.
        select(node(2));
        ctl<QLineEdit>(ZonesForm, "HostEdit")->setText("i");
        ZonesForm->AddHostButtonClick();
        // Empty boxes do nothing.
        ZonesForm->AddZoneButtonClick();
        // The adds above emptied both boxes, so these two presses run with no text and must add no
        // blank item.
        ZonesForm->AddHostButtonClick();
        // Toggle twice returns to the first status; once flips it.
        select(node(0, 1));
        // The slot flips the selected host: b goes from inactive to active and back, then a goes
        // once from active to inactive.
        ZonesForm->ZoneTreeDblClick();
        ZonesForm->ZoneTreeDblClick();
        select(node(0, 0));
        ZonesForm->ZoneTreeDblClick();
        // Delete net after a Yes; a No keeps the zone.
        select(node(1));
        // The question is asked inside the slot, so its answer has to be waiting before the slot
        // is called.
        Dialogs::presetAnswer(QMessageBox::No);
        ZonesForm->DelButtonClick();
        QCOMPARE(Dialogs::shown().back().text, QStringLiteral("Are you want to delete this item?"));
        QCOMPARE(Dialogs::shown().back().caption, QStringLiteral("Warning"));
        Dialogs::presetAnswer(QMessageBox::Yes);
        ZonesForm->DelButtonClick();
        // The sum of the steps so far: a flipped once, b flipped twice, c added active, net gone
        // after the Yes, and the new zones still in the order they were added.
        QCOMPARE(tree(), (QStringList{"com", "  a -", "  b -", "  c +", "info", "  i +", "empty"}));
        // Rename a host so it sorts first: it moves to the top of its zone.
        node(0, 2)->setText(0, "0first");
        // Changing the text is enough to trigger the sort, with no slot called from here. Only the
        // hosts of that zone move: info still stands before empty.
        QCOMPARE(tree(), (QStringList{"com", "  0first +", "  a -", "  b -", "info", "  i +", "empty"}));
        // Rename a zone: the zones are sorted, hosts move with them.
        node(0)->setText(0, "zcom");
        // A zone rename sorts the whole top level, so empty and info change places as well, and
        // each zone keeps its own hosts and their statuses.
        QCOMPARE(tree(), (QStringList{"empty", "info", "  i +", "zcom", "  0first +", "  a -", "  b -"}));

        ZonesForm->OKButtonClick();
        QVERIFY(Dialogs::shown().size() == 2); // the two questions; no error
        // The file lists the hosts in tree order with their present statuses. 0first is the former
        // c, which was added as active.
        QCOMPARE(TempDir::read(f.dir.file("zones/zcom.ini")),
                 QByteArray("[0first]\r\nStatus=Active\r\n[a]\r\nStatus=Inactive\r\n[b]\r\nStatus=Inactive\r\n"));
        QCOMPARE(TempDir::read(f.dir.file("zones/info.ini")), QByteArray("[i]\r\nStatus=Active\r\n"));
        QCOMPARE(TempDir::read(f.dir.file("zones/empty.ini")), QByteArray());
        // Saving also removes the .ini files of zones no longer in the tree: net was deleted, and
        // com lives on as zcom.
        QVERIFY(!QFile::exists(f.dir.file("zones/net.ini")));
        QVERIFY(!QFile::exists(f.dir.file("zones/com.ini")));
        QVERIFY(QFile::exists(f.dir.file("zones/note.txt"))); // not a zone file: the user's, kept
    }

    void nothingSelectedLeavesTheTreeAlone() {
        // With no zone files the tree is empty, so there is no item for the slots to work on; each
        // must return without asking or adding.
        FormsFixture f;
        ZonesForm->FormShow();
        ZonesForm->DelButtonClick();
        ZonesForm->ZoneTreeDblClick();
        ctl<QLineEdit>(ZonesForm, "HostEdit")->setText("h");
        ZonesForm->AddHostButtonClick();
        QVERIFY(tree().isEmpty());
        QVERIFY(Dialogs::shown().empty());
        // The host had no zone to go to, so its text is left in the box rather than lost.
        QCOMPARE(ctl<QLineEdit>(ZonesForm, "HostEdit")->text(), QStringLiteral("h"));
    }

    void cancelWritesNothingAndAFailedSaveKeepsTheWindow() {
        FormsFixture f({{"com.ini", activeHost("a")}});
        // exec() blocks until the dialog ends, so the clicks are queued beforehand and run once
        // its event loop starts.
        QTimer::singleShot(0, [] {
            ctl<QLineEdit>(ZonesForm, "ZoneEdit")->setText("new");
            ZonesForm->AddZoneButtonClick();
            ctl<QPushButton>(ZonesForm, "CancelButton")->click();
        });
        QCOMPARE(ZonesForm->exec(), int(QDialog::Rejected));
        QCOMPARE(TempDir::read(f.dir.file("zones/com.ini")), activeHost("a"));
        QVERIFY(!QFile::exists(f.dir.file("zones/new.ini")));

        // A read-only com.ini makes the save fail, so that OK has to report the error and leave
        // the window open.
        TempDir::makeReadOnly(f.dir.file("zones/com.ini"));
        bool stillOpen = false;
        QTimer::singleShot(0, [&] {
            ctl<QPushButton>(ZonesForm, "OKButton")->click();
            // Visibility is noted inside the callback because the window is closed again by the
            // time exec() returns. The Cancel after it is what ends exec(); without it the test
            // would hang.
            stillOpen = ZonesForm->isVisible();
            ctl<QPushButton>(ZonesForm, "CancelButton")->click();
        });
        ZonesForm->exec();
        QVERIFY(stillOpen);
        QCOMPARE(Dialogs::shown().back().text,
                 QStringLiteral("Unable to write to %1").arg(zoneFilePath(MainForm->paths().zonesDir, "com")));
    }

    void hostCheckProbesEachDistinctHostOnce() {
        FakeWhoisServer up([](const QByteArray&) { return WhoisBehaviour::of(WhoisBehaviour::CloseEarly); });
        uint16_t closedPort;
        {
            // The server lives just long enough to be given a port. Once it is destroyed nothing
            // listens there, so a connection to that port is refused.
            FakeWhoisServer gone([](const QByteArray&) { return WhoisBehaviour::reply_(""); });
            closedPort = gone.port();
        }
        const QByteArray down = "127.0.0.1:" + QByteArray::number(closedPort);
        // Every host starts with the opposite of the status expected for it: the working one
        // inactive, the refused and the unresolvable ones active. A check that changed nothing
        // would fail here.
        FormsFixture f({{"com.ini", inactiveHost(up.host()) + activeHost(down)},
                        {"net.ini", inactiveHost(up.host()) + activeHost(UnresolvableHost)}});
        f.dir.write("config.ini", "[Network]\r\nCheckDomain=probe.example\r\n");
        ZonesForm->FormShow();
        ZonesForm->CheckButtonClick();
        QCOMPARE(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text(), QStringLiteral("All done"));
        QCOMPARE(up.queries(), std::vector<QByteArray>{"probe.example"}); // listed twice, asked once
        QCOMPARE(TZonesForm::imageOf(node(0, 0)), Active);                // an empty reply is a success
        QCOMPARE(TZonesForm::imageOf(node(1, 0)), Active);
        QCOMPARE(TZonesForm::imageOf(node(0, 1)), Inactive); // refused
        QCOMPARE(TZonesForm::imageOf(node(1, 1)), Inactive); // unresolvable
    }

    // A host that answers the check is tested as a run would test it, and the result shows beside it.
    void hostCheckShowsEachHostsSelfTest() {
        // A sound registry reports nic. names as registered and others as free. A broken one
        // reports every name as free, nic.com included, which is what the self-test catches.
        const auto registry = [](bool sound) {
            return [sound](const QByteArray& q) {
                return sound && q.startsWith("nic.") ? WhoisBehaviour::reply_("Domain Name: " + q + "\r\n")
                                                     : WhoisBehaviour::reply_("No match for " + q + "\r\n");
            };
        };
        FakeWhoisServer sound(registry(true)), broken(registry(false));
        FormsFixture f({{"com.ini", activeHost(sound.host()) + activeHost(broken.host())}});
        f.dir.write("config.ini", "[Network]\r\nCheckDomain=probe.example\r\n");
        // The forms take this switch when they are built, and the fixture has built them already,
        // so they are made again.
        f.selfTests = true;
        f.destroy();
        f.create();
        ZonesForm->FormShow();
        ZonesForm->CheckButtonClick();
        QCOMPARE(node(0, 0)->text(1), QStringLiteral("self-test passed"));
        QCOMPARE(node(0, 1)->text(1), QStringLiteral("self-test failed: nic.com reads free"));
        QCOMPARE(node(0, 1)->toolTip(0), node(0, 1)->text(1));
        QCOMPARE(TZonesForm::imageOf(node(0, 1)), Active); // it answers; whether to trust it is the test's
        QCOMPARE(sound.queries().size(), size_t(4));       // the check, then three questions
        // The registered name is the last of the self-test's three questions.
        QCOMPARE(sound.queries().back(), QByteArray("nic.com"));
    }

    // Each zone says whether a run's DNS step can tell there, asked of the name servers the settings give
    // (NSD on this machine).
    // Beside each zone, what its searches ask it by: its active RDAP services first, then its WHOIS servers;
    // it follows the hosts as they are turned off or deleted.
    void eachZoneSaysWhichProtocolItIsAskedBy() {
        // In aa.ini the WHOIS host stands first, yet the text names RDAP first: the order goes by
        // protocol, not by file. The inactive RDAP host of bb is not counted, and dd has no active
        // host left.
        FormsFixture f({{"aa.ini", activeHost("whois.nic.aa") + activeHost("https://rdap.nic.aa/")},
                        {"bb.ini", activeHost("whois.nic.bb") + inactiveHost("https://rdap.nic.bb/")},
                        {"cc.ini", activeHost("https://rdap.nic.cc/")},
                        {"dd.ini", inactiveHost("whois.nic.dd")}});
        ZonesForm->FormShow();
        QCOMPARE(node(0)->text(2), QStringLiteral("RDAP, then WHOIS"));
        QCOMPARE(node(1)->text(2), QStringLiteral("WHOIS"));
        QCOMPARE(node(2)->text(2), QStringLiteral("RDAP"));
        QCOMPARE(node(3)->text(2), QStringLiteral("no active host"));
        // Host 1 of aa is its RDAP service. Once it is deleted the column must change by itself,
        // with no reload or check in between.
        select(node(0, 1));
        Dialogs::presetAnswer(QMessageBox::Yes);
        ZonesForm->DelButtonClick();
        QCOMPARE(node(0)->text(2), QStringLiteral("WHOIS"));
    }

    void hostCheckShowsWhereDnsCanTell() {
        NsdServer& nsd = NsdServer::shared();
        FakeWhoisServer server(
            [](const QByteArray& q) { return WhoisBehaviour::reply_("No match for " + q + "\r\n"); });
        FormsFixture f({{"dnstest.ini", activeHost(server.host())},
                        {"wild.ini", activeHost(server.host())},
                        {"nope.ini", activeHost(server.host())}});
        // DnsServers points at the local name server, so the zones' DNS answers come from this
        // machine and are the same on every run.
        f.dir.write("config.ini", "[Network]\r\nCheckDomain=probe.example\r\nDnsServers=" + nsd.address() + "\r\n");
        f.dnsPreCheck = true;
        f.destroy();
        f.create();
        ZonesForm->FormShow();
        ZonesForm->CheckButtonClick();
        // Keyed by zone name, so the comparison does not depend on the order of the zones in the
        // tree.
        std::map<QString, QString> said;
        for (int z = 0; z < 3; ++z)
            said[node(z)->text(0)] = node(z)->text(1);
        QCOMPARE(said, (std::map<QString, QString>{
                           {"dnstest", "DNS pre-check on"},
                           {"nope", "DNS pre-check off: its name servers refuse"},
                           {"wild", "DNS pre-check off: a random name answers (wildcard zone)"},
                       }));
        QCOMPARE(node(0)->toolTip(0), node(0)->text(1));
        // Turned off in the settings: nothing is said.
        f.dir.write("config.ini", "[Network]\r\nCheckDomain=probe.example\r\nDnsPreCheck=0\r\n");
        // There is no FormShow or rebuild after the file was rewritten: the check reads the
        // settings anew at each press, and it clears the text an earlier press left.
        ZonesForm->CheckButtonClick();
        QCOMPARE(node(0)->text(1), QString());
    }

    void hostCheckComparesTextsExactlyAndShowsProgress() {
        // The two names differ only in case. If they were compared without regard to case they
        // would count as one host, and only one would be asked.
        FormsFixture f({{"com.ini", activeHost("Host") + activeHost("host")}});
        ZonesForm->FormShow();
        QStringList asked, shownWhileAsking;
        // Replaces the network query. The label is read inside the call because it names the host
        // only while that host is being asked; afterwards it says "All done".
        ZonesForm->probe = [&](const QByteArray& host, const QByteArray& domain) {
            asked << QString::fromUtf8(host);
            shownWhileAsking << ctl<QLabel>(ZonesForm, "CheckStatusBar")->text();
            Q_UNUSED(domain);
            // A plain bool carries no reason, so the window falls back on "no reply" for the host
            // that fails.
            return host == "Host";
        };
        ZonesForm->CheckButtonClick();
        QCOMPARE(asked, (QStringList{"Host", "host"}));
        QCOMPARE(shownWhileAsking, (QStringList{"Checking: Host", "Checking: host"}));
        QCOMPARE(TZonesForm::imageOf(node(0, 0)), Active);
        QCOMPARE(TZonesForm::imageOf(node(0, 1)), Inactive);
        // The host that failed says why: beside it, in its tooltip, and in the status line once selected.
        QCOMPARE(node(0, 1)->text(1), QStringLiteral("not answering: no reply"));
        QCOMPARE(node(0, 1)->toolTip(0), node(0, 1)->text(1));
        // A Probe built with a text supplies the reason shown after "not answering: ".
        ZonesForm->probe = [](const QByteArray& host, const QByteArray&) {
            return TZonesForm::Probe(host == "Host", QStringLiteral("connection refused"));
        };
        ZonesForm->CheckButtonClick();
        QCOMPARE(node(0, 1)->text(1), QStringLiteral("not answering: connection refused"));
        QCOMPARE(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text(), QStringLiteral("All done"));
        // Moving to the item is enough to put its result in the status line, with the host's name
        // in front because the line stands apart from the tree.
        ctl<QTreeWidget>(ZonesForm, "ZoneTree")->setCurrentItem(node(0, 1));
        QCOMPARE(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text(),
                 QStringLiteral("host: not answering: connection refused"));

        ctl<QTreeWidget>(ZonesForm, "ZoneTree")->clear(); // no hosts: no query, "All done"
        asked.clear();
        ZonesForm->CheckButtonClick();
        QVERIFY(asked.isEmpty());
        QCOMPARE(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text(), QStringLiteral("All done"));
    }

    void filterHidesZonesAndKeepsThemForSaving() {
        FormsFixture f({{"com.ini", activeHost("whois.a")},
                        {"co.uk.ini", activeHost("whois.b")},
                        {"xn--p1ai.ini", activeHost("whois.c")},
                        {"net.ini", activeHost("whois.d")}});
        ZonesForm->FormShow();
        // Collects the zones the filter leaves visible. Hidden ones stay in the tree, which is why
        // saving still finds them.
        auto shown = [] {
            QStringList z;
            for (int i = 0; i < ctl<QTreeWidget>(ZonesForm, "ZoneTree")->topLevelItemCount(); ++i)
                if (!ctl<QTreeWidget>(ZonesForm, "ZoneTree")->topLevelItem(i)->isHidden())
                    z << ctl<QTreeWidget>(ZonesForm, "ZoneTree")->topLevelItem(i)->text(0);
            return z;
        };
        // The order is that of the file names, in which the dot of co.uk sorts before the m of com
        // and xn--p1ai comes last.
        QCOMPARE(shown(), (QStringList{"co.uk", "com", "net", "рф"})); // in file order, the IDN zone in Unicode
        QCOMPARE(node(3)->toolTip(0), QString("xn--p1ai"));
        // The typed dot need not occur in the name: neither co.uk nor com contains ".co", yet both
        // stay.
        ctl<QLineEdit>(ZonesForm, "ZoneFilterEdit")->setText(".co");
        QCOMPARE(shown(), (QStringList{"co.uk", "com"}));
        // Words separated by a space are alternatives: a zone stays if either one matches. The IDN
        // zone is found by its Unicode form.
        ctl<QLineEdit>(ZonesForm, "ZoneFilterEdit")->setText("рф net");
        QCOMPARE(shown(), (QStringList{"net", "рф"}));
        ctl<QPushButton>(ZonesForm, "OKButton")->click(); // hidden zones are saved all the same, under their own names
        for (const char* name : {"zones/com.ini", "zones/co.uk.ini", "zones/xn--p1ai.ini", "zones/net.ini"})
            QVERIFY2(QFile::exists(f.dir.file(name)), name);
        QCOMPARE(TempDir::read(f.dir.file("zones/xn--p1ai.ini")), activeHost("whois.c"));
    }

    void zoneTypedInAnotherScriptIsSavedAsItsALabel() {
        FormsFixture f;
        ZonesForm->FormShow();
        const struct {
            QString typed;
            QString shown; // empty: refused
        } cases[] = {
            {"Москва", "москва"}, // mapped to lower case, saved as xn--80adxhks
            {"münchen", "münchen"},
            {"plain", "plain"},
            {"bad☃͸", ""}, // no such letter: refused
        };
        for (const auto& c : cases) {
            ctl<QLineEdit>(ZonesForm, "ZoneEdit")->setText(c.typed);
            ZonesForm->AddZoneButtonClick();
            // A refused name must do two things: explain itself in the status line and stay in the
            // box. Accepted names are checked together after the loop.
            if (c.shown.isEmpty()) {
                QVERIFY(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text().endsWith("cannot be a zone name"));
                QCOMPARE(ctl<QLineEdit>(ZonesForm, "ZoneEdit")->text(), c.typed); // kept for correcting
            }
        }
        // The zones stand in typing order, and the refused one has left no item behind.
        QCOMPARE(tree(), (QStringList{"москва", "münchen", "plain"}));
        ctl<QPushButton>(ZonesForm, "OKButton")->click();
        QVERIFY(QFile::exists(f.dir.file("zones/xn--80adxhks.ini")));
        QVERIFY(QFile::exists(f.dir.file("zones/xn--mnchen-3ya.ini")));
        QVERIFY(QFile::exists(f.dir.file("zones/plain.ini")));
    }

    void addMissingZonesNeverTouchesTheUsersFiles() {
        // The four shipped zones below cover the cases: com is listed and has other hosts, gone is
        // deleted from the list but still on disk, and app and xn--p1ai are new to the user.
        FormsFixture f({{"com.ini", inactiveHost("my.own.server")}, {"gone.ini", activeHost("whois.gone")}});
        f.dir.write("shipped/com.ini",
                    activeHost("https://rdap.verisign.com/com/v1/") + activeHost("whois.verisign-grs.com"));
        f.dir.write("shipped/gone.ini", activeHost("whois.shipped-gone"));
        f.dir.write("shipped/app.ini", activeHost("https://pubapi.registry.google/rdap/"));
        f.dir.write("shipped/xn--p1ai.ini", activeHost("https://rdap.tcinet.ru/") + inactiveHost("whois.tcinet.ru"));
        f.paths.shippedZonesDir = f.dir.file("shipped");
        f.destroy();
        f.create();
        // Taken before any action, so that the file can be compared byte for byte after saving.
        const QByteArray userCom = TempDir::read(f.dir.file("zones/com.ini"));

        ZonesForm->FormShow();
        select(node(1)); // gone: deleted from the list, its file still there
        Dialogs::presetAnswer(QMessageBox::Yes);
        ZonesForm->DelButtonClick();
        ZonesForm->AddMissingButtonClick();
        // Two of the four are added: com is already listed and gone still has its file. New zones
        // go to their sorted places and keep the statuses of the shipped files, so whois.tcinet.ru
        // stays inactive.
        QCOMPARE(tree(), (QStringList{"app", "  https://pubapi.registry.google/rdap/ +", "com", "  my.own.server -",
                                      "рф", "  https://rdap.tcinet.ru/ +", "  whois.tcinet.ru -"}));
        QVERIFY(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text().startsWith("2 zone(s) added"));
        ZonesForm->AddMissingButtonClick(); // a second press finds nothing
        QCOMPARE(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text(), QStringLiteral("No shipped zone is missing"));
        ctl<QPushButton>(ZonesForm, "OKButton")->click();
        QCOMPARE(TempDir::read(f.dir.file("zones/com.ini")), userCom);
        QCOMPARE(TempDir::read(f.dir.file("zones/app.ini")), activeHost("https://pubapi.registry.google/rdap/"));
        QVERIFY(!QFile::exists(f.dir.file("zones/gone.ini"))); // the user's deletion stands
        QCOMPARE(TempDir::read(f.dir.file("shipped/com.ini")),
                 activeHost("https://rdap.verisign.com/com/v1/") + activeHost("whois.verisign-grs.com"));
    }

    void hostCheckAsksServersSideBySideAndEachServerInTurn() {
        // Forty servers that each answer after 150 ms: one after another would take 6 s.
        std::vector<std::pair<QString, QByteArray>> files;
        // Each zone has a WHOIS server of its own and one URL on a server common to all, which
        // makes 80 distinct hosts on 41 servers.
        for (int i = 0; i < 40; ++i)
            files.emplace_back(QString("z%1.ini").arg(i),
                               activeHost("whois.s" + QByteArray::number(i)) +
                                   activeHost("https://shared.example/z" + QByteArray::number(i) + "/"));
        FormsFixture f(files);
        ZonesForm->FormShow();
        // The probe runs on several threads at once, so the counters are changed only under this
        // mutex, or are atomic.
        std::mutex m;
        std::map<QByteArray, int> inFlight;
        int mostAtOnce = 0, mostOnShared = 0;
        std::atomic<int> asked{0};
        ZonesForm->probe = [&](const QByteArray& host, const QByteArray&) {
            // All the URLs count as one server whatever their path, since the limit under test is
            // per server and not per host text.
            const QByteArray server = host.startsWith("https://shared.example/") ? "shared" : host;
            {
                const std::lock_guard lock(m);
                ++inFlight[server];
                int total = 0;
                // The sum over all servers is how many probes run at this moment; the peaks are
                // kept while the lock is still held.
                for (const auto& [_, n] : inFlight)
                    total += n;
                mostAtOnce = std::max(mostAtOnce, total);
                mostOnShared = std::max(mostOnShared, inFlight["shared"]);
            }
            // The wait is outside the lock. Holding the mutex here would make the probes take
            // turns, and mostAtOnce could never pass 1.
            std::this_thread::sleep_for(std::chrono::milliseconds(server == "shared" ? 1 : 150));
            {
                const std::lock_guard lock(m);
                --inFlight[server];
            }
            ++asked;
            // Only whois.s7 fails: whois.s17 ends in "17", and the URLs end in a slash.
            return !host.endsWith("s7");
        };
        ZonesForm->CheckButtonClick();
        QCOMPARE(asked.load(), 80);
        QVERIFY2(mostAtOnce > 1, "servers were asked one after another");
        QCOMPARE(mostOnShared, 1); // never two at once on one server
        QCOMPARE(TZonesForm::imageOf(node(0, 0)), Active);
        QCOMPARE(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text(), QStringLiteral("All done"));
        // The expected image is chosen by the host's text, so it does not matter where zone z7
        // stands in the tree.
        for (int z = 0; z < 40; ++z)
            QCOMPARE(TZonesForm::imageOf(node(z, 0)), node(z, 0)->text(0) == "whois.s7" ? Inactive : Active);
    }

    void hostThatNeverClosesIsInactiveWithinTheBound() {
        WhoisBehaviour hold = WhoisBehaviour::of(WhoisBehaviour::NeverClose);
        // The server is given some text to send, so a reply that has begun but never ends must
        // still count as a time-out.
        hold.reply = "hello";
        FakeWhoisServer stuck([&](const QByteArray&) { return hold; });
        WhoisClient client(WhoisBounds::interactive());
        const auto start = std::chrono::steady_clock::now();
        QCOMPARE(client.WhoIs(stuck.host(), "example.com").failure, UnknownReason::TimedOut);
        const auto took = std::chrono::steady_clock::now() - start;
        // The lower limit shows that the client really waited and did not fail at once; the upper
        // one leaves some slack above the bound for a busy machine.
        QVERIFY(took >= std::chrono::milliseconds(9000) && took < std::chrono::milliseconds(12000));
    }

    void rdapHostsAreCheckedAndFilledFromTheBootstrap() {
        FakeRdapServer up([](const QByteArray&) { return RdapBehaviour::answer(404); });
        FakeRdapServer erring([](const QByteArray&) { return RdapBehaviour::answer(503); });
        const TestPki stranger = makeTestPki();
        // Its certificate comes from a separate test authority, not the one trusted below, so the
        // TLS handshake fails.
        FakeRdapServer untrusted([](const QByteArray&) { return RdapBehaviour::answer(404); }, stranger);
        FormsFixture f({{"com.ini", activeHost(up.base()) + inactiveHost(erring.base())},
                        {"net.ini", activeHost(untrusted.base())},
                        {"info.ini", activeHost("whois.example")}});
        trustTestAuthority(f.dir);
        f.dir.write("config.ini", "[Network]\r\nCheckDomain=Probe.Example\r\n");
        ZonesForm->FormShow();
        // Deleting the item takes it out of the tree but leaves info.ini on disk. Net moves up to
        // index 1, and info is back when the files are read again below.
        delete node(1); // info: the check asks the two RDAP zones only, nothing off this machine
        ZonesForm->CheckButtonClick();
        // The check domain was written as Probe.Example and is asked in lower case, appended to
        // the base URL as domain/probe.example.
        QCOMPARE(up.targets(), std::vector<QByteArray>{"/rdap/domain/probe.example"});
        QCOMPARE(TZonesForm::imageOf(node(0, 0)), Active);
        QCOMPARE(TZonesForm::imageOf(node(0, 1)), Active);   // any HTTP status: the server answers
        QCOMPARE(TZonesForm::imageOf(node(1, 0)), Inactive); // a certificate nobody trusts: it does not
        // The connection fails before any HTTP is sent, so the server has seen no request.
        QCOMPARE(untrusted.requestCount(), size_t(0));

        f.paths.rdapDir = f.dir.file("rdap");
        // The bootstrap file gives net two bases and com the one it already has, and has no entry
        // for info, one case for each press below.
        f.dir.write("rdap/dns.json", R"({"publication":"2026-01-30T00:00:01Z","services":[)"
                                     R"([["net"],["https://rdap.example/net/","https://b.example/net/"]],)"
                                     R"([["com"],[")" +
                                         up.base() + R"("]]]})");
        f.destroy();
        f.create();
        ZonesForm->FormShow();
        QCOMPARE(ctl<QTreeWidget>(ZonesForm, "ZoneTree")->topLevelItemCount(), 3);
        select(node(2, 0)); // net's host
        ZonesForm->BootstrapButtonClick();
        // Five rows come before net: com with two hosts and info with one. The new bases go ahead
        // of the existing host, which is active again because the check's result was never saved.
        QCOMPARE(tree().mid(5), (QStringList{"net", "  https://rdap.example/net/ +", "  https://b.example/net/ +",
                                             "  " + QString::fromUtf8(untrusted.base()) + " +"}));
        select(node(0));
        ZonesForm->BootstrapButtonClick(); // com has its base already: nothing added
        QCOMPARE(node(0)->childCount(), 2);
        QCOMPARE(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text(), QStringLiteral("com: 0 RDAP host(s) added"));
        select(node(1));
        ZonesForm->BootstrapButtonClick();
        QCOMPARE(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text(), QStringLiteral("No RDAP server is known for info"));

        // An RDAP host is an https base URL; a WHOIS host is anything else.
        select(node(1));
        // One wrong scheme, one URL with no host and one with a query. None may be added as an
        // RDAP host, nor slip in as a WHOIS name.
        for (const char* bad : {"http://rdap.example/", "https://", "https://rdap.example/?q=1"}) {
            ctl<QLineEdit>(ZonesForm, "HostEdit")->setText(QString::fromLatin1(bad));
            ZonesForm->AddHostButtonClick();
        }
        QCOMPARE(node(1)->childCount(), 1);
        QCOMPARE(ctl<QLabel>(ZonesForm, "CheckStatusBar")->text(),
                 QStringLiteral("An RDAP host must be an https:// base URL"));
        ctl<QLineEdit>(ZonesForm, "HostEdit")->setText("https://rdap.example/info/");
        ZonesForm->AddHostButtonClick();
        ZonesForm->OKButtonClick();
        QCOMPARE(TempDir::read(f.dir.file("zones/info.ini")),
                 activeHost("whois.example") + activeHost("https://rdap.example/info/"));
    }
};

// Supplies main() with the QApplication the widgets need. The .moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(ZonesWindowTest)
#include "test_zoneswindow.moc"
