/*
 * Turns the argument list into a command to run, or a text with an exit code, and holds the option
 * reading, messages and signal handling that commands share. parseCommandLine picks the command by
 * the first argument; option tables go through addOptions into a QCommandLineParser, by way of
 * parseOptions or, where there are verbs, parseVerbLine. The signal half rests on SIGINT and
 * SIGTERM being blocked: StopSignals reads them from a descriptor, runStoppable turns the first
 * one into a stop request for a worker thread, and DefaultStops unblocks them for a while.
 */
#include "cli/command.h"

#include "cli/generatecommand.h"
#include "cli/mcpcommand.h"
#include "cli/searchcommand.h"
#include "cli/watchcommand.h"
#include "cli/zonecommand.h"
#include "core/common/apperror.h"
#include "core/common/controls.h"
#include "core/common/netutil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace {

// Blocking, unblocking and the signal descriptor share this one set. A signal read from the
// descriptor but not blocked would still take its default action and end the process.
sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

CommandLine CommandLine::usageError(const QString& message) {
    return {nullptr,
            QStringLiteral("taliscope-batch: %1\nTry 'taliscope-batch --help' for more information.\n").arg(message),
            1};
}

// A command's name counts only directly after the program's name and in this exact case;
// `--threads 4 watch` goes to the search. The name is taken out of a copy, or the command's parser
// would see it as a positional argument.
CommandLine parseCommandLine(const QStringList& arguments, const CommandFiles& files) {
    if (arguments.size() > 1 && arguments[1] == QStringLiteral("watch")) {
        QStringList rest = arguments;
        rest.removeAt(1);
        return WatchCommand::parse(rest, files);
    }
    if (arguments.size() > 1 && arguments[1] == QStringLiteral("zone")) {
        QStringList rest = arguments;
        rest.removeAt(1);
        return ZoneCommand::parse(rest, files);
    }
    if (arguments.size() > 1 && arguments[1] == QStringLiteral("generate")) {
        QStringList rest = arguments;
        rest.removeAt(1);
        return GenerateCommand::parse(rest, files);
    }
    if (arguments.size() > 1 && arguments[1] == QStringLiteral("mcp")) {
        QStringList rest = arguments;
        rest.removeAt(1);
        return McpCommand::parse(rest, files);
    }
    return SearchCommand::parse(arguments, files);
}

void addOptions(QCommandLineParser& parser, const std::vector<OptionRow>& rows, const CommandFiles& files) {
    // A name not listed here falls through to the store's path, so a new row with %1 needs its own
    // case.
    const auto helpDefault = [&](const char* name) {
        const QByteArray n(name);
        return n == "zones-dir"   ? files.zonesDir
               : n == "servers"   ? files.serversFile
               : n == "zone-data" ? files.zoneData
                                  : files.store;
    };
    for (const OptionRow& row : rows) {
        QString help = QString::fromUtf8(row.help);
        // QString::arg prints a warning at run time when the text has no place marker, hence the
        // test.
        if (help.contains(QLatin1String("%1")))
            help = help.arg(helpDefault(row.name));
        const QString name = QString::fromLatin1(row.name);
        QString defaultValue = QString::fromUtf8(row.defaultValue);
        if (defaultValue == QLatin1String("%1"))
            defaultValue = helpDefault(row.name);
        if (!row.valueName)
            parser.addOption(QCommandLineOption(name, help));
        else if (!row.defaultValue)
            parser.addOption(QCommandLineOption(name, help, QString::fromLatin1(row.valueName)));
        else
            parser.addOption(QCommandLineOption(name, help, QString::fromLatin1(row.valueName), defaultValue));
    }
}

