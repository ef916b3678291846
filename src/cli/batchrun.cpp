#include "cli/batchrun.h"

#include "core/common/apperror.h"
#include "core/common/timetext.h"
#include "core/engine/domainname.h"
#include "core/engine/internal/pacecache.h"
#include "core/engine/internal/serverprofile.h"
#include "core/engine/internal/sharedpace.h"
#include "core/session/searchsession.h"
#include "core/store/verdictstore.h"
#include "core/watch/watchcheck.h"
#include "core/watch/watchnotify.h"
#include "core/zones/zonefiles.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <stop_token>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace {

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The stop signals open to their default action in this thread while it lives: for a command that has no
// stop of its own to make (an import, a watch list edit), and for a wait on standard input before any thread
// has started, where a Ctrl-C must still end the command.
class DefaultStops {
public:
    DefaultStops() { pthread_sigmask(SIG_UNBLOCK, &set_, nullptr); }
    ~DefaultStops() { pthread_sigmask(SIG_BLOCK, &set_, nullptr); }
    DefaultStops(const DefaultStops&) = delete;
    DefaultStops& operator=(const DefaultStops&) = delete;

private:
    const sigset_t set_ = stopSignalSet();
};

// Bad input: the message names the file or option.
struct InputError {
    QString message;
};

