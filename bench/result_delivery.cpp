// 100 workers deliver 100,000 free rows from an instant server into the real window. Prints the longest
// stall of the main thread (a 5 ms timer measures the gaps between its ticks) and the run time against
// the same run into a sink that drops the rows. Both run as users run the window: self-tests on (the
// registry passes them: its nic.com registered, every other name free) and the DNS step on (NSD on this
// machine as the zone's name servers, a mirror of com that delegates none of the names, so each goes on to
// the registry); the window keeps its store too. Every name must come out free in both, or the benchmark says
// what was wrong and exits 1 before its figures.
#include "benchutil.h"
#include "support/formsfixture.h"
#include "support/nsd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <ctime>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int words = 100000, workers = 100;
    ForkedFreeRegistry server(0);
    const NsdServer nameServers(std::map<QByteArray, QByteArray>{{"com", QByteArray()}}, false);

    CountingSink drop;
    double dropTook = 0;
    {
        ZoneFolder zones;
        zones.zone("com", {server.host()});
        LookupRequest request;
        request.words = benchWords(words);
        request.zones = readZonePlans(zones.path(), {"com"});
        request.workers = workers;
        request.selfTests = true;
        request.dnsCheck.on = true;
        request.dnsCheck.servers = nameServers.address();
        request.dnsCheck.resolvers = nameServers.address();
        const auto start = BenchClock::now();
        LookupRun run(std::move(request), drop);
        run.start();
        run.wait();
        dropTook = secondsSince(start);
    }
    requireOutcomes("the run into a dropping sink", drop.tally(), words, 0, 0);

    FormsFixture forms({{"com.ini", "[" + server.host() + "]\r\nStatus=Active\r\n"}});
    forms.dir.write("config.ini", "[Network]\r\nDnsServers=" + nameServers.address() + "\r\n");
    forms.selfTests = true;
    forms.dnsPreCheck = true;
    forms.destroy();
    forms.create();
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
    const int rows = MainForm->results()->rowCount(), notChecked = MainForm->notChecked()->rowCount();
    if (rows != words || notChecked != 0)
        benchFailed("the window listed %d of %d names free and %d not checked", rows, words, notChecked);
    std::printf("main_thread_cpu_s: %.2f\n", (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9);
    std::printf("rows_delivered: %d\nrun_s_window: %.2f\nrun_s_drop_sink: %.2f\nratio_to_drop_sink: %.3f\n"
                "longest_main_thread_stall_ms: %lld\n",
                rows, took, dropTook, took / dropTook, static_cast<long long>(longestGapMs));
    return benchExit();
}
