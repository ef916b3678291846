/*
 * Turns the arguments of a search into a running session and the session's end into an exit
 * status. The parsing half fills one SearchCommand step by step, or gives back a usage error, a
 * text to print or an import. The running half refuses a clashing output, gets the words, opens
 * the session, writes what is already known and leaves the rest to the workers, whose outcomes go
 * through one locked sink. The main thread meanwhile waits on the stop signals and draws progress.
 * Order matters: the journal is taken before the output is opened, and the workers have ended
 * before the writer is finished.
 */
#include "cli/searchcommand.h"

#include "core/common/apperror.h"
#include "core/common/controls.h"
#include "core/common/samefile.h"
#include "core/session/searchservices.h"
#include "core/session/searchsession.h"
#include "core/store/verdictstore.h"
#include "core/zonedata/zonedata.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace {

// The options of a search, in the order --help lists them.
const std::vector<OptionRow> SearchOptions = {
    {"words",
     "The word file, one word per line; - reads standard input. With --generate: the generator's words (each, and "
     "with --prefixes and --suffixes each affixed form).",
     "FILE"},
    {"zones", "The zones to search, separated by commas.", "LIST"},
    {"all-zones", "Search every zone of the zones folder."},
    {"zones-dir", "The zones folder (default: %1).", "DIR", "%1"},
    {"servers", "The server profiles: how to ask each server and read its replies (default: %1).", "FILE", "%1"},
    {"threads", "Workers, 1 to 1000 (default 100).", "N", "100"},
    {"expiring", "Mark registered names that expire within DAYS days of today as 'expiring'.", "DAYS"},
    {"format", "csv (default), tsv, jsonl, txt or xlsx.", "FORMAT", "csv"},
    {"output",
     "Write to FILE instead of standard output (xlsx needs one); never to a file the search reads or keeps (the "
     "store, the words, the journal, the zone files, the server profiles).",
     "FILE"},
    {"shard", "Take part K of N (K from 0 to N-1) of the name and zone pairs, for N processes on N machines.", "K/N"},
    {"progress", "Show progress on standard error even when it is no terminal."},
    {"quiet", "Show no progress."},
    {"resume",
     "Keep a journal of every outcome in JOURNAL and carry on from it: a name it has is not asked again, and its "
     "outcomes are written first. A missing JOURNAL is started.",
     "JOURNAL"},
    {"no-pacing", "Ask every server as fast as the threads go: no pacing, no back-off, no retry."},
    {"no-self-test", "Trust every server without testing it first. By default each server is asked about two random "
                     "names and one registered name before its answers count."},
    {"no-dns-check", "Ask the registry about every name. By default a name its zone's name servers show delegated is "
                     "registered without a registry query (not with --expiring)."},
    {"dns-servers",
     "Ask these name servers (ADDRESS[:PORT],...) about every zone's names instead of each zone's own: a local "
     "mirror of the zones.",
     "LIST"},
    {"shared-address",
     "With --shard: the N shards run on this machine (GNU parallel -j N, pods behind one address) and share each "
     "server's pace through a pace file (in $XDG_RUNTIME_DIR, or a private folder under $TMPDIR without one), "
     "as one client learning unknown limits together; a shard that sees no other (a pod with a /tmp of its "
     "own) asks at 1/N of the pace it learns. The default."},
    {"own-address",
     "With --shard: each shard has an address of its own (several machines) and paces every server in full."},
    {"store",
     "Keep every outcome in the store of verdicts FILE (a bare --store: %1), give each record a 'previous' field, "
     "and take up its fresh registered verdicts instead of asking. Without it the command writes nothing but its "
     "output.",
     "FILE"},
    {"max-age",
     "With --store: take up a registered verdict while it is younger than DAYS days (default 30) and its expiry more "
     "than 45 days away; 0 asks every name.",
     "DAYS", "30"},
    {"zone-data",
     "The zone data: zone files imported by 'taliscope-batch zone' (default: %1). A name its zone's file lists is "
     "registered without asking anyone (not with --expiring); with data of several zones each free name's record "
     "gets 'taken_in'.",
     "DIR", "%1"},
    {"no-zone-data", "Use no zone data: every name goes to its registry (or the DNS step) as without it."},
    {"generate",
     "Search the labels the generator's options give (--pattern, --words, --prefixes, --suffixes, --combine, "
     "--hyphen, --min-length, --max-length, --no-digits, --no-hyphens; as 'taliscope-batch generate' reads them) "
     "instead of a word file. The labels are made in memory before the search starts: --max-names bounds them."},
    {"count", "With --generate: print how many labels the options give, and search nothing."},
    {"max-names", "With --generate: refuse a search of more than N labels (default 20,000,000).", "N"},
    {"rank",
     "Give each free name a score from 0 to 100 (short, pronounceable, a dictionary word, taken in other zones; "
     "digits and hyphens cost): csv and tsv get a last column score, jsonl the keys score and score_parts, txt a "
     "column Score."},
    {"sort", "With --rank: 'score' writes the records at the end of the search, the free names best first.", "KEY"},
    {"import",
     "Bring the records of a jsonl output (a shard's, say) into the store (--store, or the default one) and search "
     "nothing. Importing a file twice adds nothing.",
     "FILE.jsonl"},
};

