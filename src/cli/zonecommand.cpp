/*
 * Turns a "zone" command line into a ZoneCommand and runs it on the zone data folder. parse fills
 * the command, with readVerbOptions and readTransferOptions refusing bad combinations before any
 * work starts; run goes to the method of the verb and turns an AppError into a message and status
 * 1. Import and both kinds of fetch change the folder inside runStoppable, so that a signal can
 * end them; diff and list only read it. Records go to standard output or a file, while progress,
 * summaries and warnings go to err.
 */
#include "cli/zonecommand.h"

#include "core/common/apperror.h"
#include "core/common/timetext.h"
#include "core/session/searchservices.h"
#include "core/settings/paths.h"
#include "core/watch/watchlist.h"
#include "core/zonedata/axfr.h"
#include "core/zonedata/czds.h"
#include "core/zonedata/zonedata.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const char* const ZoneDescriptionText =
    "Zone data: the zone files registries publish, imported so that a search knows every registered name of a\n"
    "zone without asking anyone.\n"
    "  zone import FILE... [--zone ZONE] [--force]\n"
    "                                             import zone files (ZONE.txt.gz as ICANN's zone data service\n"
    "                                             gives them, gzip or plain); a file of the serial imported last\n"
    "                                             and the same names changes nothing, one of an older serial (or\n"
    "                                             of other names under the same serial) is refused unless --force\n"
    "  zone fetch --czds [ZONE...]                download and import from ICANN's zone data service\n"
    "                                             (at most once a day per zone)\n"
    "  zone fetch --axfr ZONE --server HOST[:PORT] [--tsig-file FILE] [--force]\n"
    "                                             transfer and import a zone (the TSIG key NAME:ALGORITHM:SECRET\n"
    "                                             from FILE or TALISCOPE_TSIG)\n"
    "  zone diff ZONE [--since DATE] [--format csv|tsv|jsonl] [--watch]\n"
    "                                             the names that left and entered the zone between its last\n"
    "                                             two imports, or over every import since the zone file of DATE\n"
    "                                             (the last 30 days are kept); --watch adds those that left to the\n"
    "                                             watch list\n"
    "  zone list [--format csv|tsv|jsonl]         the zones with data (a damaged index listed as such)\n"
    "Exit status: 0, 1 bad usage or input (nothing changed), 2 some zones of a fetch failed.";

// The second member names the verbs an option is for, separated by spaces when there are several,
// as in "diff list"; nullptr means all of them. readVerbOptions relies on the defaults given here,
// because value() returns them for an option that was not given.
const std::vector<VerbOption> ZoneOptions = {
    {{"zone-data", "The zone data folder (default: %1).", "DIR", "%1"}, nullptr},
    {{"zone", "import: the zone every file must be (read from its SOA record, not its name).", "ZONE"}, "import"},
    {{"force", "import, fetch --axfr: import a zone file of an older serial than the data's, or of other names "
               "under the same serial."},
     "import fetch"},
    {{"czds", "fetch: from ICANN's Centralized Zone Data Service, with the account of config.ini [ZoneData]."},
     "fetch"},
    {{"axfr", "fetch: transfer ZONE from --server.", "ZONE"}, "fetch"},
    {{"server", "fetch --axfr: the name server, HOST[:PORT].", "HOST"}, "fetch"},
    {{"tsig-file",
      "fetch --axfr: sign with the TSIG key NAME:ALGORITHM:SECRET (base64) that FILE holds (or a key file as "
      "tsig-keygen writes it); the environment's TALISCOPE_TSIG may hold it instead.",
      "FILE"},
     "fetch"},
    {{"tsig", "fetch --axfr: the TSIG key itself (every local user sees it: use --tsig-file).", "KEY"}, "fetch"},
    {{"max-transfer-time", "fetch --axfr: the most the transfer may take, in seconds (default 7200).", "SECONDS"},
     "fetch"},
    {{"max-transfer-idle",
      "fetch --axfr: the longest wait for each message of the transfer to come whole, in seconds (default 300).",
      "SECONDS"},
     "fetch"},
    {{"max-transfer-names", "fetch --axfr: the most names the zone may have (default 250000000).", "N"}, "fetch"},
    {{"max-transfer-bytes", "fetch --axfr: the most bytes the transfer may send (default 68719476736).", "N"}, "fetch"},
    {{"format", "diff, list: csv (default), tsv or jsonl.", "FORMAT", "csv"}, "diff list"},
    {{"output", "diff, list: write to FILE instead of standard output.", "FILE"}, "diff list"},
    {{"since", "diff: the changes over every import since the zone file of DATE (YYYY-MM-DD, UTC).", "DATE"}, "diff"},
    {{"watch", "diff: add the names that left the zone to the watch list."}, "diff"},
    {{"zones-dir", "diff --watch: the zones folder (default: %1).", "DIR", "%1"}, "diff"},
    {{"store", "diff --watch: the store that keeps the watch list (default: %1).", "FILE", "%1"}, "diff"},
    {{"quiet", "No progress."}, nullptr},
};

