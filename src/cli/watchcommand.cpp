/*
 * Turns a "watch" command line into a WatchCommand and runs it against the watch list kept in the
 * store. parse splits the line with parseVerbLine and readVerbOptions checks the options of the
 * chosen verb; run then opens the store, builds the WatchList and goes to the method of that verb.
 * Bad input and failures travel as InputError or AppError up to run, which prints them and ends
 * with 1. A check works in a fixed order: judge the names, print the changes, notify the desktop,
 * then deliver to the webhook.
 */
#include "cli/watchcommand.h"

#include "core/common/apperror.h"
#include "core/common/lines.h"
#include "core/common/timetext.h"
#include "core/engine/domainname.h"
#include "core/session/searchservices.h"
#include "core/session/searchwords.h"
#include "core/store/verdictstore.h"
#include "core/watch/watchcheck.h"
#include "core/watch/watchnotify.h"

#include <QFile>
#include <QFileInfo>

namespace {

const char* const WatchDescriptionText =
    "The watch list: names to check again and again, told when one changes (free, dropping, taken).\n"
    "  watch add NAME...                     watch names\n"
    "  watch add --words FILE --zones LIST   watch each word of FILE in each zone\n"
    "  watch remove NAME...                  stop watching names\n"
    "  watch list [--format csv|tsv|jsonl]   one record per name\n"
    "  watch run [--all] [--quiet]           check the names that are due (every name with --all),\n"
    "                                        print a line per change\n"
    "Exit status: 0, 2 when some names could not be checked, 1 bad usage or input.";

// The options of the watch verbs, in the order --help lists them, each with the one verb it is for (none: all).
const std::vector<VerbOption> WatchOptions = {
    {{"words", "add: the word file, one word per line.", "FILE"}, "add"},
    {{"zones", "add --words: the zones, separated by commas.", "LIST"}, "add"},
    {{"note", "add: a note kept with each name.", "TEXT"}, "add"},
    {{"interval", "add: check each name every HOURS hours instead of by its state (0: by its state again).", "HOURS"},
     "add"},
    {{"format", "list: csv (default), tsv or jsonl.", "FORMAT", "csv"}, "list"},
    {{"output", "list: write to FILE.", "FILE"}, "list"},
    {{"all", "run: check every name, due or not."}, "run"},
    {{"quiet", "run: no progress and no summary; only the changes."}, "run"},
    {{"zones-dir", "The zones folder (default: %1).", "DIR", "%1"}, nullptr},
    {{"servers", "The server profiles (default: %1).", "FILE", "%1"}, nullptr},
    {{"threads", "run: workers, 1 to 1000 (default 100).", "N", "100"}, "run"},
    {{"store", "The store of verdicts that keeps the list (default: %1).", "FILE", "%1"}, nullptr},
    {{"no-pacing", "run: no pacing, no back-off."}, "run"},
    {{"no-self-test", "run: trust every server without testing it first."}, "run"},
};

// Bad input: the message names the file or option.
struct InputError {
    // Printed as it stands by WatchCommand::run, so it has to make sense without further context.
    QString message;
};

// The names of watchFields as the QByteArrays that fieldsHeader and fieldsRecord take.
std::vector<QByteArray> fieldNames() {
    std::vector<QByteArray> names;
    for (const char* f : watchFields())
        names.emplace_back(f);
    return names;
}

} // namespace

// Position counts: the ten names here pair one by one with the ten values of watchRecord, so a
// field is added, moved or dropped in both. The list is built at the first call and lives until
// the program ends, so the reference stays good.
const std::vector<const char*>& watchFields() {
    static const std::vector<const char*> fields = {"name",         "state",      "expiry",         "drops_from",
                                                    "last_checked", "next_check", "interval_hours", "reason",
                                                    "evidence",     "note"};
    return fields;
}

// Expiry and drop date are written as days, the two checks as moments. An entry whose nextCheck is
// not valid gets the word "now" in that field instead of an empty one.
std::vector<QByteArray> watchRecord(const WatchEntry& e) {
    return {e.name,
            e.state,
            isoDate(e.expiry),
            isoDate(e.dropsFrom),
            isoUtc(e.lastChecked),
            e.nextCheck.isValid() ? isoUtc(e.nextCheck) : QByteArray("now"),
            QByteArray::number(e.intervalHours),
            e.reason,
            e.evidence,
            e.note};
}