// The exit statuses promised here are made at the end of runOpened, so the two must change
// together. 130 and 143 are 128 plus the signal number: SIGINT is 2, SIGTERM is 15.
const char* const SearchDescriptionText =
    "Checks every word of a word file in every chosen zone and writes one record per name and zone.\n"
    "Exit status: 0 every name checked, 2 some names could not be checked (unknown; when no server at all\n"
    "could be reached, a line on standard error says so) or with --store some verdicts were not stored,\n"
    "1 bad usage or input,\n"
    "130 interrupted (Ctrl-C) and 143 terminated, in both cases after writing every finished outcome.\n"
    "The watch list: taliscope-batch watch add|remove|list|run (taliscope-batch watch --help).\n"
    "Zone data: taliscope-batch zone import|fetch|diff|list (taliscope-batch zone --help).\n"
    "For AI assistants: taliscope-batch mcp (taliscope-batch mcp --help).";

// --store takes its file only when one follows: a bare --store (last, or before another option) is the default
// store. The command takes no positional argument, so a word after --store is its file.
QStringList withBareStore(const QStringList& given) {
    QStringList arguments;
    for (qsizetype i = 0; i < given.size(); ++i) {
        const QString& a = given[i];
        // '--store --rank' becomes '--store= --rank', while '--store v.db' stays two arguments.
        // Left alone, a bare --store would take '--rank' as its file, or fail for a missing value
        // at the end of the line. A file whose name starts with '-' has to be given as
        // --store=FILE.
        const bool bare =
            a == QStringLiteral("--store") && (i + 1 == given.size() || given[i + 1].startsWith(QLatin1Char('-')));
        // The empty value is the mark of a bare --store: readOptions puts the default path in its
        // place.
        arguments << (bare ? QStringLiteral("--store=") : a);
    }
    return arguments;
}

// Writes outcomes as the workers hand them over and tells the main thread at the end.
class BatchSink : public OutcomeSink {
public:
    // Keeps references only: the writer and the stop signals must outlive the sink, so runOpened
    // declares both before it.
    BatchSink(OutcomeWriter& writer, const StopSignals& stops, FILE* err) : writer_(writer), stops_(stops), err_(err) {}
    // A worker gets no word of a failed write. The failure is kept in writeFailed_, and runOpened
    // asks for it once the run is over.
    void outcome(Outcome o) override { write(o); }
    // Also for the outcomes nobody is asked, written from the main thread while the run goes.
    bool write(const Outcome& o) {
        // The workers and the main thread share one writer, and this lock is what keeps their
        // records from running into each other.
        std::lock_guard<std::mutex> g(lock_);
        if (!writer_.write(o))
            writeFailed_ = true;
        // The answer is about the whole output, not this record: after one failure, a worker's
        // included, every later call returns false. That is how the main thread, busy with the
        // reused outcomes, learns that a worker could not write.
        return !writeFailed_;
    }
    // Ends the wait in runToEnd by setting its `done`. It is called from inside the session, so it
    // must not be taken to mean that the threads are gone: runToEnd still calls session.wait().
    void runFinished(bool) override { stops_.done(); }
    void notice(const QByteArray& text) override {
        std::lock_guard<std::mutex> g(lock_);
        // A notice may quote a server's reply, whose controls the terminal would act on.
        std::fprintf(err_, "taliscope-batch: %s\n", withoutControls(text).constData());
    }
    bool writeFailed() {
        std::lock_guard<std::mutex> g(lock_);
        return writeFailed_;
    }

private:
    // Guards writer_ and writeFailed_, and puts the notices in line with the records.
    std::mutex lock_;
    OutcomeWriter& writer_;
    const StopSignals& stops_;
    FILE* const err_;
    bool writeFailed_ = false;
};

// One line for each server that still has work, the one holding the run first: what it did, what waits for
// it, its pace and its state. At most ServerLinesShown, with how many more there are.
constexpr size_t ServerLinesShown = 10;

