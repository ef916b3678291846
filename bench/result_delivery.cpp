// 100 workers deliver 100,000 free rows from an instant server into the real window. Prints the longest
// stall of the main thread (a 5 ms timer measures the gaps between its ticks) and the run time against
// the same run into a sink that drops the rows.
#include "benchutil.h"
#include "support/formsfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <ctime>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int words = 100000, workers = 100;
    ForkedWhoisServer server(0);

    CountingSink drop;
    const double dropTook = engineRun(drop, server.host(), words, workers);

    FormsFixture forms({{"com.ini", "[" + server.host() + "]\r\nStatus=Active\r\n"}});
    MainForm->show();
    std::vector<QByteArray> list;
    for (int i = 0; i < words; ++i)
        list.push_back("word" + QByteArray::number(i));
    MainForm->dictionary()->setWords(list);
    click(MainForm, "DicCheckAllButton");
    click(MainForm, "ZoneCheckAllButton");
    ctl<QLineEdit>(MainForm, "ThreadNumEdit")->setText(QString::number(workers));

    qint64 longestGapMs = 0;
    QElapsedTimer gap;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGapMs = std::max(longestGapMs, gap.restart()); });
    QEventLoop loop;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (MainForm->runState() == TMainForm::RunState::Idle)
            loop.quit();
    });
    timespec cpu0{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const auto start = BenchClock::now();
    click(MainForm, "StartButton"); // Start itself is not part of the stall figure
    gap.start();
    ticker.start(5);
    watch.start(20);
    loop.exec();
    const double took = secondsSince(start);
    timespec cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    std::printf("main_thread_cpu_s: %.2f\n", (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9);
    std::printf("rows_delivered: %d\nrun_s_window: %.2f\nrun_s_drop_sink: %.2f\nratio_to_drop_sink: %.3f\n"
                "longest_main_thread_stall_ms: %lld\n",
                MainForm->results()->rowCount(), took, dropTook, took / dropTook, static_cast<long long>(longestGapMs));
    return 0;
}