QByteArray when(const QDateTime& t) { return isoUtc(t); }

// The C locale writes a number the same way whatever language the user has set.
QString count(uint64_t n) { return QLocale::c().toString(qulonglong(n)); }

// The message about one zone's data after an import or a fetch, in one line.
QString entryLine(const ZoneDataEntry& e) {
    QString line = QStringLiteral("%1: %2 names, zone file of %3 (%4, serial %5)")
                       .arg(QString::fromLatin1(e.info.zone), count(e.info.count),
                            QString::fromLatin1(when(e.info.zoneDate)), QString::fromUtf8(e.info.source))
                       .arg(e.info.serial);
    // For a damaged index the message about the damage replaces the whole line, as the numbers
    // gathered above say nothing then.
    if (!e.damaged.isEmpty())
        return e.damaged;
    // A negative left means that there is no earlier import to compare with, so nothing is
    // appended. With 3 and 12 the line ends in "; since the import before: 3 left, 12 entered".
    if (e.unchanged)
        line += QStringLiteral("; unchanged: the same serial and names as imported already, nothing changed");
    else if (e.left >= 0)
        line += QStringLiteral("; since the import before: %1 left, %2 entered")
                    .arg(count(uint64_t(e.left)), count(uint64_t(e.entered)));
    return line;
}

// Progress on a terminal: the share done, on one line.
struct ProgressLine {
    FILE* err;
    // False for a quiet run or when err is no terminal; then neither a share nor end() writes
    // anything.
    bool on;
    QString what;
    // The percentage on the screen now, -1 when the line is empty.
    int shown = -1;
    void operator()(double share) {
        // Cut to whole percent, and only a change is written: shares of 0.251 and 0.259 are both
        // 25, so the second prints nothing however often the callback runs.
        const int percent = int(share * 100);
        if (!on || percent == shown)
            return;
        shown = percent;
        // The carriage return goes back to the start of the line, so each percentage overwrites
        // the last. There is no newline, hence the flush.
        std::fprintf(err, "\r%s %d%%", what.toUtf8().constData(), percent);
        std::fflush(err);
    }
    // Wipes the progress line. Call it before any other message, or that message would start
    // behind the percentage. Setting shown back to -1 lets the same object be used again.
    void end() {
        if (on && shown >= 0)
            std::fputs("\r\033[K", err);
        shown = -1;
    }
};

// A day (its start, UTC) or a moment in ISO 8601.
QDateTime parseSince(const QString& text) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // A day counts from its first moment in UTC, whatever the local time zone: 2024-05-01 becomes
    // 2024-05-01 00:00 UTC.
    if (day.isValid())
        return QDateTime(day, QTime(0, 0), Qt::UTC);
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text that is no date gives an invalid QDateTime, which readVerbOptions turns into a usage
    // error.
    return t.isValid() && text.contains(QLatin1Char('T')) ? t.toUTC() : QDateTime();
}

