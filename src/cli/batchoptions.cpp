/*
 * Turns a command line into a BatchCommandLine: either filled options with status 0, or no options
 * but a text and an exit status for the caller to act on. A first word "watch" leads to a parser
 * with its own set of options, and anything else is read as a batch search or an import. Both
 * declare their options, parse, answer help, then check values one after another and stop at the
 * first bad one, so the order of the checks decides which message the user gets. Both fill a
 * BatchOptions; the watch parser also puts its WatchCommand into it.
 */
#include "cli/batchoptions.h"
#include "core/common/netutil.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>

namespace {

// The options stay empty, which tells a usage error from a usable command line. Status 1 is the
// one both help texts give for bad usage.
BatchCommandLine usageError(const QString& message) {
    return {std::nullopt,
            QStringLiteral("taliscope-batch: %1\nTry 'taliscope-batch --help' for more information.\n").arg(message),
            1};
}

// --threads as a number of workers from 1 to 1000; nothing when it is no such number.
std::optional<int> threadCount(const QString& value) {
    bool ok = false;
    // toInt() clears ok for text that is no whole number and for one too large for an int, so
    // "12x" fails on ok while "0" and "1001" fail on the range.
    const int n = value.toInt(&ok);
    return ok && n >= 1 && n <= 1000 ? std::optional<int>(n) : std::nullopt;
}
// Shared by the batch and the watch parser, so both word the same limits the same way as
// threadCount() applies them.
QString threadsError(const QString& value) {
    return QStringLiteral("--threads must be a number from 1 to 1000, not '%1'").arg(value);
}

// The zones of --zones, each once, in their order; nothing when one is empty.
std::optional<std::vector<QByteArray>> zoneList(const QString& value) {
    std::vector<QByteArray> zones;
    // split() keeps empty parts, so "com,,net", a trailing comma and an empty list each yield an
    // empty zone and refuse the whole list. "com, net,com" gives com and net.
    for (const QString& z : value.split(QLatin1Char(','))) {
        const QString zone = z.trimmed();
        if (zone.isEmpty())
            return std::nullopt;
        const QByteArray bytes = zone.toUtf8();
        // The comparison is on the trimmed bytes as typed, so "com" and "COM" count as two zones.
        // Searching the vector instead of sorting it keeps the order the user gave.
        if (std::find(zones.begin(), zones.end(), bytes) == zones.end())
            zones.push_back(bytes);
    }
    return zones;
}

// taliscope-batch watch add|remove|list|run ...
BatchCommandLine parseWatchCommandLine(const QStringList& arguments, const QString& defaultZonesDir,
                                       const QString& defaultServersFile, const QString& defaultStore) {
    // The word "watch" has already been taken out of the arguments, but the program name is still
    // first: parse() skips the first entry, so without it the verb would be lost.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The watch list: names to check again and again, told when one changes (free, dropping, taken).\n"
        "  watch add NAME...                     watch names\n"
        "  watch add --words FILE --zones LIST   watch each word of FILE in each zone\n"
        "  watch remove NAME...                  stop watching names\n"
        "  watch list [--format csv|tsv|jsonl]   one record per name\n"
        "  watch run [--all] [--quiet]           check the names that are due (every name with --all),\n"
        "                                        print a line per change\n"
        "Exit status: 0, 2 when some names could not be checked, 1 bad usage or input."));
    parser.addPositionalArgument(QStringLiteral("verb"), QStringLiteral("add, remove, list or run."));
    const QCommandLineOption words(QStringLiteral("words"), QStringLiteral("add: the word file, one word per line."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption zones(QStringLiteral("zones"),
                                   QStringLiteral("add --words: the zones, separated by commas."),
                                   QStringLiteral("LIST"));
    const QCommandLineOption note(QStringLiteral("note"), QStringLiteral("add: a note kept with each name."),
                                  QStringLiteral("TEXT"));
    const QCommandLineOption interval(
        QStringLiteral("interval"),
        QStringLiteral("add: check each name every HOURS hours instead of by its state (0: by its state again)."),
        QStringLiteral("HOURS"));
    // A declared default is what value() returns when the option is absent, while isSet() stays
    // false. That lets the verb check below ignore options the user did not type.
    const QCommandLineOption format(QStringLiteral("format"), QStringLiteral("list: csv (default), tsv or jsonl."),
                                    QStringLiteral("FORMAT"), QStringLiteral("csv"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("list: write to FILE."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption all(QStringLiteral("all"), QStringLiteral("run: check every name, due or not."));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("run: no progress and no summary; only the changes."));
    const QCommandLineOption zonesDir(QStringLiteral("zones-dir"),
                                      QStringLiteral("The zones folder (default: %1).").arg(defaultZonesDir),
                                      QStringLiteral("DIR"), defaultZonesDir);
    const QCommandLineOption servers(QStringLiteral("servers"),
                                     QStringLiteral("The server profiles (default: %1).").arg(defaultServersFile),
                                     QStringLiteral("FILE"), defaultServersFile);
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("run: workers, 1 to 1000 (default 100)."), QStringLiteral("N"),
                                     QStringLiteral("100"));
    const QCommandLineOption store(
        QStringLiteral("store"),
        QStringLiteral("The store of verdicts that keeps the list (default: %1).").arg(defaultStore),
        QStringLiteral("FILE"), defaultStore);
    const QCommandLineOption noPacing(QStringLiteral("no-pacing"), QStringLiteral("run: no pacing, no back-off."));
    const QCommandLineOption noSelfTest(QStringLiteral("no-self-test"),
                                        QStringLiteral("run: trust every server without testing it first."));
    // An option must be registered before parse(), or the parser reports it as unknown. A new
    // option therefore needs an entry here, and one in verbOptions too if it belongs to a single
    // verb.
    for (const auto* o : {&words, &zones, &note, &interval, &format, &output, &all, &quiet, &zonesDir, &servers,
                          &threads, &store, &noPacing, &noSelfTest})
        parser.addOption(*o);
    const QCommandLineOption help = parser.addHelpOption();
    // parse() reports a failure by its return value, where process() would print and end the
    // program itself. The caller keeps control of output and exit, but help has to be looked for
    // by hand.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Tested before the verb, so "watch --help" works with no verb. An unknown option beside
    // --help is still an error, because the parse result was checked first.
    if (parser.isSet(help))
        return {std::nullopt, parser.helpText(), 0};
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("watch needs a verb: add, remove, list or run"));
    // Taking the verb off the list leaves just the names in positional.
    const QString verb = positional.takeFirst();
    WatchCommand w;
    if (verb == QStringLiteral("add"))
        w.verb = WatchCommand::Verb::Add;
    else if (verb == QStringLiteral("remove"))
        w.verb = WatchCommand::Verb::Remove;
    else if (verb == QStringLiteral("list"))
        w.verb = WatchCommand::Verb::List;
    else if (verb == QStringLiteral("run"))
        w.verb = WatchCommand::Verb::Run;
    else
        return usageError(QStringLiteral("unknown watch verb '%1': add, remove, list or run").arg(verb));
    // Each verb's own options, refused with another verb.
    struct VerbOption {
        // Points at one of the local option objects above, so the table must not outlive this
        // call.
        const QCommandLineOption* option;
        WatchCommand::Verb verb;
        // The verb as the user types it, for the error message.
        const char* name;
    };
    using V = WatchCommand::Verb;
    // Options missing from this table, namely --zones-dir, --servers and --store, are accepted
    // with all four verbs. With several misplaced options, the earliest row decides the message.
    const VerbOption verbOptions[] = {
        {&words, V::Add, "add"},    {&zones, V::Add, "add"},    {&note, V::Add, "add"},      {&interval, V::Add, "add"},
        {&format, V::List, "list"}, {&output, V::List, "list"}, {&all, V::Run, "run"},       {&quiet, V::Run, "run"},
        {&threads, V::Run, "run"},  {&noPacing, V::Run, "run"}, {&noSelfTest, V::Run, "run"}};
    // For example, "watch list --quiet" finds quiet set while its row says Run, and answers
    // "--quiet is for watch run". Thanks to this loop the switch below can read a verb's options
    // without looking for foreign ones.
    for (const VerbOption& v : verbOptions)
        if (parser.isSet(*v.option) && w.verb != v.verb)
            return usageError(
                QStringLiteral("--%1 is for watch %2").arg(v.option->names().first(), QLatin1String(v.name)));
    // Names are kept in the order given, repeats included. List and run take none and refuse them
    // in their own cases below.
    for (const QString& n : positional)
        w.names.push_back(n.toUtf8());
    BatchOptions o;
    o.zonesDir = parser.value(zonesDir);
    o.serversFile = parser.value(servers);
    // "--store=" counts as given but has an empty value, which would override the declared
    // default; it is taken as the default store instead.
    o.store = parser.value(store).isEmpty() ? defaultStore : parser.value(store);
    bool ok = false;
    // Each case checks and copies what its verb uses; fields that belong to other verbs keep their
    // initial values.
    switch (w.verb) {
    case WatchCommand::Verb::Add:
        // The two tests differ exactly when one option is given without the other. Both together
        // or neither pass, and neither is right when names are listed.
        if (parser.isSet(words) != parser.isSet(zones))
            return usageError(QStringLiteral("watch add --words FILE needs --zones LIST, and --zones needs --words"));
        if (parser.isSet(words)) {
            w.wordsFile = parser.value(words);
            const auto list = zoneList(parser.value(zones));
            if (!list)
                return usageError(QStringLiteral("--zones holds an empty zone name"));
            w.zones = *list;
        }
        // Names and a word file may be combined; one of them is enough. "--words=" leaves
        // wordsFile empty, so without names it ends here as well.
        if (w.names.empty() && w.wordsFile.isEmpty())
            return usageError(QStringLiteral("watch add needs names, or --words FILE --zones LIST"));
        w.note = parser.value(note).toUtf8();
        if (parser.isSet(interval)) {
            // The upper bound 24 * 366 is 8784, a leap year in hours, and the message repeats that
            // number. "0" and "8784" pass, "-1" and "8785" do not. Without --interval the field
            // keeps its initial value.
            w.intervalHours = parser.value(interval).toInt(&ok);
            if (!ok || w.intervalHours < 0 || w.intervalHours > 24 * 366)
                return usageError(QStringLiteral("--interval must be a number of hours, 0 to 8784, not '%1'")
                                      .arg(parser.value(interval)));
        }
        break;
    case WatchCommand::Verb::Remove:
        if (w.names.empty())
            return usageError(QStringLiteral("watch remove needs the names to remove"));
        break;
    case WatchCommand::Verb::List: {
        if (!w.names.empty())
            return usageError(QStringLiteral("unexpected argument '%1'").arg(QString::fromUtf8(w.names.front())));
        // parseOutputFormat() also knows formats that the batch search takes, so recognising the
        // word is not enough: "xlsx" is a format but is refused for the list. Without --format the
        // declared default "csv" goes through the same check.
        const auto f = parseOutputFormat(parser.value(format).toUtf8());
        if (!f || (*f != OutputFormat::Csv && *f != OutputFormat::Tsv && *f != OutputFormat::Jsonl))
            return usageError(QStringLiteral("--format must be csv, tsv or jsonl, not '%1'").arg(parser.value(format)));
        o.format = *f;
        o.output = parser.value(output);
        break;
    }
    case WatchCommand::Verb::Run:
        if (!w.names.empty())
            return usageError(QStringLiteral("unexpected argument '%1'").arg(QString::fromUtf8(w.names.front())));
        w.all = parser.isSet(all);
        // The default "100" is a string like a typed value and passes through the same range
        // check, so o.threads is set here in both cases.
        if (const auto n = threadCount(parser.value(threads)))
            o.threads = *n;
        else
            return usageError(threadsError(parser.value(threads)));
        // Watch has no option to force progress on, so the choice is between Off and Auto.
        o.progress = parser.isSet(quiet) ? BatchOptions::Progress::Off : BatchOptions::Progress::Auto;
        o.pacing = !parser.isSet(noPacing);
        o.selfTests = !parser.isSet(noSelfTest);
        break;
    }
    // The moves come last, after the final use of w and o. The error returns above hand back no
    // options, so a partly filled command never reaches the caller.
    o.watch = std::move(w);
    return {std::move(o), {}, 0};
}

} // namespace

