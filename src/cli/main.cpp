#include "cli/batchrun.h"
#include "core/settings/paths.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    blockStopSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("taliscope-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALISCOPE_VERSION));
    const AppPaths paths = AppPaths::detect(QCoreApplication::applicationDirPath());
    if (const QString problem = paths.prepareUserFiles(); !problem.isEmpty()) {
        std::fprintf(stderr, "taliscope-batch: %s\n", problem.toUtf8().constData());
        return 1;
    }
    BatchCommandLine line =
        parseBatchCommandLine(QCoreApplication::arguments(), paths.zonesDir, paths.serversFile, paths.storeFile);
    if (!line.options) {
        std::fputs(line.text.toUtf8().constData(), line.exitCode == 0 ? stdout : stderr);
        return line.exitCode;
    }
    line.options->selfTestCache = paths.cacheDir + QStringLiteral("/selftests.tsv");
    line.options->paceCache = paths.cacheDir + QStringLiteral("/paces.tsv");
    line.options->configFile = paths.configFile;
    return runBatch(*line.options, stderr);
}