// 128 plus the signal's number: SIGTERM is 15 and gives 143. Anything else gives 130, also the 0
// that callers pass when the work reports a stop without a signal.
int stoppedStatus(int signal) { return signal == SIGTERM ? 143 : 130; }

} // namespace

// The order is that of the values DiffOutput::add puts in a record; change both together.
const std::vector<QByteArray>& zoneChangeFields() {
    static const std::vector<QByteArray> fields = {"name", "change", "zone", "since", "until"};
    return fields;
}

CommandLine ZoneCommand::parse(const QStringList& arguments, const CommandFiles& files) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(ZoneDescriptionText));
    // line.verb is cast to Verb below, so the verbs must stand in the order of that enum.
    const QStringList verbs = {QStringLiteral("import"), QStringLiteral("fetch"), QStringLiteral("diff"),
                               QStringLiteral("list")};
    VerbLine line = parseVerbLine(parser, arguments, QStringLiteral("zone"), verbs, ZoneOptions, files);
    if (line.done)
        return std::move(*line.done);
    const QStringList& positional = line.arguments;
    auto c = std::make_unique<ZoneCommand>();
    c->verb_ = static_cast<Verb>(line.verb);
    c->files_ = files;
    c->zoneData_ = parser.value(QStringLiteral("zone-data"));
    c->quiet_ = parser.isSet(QStringLiteral("quiet"));
    // Each argument is kept twice, since its meaning depends on the verb: import takes paths_ as
    // typed, fetch --czds and diff take zones_ in lower case. "COM" is thus "COM" in one and "com"
    // in the other, and error messages quote the typed form.
    for (const QString& p : positional) {
        c->paths_.push_back(p);
        c->zones_.push_back(p.toUtf8().toLower());
    }
    if (const auto problem = readVerbOptions(parser, *c))
        return CommandLine::usageError(*problem);
    return {std::move(c), {}, 0};
}

// Checks and stores the options of c.verb_, returning the first problem found. parse must have set
// verb_, paths_ and zones_ before.
std::optional<QString> ZoneCommand::readVerbOptions(const QCommandLineParser& parser, ZoneCommand& c) {
    const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
    const auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    switch (c.verb_) {
    case Verb::Import:
        if (c.paths_.empty())
            return QStringLiteral("zone import needs the zone files to import");
        // Stays empty without --zone; import passes it on as the expected zone either way.
        c.zone_ = value("zone").toUtf8().toLower();
        c.force_ = isSet("force");
        break;
    case Verb::Fetch:
        // Equal when both or neither are given; exactly one source is wanted.
        if (isSet("czds") == isSet("axfr"))
            return QStringLiteral("zone fetch needs --czds or --axfr ZONE");
        c.czds_ = isSet("czds");
        // Refused instead of being ignored, so that nobody believes an older zone file was forced
        // in.
        if (c.czds_ && isSet("force"))
            return QStringLiteral("--force is for zone import and zone fetch --axfr");
        c.force_ = isSet("force");
        if (!c.czds_) {
            // The zone of a transfer is the value of --axfr itself, so a further argument has no
            // meaning.
            if (!c.zones_.empty())
                return QStringLiteral("unexpected argument '%1'").arg(c.paths_.front());
            if (!isSet("server"))
                return QStringLiteral("zone fetch --axfr needs --server HOST[:PORT]");
            c.zone_ = value("axfr").toUtf8().toLower();
            // The final dot of a fully written name is dropped: "example.org." becomes
            // "example.org".
            if (c.zone_.endsWith('.'))
                c.zone_.chop(1);
            c.server_ = value("server").toUtf8();
            if (const auto problem = readTransferOptions(parser, c))
                return problem;
        } else if (isSet("server") || isSet("tsig") || isSet("tsig-file") || isSet("max-transfer-time") ||
                   isSet("max-transfer-idle") || isSet("max-transfer-names") || isSet("max-transfer-bytes")) {
            // Transfer options given with --czds would have no effect, so they end in an error.
            return QStringLiteral(
                "--server and --tsig are for zone fetch --axfr (so are --tsig-file and the --max-transfer options)");
        }
        break;
    case Verb::Diff:
    case Verb::List: {
        const auto f = parseOutputFormat(value("format").toUtf8());
        // Of the formats parseOutputFormat knows, these two are not offered here.
        if (!f || *f == OutputFormat::Txt || *f == OutputFormat::Xlsx)
            return QStringLiteral("--format must be csv, tsv or jsonl, not '%1'").arg(value("format"));
        c.format_ = *f;
        c.output_ = value("output");
        // The verbs share the format and output options but not their arguments: list takes none,
        // diff exactly one zone.
        if (c.verb_ == Verb::List && !c.zones_.empty())
            return QStringLiteral("unexpected argument '%1'").arg(c.paths_.front());
        if (c.verb_ == Verb::Diff && c.zones_.size() != 1)
            return QStringLiteral("zone diff needs one zone");
        c.watch_ = isSet("watch");
        if (isSet("since")) {
            if (c.verb_ != Verb::Diff)
                return QStringLiteral("--since is for zone diff");
            c.since_ = parseSince(value("since"));
            // Tested here, so that diff can take a valid since_ to mean that --since was given.
            if (!c.since_.isValid())
                return QStringLiteral("--since must be a date, YYYY-MM-DD, not '%1'").arg(value("since"));
        }
        // These replace the paths that parse copied from files; watchLeft uses them for diff
        // --watch.
        c.files_.zonesDir = value("zones-dir");
        c.files_.store = value("store");
        break;
    }
    }
    return std::nullopt;
}