// The word "watch" counts only directly after the program name. In "--quiet watch list" it is a
// positional argument of the batch search, which takes none, and is refused as unexpected.
BatchCommandLine parseBatchCommandLine(const QStringList& givenArguments, const QString& defaultZonesDir,
                                       const QString& defaultServersFile, const QString& defaultStore) {
    if (givenArguments.size() > 1 && givenArguments[1] == QStringLiteral("watch")) {
        QStringList rest = givenArguments;
        // Index 0, the program name, stays, so the remaining list has the layout the watch parser
        // expects.
        rest.removeAt(1);
        return parseWatchCommandLine(rest, defaultZonesDir, defaultServersFile, defaultStore);
    }
    // --store takes its file only when one follows: a bare --store (last, or before another option) is the
    // default store. The command takes no positional argument, so a word after --store is its file.
    QStringList arguments;
    // The parser cannot declare an option with an optional value: it would report a missing value
    // for a last --store, or swallow the next option as the file. So "--store --quiet" is
    // rewritten to "--store= --quiet", while "--store v.db" and "--store=v.db" pass unchanged.
    for (qsizetype i = 0; i < givenArguments.size(); ++i) {
        const QString& a = givenArguments[i];
        // The size test stands first, so the next argument is not read past the end of the list. A
        // file name that starts with "-" has to be written as --store=NAME, since after a space it
        // looks like an option.
        const bool bare = a == QStringLiteral("--store") &&
                          (i + 1 == givenArguments.size() || givenArguments[i + 1].startsWith(QLatin1Char('-')));
        arguments << (bare ? QStringLiteral("--store=") : a);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks every word of a word file in every chosen zone and writes one record per name and zone.\n"
        "Exit status: 0 every name checked, 2 some names could not be checked (unknown; when no server at all\n"
        "could be reached, a line on standard error says so), 1 bad usage or input,\n"
        "130 interrupted (Ctrl-C) and 143 terminated, in both cases after writing every finished outcome.\n"
        "The watch list: taliscope-batch watch add|remove|list|run (taliscope-batch watch --help)."));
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
    // No default is declared here, unlike for the watch command: leaving the option out means no
    // store. The default path appears in the help text and is filled in below for a bare --store.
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
    // As in the watch parser, an option left out of this list would be unknown to parse().
    for (const auto* o :
         {&words,      &zones,         &allZones,   &zonesDir, &servers, &threads,  &expiring,   &format,
          &output,     &shard,         &progress,   &quiet,    &resume,  &noPacing, &noSelfTest, &noDnsCheck,
          &dnsServers, &sharedAddress, &ownAddress, &store,    &maxAge,  &import})
        parser.addOption(*o);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // A parse error wins over --help, and --help over --version. Both requests are answered before
    // the required options are checked, so they work alone.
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
    // An empty o.store stands for no store. The empty value made from a bare --store is replaced
    // by the default path here, so it cannot be mistaken for that.
    if (parser.isSet(store))
        o.store = parser.value(store).isEmpty() ? defaultStore : parser.value(store);
    bool ok = false;
    // Checked whether or not --store is given, and ahead of the import branch, so a malformed age
    // is refused there too. An absent option gives the declared "30".
    o.maxAgeDays = parser.value(maxAge).toInt(&ok);
    if (!ok || o.maxAgeDays < 0)
        return usageError(
            QStringLiteral("--max-age must be a number of days, 0 or more, not '%1'").arg(parser.value(maxAge)));
    // An import returns early: the options read further down, such as the zones, format and shard,
    // are neither checked nor copied.
    if (parser.isSet(import)) {
        if (parser.isSet(words))
            return usageError(QStringLiteral("--import searches nothing: give it without --words"));
        // values() collects each occurrence of a repeated --import, where value() would give just
        // the last.
        o.imports = parser.values(import);
        // An import must have a store to write to, so here a missing --store means the default
        // one, not no store.
        if (o.store.isEmpty())
            o.store = defaultStore;
        return {o, {}, 0};
    }
    if (!parser.isSet(words))
        return usageError(QStringLiteral("--words FILE is required"));
    o.wordsFile = parser.value(words);
    // The two are equal when both are given or when neither is, and both cases are refused. Past
    // this point exactly one of them is set.
    if (parser.isSet(zones) == parser.isSet(allZones))
        return usageError(QStringLiteral("give either --zones LIST or --all-zones"));
    o.allZones = parser.isSet(allZones);
    if (parser.isSet(zones)) {
        // The same zoneList() rules as for the watch list apply: repeats are dropped and one empty
        // entry refuses the list. With --all-zones o.zones is left as it was.
        const auto list = zoneList(parser.value(zones));
        if (!list)
            return usageError(QStringLiteral("--zones holds an empty zone name"));
        o.zones = *list;
    }
    o.zonesDir = parser.value(zonesDir);
    o.serversFile = parser.value(servers);
    if (const auto n = threadCount(parser.value(threads)))
        o.threads = *n;
    else
        return usageError(threadsError(parser.value(threads)));
    if (parser.isSet(expiring)) {
        // toInt() sets ok anew, so its earlier use for --max-age does not matter. 0 is a valid
        // number of days and differs from leaving the option out, which does not touch
        // o.expiringDays.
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
    // Needs both o.format and o.output, so it follows their assignments. A missing file,
    // "--output=" and "--output -" are all refused for xlsx.
    if (o.format == OutputFormat::Xlsx && (o.output.isEmpty() || o.output == QStringLiteral("-")))
        return usageError(QStringLiteral("the xlsx format needs an output file (--output FILE)"));
    if (parser.isSet(shard)) {
        // K counts from 0: of four shards the last is 3/4, and 4/4 is out of range. Without
        // --shard the initial o.shard stays.
        const auto s = Shard::parse(parser.value(shard).toUtf8());
        if (!s)
            return usageError(QStringLiteral("--shard must be K/N with 0 <= K < N, not '%1'").arg(parser.value(shard)));
        o.shard = *s;
    }
    // Checked before either is applied; otherwise the later assignment, Off, would silently win.
    // With neither option o.progress keeps its initial value.
    if (parser.isSet(progress) && parser.isSet(quiet))
        return usageError(QStringLiteral("give --progress or --quiet, not both"));
    if (parser.isSet(progress))
        o.progress = BatchOptions::Progress::On;
    if (parser.isSet(quiet))
        o.progress = BatchOptions::Progress::Off;
    o.journal = parser.value(resume);
    // value() is empty both without --resume and with "--resume=", so isSet() is needed to refuse
    // the second and let the first mean no journal.
    if (parser.isSet(resume) && o.journal.isEmpty())
        return usageError(QStringLiteral("--resume needs a journal file"));
    // These options switch something off while the fields say that it is on, hence the negations:
    // with none of them given, pacing, self-tests and the DNS check are all true.
    o.pacing = !parser.isSet(noPacing);
    o.selfTests = !parser.isSet(noSelfTest);
    o.dnsCheck = !parser.isSet(noDnsCheck);
    if (parser.isSet(dnsServers)) {
        // One list that parseDnsServers() does not accept fails the whole command line, so the
        // search does not go on with the zones' own servers instead.
        const auto list = parseDnsServers(parser.value(dnsServers).toUtf8());
        if (!list)
            return usageError(QStringLiteral("--dns-servers needs ADDRESS[:PORT],... with IP addresses, not '%1'")
                                  .arg(parser.value(dnsServers)));
        o.dnsServers = *list;
    }
    if (parser.isSet(sharedAddress) && parser.isSet(ownAddress))
        return usageError(QStringLiteral("give --shared-address or --own-address, not both"));
    // Sharing is the default, so --shared-address changes no value; it serves to state the choice
    // and to clash with --own-address above. The field is set without --shard as well.
    o.sharedAddress = !parser.isSet(ownAddress);
    return {o, {}, 0};
}