CommandLine WatchCommand::parse(const QStringList& arguments, const CommandFiles& files) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(WatchDescriptionText));
    // line.verb is cast to Verb further down, so this order must be that of the enum: "remove" is
    // at 1, as Verb::Remove is.
    const QStringList verbs = {QStringLiteral("add"), QStringLiteral("remove"), QStringLiteral("list"),
                               QStringLiteral("run")};
    VerbLine line = parseVerbLine(parser, arguments, QStringLiteral("watch"), verbs, WatchOptions, files);
    // The outcome is settled already, so it is passed on and no command is made.
    if (line.done)
        return std::move(*line.done);
    const QStringList& positional = line.arguments;
    auto c = std::make_unique<WatchCommand>();
    c->verb_ = static_cast<Verb>(line.verb);
    for (const QString& n : positional)
        c->names_.push_back(n.toUtf8());
    c->files_ = files;
    // The other paths keep their defaults from files. An empty --store value counts as not given,
    // so the default store is used.
    c->files_.store =
        parser.value(QStringLiteral("store")).isEmpty() ? files.store : parser.value(QStringLiteral("store"));
    c->search_.zonesDir = parser.value(QStringLiteral("zones-dir"));
    c->search_.serversFile = parser.value(QStringLiteral("servers"));
    // Comes last, because the checks look at verb_ and names_, which are filled above.
    if (const auto problem = readVerbOptions(parser, *c))
        return CommandLine::usageError(*problem);
    return {std::move(c), {}, 0};
}

// Reads only the options that c.verb_ uses and returns the message for the first problem, or
// nothing when all is well. Fields of other verbs keep their defaults.
std::optional<QString> WatchCommand::readVerbOptions(const QCommandLineParser& parser, WatchCommand& c) {
    const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
    const auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    // For the verbs that take no names: the message quotes the first stray argument.
    const auto noArguments = [&]() -> std::optional<QString> {
        if (c.names_.empty())
            return std::nullopt;
        return QStringLiteral("unexpected argument '%1'").arg(QString::fromUtf8(c.names_.front()));
    };
    switch (c.verb_) {
    case Verb::Add: {
        // Both options or neither: a word file without zones makes no names, and zones without
        // words have nothing to go with.
        if (isSet("words") != isSet("zones"))
            return QStringLiteral("watch add --words FILE needs --zones LIST, and --zones needs --words");
        if (isSet("words")) {
            c.wordsFile_ = value("words");
            const auto list = zoneList(value("zones"));
            if (!list)
                return QStringLiteral("--zones holds an empty zone name");
            c.zones_ = *list;
        }
        // Names and a word file may be given together. An empty --words value leaves wordsFile_
        // empty and so does not count as a source of names.
        if (c.names_.empty() && c.wordsFile_.isEmpty())
            return QStringLiteral("watch add needs names, or --words FILE --zones LIST");
        c.note_ = value("note").toUtf8();
        // Starts true, so that a missing --interval passes and intervalHours_ keeps its -1 for
        // "not given".
        bool ok = true;
        if (isSet("interval"))
            c.intervalHours_ = value("interval").toInt(&ok);
        // The upper limit is 24 * 366 = 8784 hours. The range is tested only when the option was
        // given, or the default of -1 would be refused.
        if (!ok || (isSet("interval") && (c.intervalHours_ < 0 || c.intervalHours_ > 24 * 366)))
            return QStringLiteral("--interval must be a number of hours, 0 to 8784, not '%1'").arg(value("interval"));
        return std::nullopt;
    }
    case Verb::Remove:
        if (c.names_.empty())
            return QStringLiteral("watch remove needs the names to remove");
        return std::nullopt;
    case Verb::List: {
        if (auto problem = noArguments())
            return problem;
        const auto f = parseOutputFormat(value("format").toUtf8());
        // parseOutputFormat knows formats that this verb does not offer, so the three allowed ones
        // are tested by name.
        if (!f || (*f != OutputFormat::Csv && *f != OutputFormat::Tsv && *f != OutputFormat::Jsonl))
            return QStringLiteral("--format must be csv, tsv or jsonl, not '%1'").arg(value("format"));
        c.format_ = *f;
        c.output_ = value("output");
        return std::nullopt;
    }
    case Verb::Run:
        if (auto problem = noArguments())
            return problem;
        c.all_ = isSet("all");
        if (const auto n = threadCount(value("threads")))
            c.search_.threads = *n;
        else
            return threadsError(value("threads"));
        c.quiet_ = isSet("quiet");
        // The options switch something off while the fields say that it is on, hence the negation
        // here and below.
        c.search_.pacing = !isSet("no-pacing");
        c.search_.selfTests = !isSet("no-self-test");
        c.search_.store.frontEnd = "watch";
        return std::nullopt;
    }
    return std::nullopt;
}

