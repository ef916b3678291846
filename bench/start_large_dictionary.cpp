// A dictionary of 1,000,000 words: time to load and show the file in the dictionary list, then the time
// from Start (all checked) to the first worker running, and the peak memory.
#include "benchutil.h"
#include "support/formsfixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <thread>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int words = 1000000;
    FakeWhoisServer server([](const QByteArray& q) { return WhoisBehaviour::reply_("Registrar of " + q, 5); });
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
    MainForm->show();
    QCoreApplication::processEvents();

    auto t = BenchClock::now();
    Dialogs::presetFileName(file);
    click(MainForm, "BrowseButton");
    ctl<QListView>(MainForm, "DictionaryListBox")->scrollToBottom();
    QCoreApplication::processEvents(); // shown
    const double load = secondsSince(t);

    click(MainForm, "DicCheckAllButton");
    click(MainForm, "ZoneCheckAllButton");
    ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText("100");
    t = BenchClock::now();
    click(MainForm, "StartButton");
    // The first worker runs once it has started a lookup.
    while (MainForm->wordsLeft() == words)
        std::this_thread::yield();
    const double start = secondsSince(t);
    std::printf("words: %d\nload_and_show_s: %.3f\nstart_to_first_worker_s: %.3f\npeak_rss_mb: %ld\n", words, load,
                start, peakRssMb());
    click(MainForm, "StopButton");
    return 0;
}
