#pragma once

#include "core/lists/dictionarymodel.h"
#include "core/lists/notcheckedmodel.h"
#include "core/lists/resultmodel.h"
#include "core/settings/config.h"
#include "core/zones/zonefiles.h"
#include "gui/app/forms.h"
#include "gui/app/mainform.h"
#include "gui/lists/addword.h"
#include "gui/suggest/suggesttool.h"
#include "gui/watch/watchform.h"
#include "gui/widgets/dialogs.h"
#include "gui/zones/whoisresform.h"
#include "gui/zones/zones.h"
#include "support/tempdir.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <memory>

// The windows of the test under way, for the tests' helpers to reach.
inline TMainForm* MainForm = nullptr;
inline TZonesForm* ZonesForm = nullptr;
inline TOKRightDlg* OKRightDlg = nullptr;
inline TSTForm* STForm = nullptr;
inline TWhoisForm* WhoisForm = nullptr;

// A control of a window by its objectName; a missing one ends the test program, since every later step
// would only report something else.
template <class T = QWidget>
T* ctl(const QObject* window, const char* name) {
    T* w = window->findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control named %s", name);
    return w;
}

// Clicks a button of a window as the user does, so that a handler no longer connected to its button fails
// the test. A button that is disabled takes no click, as for the user.
inline void click(const QObject* window, const char* name) {
    QTest::mouseClick(ctl<QAbstractButton>(window, name), Qt::LeftButton);
}

// A zone file's section for a host that is in use, or not.
inline QByteArray activeHost(const QByteArray& host) { return "[" + host + "]\r\nStatus=Active\r\n"; }
inline QByteArray inactiveHost(const QByteArray& host) { return "[" + host + "]\r\nStatus=Inactive\r\n"; }

// The program's five windows over a temporary zones folder and config.ini, with the dialog seam in test
// mode. One per test function: created fresh, destroyed after.
class FormsFixture {
public:
    explicit FormsFixture(const std::vector<std::pair<QString, QByteArray>>& zoneFiles = {},
                          const QByteArray& config = {}) {
        QDir(dir.path()).mkdir("zones");
        if (!config.isEmpty())
            dir.write("config.ini", config);
        for (const auto& [name, bytes] : zoneFiles)
            dir.write("zones/" + name, bytes);
        paths = AppPaths::besideExecutable(QCoreApplication::applicationDirPath());
        paths.zonesDir = dir.file("zones");
        paths.configFile = dir.file("config.ini");
        paths.cacheDir = dir.file("cache"); // never the user's own
        paths.dataDir = dir.file("data");
        paths.storeFile = dir.file("data/verdicts.sqlite"); // the test's own, never one beside the executable
        paths.zoneDataDir = dir.file("data/zonedata");
        Dialogs::setTestMode(true);
        Dialogs::clearShown();
        // Desktop notifications go nowhere: no test talks to the user's session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.file("no-bus")));
        create();
    }
    ~FormsFixture() {
        destroy();
        Dialogs::clearShown();
    }
    // Makes the windows anew, as a second start of the program would.
    void create() {
        main = createForms(paths);
        MainForm = main.get();
        MainForm->selfTests = selfTests;
        MainForm->dnsPreCheck = dnsPreCheck;
        ZonesForm = main->zonesForm();
        if (!selfTests)
            ZonesForm->selfTest = nullptr;
        if (!dnsPreCheck)
            ZonesForm->dnsCheck = nullptr;
        OKRightDlg = main->newWordDialog();
        STForm = main->suggestionTool();
        WhoisForm = main->whoisForm();
        // No test asks the user's systemd about the watch timer: a test of it gives a script of its own.
        main->watchForm()->setSystemctl(dir.file("no-systemctl"));
    }
    void destroy() {
        main.reset(); // ends its runs and joins their workers
        QCoreApplication::processEvents();
        MainForm = nullptr;
        ZonesForm = nullptr;
        OKRightDlg = nullptr;
        STForm = nullptr;
        WhoisForm = nullptr;
    }

    TempDir dir;
    AppPaths paths;
    // The fake servers of most tests answer every name alike, which a self-test rightly fails; the tests
    // of self-tests set this before create().
    bool selfTests = false;
    // No test asks DNS outside this machine: a test of the DNS step turns it on with its own name servers.
    bool dnsPreCheck = false;
    std::unique_ptr<TMainForm> main;
};

// Names of the buttons and labels of a window whose caption does not fit the room they were given. The
// window is shown for its layout to take effect.
inline QStringList cutOffCaptions(QWidget* window) {
    window->show();
    QCoreApplication::processEvents();
    QStringList cut;
    const auto check = [&](QWidget* w, const QString& text, int needed) {
        if (w->isVisible() && !text.isEmpty() && w->width() < needed)
            cut << QStringLiteral("%1 \"%2\" %3 < %4").arg(w->objectName(), text).arg(w->width()).arg(needed);
    };
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // A push button's size hint has a minimum width of the style's own; what matters is the caption.
        const bool push = qobject_cast<QPushButton*>(b) != nullptr;
        check(b, b->text(), push ? b->fontMetrics().horizontalAdvance(b->text()) + 8 : b->sizeHint().width());
    }
    for (QLabel* l : window->findChildren<QLabel*>())
        check(l, l->text(), l->sizeHint().width());
    window->hide();
    return cut;
}