QStringList serverLines(const SessionProgress& s) {
    // The pointers lead into `s`, so they are good only as long as the caller's snapshot is.
    std::vector<const ServerProgress*> busy;
    for (const ServerProgress& p : s.servers)
        if (p.server.waiting + p.server.inFlight > 0)
            busy.push_back(&p);
    // A server with no estimate counts as -1 and comes after all that have one: 40 s, none, 90 s
    // are listed as 90, 40, none. The sort is stable, so equal servers keep their order and the
    // lines do not jump about between two reports.
    std::stable_sort(busy.begin(), busy.end(), [](const ServerProgress* a, const ServerProgress* b) {
        return a->secondsLeft.value_or(-1) > b->secondsLeft.value_or(-1);
    });
    // Read once, so the states of all the servers are told as of the same moment.
    const auto now = std::chrono::steady_clock::now();
    QStringList lines;
    for (size_t i = 0; i < busy.size() && i < ServerLinesShown; ++i) {
        const ServerState& v = busy[i]->server;
        QString line =
            QStringLiteral("  %1: %2 done, %3 waiting").arg(QString::fromUtf8(v.server)).arg(v.done).arg(v.waiting);
        if (v.inFlight > 0)
            line += QStringLiteral(", %1 under way").arg(v.inFlight);
        line += QStringLiteral(", ") + paceText(v) + QStringLiteral(", ") + stateText(v, now);
        if (busy[i]->holding)
            line += QStringLiteral("; holds the run");
        lines << line;
    }
    // With 13 busy servers, ten get a line and this one says 'and 3 more'. It counts as a line in
    // `shown` too, since showProgress takes the size of the whole list.
    if (busy.size() > ServerLinesShown)
        lines << QStringLiteral("  and %1 more servers with work").arg(busy.size() - ServerLinesShown);
    return lines;
}

// `shown`: the lines the last report on a terminal took, which this one draws over.
void showProgress(FILE* err, bool terminal, const SessionProgress& s, bool last, int& shown) {
    // The counts are those of the session's own run. Outcomes that runOpened wrote before the
    // start are in its unknownBefore.
    const RunProgress& p = s.run;
    const QString eta = s.etaSeconds ? clockText(*s.etaSeconds) : QStringLiteral("--:--:--");
    // p.registered includes the expiring names, so they are taken off for the line: 100 registered
    // of which 7 expire soon print as 'registered 93  expiring 7'.
    QString line = QStringLiteral("%1/%2 names  %3/s  ETA %4  free %5  registered %6  expiring %7  unknown %8"
                                  "  retried %9")
                       .arg(p.done)
                       .arg(p.total)
                       .arg(s.rate, 0, 'f', 0)
                       .arg(eta)
                       .arg(p.free)
                       .arg(p.registered - p.expiring)
                       .arg(p.expiring)
                       .arg(p.unknown)
                       .arg(p.retried);
    // This and the next two parts appear only once they count something, so a plain search keeps a
    // short line.
    if (p.byDns > 0)
        line += QStringLiteral("  by DNS %1").arg(p.byDns);
    if (s.fromStore > 0)
        line += QStringLiteral("  from the store %1").arg(s.fromStore);
    if (s.fromZoneFiles > 0)
        line += QStringLiteral("  from zone files %1").arg(s.fromZoneFiles);
    const QStringList servers = serverLines(s);
    if (!terminal) {
        // Elsewhere (a log) every report is lines of its own.
        std::fprintf(err, "%s\n", withoutControls(line.toUtf8()).constData());
        for (const QString& l : servers)
            std::fprintf(err, "%s\n", withoutControls(l.toUtf8()).constData());
        std::fflush(err);
        return;
    }
    // On a terminal the report redraws itself: back up over the lines of the last one, clear what it left.
    QByteArray text = "\r";
    // The report ends without a line break, so the cursor still stands on its last line: with 3
    // server lines under the summary, 3 up is the summary again. The test for 0 is needed because
    // terminals commonly read a count of 0 as 1, which would climb into the text above.
    if (shown > 0)
        text += "\x1b[" + QByteArray::number(shown) + "A";
    // The controls are taken out of the line alone, before the escape sequences are put around it;
    // cleaning the finished text would remove the redrawing too. The sequence after each line
    // clears what a longer earlier line left to its right.
    text += withoutControls(line.toUtf8()) + "\x1b[K";
    for (const QString& l : servers)
        text += "\n" + withoutControls(l.toUtf8()) + "\x1b[K";
    // Clears everything below the cursor, for a report with fewer server lines than the last one.
    text += "\x1b[J";
    // Only the server lines count, not the summary: it is the distance the next report has to go
    // back up.
    shown = int(servers.size());
    // The last report ends its line, so that whatever is printed next does not start at its end.
    std::fprintf(err, "%s%s", text.constData(), last ? "\n" : "");
    std::fflush(err);
}

// Runs the search to its end, showing progress when asked; returns the signal that stopped it, or 0.
int runToEnd(SearchSession& session, const StopSignals& stops, FILE* err, bool showing, bool terminal) {
    // The first signal decides the exit status. A later one neither changes it nor cancels again.
    int stoppedBy = 0;
    int shown = 0;
    for (bool done = false; !done;) {
        // A terminal is redrawn ten times as often as a log gets new lines. When nothing is shown
        // there is no reason to wake between events, and -1 is passed in place of an interval.
        const int signal = stops.wait(showing ? (terminal ? 500 : 5000) : -1, done);
        if (signal && !stoppedBy) {
            stoppedBy = signal;
            // The loop does not end here: it goes on until the session reports its end through the
            // sink, so the outcomes finished by then still get written.
            session.cancel(); // exchanges under way are dropped; everything finished is written
        }
        // Drawn after the wait, so the pass in which `done` turns true gives the final figures and
        // closes the line.
        if (showing)
            showProgress(err, terminal, session.progress(), done, shown);
    }
    // Has to come before the caller touches the writer again: `done` was set from a callback of
    // the session, and its threads may still be on their way out.
    session.wait();
    return stoppedBy;
}