// Finds the key and the bounds of a transfer. The key comes from --tsig-file or --tsig, and from
// the environment only when neither is given; with none of the three c.tsig_ stays unset. Bounds
// that are not given keep the defaults they have in c.bounds_.
std::optional<QString> ZoneCommand::readTransferOptions(const QCommandLineParser& parser, ZoneCommand& c) {
    const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
    const auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    if (isSet("tsig") && isSet("tsig-file"))
        return QStringLiteral("--tsig and --tsig-file are two ways to give one key: give one");
    QByteArray key = qgetenv("TALISCOPE_TSIG");
    if (isSet("tsig-file")) {
        QFile f(value("tsig-file"));
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read the TSIG key file %1: %2").arg(f.fileName(), f.errorString());
        // At most 4096 bytes are read, so naming some huge file by mistake does not load it whole.
        // Trimming removes the newline that editors leave at the end.
        key = f.read(4096).trimmed();
        // An empty file is an error of its own. Going on would drop the key the user asked for
        // without a word.
        if (key.isEmpty())
            return QStringLiteral("the TSIG key file %1 is empty").arg(f.fileName());
    } else if (isSet("tsig")) {
        key = value("tsig").toUtf8();
        // Remembered for fetchAxfr, which prints the warning; there is no err to write to here.
        c.tsigVisible_ = true;
    }
    // The value from the environment or from --tsig has not been trimmed yet, so that is done in
    // the call below.
    if (!key.isEmpty()) {
        QString error;
        c.tsig_ = TsigKey::parse(key.trimmed(), error);
        if (!c.tsig_)
            return error;
    }
    // Each row ties an option to the bound it sets, so that one loop can check them all.
    const struct {
        const char* name;
        uint64_t most;
        uint64_t* into;
    } numbers[] = {
        {"max-transfer-names", ~0ull, &c.bounds_.names},
        {"max-transfer-bytes", ~0ull, &c.bounds_.bytes},
    };
    for (const auto& n : numbers) {
        bool ok = true;
        // Without the option v is the present bound, which is then written back unchanged. Text
        // that is no number, or one too large for 64 bits, clears ok; a 0 parses well and needs
        // the test of its own.
        const uint64_t v = isSet(n.name) ? value(n.name).toULongLong(&ok) : *n.into;
        if (!ok || v == 0)
            return QStringLiteral("--%1 must be a whole number above 0, not '%2'")
                .arg(QLatin1String(n.name), value(n.name));
        *n.into = v;
    }
    // The same for the two time limits, which may have fractions: 1.5 seconds are stored as 1500
    // milliseconds.
    for (const auto& [name, into] :
         {std::pair{"max-transfer-time", &c.bounds_.total}, std::pair{"max-transfer-idle", &c.bounds_.idle}}) {
        if (!isSet(name))
            continue;
        bool ok = false;
        const double secs = value(name).toDouble(&ok);
        // Written as !(secs > 0) because any comparison with NaN is false, so NaN is refused along
        // with 0 and negative numbers. More than 30 days, 2592000 seconds, is refused too, which
        // keeps the conversion to milliseconds well within range.
        if (!ok || !(secs > 0) || secs > 30 * 86400)
            return QStringLiteral("--%1 must be a number of seconds above 0, not '%2'")
                .arg(QLatin1String(name), value(name));
        *into = std::chrono::milliseconds(int64_t(secs * 1000));
    }
    return std::nullopt;
}