int WatchCommand::run(FILE* err) {
    // Only a run has a stop of its own to make; the edits end at a Ctrl-C as any command would.
    std::optional<DefaultStops> stoppable;
    // Held in the optional until run returns, so it covers the opening of the store as well as the
    // edit itself.
    if (verb_ != Verb::Run)
        stoppable.emplace();
    std::vector<KnownFile> kept; // what watch list's output must not take the place of: the list itself
    addDatabaseFiles(kept, QStringLiteral("the store of verdicts"), files_.store);
    // Tested before anything is opened: list opens its output with "wb", which empties a file that
    // exists, and by then the store would be lost.
    if (const auto clash = verb_ == Verb::List ? outputClash(output_, kept) : std::nullopt) {
        say(err, *clash);
        return 1;
    }
    try {
        // Declared before the list that works on its store, so it is destroyed after it.
        SearchServices services({files_.store, files_.selfTestCache, files_.paceCache});
        WatchList list(services.store());
        switch (verb_) {
        case Verb::Add:
            return add(list, err);
        case Verb::Remove:
            return remove(list);
        case Verb::List:
            // The local variable list hides the method of that name, so the call needs this->.
            return this->list(list, err);
        case Verb::Run:
            return check(list, services, err);
        }
    } catch (const InputError& e) {
        say(err, e.message);
    } catch (const AppError& e) {
        say(err, e.text());
    }
    // Both handlers fall through to here.
    return 1;
}

// The names of watch add: as given, or each word of a file in each zone.
std::vector<QByteArray> WatchCommand::namesToAdd() const {
    // The names given on the command line come first, then those of the file, line by line: 3
    // words with 2 zones add 6 names.
    std::vector<QByteArray> names = names_;
    if (wordsFile_.isEmpty())
        return names;
    QFile in(wordsFile_);
    // isFile is false for a directory, among others, which then gets the same message as a file
    // that cannot be opened.
    if (!QFileInfo(wordsFile_).isFile() || !in.open(QIODevice::ReadOnly))
        throw InputError{QStringLiteral("cannot read words file '%1'").arg(wordsFile_)};
    QByteArray text = in.readAll();
    // Runs over the whole text before the first line is used, so a text that it throws on yields
    // no names at all.
    checkWordsText(text, QStringLiteral("words file '%1'").arg(wordsFile_));
    forEachTextLine(text, [&](QByteArrayView line) {
        const QByteArray word = line.trimmed().toByteArray();
        // A blank line is skipped; it would otherwise give a name such as ".com".
        if (!word.isEmpty())
            for (const QByteArray& zone : zones_)
                names.push_back(word + '.' + zone);
    });
    return names;
}

// All names are turned into targets before the list is touched, so an error in them is thrown with
// nothing added.
int WatchCommand::add(WatchList& list, FILE* err) {
    const WatchTargets t = watchTargets(namesToAdd(), search_.zonesDir);
    if (!t.error.isEmpty())
        throw InputError{t.error};
    const int added = list.add(t.targets, note_, intervalHours_);
    // Goes to err, which leaves standard output empty. The count is taken after the add and so
    // includes the new names.
    std::fprintf(err, "taliscope-batch: %d name(s) added to the watch list, %lld watched\n", added,
                 static_cast<long long>(list.count()));
    return 0;
}

// Every name is looked up before the first is removed: with one that is not listed the command
// fails and the list stays whole.
int WatchCommand::remove(WatchList& list) {
    std::vector<QByteArray> names;
    for (const QByteArray& n : names_) {
        // The list is searched for the ASCII form. Where asciiDomain gives none, the trimmed text
        // itself is looked up, so the user gets the "not on the watch list" message unless it is
        // listed in just that spelling.
        const QByteArray name = asciiDomain(n.trimmed()).value_or(n.trimmed());
        if (!list.find(name))
            throw InputError{QStringLiteral("'%1' is not on the watch list").arg(QString::fromUtf8(n))};
        names.push_back(name);
    }
    list.remove(names);
    return 0;
}