// What the words that cannot be names were, each on a line of its own.
void sayRefused(FILE* err, const std::vector<RefusedWord>& refused) {
    for (const RefusedWord& r : refused) {
        // A copy, since the list belongs to the session.
        QByteArray shown = r.word;
        // A tab or other control becomes a question mark, so its place in the word stays visible:
        // 'a', tab, 'b' is shown as 'a?b'. Where char is signed, the bytes of UTF-8 letters are
        // negative, and the test for c >= 0 keeps them as they are.
        std::replace_if(
            shown.begin(), shown.end(), [](char c) { return c >= 0 && c < 0x20; }, '?');
        std::fprintf(err, "taliscope-batch: skipped word '%s': %s\n", withoutControls(shown).constData(),
                     r.reason.constData());
    }
    if (!refused.empty())
        std::fprintf(err, "taliscope-batch: %zu word(s) skipped\n", refused.size());
}

} // namespace

// Nothing is opened or searched here. Help and version are looked at before the values are
// checked, so they work beside a wrong value, but an option the parser does not know is an error
// even with --help.
CommandLine SearchCommand::parse(const QStringList& arguments, const CommandFiles& files) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(SearchDescriptionText));
    // A copy, because the generator's own options are put into the list right after --generate,
    // where --help shows them.
    std::vector<OptionRow> rows = SearchOptions;
    const std::vector<OptionRow> source = GenerateSource::optionRows(false);
    // The row 'generate' must stay in SearchOptions: without it the search would give the end of
    // the list, and the insertion one place further on would be out of range.
    const auto generate =
        std::find_if(rows.begin(), rows.end(), [](const OptionRow& r) { return std::strcmp(r.name, "generate") == 0; });
    rows.insert(generate + 1, source.begin(), source.end());
    addOptions(parser, rows, files);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // parse() reports a problem instead of ending the process, as process() would, so that the
    // caller gets it as a CommandLine.
    if (!parser.parse(withBareStore(arguments)))
        return CommandLine::usageError(parser.errorText());
    if (parser.isSet(help))
        return CommandLine::printed(parser.helpText());
    if (parser.isSet(version))
        return CommandLine::printed(QCoreApplication::applicationName() + QLatin1Char(' ') +
                                    QCoreApplication::applicationVersion() + QLatin1Char('\n'));
    if (!parser.positionalArguments().isEmpty())
        return CommandLine::usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    // Made before the options are checked, as readOptions writes straight into it. After an error,
    // or for an import, it is simply dropped.
    auto c = std::make_unique<SearchCommand>();
    c->files_ = files;
    if (const auto problem = readOptions(parser, *c))
        return CommandLine::usageError(*problem);
    // --import may be given several times, hence values(). The store's path is already settled:
    // readOptions has put in the default one when --store was not given.
    if (parser.isSet(QStringLiteral("import")))
        return {std::make_unique<ImportCommand>(parser.values(QStringLiteral("import")), c->files_.store,
                                                parser.value(QStringLiteral("output"))),
                {},
                0};
    return {std::move(c), {}, 0};
}

