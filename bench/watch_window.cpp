// The watch window opening with N watched names (10,000 by default), all checked: from the menu command to the
// window shown with its list filled and painted, the store opened and read on the way. The figure is the
// fastest of 15 openings (each a new window over the same store), with the median beside it. Goal: under
// 300 ms. Every name must be shown, or the benchmark says so and exits 1 before its figures.
#include "benchutil.h"
#include "watchbench.h"

#include "core/lists/watchmodel.h"
#include "core/session/searchservices.h"
#include "gui/watch/watchform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <algorithm>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int watched = argc > 1 ? std::atoi(argv[1]) : 10000;
    TempDir dir;
    ZoneFolder zones;
    zones.zone("com", {"127.0.0.1:9"});
    AppPaths paths = AppPaths::besideExecutable(QCoreApplication::applicationDirPath());
    paths.zonesDir = zones.path();
    paths.storeFile = dir.file("verdicts.sqlite");
    paths.configFile = dir.file("config.ini");
    paths.cacheDir = dir.file("cache");
    watchNames(paths.storeFile, zones.path(), watched, true);
    std::vector<double> ms;
    int rows = 0;
    for (int i = 0; i < 15; ++i) {
        TWatchForm form(paths, std::make_shared<SearchServices>(SearchServices::filesOf(paths)), nullptr);
        form.setSystemctl(dir.file("no-systemctl"));
        QElapsedTimer t;
        t.start();
        form.show();
        while (!form.windowHandle() || !form.windowHandle()->isExposed())
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        rows = form.model()->rowCount();
    }
    std::sort(ms.begin(), ms.end());
    if (rows != watched)
        benchFailed("the watch window showed %d of %d names", rows, watched);
    std::printf("watch_window_names: %d\nwatch_window_rows_shown: %d\nwatch_window_open_ms_fastest: %.1f\n"
                "watch_window_open_ms_median: %.1f\n",
                watched, rows, ms.front(), ms[ms.size() / 2]);
    benchGoal(ms.front() < 300, "watch_window_open_ms_fastest %.1f not under 300", ms.front());
    return benchExit();
}