// The verb's method gives the exit status. One that throws an AppError has its message printed
// here and ends with 1.
int ZoneCommand::run(FILE* err) {
    try {
        switch (verb_) {
        case Verb::Import:
            return import(err);
        case Verb::Fetch:
            return fetch(err);
        case Verb::Diff:
            return diff(err);
        case Verb::List:
            return list(err);
        }
    } catch (const AppError& e) {
        say(err, e.text());
    }
    return 1;
}

// Takes the files one after another in the order given. The first that reports a stop ends the
// loop, and the files behind it are not tried.
int ZoneCommand::import(FILE* err) {
    ZoneDataFolder folder(zoneData_);
    std::vector<ZoneDataEntry> done;
    bool stopped = false;
    const int signal = runStoppable([&](std::stop_token stop) {
        for (const QString& path : paths_) {
            // A fresh line for each file, labelled with the bare file name. Progress needs a
            // terminal: in a log the carriage returns would pile up as one long line.
            ProgressLine progress{err, !quiet_ && ::isatty(::fileno(err)), QFileInfo(path).fileName()};
            ZoneDataFolder::Import how;
            how.expectedZone = zone_;
            how.force = force_;
            how.stop = stop;
            // Holds progress by reference, which is fine as progress outlives the call of
            // importFile.
            how.progress = [&](double share) { progress(share); };
            const ZoneDataFolder::Imported imported = folder.importFile(path, how);
            progress.end();
            // The return leaves only the lambda; the flag tells the code after runStoppable what
            // happened.
            if (imported.stopped) {
                stopped = true;
                return;
            }
            done.push_back(imported.entry);
            say(err, entryLine(imported.entry));
            // What kind of file it was, and what of it could not be asked, for a user checking a new source.
            say(err, QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), imported.form) +
                         (imported.unaskable ? QStringLiteral("; %1 delegated label(s) that are no host name left out")
                                                   .arg(imported.unaskable)
                                             : QString()));
        }
    });
    if (signal || stopped) {
        say(err, QStringLiteral("stopped: the zone being imported is as it was"));
        return stoppedStatus(signal);
    }
    return 0;
}

int ZoneCommand::fetch(FILE* err) { return czds_ ? fetchCzds(err) : fetchAxfr(err); }

