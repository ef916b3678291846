// Every shipped zone in the lists: the start-up to a shown main window with all zone files present against
// the start with the 16 zones we used to ship, the zones window opening with every zone, and one keystroke
// in either zone filter.
//
// Each start is a new process of this program (`start ZONES_DIR CONFIG_DIR`), timed from launch until it
// writes that its window is shown; the figure is the fastest of 15 starts, with the median beside it. Goals: all zones
// under 300 ms and under 1.2 times the 16-zone start; the zones window under 300 ms; a keystroke under 16 ms.
// BENCH_DETAIL=1 prints every start and keystroke. Every start must show every zone of its folder, or the
// benchmark says so and exits 1 before its figures.
#include "benchutil.h"
#include "gui/app/dictionarypanel.h"
#include "support/formsfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>

namespace {

const char* const OldZones[] = {"biz",  "ca", "ch", "co",  "com", "de",  "eu", "fr",
                                "info", "io", "me", "net", "nl",  "org", "uk", "us"};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs until every window event is handled, the first paint included.
void settle(QWidget* w) {
    while (!w->windowHandle() || !w->windowHandle()->isExposed())
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The child: the program's own start, with the zones folder given.
int start(int argc, char** argv, const QString& zonesDir, const QString& configDir) {
    QApplication app(argc, argv);
    AppPaths paths = AppPaths::besideExecutable(QCoreApplication::applicationDirPath());
    paths.zonesDir = zonesDir;
    paths.configFile = configDir + QStringLiteral("/config.ini");
    paths.dataDir = configDir + QStringLiteral("/data");
    paths.cacheDir = configDir + QStringLiteral("/cache");
    const auto t0 = BenchClock::now();
    const std::unique_ptr<TMainForm> main = createForms(paths);
    const double made = secondsSince(t0);
    main->show();
    settle(main.get());
    if (getenv("BENCH_DETAIL"))
        std::fprintf(stderr, "made %.1f ms, shown %.1f ms\n", made * 1000, secondsSince(t0) * 1000);
    std::printf("shown %d\n", main->findChild<QListWidget*>(QStringLiteral("ZonesListBox"))->count());
    std::fflush(stdout);
    return 0;
}

// Seconds from launching a child start to its window shown; the zone count it showed in `zones`.
double timedStart(const QString& zonesDir, const QString& configDir, int* zones) {
    QProcess child;
    const auto t = BenchClock::now();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("start"), zonesDir, configDir});
    if (!child.waitForReadyRead(30000))
        qFatal("the child start never showed its window");
    const double seconds = secondsSince(t);
    const QByteArray line = child.readAllStandardOutput();
    *zones = line.mid(6).trimmed().toInt();
    child.waitForFinished(30000);
    return seconds;
}