// The options of every search, then those of its output and of the engine; the usage error when one is wrong.
std::optional<QString> SearchCommand::readOptions(const QCommandLineParser& parser, SearchCommand& c) {
    const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
    const auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    // The path comes in as the default store. It is set aside and cleared, so that from here on an
    // empty path means a search without a store; only --store or --import fills it again.
    const QString defaultStore = c.files_.store;
    c.files_.store.clear();
    if (isSet("store"))
        c.files_.store = value("store").isEmpty() ? defaultStore : value("store");
    bool ok = false;
    // Checked even without --store and before --import. The option's default of 30 goes through
    // the same check.
    c.search_.store.maxAgeDays = value("max-age").toInt(&ok);
    if (!ok || c.search_.store.maxAgeDays < 0)
        return QStringLiteral("--max-age must be a number of days, 0 or more, not '%1'").arg(value("max-age"));
    // An import ends the reading here, so the zones, threads and output format beside it are not
    // looked at.
    if (isSet("import")) {
        if (isSet("words"))
            return QStringLiteral("--import searches nothing: give it without --words");
        if (c.files_.store.isEmpty())
            c.files_.store = defaultStore;
        return std::nullopt;
    }
    // Comes before the test for --words, which depends on generate_, and before the shortcut for
    // count_.
    if (const auto problem = readGenerateOptions(parser, c))
        return problem;
    if (c.count_) { // only counts: no zone or output to choose, the zones given make the count of names
        if (const auto list = zoneList(value("zones")); isSet("zones") && list)
            c.search_.zones = *list;
        return std::nullopt;
    }
    if (!isSet("words") && !c.generate_)
        return QStringLiteral("--words FILE is required");
    // With --generate the path stays unset here: --words then belongs to the generator, and
    // generateWords hands the labels over as text.
    if (!c.generate_)
        c.search_.wordsFile = value("words");
    // Equal means both or neither, and both cases are refused with the one message.
    if (isSet("zones") == isSet("all-zones"))
        return QStringLiteral("give either --zones LIST or --all-zones");
    c.search_.allZones = isSet("all-zones");
    if (isSet("zones")) {
        const auto list = zoneList(value("zones"));
        if (!list)
            return QStringLiteral("--zones holds an empty zone name");
        c.search_.zones = *list;
    }
    c.search_.zonesDir = value("zones-dir");
    c.search_.serversFile = value("servers");
    if (const auto n = threadCount(value("threads")))
        c.search_.threads = *n;
    else
        return threadsError(value("threads"));
    // Today is read once, while parsing: a search that runs past midnight still measures every
    // expiry from the day it was started.
    if (isSet("expiring")) {
        const int days = value("expiring").toInt(&ok);
        if (!ok || days < 0)
            return QStringLiteral("--expiring must be a number of days, 0 or more, not '%1'").arg(value("expiring"));
        c.search_.window = {true, days, QDate::currentDate()};
    } else {
        c.search_.window = {false, 0, QDate::currentDate()};
    }
    // The order of the three is fixed: the output options set the format that the rank options
    // check, and take over the words file set above.
    if (const auto problem = readOutputOptions(parser, c))
        return problem;
    if (const auto problem = readRankOptions(parser, c))
        return problem;
    return readEngineOptions(parser, c);
}

std::optional<QString> SearchCommand::readGenerateOptions(const QCommandLineParser& parser, SearchCommand& c) {
    // Set even when it is false, since readOptions and run both choose their way by it.
    c.generate_ = parser.isSet(QStringLiteral("generate"));
    if (!c.generate_) {
        // The generator's rows must not contain 'words': with it in the list, every plain search
        // with --words would be refused here.
        for (const OptionRow& r : GenerateSource::optionRows(false))
            if (parser.isSet(QString::fromLatin1(r.name)))
                return QStringLiteral("--%1 is an option of --generate").arg(QLatin1String(r.name));
        // These two stand in SearchOptions and not among the generator's rows, so they are tested
        // on their own.
        for (const char* name : {"count", "max-names"})
            if (parser.isSet(QString::fromLatin1(name)))
                return QStringLiteral("--%1 needs --generate").arg(QLatin1String(name));
        return std::nullopt;
    }
    if (parser.value(QStringLiteral("words")) == QStringLiteral("-"))
        return QStringLiteral("--generate reads its words from a file, not standard input");
    // The generator's message speaks of its own subcommand, so the one for a missing source is
    // replaced by one that names this command's options. It is known by its first words: rewording
    // it in the generator means changing the test here.
    if (const auto problem = c.source_.read(parser))
        return problem->startsWith(QStringLiteral("generate needs"))
                   ? QStringLiteral("--generate needs a source: --pattern, --words or --combine")
                   : problem;
    c.count_ = parser.isSet(QStringLiteral("count"));
    return readMaxNames(parser, c.maxNames_);
}

std::optional<QString> SearchCommand::readRankOptions(const QCommandLineParser& parser, SearchCommand& c) {
    c.rank_ = parser.isSet(QStringLiteral("rank"));
    if (parser.isSet(QStringLiteral("sort"))) {
        const QString key = parser.value(QStringLiteral("sort"));
        // A wrong key is named first, whether or not --rank is there.
        if (key != QStringLiteral("score"))
            return QStringLiteral("--sort must be score, not '%1'").arg(key);
        if (!c.rank_)
            return QStringLiteral("--sort score needs --rank");
        c.byScore_ = true;
    }
    // Needs format_, which readOutputOptions has set by now.
    if (c.rank_ && c.format_ == OutputFormat::Xlsx)
        return QStringLiteral("--rank writes csv, tsv, jsonl or txt, not xlsx");
    return std::nullopt;
}