int ZoneCommand::fetchCzds(FILE* err) {
    const CzdsAccount account = readCzdsAccount(files_.configFile);
    ZoneDataFolder folder(zoneData_);
    // Declared outside the lambda, so that what was finished before a stop can still be reported.
    std::vector<CzdsZoneResult> results;
    const bool terminal = !quiet_ && ::isatty(::fileno(err));
    const int signal = runStoppable([&](std::stop_token stop) {
        CzdsFetch how;
        how.zones = zones_;
        how.stop = stop;
        ProgressLine progress{err, terminal, {}};
        how.progress = [&](const QByteArray& zone, double share) {
            // One progress line serves all zones; its label follows the zone being worked on.
            progress.what = QString::fromLatin1(zone);
            progress(share);
        };
        // The :: is needed, as the member function of the same name hides the free one.
        results = ::fetchCzds(folder, account, how);
        progress.end();
    });
    // Zones not approved and zones that failed both count. One skipped because it was fetched
    // recently does not: nothing is wrong with it.
    int failed = 0;
    for (const CzdsZoneResult& r : results) {
        switch (r.kind) {
        case CzdsZoneResult::Kind::Imported:
            say(err, entryLine(r.entry));
            break;
        case CzdsZoneResult::Kind::SkippedRecent:
            say(err, QStringLiteral("%1: skipped, %2").arg(QString::fromLatin1(r.zone), r.detail));
            break;
        case CzdsZoneResult::Kind::NotApproved:
        case CzdsZoneResult::Kind::Failed:
            ++failed;
            say(err, QStringLiteral("%1: %2").arg(QString::fromLatin1(r.zone), r.detail));
            break;
        }
    }
    // Tested after the results are printed, so a stopped fetch still tells what it did. The
    // signal's status goes before the 2 for failed zones.
    if (signal)
        return stoppedStatus(signal);
    return failed > 0 ? 2 : 0;
}

// Transfers one zone into an import that is built label by label and committed at the end. entry
// is filled only by that commit, so it also tells whether the transfer went through.
int ZoneCommand::fetchAxfr(FILE* err) {
    ZoneDataFolder folder(zoneData_);
    ZoneTransferSettings s;
    s.zone = zone_;
    s.server = server_;
    s.tsig = tsig_;
    s.bounds = bounds_;
    // Said before the transfer starts, as the key is already in the process list by now.
    if (tsigVisible_)
        say(err, QStringLiteral("warning: a TSIG key given with --tsig is seen by every user of this machine (in the "
                                "list of processes); put it in a file for --tsig-file, or in TALISCOPE_TSIG"));
    std::optional<ZoneDataEntry> entry;
    const int signal = runStoppable([&](std::stop_token stop) {
        ZoneDataFolder::Import how;
        how.expectedZone = zone_;
        how.source = QStringLiteral("axfr %1").arg(QString::fromUtf8(server_));
        // The moment the transfer begins stands in for the date of a zone file, since a transfer
        // has no file.
        how.zoneDate = QDateTime::currentDateTimeUtc();
        how.force = force_;
        how.stop = stop;
        const auto build = folder.begin(how);
        uint32_t serial = 0;
        ZoneTransferSink sink;
        // The serial is learnt during the transfer and kept for setZone, which needs it before the
        // commit.
        sink.opened = [&](uint32_t n) { serial = n; };
        sink.label = [&](const char* label, size_t size) { build->add(label, size); };
        try {
            // False means stopped: leaving here skips the commit, so entry stays empty.
            if (!transferZone(s, sink, stop))
                return;
        } catch (const AppError& e) {
            // Names the zone and the server in front of the reason. Errors of the commit below are
            // outside this try and keep their own text.
            throw AppError(QStringLiteral("zone transfer of %1 from %2: %3")
                               .arg(QString::fromUtf8(zone_), QString::fromUtf8(server_), e.text()));
        }
        build->setZone(zone_, serial);
        entry = build->commit(); // nothing when stopped
    });
    // An empty entry counts as a stop even without a signal; past this test *entry may be used.
    if (signal || !entry) {
        say(err, QStringLiteral("stopped: the zone's data is as it was"));
        return stoppedStatus(signal);
    }
    say(err, entryLine(*entry));
    return 0;
}

