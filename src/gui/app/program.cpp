#include "core/engine/rdapbootstrap.h"
#include "core/settings/config.h"
#include "core/zones/zonefiles.h"
#include "gui/app/forms.h"
#include "gui/app/mainform.h"
#include "gui/widgets/dialogs.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <thread>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("taliscope"));
    QApplication::setApplicationVersion(QStringLiteral(TALISCOPE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("io.quorvane.Taliscope"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.quorvane.Taliscope")));
    const AppPaths paths = AppPaths::detect(QCoreApplication::applicationDirPath());
    // A folder of the program's that another user could put links in is not written in at all.
    if (const QString refused = paths.claimFolders(); !refused.isEmpty()) {
        Dialogs::error(nullptr, refused);
        return 1;
    }
    if (const QString problem = paths.prepareUserFiles(); !problem.isEmpty())
        Dialogs::error(nullptr, problem); // the window still opens: the user can pick other files
    const std::unique_ptr<TMainForm> mainForm = createForms(paths);
    mainForm->show();
    // A search that a crash, a kill or Stop interrupted is offered for resuming once the window is up.
    QTimer::singleShot(0, mainForm.get(), [&mainForm] { mainForm->offerResume(); });
    // The RDAP bootstrap file is refreshed at most once a day, beside the window: a start never waits for
    // the network. Leaving stops the download within a tenth of a second.
    const std::jthread refresh([&paths](std::stop_token stop) {
        const BootstrapRefresh refreshed =
            refreshRdapBootstrap(rdapBootstrapUrl(paths.configFile), paths.rdapDir, paths.cacheDir, nullptr,
                                 QDateTime::currentDateTimeUtc(), HttpBounds{}, stop);
        // A registry that started an RDAP service is asked there first from the next search on.
        if (refreshed == BootstrapRefresh::Updated && !stop.stop_requested())
            if (const auto bootstrap = loadRdapBootstrap(paths.rdapDir, paths.cacheDir))
                addRdapServices(paths.zonesDir, [&](const QByteArray& zone) { return bootstrap->basesFor(zone); });
    });
    // Closing the main window ends a run under way and joins its workers before exec() returns.
    return app.exec();
}