std::optional<QString> SearchCommand::readOutputOptions(const QCommandLineParser& parser, SearchCommand& c) {
    const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
    const auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    const auto f = parseOutputFormat(value("format").toUtf8());
    if (!f)
        return QStringLiteral("--format must be csv, tsv, jsonl, txt or xlsx, not '%1'").arg(value("format"));
    c.format_ = *f;
    c.output_ = value("output");
    // An empty output and '-' both mean standard output, which the xlsx writer cannot use.
    if (c.format_ == OutputFormat::Xlsx && (c.output_.isEmpty() || c.output_ == QStringLiteral("-")))
        return QStringLiteral("the xlsx format needs an output file (--output FILE)");
    // K counts from 0: four machines take 0/4, 1/4, 2/4 and 3/4, and 4/4 is refused.
    if (isSet("shard")) {
        const auto s = Shard::parse(value("shard").toUtf8());
        if (!s)
            return QStringLiteral("--shard must be K/N with 0 <= K < N, not '%1'").arg(value("shard"));
        c.search_.shard = *s;
    }
    // With neither option progress_ keeps its initial value; runOpened then goes by whether the
    // error stream is a terminal.
    if (isSet("progress") && isSet("quiet"))
        return QStringLiteral("give --progress or --quiet, not both");
    if (isSet("progress"))
        c.progress_ = Progress::On;
    if (isSet("quiet"))
        c.progress_ = Progress::Off;
    c.search_.journal.path = value("resume");
    // The path alone cannot tell: it is empty both without --resume, which is fine, and for
    // '--resume=', which is a mistake.
    if (isSet("resume") && c.search_.journal.path.isEmpty())
        return QStringLiteral("--resume needs a journal file");
    // Relies on readOptions having set the words file already. For generated words generateWords
    // clears it again.
    c.search_.journal.wordsFile = c.search_.wordsFile;
    return std::nullopt;
}

std::optional<QString> SearchCommand::readEngineOptions(const QCommandLineParser& parser, SearchCommand& c) {
    const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
    const auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    // The three options switch something off, so each is turned round: without them pacing,
    // self-tests and the DNS check are on.
    c.search_.pacing = !isSet("no-pacing");
    c.search_.selfTests = !isSet("no-self-test");
    c.search_.dnsCheck = !isSet("no-dns-check");
    if (isSet("dns-servers")) {
        QString error;
        const auto list = dnsServerList(value("dns-servers"), error);
        if (!list)
            return error;
        c.search_.dnsServers = *list;
    }
    if (isSet("shared-address") && isSet("own-address"))
        return QStringLiteral("give --shared-address or --own-address, not both");
    // On also when neither option and no --shard is given; only --own-address turns it off.
    c.search_.shareAddress = !isSet("own-address");
    // Follows the path that readOptions settled, which is empty unless --store was given.
    c.search_.store.use = !c.files_.store.isEmpty();
    c.search_.store.frontEnd = "batch";
    // --zone-data has a default, so its value is there even when nobody gave it. That is why the
    // clash with --no-zone-data is found with isSet and not by an empty value.
    if (!isSet("no-zone-data")) {
        c.search_.zoneData.dir = value("zone-data");
        c.search_.zoneData.maxAgeDays = readZoneDataSettings(c.files_.configFile).maxAgeDays;
    } else if (isSet("zone-data")) {
        return QStringLiteral("give --zone-data or --no-zone-data, not both");
    }
    return std::nullopt;
}

// Every file the search reads or keeps, which its output must not be.
std::vector<KnownFile> SearchCommand::inputFiles() const {
    // Reads search_, so it has to be called before run moves that into openSearch.
    std::vector<KnownFile> inputs;
    addDatabaseFiles(inputs, QStringLiteral("the store of verdicts"), files_.store);
    // '-' is standard input and names no file that the output could overwrite.
    if (search_.wordsFile != QStringLiteral("-"))
        inputs.push_back({QStringLiteral("the words file"), search_.wordsFile});
    inputs.push_back({QStringLiteral("the journal"), search_.journal.path});
    inputs.push_back({QStringLiteral("the server profiles"), search_.serversFile});
    addFolderFiles(inputs, QStringLiteral("a file of the zones folder"), search_.zonesDir);
    addFolderFiles(inputs, QStringLiteral("a file of the zone data"), search_.zoneData.dir);
    inputs.push_back({QStringLiteral("the settings"), files_.configFile});
    inputs.push_back({QStringLiteral("the self-test cache"), files_.selfTestCache});
    inputs.push_back({QStringLiteral("the pace cache"), files_.paceCache});
    // The generator may read files of its own, and each is named by the option that gave it, so
    // the message tells the user which one clashes.
    if (generate_)
        for (const auto& [file, option] : source_.inputFiles())
            inputs.push_back({QStringLiteral("a file of %1").arg(option), file});
    return inputs;
}