namespace {

// The records of a diff as they come: the output is opened at the first (a zone without changes makes none),
// written in pieces.
class DiffOutput {
public:
    DiffOutput(const QString& path, OutputFormat format) : path_(path), format_(format) {}
    // Closes the file when an exception kept close() from being reached. After close() out_ is
    // null, so nothing is closed twice, and standard output is never closed here.
    ~DiffOutput() {
        if (out_ && out_ != stdout)
            std::fclose(out_);
    }
    void add(const ZoneChanges& of, const QByteArray& label, bool left) {
        open();
        // Records of one pair of zone files share their dates, so these are put into text only
        // when they change, not again for each of millions of names.
        if (of.since != since_ || of.until != until_) {
            since_ = of.since;
            until_ = of.until;
            sinceText_ = isoUtc(since_);
            untilText_ = isoUtc(until_);
        }
        // The label comes without its zone and is joined here: "example" in "com" is written as
        // "example.com".
        text_ += fieldsRecord(format_, zoneChangeFields(),
                              {label + '.' + of.zone, left ? "left" : "entered", of.zone, sinceText_, untilText_});
        ++(left ? left_ : entered_);
        // Past 1 MiB (1 << 20 bytes) the text is written and cleared, so memory stays small
        // however many records come.
        if (text_.size() > (1 << 20))
            flush();
    }
    // Must be called when the last record is in: it writes what is still buffered and is where a
    // late write error shows. The open() is for a diff that had no records, which gets the header
    // this way.
    void close() {
        open();
        flush();
        const bool closed = out_ == stdout ? std::fflush(out_) == 0 : std::fclose(out_) == 0;
        // Set before fail() can throw, or the destructor would close the same file a second time.
        out_ = nullptr;
        if (!closed)
            fail();
    }
    // Read by diff for its summary, since the streamed way keeps no list to count.
    uint64_t left_ = 0, entered_ = 0;

private:
    bool toFile() const { return !path_.isEmpty() && path_ != QStringLiteral("-"); }
    // Does nothing once the output is open. When a file cannot be created out_ is null again as
    // the error is thrown, which leaves the destructor nothing to close.
    void open() {
        if (out_)
            return;
        out_ = stdout;
        if (toFile() && !(out_ = std::fopen(QFile::encodeName(path_).constData(), "wb")))
            throw AppError(QStringLiteral("Cannot create file %1").arg(path_));
        text_ = fieldsHeader(format_, zoneChangeFields());
    }
    // A short write is an error, so a cut-off output never passes for a whole one.
    void flush() {
        if (std::fwrite(text_.constData(), 1, size_t(text_.size()), out_) != size_t(text_.size()))
            fail();
        text_.clear();
    }
    [[noreturn]] void fail() const {
        throw AppError(
            QStringLiteral("cannot write the output %1").arg(toFile() ? path_ : QStringLiteral("(standard output)")));
    }
    QString path_;
    OutputFormat format_;
    // Null before open() and again after close().
    std::FILE* out_ = nullptr;
    QByteArray text_;
    QDateTime since_, until_;
    QByteArray sinceText_, untilText_;
};

} // namespace

// With --since the changes come as two finished lists; without it they are streamed from the last
// two imports. Both ways write through DiffOutput and leave in changes what the summary and
// watchLeft need.
int ZoneCommand::diff(FILE* err) {
    const ZoneDataFolder folder(zoneData_);
    // Opens no file yet, so an error while the changes are looked up leaves an existing output
    // file as it was, unless records were already written.
    DiffOutput out(output_, format_);
    ZoneChanges changes;
    if (since_.isValid()) {
        QDateTime kept;
        changes = folder.changesSince(zones_.front(), since_, &kept);
        // Warns when the answer covers less than was asked: with --since of 1 May and changes kept
        // from 10 May, the first nine days are missing.
        if (!quiet_ && (!kept.isValid() || kept > since_))
            say(err, kept.isValid() ? QStringLiteral("%1: the changes kept start from the zone file of %2")
                                          .arg(QString::fromLatin1(changes.zone), QString::fromLatin1(when(kept)))
                                    : QStringLiteral("%1: no changes are kept yet (one import only)")
                                          .arg(QString::fromLatin1(changes.zone)));
        // Those that left come first, then those that entered. The pairs hold pointers, so the
        // lists are not copied.
        for (const auto& [names, left] : {std::pair{&changes.left, true}, std::pair{&changes.entered, false}})
            for (const QByteArray& label : *names)
                out.add(changes, label, left);
    } else {
        // Streamed: the changes of a zone of com's size are tens of millions of names.
        std::vector<QByteArray> left;
        changes = folder.changes(zones_.front(), [&](const ZoneChanges& of, const QByteArray& label, bool gone) {
            out.add(of, label, gone);
            // Names are gathered only for --watch; otherwise none stays in memory after its record
            // is written.
            if (gone && watch_)
                left.push_back(label);
        });
        // Puts the gathered labels where changesSince would have put them, so that watchLeft works
        // the same after either way.
        changes.left = std::move(left);
    }
    // Before the summary and the watch list: if the output cannot be written this throws, and no
    // name is added to the list.
    out.close();
    if (!quiet_)
        say(err, QStringLiteral("%1: %2 left, %3 entered between the zone files of %4 and %5")
                     .arg(QString::fromLatin1(changes.zone), count(out.left_), count(out.entered_),
                          QString::fromLatin1(when(changes.since)), QString::fromLatin1(when(changes.until))));
    return watch_ ? watchLeft(changes, err) : 0;
}

