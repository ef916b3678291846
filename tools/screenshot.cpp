// Makes the README's pictures of the main window: a temporary program folder with the shipped zones, a
// small dictionary and a few found records, the window shown on the display Qt is given (scripts/
// screenshot.sh runs it under Xvfb), and the window's own pixels saved. --maximized fills the screen;
// --dark shows it under a dark palette (Qt's Fusion style), as a desktop with a dark theme would.
//   taliscope-screenshot SHIPPED_DATA_DIR OUTPUT.png [--maximized] [--dark]
#include "core/lists/dictionarymodel.h"
#include "core/lists/resultmodel.h"
#include "gui/app/forms.h"
#include "gui/app/mainform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

QPalette darkPalette() {
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(225, 225, 225), disabled(128, 128, 128);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor(70, 70, 74));
    p.setColor(QPalette::Midlight, QColor(62, 62, 66));
    p.setColor(QPalette::Mid, QColor(40, 40, 42));
    p.setColor(QPalette::Dark, QColor(25, 25, 26));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(80, 160, 240));
    for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: taliscope-screenshot SHIPPED_DATA_DIR OUTPUT.png [--maximized] [--dark]\n");
        return 1;
    }
    if (args.contains(QStringLiteral("--dark"))) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(darkPalette());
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
    // A virtual display has no window manager to maximise a window: the window takes the screen itself.
    if (args.contains(QStringLiteral("--maximized")))
        main->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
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