// Uses parse() and not process(), which would print and exit by itself. The order decides what is
// reported: a bad option wins over --help, and --help wins over a stray argument.
std::optional<CommandLine> parseOptions(QCommandLineParser& parser, const QStringList& arguments,
                                        const std::vector<OptionRow>& rows, const CommandFiles& files) {
    addOptions(parser, rows, files);
    const QCommandLineOption help = parser.addHelpOption();
    if (!parser.parse(arguments))
        return CommandLine::usageError(parser.errorText());
    if (parser.isSet(help))
        return CommandLine::printed(parser.helpText());
    if (!parser.positionalArguments().isEmpty())
        return CommandLine::usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    return std::nullopt;
}

VerbLine parseVerbLine(QCommandLineParser& parser, const QStringList& arguments, const QString& command,
                       const QStringList& verbs, const std::vector<VerbOption>& options, const CommandFiles& files) {
    // Needs at least two verbs: add, list and remove give "add, list or remove".
    const QString verbText =
        verbs.mid(0, verbs.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + verbs.last();
    parser.addPositionalArgument(QStringLiteral("verb"), verbText + QLatin1Char('.'));
    // The verb is known only after parsing, so the options of every verb are registered first and
    // the misplaced ones refused at the end.
    std::vector<OptionRow> rows;
    for (const VerbOption& o : options)
        rows.push_back(o.row);
    addOptions(parser, rows, files);
    const QCommandLineOption help = parser.addHelpOption();
    VerbLine line;
    if (!parser.parse(arguments))
        line.done = CommandLine::usageError(parser.errorText());
    else if (parser.isSet(help))
        line.done = CommandLine::printed(parser.helpText());
    if (line.done)
        return line;
    line.arguments = parser.positionalArguments();
    if (line.arguments.isEmpty()) {
        line.done = CommandLine::usageError(QStringLiteral("%1 needs a verb: %2").arg(command, verbText));
        return line;
    }
    const QString verb = line.arguments.takeFirst();
    line.verb = int(verbs.indexOf(verb));
    if (line.verb < 0) {
        line.done = CommandLine::usageError(QStringLiteral("unknown %1 verb '%2': %3").arg(command, verb, verbText));
        return line;
    }
    // Each verb's own options, refused with another verb.
    for (const VerbOption& o : options) {
        // With verbs "add remove", an option `note` of `watch` given to another verb yields
        // "--note is for watch add and watch remove". A null `verbs` lets the option through with
        // any verb.
        const QStringList forVerbs = o.verbs ? QString::fromLatin1(o.verbs).split(QLatin1Char(' ')) : QStringList();
        if (o.verbs && parser.isSet(QString::fromLatin1(o.row.name)) && !forVerbs.contains(verb)) {
            line.done = CommandLine::usageError(
                QStringLiteral("--%1 is for %2 %3")
                    .arg(QLatin1String(o.row.name), command, forVerbs.join(QStringLiteral(" and %1 ").arg(command))));
            return line;
        }
    }
    return line;
}

// toInt clears `ok` for empty, non-numeric and overflowing text, so these end as nothing, just as
// 0 and 1001 do.
std::optional<int> threadCount(const QString& value) {
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n >= 1 && n <= 1000 ? std::optional<int>(n) : std::nullopt;
}

QString threadsError(const QString& value) {
    return QStringLiteral("--threads must be a number from 1 to 1000, not '%1'").arg(value);
}

std::optional<QByteArray> dnsServerList(const QString& value, QString& error) {
    const auto list = parseDnsServers(value.toUtf8());
    if (!list)
        error = QStringLiteral("--dns-servers needs ADDRESS[:PORT],... with IP addresses, not '%1'").arg(value);
    return list;
}

// "com, net,com" gives com and net. "com,,net" gives nothing, and so does an empty value, since
// splitting it yields one empty part. Duplicates are compared byte by byte, so "COM" and "com"
// both stay.
std::optional<std::vector<QByteArray>> zoneList(const QString& value) {
    std::vector<QByteArray> zones;
    for (const QString& z : value.split(QLatin1Char(','))) {
        const QString zone = z.trimmed();
        if (zone.isEmpty())
            return std::nullopt;
        const QByteArray bytes = zone.toUtf8();
        if (std::find(zones.begin(), zones.end(), bytes) == zones.end())
            zones.push_back(bytes);
    }
    return zones;
}

void say(FILE* err, const QString& message) {
    // Messages quote files and servers; their controls would reach the terminal.
    std::fprintf(err, "taliscope-batch: %s\n", withoutControls(message.toUtf8(), "\t\n").constData());
}

std::optional<QString> outputClash(const QString& output, const std::vector<KnownFile>& inputs) {
    // Standard output may be such a file as well ('>> store.sqlite' appends to it).
    const bool toStdout = output.isEmpty() || output == QStringLiteral("-");
    // /dev/stdout leads to whatever descriptor 1 has open, so a shell redirection is compared like
    // a named output.
    const auto input = sameFileAs(toStdout ? QStringLiteral("/dev/stdout") : output, inputs);
    if (!input)
        return std::nullopt;
    return QStringLiteral("%1 is the same file as %2 '%3': give the output another file")
        .arg(toStdout ? QStringLiteral("standard output") : QStringLiteral("the output '%1'").arg(output), input->role,
             input->path);
}

// A stop signal that arrived while blocked is still pending and takes effect here, ending the
// process at once.
DefaultStops::DefaultStops() {
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Blocks the signals whatever the mask was before, and only in the calling thread, so the object
// must end on the thread that made it.
DefaultStops::~DefaultStops() {
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Blocking comes first, so that no signal can take its default action once the descriptor is there
// to read it. Failures are left for ok() to tell.
StopSignals::StopSignals() {
    const sigset_t stop = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signalFd_ = signalfd(-1, &stop, SFD_CLOEXEC);
    doneFd_ = eventfd(0, EFD_CLOEXEC);
}

StopSignals::~StopSignals() {
    for (const int fd : {signalFd_, doneFd_})
        if (fd >= 0)
            ::close(fd);
}

// wait() never reads this counter back, so once written the descriptor stays readable and later
// waits report the end too.
void StopSignals::done() const {
    const uint64_t one = 1;
    while (::write(doneFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

int StopSignals::wait(int timeoutMs, bool& ended) const {
    pollfd fds[2] = {{doneFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
    // An interrupted poll is no error: `revents` are still 0, so the call returns 0 with `ended`
    // false, like a timeout, and the caller waits again.
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
        ended = true; // nothing more can be waited for
        return 0;
    }
    int signal = 0;
    // Takes one signal per call; another one pending stays in the descriptor for the next call.
    if (fds[1].revents & POLLIN) {
        signalfd_siginfo info{};
        if (::read(signalFd_, &info, sizeof info) == sizeof info)
            signal = static_cast<int>(info.ssi_signo);
    }
    ended = fds[0].revents & POLLIN;
    return signal;
}

int runStoppable(const std::function<void(std::stop_token)>& work) {
    const StopSignals stops;
    if (!stops.ok())
        throw AppError(
            QStringLiteral("cannot set up signal handling: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    std::stop_source stop;
    std::exception_ptr failed;
    // The thread starts after StopSignals has blocked the signals and inherits that mask. An
    // exception leaving the thread function would terminate the program, so it is carried over in
    // `failed`; done() follows the catch, so the wait below ends on failure too.
    std::thread worker([&] {
        try {
            work(stop.get_token());
        } catch (...) {
            failed = std::current_exception();
        }
        stops.done();
    });
    int stoppedBy = 0;
    // Goes on after a signal until the work has ended. Only the first signal counts: SIGINT and
    // then SIGTERM returns SIGINT, the second being read and dropped.
    for (bool ended = false; !ended;)
        if (const int signal = stops.wait(-1, ended); signal && !stoppedBy) {
            stoppedBy = signal;
            stop.request_stop();
        }
    worker.join();
    // Reading `failed` needs no lock after the join. An exception wins over a signal taken
    // earlier.
    if (failed)
        std::rethrow_exception(failed);
    return stoppedBy;
}

void blockStopSignals() {
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