// Returns the exit status. Each step that can fail stands before the output is opened in
// runOpened, so a failure here ends with 1 and an untouched output.
int SearchCommand::run(FILE* err) {
    // Refused before anything is opened, so a clash leaves every file as it was.
    if (const auto clash = outputClash(output_, inputFiles())) {
        say(err, *clash);
        return 1;
    }
    // The journal is checked and taken (locked) before the output is opened, so a refused journal leaves the
    // output as it was.
    if (generate_)
        if (const auto ended = generateWords(err))
            return *ended;
    if (rank_) {
        try {
            // Kept in the command and not in a local, since runOpened gives the writer a pointer
            // to it.
            model_ = NameModel::load(files_.nameModel);
        } catch (const AppError& e) {
            say(err, e.text());
            return 1;
        }
    }
    // Declared before the opened search, so that it is destroyed after it: the session goes first,
    // then the services it was opened with.
    SearchServices services({files_.store, files_.selfTestCache, files_.paceCache});
    OpenedSearch opened;
    try {
        if (search_.wordsFile == QStringLiteral("-")) {
            // Lives only for the reading of standard input, which may wait for a user at the
            // keyboard; it is gone before openSearch.
            const DefaultStops stoppable; // no thread has started yet
            search_.wordsText = readWordsFile(search_.wordsFile);
        }
        // search_ is moved from and must not be read after this line. runOpened works with files_,
        // format_, output_ and the session.
        opened = openSearch(std::move(search_), services);
    } catch (const AppError& e) {
        say(err, e.text());
        // The shift turns bytes into MiB for the message.
        return 1;
    } catch (const std::length_error&) {
        say(err,
            QStringLiteral("the words are more than the %1 MiB a word list can hold").arg(WordList::MaxBytes >> 20));
        return 1;
    }
    sayRefused(err, opened.session->refused());
    for (const QString& note : opened.journalNotes)
        say(err, note);
    // Neither case stops the search. A store that could not be used makes the exit status 2 in the
    // end, by way of `unstored`; one that is merely held by someone else does not by itself.
    if (!opened.storeProblem.isEmpty())
        say(err, opened.storeProblem + QStringLiteral("; the search goes on without storing"));
    else if (const auto held = opened.session->storeWaiting())
        say(err, *held + QStringLiteral("; the verdicts wait until it is free"));
    for (const QString& note : opened.zoneDataNotes)
        say(err, note);
    return runOpened(opened, err);
}

// Gives the exit status when the command ends here, after --count or an error, and nothing when
// the search is to go on with the words it left in search_.
std::optional<int> SearchCommand::generateWords(FILE* err) {
    const DefaultStops stoppable; // no thread has started yet: a Ctrl-C ends the command as it is
    try {
        const Generator g(source_.load("\n"));
        // The labels are counted before any is kept, so a pattern that would give far too many is
        // refused without filling the memory.
        const GenerateTally counted = g.count(maxNames_);
        if (count_) {
            printCount(counted, maxNames_, err);
            // 1200 labels in 3 zones are 3600 names. Without --zones there is nothing to multiply
            // by, and beyond the bound the product is left out.
            if (const auto zones = search_.zones.size(); zones > 0 && !counted.beyond)
                say(err, QStringLiteral("%1 labels in %2 zone(s): %3 names to ask")
                             .arg(counted.written)
                             .arg(zones)
                             .arg(counted.written * zones));
            return 0;
        }
        // Refuses by an exception, so the lines below run only for a number of labels within the
        // bound.
        refuseAboveBound(counted, maxNames_);
        QByteArray words;
        // Collects the blocks into one text with a label on each line, the form of a word file.
        // Returning true asks for the next block.
        g.run([&](QByteArrayView block) {
            words.append(block);
            return true;
        });
        search_.wordsText = std::move(words);
        search_.wordsSource = QStringLiteral("generated: %1").arg(source_.described());
        search_.journal.wordsFile.clear(); // the journal names the words as the store does
    } catch (const AppError& e) {
        say(err, e.text());
        // The bound limits the number of labels, not their bytes, so a large --max-names can still
        // ask for more memory than there is.
        return 1;
    } catch (const std::bad_alloc&) {
        say(err, QStringLiteral("not enough memory for the %1 labels: a smaller --max-names or fewer sources")
                     .arg(maxNames_));
        return 1;
    }
    return std::nullopt;
}

