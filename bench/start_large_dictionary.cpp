// A dictionary of 1,000,000 words: time to load and show the file in the dictionary list, then the time
// from Start (all checked) to the first worker running, and the peak memory.
#include "app/dialogs.h"
#include "app/forms.h"
#include "app/main.h"
#include "benchutil.h"
#include "settings/config.h"
#include "zones/zonefiles.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>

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
    QDir(dir.path()).mkpath("zones");
    dir.write("zones/com.ini", "[" + server.host() + "]\r\nStatus=Active\r\n");
    setZonesDirectory(dir.file("zones"));
    setConfigPath(dir.file("config.ini"));
    Dialogs::setTestMode(true);
    createForms();
    MainForm->show();
    QCoreApplication::processEvents();

    auto t = BenchClock::now();
    Dialogs::presetFileName(file);
    MainForm->BrowseButtonClick();
    MainForm->DictionaryListBox->scrollToBottom();
    QCoreApplication::processEvents(); // shown
    const double load = secondsSince(t);

    MainForm->DicCheckAllButtonClick();
    MainForm->ZoneCheckAllButtonClick();
    MainForm->ThreadNumEdit->setText("100");
    t = BenchClock::now();
    MainForm->StartButtonClick();
    // The first worker runs once it has taken a word from the queue.
    while (true) {
        ListLock<TSafeStringList> l(*WordQueue);
        if (WordQueue->Count() < words)
            break;
    }
    const double start = secondsSince(t);
    std::printf("words: %d\nload_and_show_s: %.3f\nstart_to_first_worker_s: %.3f\npeak_rss_mb: %ld\n", words, load,
                start, peakRssMb());
    MainForm->StopButtonClick();
    beginShutdown();
    waitForWorkers(std::chrono::seconds(5));
    std::fflush(nullptr);
    _exit(0);
}
