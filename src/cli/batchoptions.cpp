#include "cli/batchoptions.h"
#include "core/engine/dns.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

BatchCommandLine usageError(const QString& message) {
    return {std::nullopt,
            QStringLiteral("taliscope-batch: %1\nTry 'taliscope-batch --help' for more information.\n").arg(message),
            1};
}

} // namespace

BatchCommandLine parseBatchCommandLine(const QStringList& givenArguments, const QString& defaultZonesDir,
                                       const QString& defaultServersFile, const QString& defaultStore) {
    // --store takes its file only when one follows: a bare --store (last, or before another option) is the
    // default store. The command takes no positional argument, so a word after --store is its file.
    QStringList arguments;
    for (qsizetype i = 0; i < givenArguments.size(); ++i) {
        const QString& a = givenArguments[i];
        const bool bare = a == QStringLiteral("--store") &&
                          (i + 1 == givenArguments.size() || givenArguments[i + 1].startsWith(QLatin1Char('-')));
        arguments << (bare ? QStringLiteral("--store=") : a);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks every word of a word file in every chosen zone and writes one record per name and zone.\n"
        "Exit status: 0 every name checked, 2 some names could not be checked (unknown; when no server at all\n"
        "could be reached, a line on standard error says so), 1 bad usage or input,\n"
        "130 interrupted (Ctrl-C) and 143 terminated, in both cases after writing every finished outcome."));
    const QCommandLineOption words(QStringLiteral("words"),
                                   QStringLiteral("The word file, one word per line; - reads standard input."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption zones(QStringLiteral("zones"), QStringLiteral("The zones to search, separated by commas."),
                                   QStringLiteral("LIST"));
    const QCommandLineOption allZones(QStringLiteral("all-zones"),
                                      QStringLiteral("Search every zone of the zones folder."));
    const QCommandLineOption zonesDir(QStringLiteral("zones-dir"),
                                      QStringLiteral("The zones folder (default: %1).").arg(defaultZonesDir),
                                      QStringLiteral("DIR"), defaultZonesDir);
    const QCommandLineOption servers(
        QStringLiteral("servers"),
        QStringLiteral("The server profiles: how to ask each server and read its replies (default: %1).")
            .arg(defaultServersFile),
        QStringLiteral("FILE"), defaultServersFile);
    const QCommandLineOption threads(QStringLiteral("threads"), QStringLiteral("Workers, 1 to 1000 (default 100)."),
                                     QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption expiring(
        QStringLiteral("expiring"),
        QStringLiteral("Mark registered names that expire within DAYS days of today as 'expiring'."),
        QStringLiteral("DAYS"));
    const QCommandLineOption format(QStringLiteral("format"), QStringLiteral("csv (default), tsv, jsonl, txt or xlsx."),
                                    QStringLiteral("FORMAT"), QStringLiteral("csv"));
    const QCommandLineOption output(QStringLiteral("output"),
                                    QStringLiteral("Write to FILE instead of standard output (xlsx needs one)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption shard(
        QStringLiteral("shard"),
        QStringLiteral("Take part K of N (K from 0 to N-1) of the name and zone pairs, for N processes on N machines."),
        QStringLiteral("K/N"));
    const QCommandLineOption progress(QStringLiteral("progress"),
                                      QStringLiteral("Show progress on standard error even when it is no terminal."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Show no progress."));
    const QCommandLineOption resume(
        QStringLiteral("resume"),
        QStringLiteral("Keep a journal of every outcome in JOURNAL and carry on from it: a name it has is not "
                       "asked again, and its outcomes are written first. A missing JOURNAL is started."),
        QStringLiteral("JOURNAL"));
    const QCommandLineOption noPacing(
        QStringLiteral("no-pacing"),
        QStringLiteral("Ask every server as fast as the threads go: no pacing, no back-off, no retry."));
    const QCommandLineOption noSelfTest(
        QStringLiteral("no-self-test"),
        QStringLiteral("Trust every server without testing it first. By default each server is asked about two "
                       "random names and one registered name before its answers count."));
    const QCommandLineOption noDnsCheck(
        QStringLiteral("no-dns-check"),
        QStringLiteral("Ask the registry about every name. By default a name its zone's name servers show "
                       "delegated is registered without a registry query (not with --expiring)."));
    const QCommandLineOption dnsServers(
        QStringLiteral("dns-servers"),
        QStringLiteral("Ask these name servers (ADDRESS[:PORT],...) about every zone's names instead of each "
                       "zone's own: a local mirror of the zones."),
        QStringLiteral("LIST"));
    const QCommandLineOption sharedAddress(
        QStringLiteral("shared-address"),
        QStringLiteral("With --shard: the N shards run on this machine (GNU parallel -j N, pods behind one address) "
                       "and share each server's pace: through $XDG_RUNTIME_DIR when they can reach it (as one "
                       "client, learning unknown limits together), else each asking at 1/N of it. The default."));
    const QCommandLineOption ownAddress(
        QStringLiteral("own-address"),
        QStringLiteral("With --shard: each shard has an address of its own (several machines) and paces every "
                       "server in full."));
    const QCommandLineOption store(
        QStringLiteral("store"),
        QStringLiteral("Keep every outcome in the store of verdicts FILE (a bare --store: %1), give each record a "
                       "'previous' field, and take up its fresh registered verdicts instead of asking. Without it "
                       "the command writes nothing but its output.")
            .arg(defaultStore),
        QStringLiteral("FILE"));
    const QCommandLineOption maxAge(QStringLiteral("max-age"),
                                    QStringLiteral("With --store: take up a registered verdict while it is younger "
                                                   "than DAYS days (default 30) and its expiry more than 45 days "
                                                   "away; 0 asks every name."),
                                    QStringLiteral("DAYS"), QStringLiteral("30"));
    const QCommandLineOption import(
        QStringLiteral("import"),
        QStringLiteral("Bring the records of a jsonl output (a shard's, say) into the store "
                       "(--store, or the default one) and search nothing. Importing a "
                       "file twice adds nothing."),
        QStringLiteral("FILE.jsonl"));
    for (const auto* o :
         {&words,      &zones,         &allZones,   &zonesDir, &servers, &threads,  &expiring,   &format,
          &output,     &shard,         &progress,   &quiet,    &resume,  &noPacing, &noSelfTest, &noDnsCheck,
          &dnsServers, &sharedAddress, &ownAddress, &store,    &maxAge,  &import})
        parser.addOption(*o);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help))
        return {std::nullopt, parser.helpText(), 0};
    if (parser.isSet(version))
        return {std::nullopt,
                QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() +
                    QLatin1Char('\n'),
                0};
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    BatchOptions o;
    if (parser.isSet(store))
        o.store = parser.value(store).isEmpty() ? defaultStore : parser.value(store);
    bool ok = false;
    o.maxAgeDays = parser.value(maxAge).toInt(&ok);
    if (!ok || o.maxAgeDays < 0)
        return usageError(
            QStringLiteral("--max-age must be a number of days, 0 or more, not '%1'").arg(parser.value(maxAge)));
    if (parser.isSet(import)) {
        if (parser.isSet(words))
            return usageError(QStringLiteral("--import searches nothing: give it without --words"));
        o.imports = parser.values(import);
        if (o.store.isEmpty())
            o.store = defaultStore;
        return {o, {}, 0};
    }
    if (!parser.isSet(words))
        return usageError(QStringLiteral("--words FILE is required"));
    o.wordsFile = parser.value(words);
    if (parser.isSet(zones) == parser.isSet(allZones))
        return usageError(QStringLiteral("give either --zones LIST or --all-zones"));
    o.allZones = parser.isSet(allZones);
    if (parser.isSet(zones)) {
        for (const QString& z : parser.value(zones).split(QLatin1Char(','))) {
            const QString zone = z.trimmed();
            if (zone.isEmpty())
                return usageError(QStringLiteral("--zones holds an empty zone name"));
            const QByteArray bytes = zone.toUtf8();
            if (std::find(o.zones.begin(), o.zones.end(), bytes) == o.zones.end())
                o.zones.push_back(bytes);
        }
    }
    o.zonesDir = parser.value(zonesDir);
    o.serversFile = parser.value(servers);
    o.threads = parser.value(threads).toInt(&ok);
    if (!ok || o.threads < 1 || o.threads > 1000)
        return usageError(
            QStringLiteral("--threads must be a number from 1 to 1000, not '%1'").arg(parser.value(threads)));
    if (parser.isSet(expiring)) {
        const int days = parser.value(expiring).toInt(&ok);
        if (!ok || days < 0)
            return usageError(
                QStringLiteral("--expiring must be a number of days, 0 or more, not '%1'").arg(parser.value(expiring)));
        o.expiringDays = days;
    }
    const auto f = parseOutputFormat(parser.value(format).toUtf8());
    if (!f)
        return usageError(
            QStringLiteral("--format must be csv, tsv, jsonl, txt or xlsx, not '%1'").arg(parser.value(format)));
    o.format = *f;
    o.output = parser.value(output);
    if (o.format == OutputFormat::Xlsx && (o.output.isEmpty() || o.output == QStringLiteral("-")))
        return usageError(QStringLiteral("the xlsx format needs an output file (--output FILE)"));
    if (parser.isSet(shard)) {
        const auto s = Shard::parse(parser.value(shard).toUtf8());
        if (!s)
            return usageError(QStringLiteral("--shard must be K/N with 0 <= K < N, not '%1'").arg(parser.value(shard)));
        o.shard = *s;
    }
    if (parser.isSet(progress) && parser.isSet(quiet))
        return usageError(QStringLiteral("give --progress or --quiet, not both"));
    if (parser.isSet(progress))
        o.progress = BatchOptions::Progress::On;
    if (parser.isSet(quiet))
        o.progress = BatchOptions::Progress::Off;
    o.journal = parser.value(resume);
    if (parser.isSet(resume) && o.journal.isEmpty())
        return usageError(QStringLiteral("--resume needs a journal file"));
    o.pacing = !parser.isSet(noPacing);
    o.selfTests = !parser.isSet(noSelfTest);
    o.dnsCheck = !parser.isSet(noDnsCheck);
    if (parser.isSet(dnsServers)) {
        const auto list = parseDnsServers(parser.value(dnsServers).toUtf8());
        if (!list)
            return usageError(QStringLiteral("--dns-servers needs ADDRESS[:PORT],... with IP addresses, not '%1'")
                                  .arg(parser.value(dnsServers)));
        o.dnsServers = *list;
    }
    if (parser.isSet(sharedAddress) && parser.isSet(ownAddress))
        return usageError(QStringLiteral("give --shared-address or --own-address, not both"));
    o.sharedAddress = !parser.isSet(ownAddress);
    return {o, {}, 0};
}
