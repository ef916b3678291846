// A dictionary of 1,000,000 words: time to load and show the file in the dictionary list, then the time
// from Start (all checked) to the first worker running, and the peak memory. The window runs as users run it:
// self-tests on (the registry passes them: its nic.com registered, every other name free), the DNS step on (NSD
// on this machine as the zone's name servers, delegating none of the names) and its store. The list must show
// every word and the run's first verdict must be a free name, or the benchmark says what was wrong and exits 1
// before its figures.
#include "benchutil.h"
#include "support/formsfixture.h"
#include "support/nsd.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <thread>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int words = 1000000;
    FakeWhoisServer server([](const QByteArray& q) {
        if (q.startsWith("nic."))
            return WhoisBehaviour::reply_("Domain Name: " + q + "\r\nRegistry Expiry Date: 2099-02-14T00:00:00Z\r\n",
                                          5);
        return WhoisBehaviour::reply_("No match for " + q + "\r\n", 5);
    });
    const NsdServer nameServers(std::map<QByteArray, QByteArray>{{"com", QByteArray()}}, false);
    TempDir dir;
    QByteArray text;
    text.reserve(words * 14);
    for (int i = 0; i < words; ++i) {
        text.append("Word");
        text.append(QByteArray::number(int64_t(i) * 7919 % words));
        text.append("\r\n");
    }
    const QString file = dir.write("words.txt", text);
    text.clear();
    FormsFixture forms({{"com.ini", "[" + server.host() + "]\r\nStatus=Active\r\n"}});
    forms.dir.write("config.ini", "[Network]\r\nDnsServers=" + nameServers.address() + "\r\n");
    forms.selfTests = true;
    forms.dnsPreCheck = true;
    forms.destroy();
    forms.create();
    MainForm->show();
    QCoreApplication::processEvents();

    auto t = BenchClock::now();
    Dialogs::presetFileName(file);
    click(MainForm, "BrowseButton");
    ctl<QListView>(MainForm, "DictionaryListBox")->scrollToBottom();
    QCoreApplication::processEvents(); // shown
    const double load = secondsSince(t);
    const int listed = ctl<QListView>(MainForm, "DictionaryListBox")->model()->rowCount();
    if (listed != words)
        benchFailed("the dictionary list shows %d of %d words", listed, words);

    click(MainForm, "DicCheckAllButton");
    click(MainForm, "ZoneCheckAllButton");
    ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("100");
    t = BenchClock::now();
    click(MainForm, "StartButton");
    // The first worker runs once it has started a lookup.
    while (MainForm->wordsLeft() == words)
        std::this_thread::yield();
    const double start = secondsSince(t);
    // The run must judge names, not fail them: its first verdict a free name, none unchecked before it.
    const auto deadline = BenchClock::now() + std::chrono::seconds(60);
    while (MainForm->results()->rowCount() == 0 && MainForm->notChecked()->rowCount() == 0 &&
           BenchClock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (MainForm->results()->rowCount() == 0 || MainForm->notChecked()->rowCount() != 0)
        benchFailed("the run listed %d free names and %d not checked first", MainForm->results()->rowCount(),
                    MainForm->notChecked()->rowCount());
    std::printf("words: %d\nload_and_show_s: %.3f\nstart_to_first_worker_s: %.3f\npeak_rss_mb: %ld\n", words, load,
                start, peakRssMb());
    click(MainForm, "StopButton");
    return benchExit();
}