// The words of the file (or standard input), as the session asks them.
SearchWords readWords(const QString& file, FILE* err) {
    QByteArray data;
    if (file == QStringLiteral("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw InputError{QStringLiteral("cannot read the words from standard input")};
        const DefaultStops stoppable; // no thread has started yet
        data = in.readAll();
    } else {
        QFile in(file);
        if (!QFileInfo::exists(file))
            throw InputError{QStringLiteral("words file '%1' does not exist").arg(file)};
        if (QFileInfo(file).isDir() || !in.open(QIODevice::ReadOnly))
            throw InputError{QStringLiteral("cannot read words file '%1'").arg(file)};
        if (in.size() > WordList::MaxBytes)
            throw InputError{QStringLiteral("words file '%1' is larger than the %2 MiB a word list can hold")
                                 .arg(file)
                                 .arg(WordList::MaxBytes >> 20)};
        data = in.readAll();
        if (in.error() != QFileDevice::NoError)
            throw InputError{QStringLiteral("cannot read words file '%1'").arg(file)};
    }
    if (data.size() > WordList::MaxBytes)
        throw InputError{
            QStringLiteral("the words are more than the %1 MiB a word list can hold").arg(WordList::MaxBytes >> 20)};
    SearchWords words = prepareWordsFromText(std::move(data));
    for (const RefusedWord& r : words.refused) {
        QByteArray shown = r.word;
        std::replace_if(
            shown.begin(), shown.end(), [](char c) { return c >= 0 && c < 0x20; }, '?');
        std::fprintf(err, "taliscope-batch: skipped word '%s': %s\n", shown.constData(), r.reason.constData());
    }
    if (!words.refused.empty())
        std::fprintf(err, "taliscope-batch: %zu word(s) skipped\n", words.refused.size());
    return words;
}

std::vector<QByteArray> chooseZones(const BatchOptions& o) {
    const QFileInfo dir(o.zonesDir);
    if (!dir.exists())
        throw InputError{QStringLiteral("zones folder '%1' does not exist").arg(o.zonesDir)};
    if (!dir.isDir())
        throw InputError{QStringLiteral("zones folder '%1' is not a folder").arg(o.zonesDir)};
    std::vector<QByteArray> present;
    for (const ZoneFileEntry& z : ListZones(o.zonesDir))
        if (std::find(present.begin(), present.end(), z.zone) == present.end())
            present.push_back(z.zone);
    if (o.allZones)
        return present;
    for (const QByteArray& z : o.zones)
        if (std::find(present.begin(), present.end(), z) == present.end())
            throw InputError{
                QStringLiteral("unknown zone '%1': no file %1.ini in '%2'").arg(QString::fromUtf8(z), o.zonesDir)};
    return o.zones;
}

// Writes outcomes as the workers hand them over and wakes the main thread at the end.
class BatchSink : public OutcomeSink {
public:
    BatchSink(OutcomeWriter& writer, int wakeFd) : writer_(writer), wakeFd_(wakeFd) {}
    void outcome(Outcome o) override {
        std::lock_guard<std::mutex> g(lock_);
        if (!writer_.write(o))
            writeFailed_ = true;
    }
    void runFinished(bool) override {
        const uint64_t one = 1;
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    bool writeFailed() {
        std::lock_guard<std::mutex> g(lock_);
        return writeFailed_;
    }

private:
    std::mutex lock_;
    OutcomeWriter& writer_;
    const int wakeFd_;
    bool writeFailed_ = false;
};

void showProgress(FILE* err, bool terminal, const SessionProgress& s, bool last) {
    const RunProgress& p = s.run;
    const QString eta = s.etaSeconds ? clockText(*s.etaSeconds) : QStringLiteral("--:--:--");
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
    if (p.byDns > 0)
        line += QStringLiteral("  by DNS %1").arg(p.byDns);
    if (s.fromStore > 0)
        line += QStringLiteral("  from the store %1").arg(s.fromStore);
    // On a terminal the line redraws itself; elsewhere (a log) every report is a line of its own.
    std::fprintf(err, terminal ? "\r%s\x1b[K%s" : "%s%s\n", line.toUtf8().constData(), terminal && last ? "\n" : "");
    std::fflush(err);
}

// A descriptor closed when it goes out of scope.
struct OwnedFd {
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// What every run of the options asks with: workers, pacing, self-tests, the caches and the server
// profiles. Throws InputError for profiles that cannot be read.
LookupRequest runRequest(const BatchOptions& o) {
    LookupRequest request;
    request.workers = o.threads;
    request.pacing = o.pacing;
    request.selfTests = o.selfTests;
    request.selfTestCache = o.selfTestCache;
    if (!o.paceCache.isEmpty())
        request.paceCache = std::make_shared<PaceCache>(o.paceCache);
    if (!o.serversFile.isEmpty() && QFileInfo::exists(o.serversFile) && !QFileInfo(o.serversFile).isFile())
        throw InputError{QStringLiteral("server profiles '%1' is not a file").arg(o.serversFile)};
    QString profileProblem;
    request.profiles = std::make_shared<const ServerProfiles>(ServerProfiles::load(o.serversFile, &profileProblem));
    if (!profileProblem.isEmpty())
        throw InputError{profileProblem};
    return request;
}

// The search the options describe, with its journal taken when they name one. Throws InputError or AppError
// naming what is wrong; nothing is written then.
std::unique_ptr<SearchSession> openSession(const BatchOptions& o, FILE* err) {
    const std::vector<QByteArray> zones = chooseZones(o);
    SearchWords words = readWords(o.wordsFile, err);
    LookupRequest request = runRequest(o);
    request.words = std::move(words.asked);
    request.zones = readZonePlans(o.zonesDir, zones);
    request.window = {o.expiringDays.has_value(), o.expiringDays.value_or(0), QDate::currentDate()};
    request.shard = o.shard;
    request.addressShares = o.sharedAddress ? static_cast<int>(o.shard.count) : 1;
    if (request.addressShares > 1)
        request.sharedPaces = SharedPaceFile::defaultFolder();
    request.dnsCheck.on = o.dnsCheck;
    request.dnsCheck.servers = o.dnsServers;
    auto session = std::make_unique<SearchSession>(std::move(request), std::move(words.refused));
    // With --resume: what the journal has is written first and not asked again; the rest goes on in it.
    if (!o.journal.isEmpty()) {
        session->openJournal(o.journal, o.wordsFile);
        for (const QString& note : session->journalNotes())
            std::fprintf(err, "taliscope-batch: %s\n", note.toUtf8().constData());
    }
    // A store that cannot be used costs the search nothing but the storing, said once.
    if (!o.store.isEmpty()) {
        std::shared_ptr<VerdictStore> store;
        try {
            store = VerdictStore::open(o.store);
        } catch (const StoreError& e) {
            std::fprintf(err, "taliscope-batch: %s; the search goes on without storing\n",
                         e.text().toUtf8().constData());
        }
        if (store) {
            QByteArray zoneList;
            for (const QByteArray& z : zones)
                zoneList += (zoneList.isEmpty() ? "" : ",") + z;
            const ExpiryWindow& w = session->request().window;
            const QByteArray mode = w.listExpiring ? "expiring " + QByteArray::number(w.days) : QByteArray("free");
            session->useStore(std::move(store), o.maxAgeDays, {"batch", mode, zoneList, o.wordsFile});
        }
    }
    return session;
}

// --import: each file into the store, whole or not at all.
int importInto(const BatchOptions& o, FILE* err) {
    std::shared_ptr<VerdictStore> store;
    try {
        store = VerdictStore::open(o.store);
        for (const QString& file : o.imports) {
            const VerdictStore::Imported n = store->importJsonl(file);
            std::fprintf(err, "taliscope-batch: %s: %lld records, %lld new in %s\n", file.toUtf8().constData(),
                         static_cast<long long>(n.records), static_cast<long long>(n.added),
                         o.store.toUtf8().constData());
        }
    } catch (const StoreError& e) {
        std::fprintf(err, "taliscope-batch: %s\n", e.text().toUtf8().constData());
        return 1;
    }
    return 0;
}

// SIGINT and SIGTERM, taken by the calling thread alone and read from a signal descriptor. main() blocks
// them before any thread starts (the store's writer, the DNS thread, the resolver's and the workers all
// inherit the mask), so no other thread's default action can end the process. They stay blocked after the
// run, so that a second Ctrl-C while the command ends cannot kill it before its exit status is given.
class StopSignals {
public:
    StopSignals() {
        const sigset_t stop = stopSignalSet();
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        signals_.fd = signalfd(-1, &stop, SFD_CLOEXEC);
        done_.fd = eventfd(0, EFD_CLOEXEC);
    }
    bool ok() const { return signals_.fd >= 0 && done_.fd >= 0; }
    int signalFd() const { return signals_.fd; }
    // Written once the run has ended.
    int doneFd() const { return done_.fd; }

private:
    OwnedFd signals_, done_;
};

// Runs `work` on a thread of its own while this one waits for SIGINT or SIGTERM, which ask the work to stop.
// Returns the signal, or 0; an exception of the work is thrown here.
int runStoppable(const std::function<void(std::stop_token)>& work) {
    const StopSignals stops;
    if (!stops.ok())
        throw AppError(
            QStringLiteral("cannot set up signal handling: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    std::stop_source stop;
    std::exception_ptr failed;
    std::thread worker([&] {
        try {
            work(stop.get_token());
        } catch (...) {
            failed = std::current_exception();
        }
        const uint64_t one = 1;
        (void)!::write(stops.doneFd(), &one, sizeof one);
    });
    int stoppedBy = 0;
    for (bool done = false; !done;) {
        pollfd fds[2] = {{stops.doneFd(), POLLIN, 0}, {stops.signalFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(stops.signalFd(), &info, sizeof info) == sizeof info && !stoppedBy) {
                stoppedBy = static_cast<int>(info.ssi_signo);
                stop.request_stop();
            }
        }
        done = fds[0].revents & POLLIN;
    }
    worker.join();
    if (failed)
        std::rethrow_exception(failed);
    return stoppedBy;
}

// Runs the search to its end, showing progress when asked; returns the signal that stopped it, or 0.
int runToEnd(SearchSession& session, const StopSignals& stops, FILE* err, bool showing, bool terminal) {
    int stoppedBy = 0;
    for (bool done = false; !done;) {
        pollfd fds[2] = {{stops.doneFd(), POLLIN, 0}, {stops.signalFd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, showing ? (terminal ? 500 : 5000) : -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(stops.signalFd(), &info, sizeof info) == sizeof info && !stoppedBy) {
                stoppedBy = static_cast<int>(info.ssi_signo);
                session.cancel(); // exchanges under way are dropped; everything finished is written
            }
        }
        done = fds[0].revents & POLLIN;
        if (showing)
            showProgress(err, terminal, session.progress(), done);
    }
    session.wait();
    return stoppedBy;
}

// The names of watch add: as given, or each word of a file in each zone.
std::vector<QByteArray> watchNames(const WatchCommand& w) {
    std::vector<QByteArray> names = w.names;
    if (w.wordsFile.isEmpty())
        return names;
    QFile in(w.wordsFile);
    if (!QFileInfo(w.wordsFile).isFile() || !in.open(QIODevice::ReadOnly))
        throw InputError{QStringLiteral("cannot read words file '%1'").arg(w.wordsFile)};
    for (const QByteArray& line : in.readAll().split('\n')) {
        const QByteArray word = line.trimmed();
        if (!word.isEmpty())
            for (const QByteArray& zone : w.zones)
                names.push_back(word + '.' + zone);
    }
    return names;
}

const std::vector<QByteArray> WatchFields = {"name",       "state",          "expiry", "drops_from", "last_checked",
                                             "next_check", "interval_hours", "reason", "evidence",   "note"};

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

// watch list: one record per name.
int listWatched(const WatchList& list, const BatchOptions& o, FILE* err) {
    const bool toStdout = o.output.isEmpty() || o.output == QStringLiteral("-");
    FILE* out = toStdout ? stdout : std::fopen(QFile::encodeName(o.output).constData(), "wb");
    if (!out) {
        std::fprintf(err, "taliscope-batch: Cannot create file %s\n", o.output.toUtf8().constData());
        return 1;
    }
    QByteArray text = fieldsHeader(o.format, WatchFields);
    for (const WatchEntry& e : list.all())
        text += fieldsRecord(o.format, WatchFields, watchRecord(e));
    bool ok = std::fwrite(text.constData(), 1, size_t(text.size()), out) == size_t(text.size());
    ok = (toStdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
    if (!ok) {
        std::fprintf(err, "taliscope-batch: cannot write the output %s\n",
                     toStdout ? "(standard output)" : o.output.toUtf8().constData());
        return 1;
    }
    return 0;
}

// watch run: the names due (or all), each change on standard output, on the desktop and to the webhook.
int runWatched(WatchList& list, const std::shared_ptr<VerdictStore>& store, const BatchOptions& o, FILE* err) {
    const bool quiet = o.progress == BatchOptions::Progress::Off;
    const WebhookSetting hook = readWebhook(o.configFile);
    if (!hook.error.isEmpty())
        std::fprintf(err, "taliscope-batch: %s\n", hook.error.toUtf8().constData());
    const std::vector<WatchEntry> names = o.watch->all ? list.all() : list.due(QDateTime::currentDateTimeUtc());
    // The check and the deliveries run beside this thread, which takes SIGINT and SIGTERM (systemd stops the
    // timer's service with the latter): a stop keeps what was judged, and tells every change recorded.
    WatchCheck check;
    DeliveryReport sent;
    const LookupRequest request = names.empty() ? LookupRequest{} : runRequest(o);
    const int stoppedBy = runStoppable([&](std::stop_token stop) {
        if (!names.empty())
            check = checkWatched(list, store, names, request, o.zonesDir, "watch", hook.hook.has_value(), stop);
        if (hook.hook && !stop.stop_requested() && check.error.isEmpty()) {
            try {
                sent = deliverWebhooks(list, *hook.hook, nullptr, {}, stop);
            } catch (const AppError& e) { // the changes are told all the same; the calls wait for a later run
                sent.problems << e.text();
            }
        }
    });
    for (const WatchChange& c : check.changes) {
        std::fprintf(stdout, "%s\n", changeLine(c).constData());
        notifyDesktop(c);
    }
    std::fflush(stdout);
    for (const QString& p : sent.problems)
        std::fprintf(err, "taliscope-batch: %s\n", p.toUtf8().constData());
    if (!check.error.isEmpty()) {
        std::fprintf(err, "taliscope-batch: %s\n", check.error.toUtf8().constData());
        return 1;
    }
    if (stoppedBy)
        return 128 + stoppedBy;
    if (!quiet) {
        if (names.empty()) {
            const auto next = list.nextDue();
            std::fprintf(err, "taliscope-batch: no watched name is due%s\n",
                         next ? (", the next at " + next->toString(Qt::ISODate).toUtf8()).constData() : "");
        } else {
            std::fprintf(err, "taliscope-batch: checked %zu watched name(s): %zu changed, %lld could not be checked\n",
                         names.size(), check.changes.size(), static_cast<long long>(check.unknown));
        }
    }
    if (check.reachedNoServer)
        std::fputs("taliscope-batch: no server could be reached - check the network connection\n", err);
    return check.unknown > 0 ? 2 : 0;
}

// taliscope-batch watch ...: the list lives in the store, which every verb opens.
int runWatchCommand(const BatchOptions& o, FILE* err) {
    const WatchCommand& w = *o.watch;
    try {
        const std::shared_ptr<VerdictStore> store = VerdictStore::open(o.store);
        WatchList list(store);
        switch (w.verb) {
        case WatchCommand::Verb::Add: {
            const WatchTargets t = watchTargets(watchNames(w), o.zonesDir);
            if (!t.error.isEmpty())
                throw InputError{t.error};
            const int added = list.add(t.targets, w.note, w.intervalHours);
            std::fprintf(err, "taliscope-batch: %d name(s) added to the watch list, %lld watched\n", added,
                         static_cast<long long>(list.count()));
            return 0;
        }
        case WatchCommand::Verb::Remove: {
            std::vector<QByteArray> names;
            for (const QByteArray& n : w.names) {
                const QByteArray name = asciiDomain(n.trimmed()).value_or(n.trimmed());
                if (!list.find(name))
                    throw InputError{QStringLiteral("'%1' is not on the watch list").arg(QString::fromUtf8(n))};
                names.push_back(name);
            }
            list.remove(names);
            return 0;
        }
        case WatchCommand::Verb::List:
            return listWatched(list, o, err);
        case WatchCommand::Verb::Run:
            return runWatched(list, store, o, err);
        }
    } catch (const InputError& e) {
        std::fprintf(err, "taliscope-batch: %s\n", e.message.toUtf8().constData());
    } catch (const AppError& e) {
        std::fprintf(err, "taliscope-batch: %s\n", e.text().toUtf8().constData());
    }
    return 1;
}

} // namespace

void blockStopSignals() {
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int runBatch(const BatchOptions& o, FILE* err) {
    if (o.watch) {
        std::optional<DefaultStops> stoppable;
        if (o.watch->verb != WatchCommand::Verb::Run)
            stoppable.emplace();
        return runWatchCommand(o, err);
    }
    if (!o.imports.isEmpty()) {
        const DefaultStops stoppable;
        return importInto(o, err);
    }
    const auto fail = [err](const QString& message) {
        std::fprintf(err, "taliscope-batch: %s\n", message.toUtf8().constData());
        return 1;
    };
    // The journal is checked and taken (locked) before the output is opened, so a refused journal leaves
    // the output as it was.
    std::unique_ptr<SearchSession> session;
    std::unique_ptr<OutcomeWriter> writer;
    try {
        session = openSession(o, err);
        writer = OutcomeWriter::open(o.format, o.output, !o.store.isEmpty());
    } catch (const InputError& e) {
        return fail(e.message);
    } catch (const AppError& e) {
        return fail(e.text());
    } catch (const std::length_error&) {
        return fail(
            QStringLiteral("the words are more than the %1 MiB a word list can hold").arg(WordList::MaxBytes >> 20));
    }
    const auto writeFailed = [&] {
        return fail(QStringLiteral("cannot write the output %1")
                        .arg(o.output.isEmpty() || o.output == QStringLiteral("-") ? QStringLiteral("(standard output)")
                                                                                   : o.output));
    };
    // Words that cannot be names are never asked; then what the journal has comes first.
    int64_t unknownBefore = 0;
    const std::vector<Outcome> refused = session->refusedOutcomes();
    for (const auto* outcomes : {&refused, &session->carried(), &session->reused()})
        for (const Outcome& c : *outcomes) {
            unknownBefore += c.verdict == Verdict::Unknown;
            if (!writer->write(c))
                return writeFailed();
        }
    session->dropCarried();
    session->dropReused();

    const StopSignals stops;
    if (!stops.ok())
        return fail(QStringLiteral("cannot set up signal handling: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    const bool terminal = ::isatty(::fileno(err));
    const bool showing =
        o.progress == BatchOptions::Progress::On || (o.progress == BatchOptions::Progress::Auto && terminal);
    BatchSink sink(*writer, stops.doneFd());
    if (session->start(sink) == 0)
        return fail(QStringLiteral("the system refused to start any worker thread"));
    const int stoppedBy = runToEnd(*session, stops, err, showing, terminal);
    const RunProgress p = session->progress().run;
    const bool writeOk = writer->finish() && !sink.writeFailed();
    if (const auto why = session->storeFailure())
        std::fprintf(err, "taliscope-batch: %s\n", why->toUtf8().constData());
    if (session->journalFailed())
        return fail(QStringLiteral("cannot write journal '%1'").arg(o.journal));
    if (!writeOk)
        return writeFailed();
    if (p.reachedNoServer()) {
        std::fputs("taliscope-batch: no server could be reached - check the network connection\n", err);
        if (!stoppedBy)
            return 2;
    }
    if (stoppedBy)
        return 128 + stoppedBy;
    return p.unknown + unknownBefore > 0 ? 2 : 0;
}