// The longest of the keystroke times (seconds) typing `keys` one at a time into `edit`, then clearing it.
// Each is timed with the repaint of what it changed (the box and the list), as the window does it.
double slowestKeystroke(QLineEdit* edit, const QString& keys) {
    double slowest = 0;
    QString typed;
    auto key = [&](const QString& text) {
        const auto t = BenchClock::now();
        edit->setText(text);
        const double set = secondsSince(t);
        QCoreApplication::processEvents();
        if (getenv("BENCH_DETAIL"))
            std::printf("  %-20s set %.2f ms, events %.2f ms\n", qPrintable(text), set * 1000,
                        (secondsSince(t) - set) * 1000);
        slowest = std::max(slowest, secondsSince(t));
    };
    for (const QChar c : keys)
        key(typed += c);
    while (!typed.isEmpty())
        key(typed.chopped(1)), typed.chop(1);
    return slowest;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && QByteArray(argv[1]) == "start")
        return start(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString shipped = QStringLiteral(TALISCOPE_SOURCE_DIR "/data/zones");
    TempDir dir;
    // Both sets in the same temporary folder, so that they differ in nothing but their zones.
    QDir(dir.path()).mkdir(QStringLiteral("old"));
    QDir(dir.path()).mkdir(QStringLiteral("all"));
    for (const char* z : OldZones)
        QFile::copy(shipped + QLatin1Char('/') + z + ".ini", dir.file(QStringLiteral("old/%1.ini").arg(z)));
    for (const QString& name : QDir(shipped).entryList({QStringLiteral("*.ini")}, QDir::Files))
        QFile::copy(shipped + QLatin1Char('/') + name, dir.file(QStringLiteral("all/") + name));
    const QString allDir = dir.file(QStringLiteral("all"));

    // Alternate the two so that neither gains from a warmer cache.
    const int starts = 15;
    std::vector<double> all, old;
    int allZones = 0, oldZones = 0;
    timedStart(allDir, dir.path(), &allZones); // the first start of all loads the libraries from disk
    for (int i = 0; i < starts; ++i) {
        old.push_back(timedStart(dir.file(QStringLiteral("old")), dir.path(), &oldZones));
        all.push_back(timedStart(allDir, dir.path(), &allZones));
    }
    // The fastest start of each is the figure: what is left once the machine's other work is out of the way
    // (the medians are printed beside it).
    const double startAll = *std::min_element(all.begin(), all.end()),
                 startOld = *std::min_element(old.begin(), old.end());
    if (getenv("BENCH_DETAIL"))
        for (int i = 0; i < starts; ++i)
            std::printf("  start %d: 16 zones %.1f ms, all %.1f ms\n", i, old[size_t(i)] * 1000, all[size_t(i)] * 1000);

    // The zones window and the two filters, in this process.
    AppPaths paths = AppPaths::besideExecutable(QCoreApplication::applicationDirPath());
    paths.zonesDir = allDir;
    paths.configFile = dir.file(QStringLiteral("config.ini"));
    paths.dataDir = dir.file(QStringLiteral("data"));
    paths.cacheDir = dir.file(QStringLiteral("cache"));
    const std::unique_ptr<TMainForm> main = createForms(paths);
    main->show();
    settle(main.get());
    TZonesForm* zones = main->zonesForm();
    std::vector<double> fills;
    for (int i = 0; i < 5; ++i) {
        const auto t = BenchClock::now();
        main->findChild<DictionaryPanel*>()->LoadZoneList();
        QCoreApplication::processEvents();
        fills.push_back(secondsSince(t));
    }
    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
        const auto t = BenchClock::now();
        zones->show(); // fills the tree from every zone file
        settle(zones);
        opens.push_back(secondsSince(t));
        zones->hide();
        QCoreApplication::processEvents();
    }
    zones->show();
    settle(zones);
    const QString typing = QStringLiteral(".co.uk xn-- shop");
    const double zonesKey = slowestKeystroke(ctl<QLineEdit>(zones, "ZoneFilterEdit"), typing);
    zones->hide();
    auto* mainFilter = main->findChild<QLineEdit*>(QStringLiteral("ZoneFilterEdit"));
    double mainKey = slowestKeystroke(mainFilter, typing);
    // The group chooser filters the same way; its change counts as a keystroke too.
    auto* groups = main->findChild<QComboBox*>(QStringLiteral("ZoneGroupCombo"));
    for (int g = groups->count() - 1; g >= 0; --g) {
        const auto t = BenchClock::now();
        groups->setCurrentIndex(g);
        QCoreApplication::processEvents();
        mainKey = std::max(mainKey, secondsSince(t));
    }

    const int shippedZones = int(QDir(allDir).entryList({QStringLiteral("*.ini")}, QDir::Files).size());
    if (allZones != shippedZones || oldZones != int(std::size(OldZones)))
        benchFailed("the starts showed %d of %d zones and %d of %d", allZones, shippedZones, oldZones,
                    int(std::size(OldZones)));
    std::printf("zones_all: %d\nzones_old: %d\n", allZones, oldZones);
    std::printf("start_all_zones_ms: %.1f, median %.1f (goal < 300)\n", startAll * 1000, median(all) * 1000);
    std::printf("start_16_zones_ms: %.1f, median %.1f\n", startOld * 1000, median(old) * 1000);
    std::printf("start_ratio: %.3f, of the medians %.3f (goal < 1.2)\n", startAll / startOld,
                median(all) / median(old));
    std::printf("zone_list_fill_ms: %.1f\n", median(fills) * 1000);
    std::printf("zones_window_open_ms: %.1f (goal < 300)\n", median(opens) * 1000);
    std::printf("main_filter_slowest_keystroke_ms: %.2f (goal < 16)\n", mainKey * 1000);
    std::printf("zones_filter_slowest_keystroke_ms: %.2f (goal < 16)\n", zonesKey * 1000);
    benchGoal(startAll * 1000 < 300, "start_all_zones_ms %.1f not under 300", startAll * 1000);
    benchGoal(startAll / startOld < 1.2, "start_ratio %.3f not under 1.2", startAll / startOld);
    benchGoal(median(opens) * 1000 < 300, "zones_window_open_ms %.1f not under 300", median(opens) * 1000);
    benchGoal(mainKey * 1000 < 16, "main_filter_slowest_keystroke_ms %.2f not under 16", mainKey * 1000);
    benchGoal(zonesKey * 1000 < 16, "zones_filter_slowest_keystroke_ms %.2f not under 16", zonesKey * 1000);
    return benchExit();
}