// Adds the names that left the zone to the watch list. Labels are joined with their zone first,
// and an error in the targets is thrown before the store is opened.
int ZoneCommand::watchLeft(const ZoneChanges& changes, FILE* err) {
    std::vector<QByteArray> names;
    for (const QByteArray& label : changes.left)
        names.push_back(label + '.' + changes.zone);
    const WatchTargets t = watchTargets(names, files_.zonesDir);
    if (!t.error.isEmpty())
        throw AppError(t.error);
    // Only the store is named; the two cache paths stay empty, as nothing is checked here.
    SearchServices services({files_.store, {}, {}});
    WatchList list(services.store());
    // The note tells later why the name is watched, for example "left the zone file of
    // 2024-05-01".
    const int added =
        list.add(t.targets, "left the zone file of " + changes.until.date().toString(Qt::ISODate).toLatin1());
    say(err, QStringLiteral("%1 name(s) added to the watch list, %2 watched").arg(added).arg(list.count()));
    return 0;
}

int ZoneCommand::list(FILE* err) {
    const ZoneDataFolder folder(zoneData_);
    // Nine fields, and both kinds of record below must fill all nine in this order.
    static const std::vector<QByteArray> fields = {"zone",        "names", "zone_file_of", "source", "serial",
                                                   "index_bytes", "left",  "entered",      "damaged"};
    QByteArray text = fieldsHeader(format_, fields);
    for (const ZoneDataEntry& e : folder.entries()) {
        // A damaged zone keeps its place in the list, with seven empty fields between its name and
        // the message. It is also told on err, and the exit status stays 0.
        if (!e.damaged.isEmpty()) {
            say(err, e.damaged);
            text += fieldsRecord(format_, fields, {e.info.zone, {}, {}, {}, {}, {}, {}, {}, e.damaged.toUtf8()});
            continue;
        }
        // A negative left or entered means that the number is not known; the field is then left
        // empty instead of showing -1.
        text += fieldsRecord(format_, fields,
                             {e.info.zone, QByteArray::number(qulonglong(e.info.count)), when(e.info.zoneDate),
                              e.info.source, QByteArray::number(e.info.serial),
                              QByteArray::number(qulonglong(e.indexBytes)),
                              e.left >= 0 ? QByteArray::number(e.left) : QByteArray(),
                              e.entered >= 0 ? QByteArray::number(e.entered) : QByteArray(), QByteArray()});
    }
    // The output is opened only now, so an error while the folder is read does not empty an
    // existing file.
    FILE* out = stdout;
    const bool toFile = !output_.isEmpty() && output_ != QStringLiteral("-");
    if (toFile && !(out = std::fopen(QFile::encodeName(output_).constData(), "wb")))
        throw AppError(QStringLiteral("Cannot create file %1").arg(output_));
    // The flush makes a full disk show up here, where the result still counts.
    const bool written =
        std::fwrite(text.constData(), 1, size_t(text.size()), out) == size_t(text.size()) && std::fflush(out) == 0;
    // Closed before the error is thrown, so the file is not left open on that path.
    if (toFile)
        std::fclose(out);
    if (!written)
        throw AppError(QStringLiteral("cannot write the output"));
    return 0;
}
