// Makes the README's pictures of the main window: a temporary program folder with the shipped zones, a
// small dictionary and a few found records, the window shown on the display Qt is given (scripts/
// screenshot.sh runs it under Xvfb), and the window's own pixels saved. --maximized fills the screen;
// --dark shows it under a dark palette (Qt's Fusion style), as a desktop with a dark theme would.
// --servers shows the Servers tab during a run against WHOIS servers of its own on this machine's loopback
// address: two that answer at once and one that answers a byte at a time, which holds the run.
//   taliscope-screenshot SHIPPED_DATA_DIR OUTPUT.png [--maximized] [--dark] [--servers]
#include "core/lists/dictionarymodel.h"
#include "core/lists/resultmodel.h"
#include "gui/app/forms.h"
#include "gui/app/mainform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// A WHOIS server on 127.0.0.1 for the picture of a run: "No match" to every query, at once or one byte every
// `dripMs`. Its connections are served each on a thread of its own until the server goes.
class LoopbackWhois {
public:
    explicit LoopbackWhois(int dripMs) : dripMs_(dripMs) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        accepting_ = std::thread([this] { accept(); });
    }
    ~LoopbackWhois() {
        stop_ = true;
        if (accepting_.joinable())
            accepting_.join();
        for (std::thread& t : connections_)
            t.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port_); }

private:
    void accept() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c >= 0)
                connections_.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c) {
        QByteArray query;
        char buffer[256];
        while (!stop_ && !query.contains('\n')) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t got = ::read(c, buffer, sizeof buffer);
            if (got <= 0)
                break;
            query.append(buffer, got);
        }
        // The registered name of a host's self-test, and a few of the dictionary's, are taken.
        const QByteArray name = query.trimmed();
        const bool taken = name.startsWith("nic.") || name.startsWith("brightcove") || name.startsWith("harborlight");
        const QByteArray reply =
            taken ? "Domain: " + name + "\r\nExpiration Date: 14-feb-2099\r\n" : "No match for " + name + ".\r\n";
        for (qsizetype i = 0; i < reply.size() && !stop_; i += dripMs_ > 0 ? 1 : reply.size()) {
            if (::send(c, reply.constData() + i, dripMs_ > 0 ? 1 : size_t(reply.size()), MSG_NOSIGNAL) < 0)
                break;
            for (int waited = 0; dripMs_ > 0 && waited < dripMs_ && !stop_; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::close(c);
    }

    const int dripMs_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accepting_;
    std::vector<std::thread> connections_;
};

// Zones of the run's own on the loopback servers, a run of the dictionary in all of them, and the Servers tab
// shown once the dripping server is the one the run waits for.
void writeServerZones(const QString& zonesDir, const std::vector<const LoopbackWhois*>& servers) {
    const char* zones[] = {"com", "net", "org"};
    for (size_t i = 0; i < servers.size() && i < std::size(zones); ++i) {
        QFile f(zonesDir + QStringLiteral("/") + QString::fromLatin1(zones[i]) + QStringLiteral(".ini"));
        if (f.open(QIODevice::WriteOnly))
            f.write("[" + servers[i]->host() + "]\r\nStatus=Active\r\n");
    }
}

void showServerRun(TMainForm& main) {
    main.findChild<QAbstractButton*>(QStringLiteral("DicCheckAllButton"))->click();
    auto* list = main.findChild<QListWidget*>(QStringLiteral("ZonesListBox"));
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Checked);
    main.findChild<QLineEdit*>(QStringLiteral("ThreadNumEdit"))->setText(QStringLiteral("6"));
    main.findChild<QTabWidget*>(QStringLiteral("ResultTabs"))->setCurrentIndex(2);
    main.findChild<QAbstractButton*>(QStringLiteral("StartButton"))->click();
    // Long enough for the fast servers to be through and the dripping one to show as slow.
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 5000) {
        QApplication::processEvents();
        QThread::msleep(25);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr,
                     "usage: taliscope-screenshot SHIPPED_DATA_DIR OUTPUT.png [--maximized] [--dark] [--servers]\n");
        return 1;
    }
    if (args.contains(QStringLiteral("--dark"))) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(darkPalette());
    }
    QTemporaryDir dir;
    const QString data = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir.filePath(QStringLiteral("zones")));
    const bool serverRun = args.contains(QStringLiteral("--servers"));
    // The run asks only its own loopback servers: no DNS step, and nothing kept.
    if (QFile config(dir.filePath(QStringLiteral("config.ini"))); serverRun && config.open(QIODevice::WriteOnly))
        config.write("[Network]\r\nDnsPreCheck=0\r\n[Store]\r\nKeep=0\r\n");
    for (const QString zone : {"com", "net", "org", "info", "io", "de", "uk"})
        if (!serverRun)
            QFile::copy(data + QStringLiteral("/zones/") + zone + QStringLiteral(".ini"),
                        dir.filePath(QStringLiteral("zones/") + zone + QStringLiteral(".ini")));
    std::vector<std::unique_ptr<LoopbackWhois>> servers; // outlive the window and its run
    if (serverRun) {
        for (const int dripMs : {0, 0, 700})
            servers.push_back(std::make_unique<LoopbackWhois>(dripMs));
        writeServerZones(dir.filePath(QStringLiteral("zones")), {servers[0].get(), servers[1].get(), servers[2].get()});
    }
    AppPaths paths = AppPaths::besideExecutable(dir.path());
    paths.cacheDir = dir.filePath(QStringLiteral("cache"));
    paths.dataDir = dir.filePath(QStringLiteral("data"));
    const std::unique_ptr<TMainForm> main = createForms(paths);
    main->dictionary()->setWords({"amberlane", "brightcove", "cobaltwing", "driftwood", "emberfox", "fernhollow",
                                  "glassmoth", "harborlight", "ironquill", "juniperstone"});
    if (serverRun) {
        if (args.contains(QStringLiteral("--maximized")))
            main->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        main->show();
        showServerRun(*main);
        const bool saved = main->grab().save(QString::fromLocal8Bit(argv[2]));
        main->close(); // ends the run before its servers go
        if (!saved) {
            std::fprintf(stderr, "taliscope-screenshot: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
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