// watch list: one record per name.
int WatchCommand::list(const WatchList& list, FILE* err) {
    const bool toStdout = output_.isEmpty() || output_ == QStringLiteral("-");
    FILE* out = toStdout ? stdout : std::fopen(QFile::encodeName(output_).constData(), "wb");
    if (!out) {
        std::fprintf(err, "taliscope-batch: Cannot create file %s\n", output_.toUtf8().constData());
        return 1;
    }
    const std::vector<QByteArray> fields = fieldNames();
    // The whole list is put together in memory and written with one call.
    QByteArray text = fieldsHeader(format_, fields);
    for (const WatchEntry& e : list.all())
        text += fieldsRecord(format_, fields, watchRecord(e));
    bool ok = std::fwrite(text.constData(), 1, size_t(text.size()), out) == size_t(text.size());
    // Buffered bytes may fail only when they are flushed or closed, as on a full disk, so that
    // result counts too. The call stands left of "&& ok" so that the file is closed even after a
    // failed write. Standard output is flushed but left open.
    ok = (toStdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
    if (!ok) {
        std::fprintf(err, "taliscope-batch: cannot write the output %s\n",
                     toStdout ? "(standard output)" : output_.toUtf8().constData());
        return 1;
    }
    return 0;
}

// watch run: the names due (or all), each change on standard output, on the desktop and to the webhook.
int WatchCommand::check(WatchList& list, SearchServices& services, FILE* err) {
    // Read before the check, which is told whether there is a webhook. An error in the setting is
    // reported and the run goes on.
    const WebhookSetting hook = readWebhook(files_.configFile);
    if (!hook.error.isEmpty())
        say(err, hook.error);
    const std::vector<WatchEntry> names = all_ ? list.all() : list.due(QDateTime::currentDateTimeUtc());
    // The check and the deliveries run beside this thread, which takes SIGINT and SIGTERM (systemd stops the
    // timer's service with the latter): a stop keeps what was judged, and tells every change recorded.
    WatchCheck check;
    int stoppedBy = runStoppable([&](std::stop_token stop) {
        // With no name due, check keeps its empty defaults, yet the deliveries below still run, so
        // calls left over from an earlier run get their turn.
        if (!names.empty())
            check = checkWatched(list, services, names, search_, hook.hook.has_value(), stop);
    });
    // Told before anything is posted: the known states have moved, so a run killed while a receiver keeps it
    // waiting would lose the changes for good.
    for (const WatchChange& c : check.changes)
        std::fprintf(stdout, "%s\n", changeLine(c).constData());
    // Output to a pipe or file is buffered, so without the flush the lines could still be in
    // memory while the deliveries wait.
    std::fflush(stdout);
    for (const WatchChange& c : check.changes)
        notifyDesktop(c);
    DeliveryReport sent;
    // Skipped after a stop or a failed check. A signal that comes during the deliveries lands in
    // the same stoppedBy and sets the exit status too.
    if (hook.hook && !stoppedBy && check.error.isEmpty())
        stoppedBy = runStoppable([&](std::stop_token stop) {
            try {
                sent = deliverWebhooks(list, *hook.hook, nullptr, {}, stop);
            } catch (const AppError& e) { // the changes are told all the same; the calls wait for a later run
                sent.problems << e.text();
            }
        });
    // Delivery problems are told but leave the exit status alone.
    for (const QString& p : sent.problems)
        say(err, p);
    // Comes before the test for a stop: a check that failed ends with 1 even when a signal came as
    // well.
    if (!check.error.isEmpty()) {
        say(err, check.error);
        return 1;
    }
    // SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
    if (stoppedBy)
        return 128 + stoppedBy;
    if (!quiet_) {
        if (names.empty()) {
            const auto next = list.nextDue();
            // The temporary bytes live until the end of the whole statement, so the pointer holds
            // for the call.
            std::fprintf(err, "taliscope-batch: no watched name is due%s\n",
                         next ? (", the next at " + next->toString(Qt::ISODate).toUtf8()).constData() : "");
        } else {
            std::fprintf(err, "taliscope-batch: checked %zu watched name(s): %zu changed, %lld could not be checked\n",
                         names.size(), check.changes.size(), static_cast<long long>(check.unknown));
        }
    }
    // Printed under --quiet too, since it explains why names could not be checked.
    if (check.reachedNoServer)
        std::fputs("taliscope-batch: no server could be reached - check the network connection\n", err);
    return check.unknown > 0 ? 2 : 0;
}
