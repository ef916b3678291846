/*
 * Runs one taliscope-batch command: it prepares the user's files, has the arguments turned into
 * either a command or a text with an exit code, and ends with that code or the command's own.
 */
#include "cli/command.h"
#include "core/generate/namescore.h"
#include "core/session/searchservices.h"
#include "core/settings/paths.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    // Comes before the application object, since a thread inherits the signal mask of the one that
    // starts it, and threads started earlier would miss it.
    blockStopSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("taliscope-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALISCOPE_VERSION));
    const AppPaths paths = AppPaths::detect(QCoreApplication::applicationDirPath());
    if (const QString problem = paths.prepareUserFiles(); !problem.isEmpty()) {
        std::fprintf(stderr, "taliscope-batch: %s\n", problem.toUtf8().constData());
        return 1;
    }
    const SearchServices::Files files = SearchServices::filesOf(paths);
    const CommandLine line =
        parseCommandLine(QCoreApplication::arguments(),
                         {paths.zonesDir, paths.serversFile, paths.storeFile, files.selfTestCache, files.paceCache,
                          paths.configFile, paths.zoneDataDir, NameModel::fileIn(paths.appDir)});
    if (!line.command) {
        std::fputs(line.text.toUtf8().constData(), line.exitCode == 0 ? stdout : stderr);
        return line.exitCode;
    }
    return line.command->run(stderr);
}