// Writes in three stages: what is known before the start, what the run need not ask, and what the
// workers find. Once the session has started, no way out may skip session.wait(), as the workers
// use the sink and the writer of this frame.
int SearchCommand::runOpened(OpenedSearch& opened, FILE* err) {
    SearchSession& session = *opened.session;
    const auto fail = [err](const QString& message) {
        say(err, message);
        return 1;
    };
    std::unique_ptr<OutcomeWriter> writer;
    try {
        // The output's extra fields: 'previous' with a store, 'taken_in' from two zones of zone
        // data on, as one zone alone has no other to compare with, and the score with a model.
        // Without --rank the model is a null pointer.
        writer = OutcomeWriter::open(
            format_, output_, {!files_.store.isEmpty(), session.zoneDataZones() >= 2, model_ ? &*model_ : nullptr},
            byScore_);
    } catch (const AppError& e) {
        return fail(e.text());
    }
    const auto writeFailed = [&] {
        return fail(QStringLiteral("cannot write the output %1")
                        .arg(output_.isEmpty() || output_ == QStringLiteral("-") ? QStringLiteral("(standard output)")
                                                                                 : output_));
    };
    // Words that cannot be names are never asked; then what the journal has comes first.
    int64_t unknownBefore = 0;
    // A copy that lives through the loop below, which takes its address.
    const std::vector<Outcome> refused = session.refusedOutcomes();
    for (const auto* outcomes : {&refused, &session.carried()})
        for (const Outcome& c : *outcomes) {
            // Adds 1 or 0. These outcomes are not in the run's own count, so they are kept apart
            // and added for the exit status at the end.
            unknownBefore += c.verdict == Verdict::Unknown;
            // Straight to the writer without the sink's lock: no worker runs yet.
            if (!writer->write(c))
                return writeFailed();
        }
    // Everything carried over is written by now. The list that carried() refers to must not be
    // used after this.
    session.dropCarried();

    // Made before the start because the sink needs it to report the end of the run.
    const StopSignals stops;
    if (!stops.ok())
        return fail(QStringLiteral("cannot set up signal handling: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    // Asks about the error stream, where the progress goes. Records sent to a file or a pipe do
    // not hide it.
    const bool terminal = ::isatty(::fileno(err));
    const bool showing = progress_ == Progress::On || (progress_ == Progress::Auto && terminal);
    BatchSink sink(*writer, stops, err);
    // Fewer workers than asked for are accepted; only none at all is a failure.
    if (session.start(sink) == 0)
        return fail(QStringLiteral("the system refused to start any worker thread"));
    // What nobody is asked (the store's verdicts, the zone files') is written while the run asks the rest: a
    // paced registry does not wait for millions of records.
    const bool reusedWritten = session.forEachReused([&](const Outcome& c) {
        unknownBefore += c.verdict == Verdict::Unknown;
        return sink.write(c);
    });
    session.dropReused();
    if (!reusedWritten) {
        // The workers still hold the sink and the writer, both gone when this function returns, so
        // they are stopped and waited for first.
        session.cancel();
        session.wait();
        return writeFailed();
    }
    const int stoppedBy = runToEnd(session, stops, err, showing, terminal);
    // Read after the run has ended, so the figures are final.
    const RunProgress p = session.progress().run;
    // finish() stands first so that it is called even after a failed record. With --sort score the
    // records are written only at the end, so this can be the first moment a full disk shows.
    const bool writeOk = writer->finish() && !sink.writeFailed();
    // Verdicts the store was to keep and did not are never a clean end.
    const auto storeFailure = session.storeFailure();
    if (storeFailure)
        say(err, *storeFailure);
    const bool unstored = storeFailure || !opened.storeProblem.isEmpty();
    // From here the order decides which status wins: a failed journal or output gives 1 even after
    // a Ctrl-C, then comes the signal, then 2 for anything unknown or unstored.
    if (session.journalFailed())
        return fail(QStringLiteral("cannot write journal '%1'").arg(session.journal()->path()));
    if (!writeOk)
        return writeFailed();
    if (p.reachedNoServer()) {
        std::fputs("taliscope-batch: no server could be reached - check the network connection\n", err);
        // After a Ctrl-C the message is still printed, but the status stays that of the signal.
        if (!stoppedBy)
            return 2;
    }
    if (stoppedBy)
        return 128 + stoppedBy;
    // Reads as (any unknown, or unstored) ? 2 : 0. A run without unknowns still ends with 2 when
    // one unknown outcome came from the journal or a refused word.
    return p.unknown + unknownBefore > 0 || unstored ? 2 : 0;
}

// Returns 0 when every file was imported and 1 on a clash or a store error.
int ImportCommand::run(FILE* err) {
    // An import writes no output; an --output given all the same must still not name what it reads or fills.
    std::vector<KnownFile> inputs;
    addDatabaseFiles(inputs, QStringLiteral("the store of verdicts"), store_);
    for (const QString& file : files_)
        inputs.push_back({QStringLiteral("the import file"), file});
    // Without --output there is nothing to compare, and the check is left out.
    if (const auto clash = output_.isEmpty() ? std::nullopt : outputClash(output_, inputs)) {
        say(err, *clash);
        return 1;
    }
    const DefaultStops stoppable;
    try {
        // Only the store is given; the places for the self-test and pace caches stay empty, as no
        // server is asked.
        SearchServices services({store_, {}, {}});
        const std::shared_ptr<VerdictStore> store = services.store();
        // The files go in one after the other, each with its own line. An error ends the loop, so
        // the files after it are not read; the whole list can be given again, since records
        // already there are not added twice.
        for (const QString& file : files_) {
            const VerdictStore::Imported n = store->importJsonl(file);
            // The second number is what the store did not have yet: importing the same file again
            // reports its records with 0 new.
            std::fprintf(err, "taliscope-batch: %s: %lld records, %lld new in %s\n", file.toUtf8().constData(),
                         static_cast<long long>(n.records), static_cast<long long>(n.added),
                         store_.toUtf8().constData());
        }
    } catch (const StoreError& e) {
        say(err, e.text());
        return 1;
    }
    return 0;
}
