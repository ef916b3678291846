// Makes the README's picture of the main window: a temporary program folder with the shipped zones, a
// small dictionary and a few found records, the window shown on the display Qt is given (scripts/
// screenshot.sh runs it under Xvfb), and the window's own pixels saved.
//   taliscope-screenshot SHIPPED_DATA_DIR OUTPUT.png
#include "core/lists/dictionarymodel.h"
#include "core/lists/resultmodel.h"
#include "gui/app/forms.h"
#include "gui/app/mainform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: taliscope-screenshot SHIPPED_DATA_DIR OUTPUT.png\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString data = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir.filePath(QStringLiteral("zones")));
    for (const QString zone : {"com", "net", "org", "info", "io", "de", "uk"})
        QFile::copy(data + QStringLiteral("/zones/") + zone + QStringLiteral(".ini"),
                    dir.filePath(QStringLiteral("zones/") + zone + QStringLiteral(".ini")));
    AppPaths paths = AppPaths::besideExecutable(dir.path());
    paths.cacheDir = dir.filePath(QStringLiteral("cache"));
    paths.dataDir = dir.filePath(QStringLiteral("data"));
    const std::unique_ptr<TMainForm> main = createForms(paths);
    main->dictionary()->setWords({"amberlane", "brightcove", "cobaltwing", "driftwood", "emberfox", "fernhollow",
                                  "glassmoth", "harborlight", "ironquill", "juniperstone"});
    main->findChild<QAbstractButton*>(QStringLiteral("DicCheckAllButton"))->click();
    auto* zones = main->findChild<QListWidget*>(QStringLiteral("ZonesListBox"));
    for (int i = 0; i < zones->count(); ++i)
        if (i % 2 == 0)
            zones->item(i)->setCheckState(Qt::Checked);
    for (const char* name : {"amberlane.io", "cobaltwing.de", "emberfox.info", "fernhollow.io", "glassmoth.de",
                             "ironquill.info", "juniperstone.io"})
        main->results()->append(ResultRow{name, "Free", {}, QByteArray(name).mid(QByteArray(name).indexOf('.') + 1)});
    main->results()->append(ResultRow{"harborlight.com", "Busy", "2027-01-09T04:00:00Z", "com"});
    main->results()->append(ResultRow{"interstellarvoyages00001.com", "Free", {}, "com"});
    main->setStatusText(QStringLiteral("Stopped"));
    main->show();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(25);
    }
    if (!main->grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "taliscope-screenshot: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
