#include "batchrun.h"

#include "common/apperror.h"
#include "common/lines.h"
#include "engine/domainname.h"
#include "engine/journal.h"
#include "engine/lookuprun.h"
#include "zones/zonefiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <unordered_set>

namespace {

using Clock = std::chrono::steady_clock;

// Bad input: the message names the file or option.
struct InputError {
    QString message;
};

// The words of a run as they are asked, and those refused (never sent), each once in file order.
struct BatchWords {
    WordList asked;
    std::vector<QByteArray> refused;
};

BatchWords readWords(const QString& file, FILE* err) {
    QByteArray data;
    if (file == QStringLiteral("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw InputError{QStringLiteral("cannot read the words from standard input")};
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
    // Each word once, in file order; blank lines are no words. The words go straight into one buffer: a
    // dictionary of millions must not cost a string object apiece.
    BatchWords words;
    words.asked.reserve(data.count('\n') + 1, data.size());
    // A word in another script is asked as its A-label; one that cannot be a name is reported and never sent.
    std::unordered_set<QByteArray> refused;
    forEachTextLine(data, [&](QByteArrayView w) {
        if (w.isEmpty())
            return;
        const AskedWord asked = askedWord(w.toByteArray());
        if (!asked.asked.isEmpty()) {
            words.asked.append(asked.asked);
            return;
        }
        if (!refused.insert(w.toByteArray()).second)
            return;
        words.refused.push_back(w.toByteArray());
        QByteArray shown = w.toByteArray();
        std::replace_if(
            shown.begin(), shown.end(), [](char c) { return c >= 0 && c < 0x20; }, '?');
        std::fprintf(err, "taliscope-batch: skipped word '%s': %s\n", shown.constData(), asked.problem.constData());
    });
    if (!words.refused.empty())
        std::fprintf(err, "taliscope-batch: %zu word(s) skipped\n", words.refused.size());
    data.clear();
    words.asked.removeDuplicates();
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
    BatchSink(OutcomeWriter& writer, JournalWriter* journal, int wakeFd)
        : writer_(writer), journal_(journal), wakeFd_(wakeFd) {}
    void outcome(Outcome o) override {
        // The journal first: an outcome in the output is always one a resumed run will not ask again.
        if (journal_ && !journal_->append(o))
            journalFailed_ = true;
        std::lock_guard<std::mutex> g(lock_);
        if (!writer_.write(o))
            writeFailed_ = true;
    }
    bool journalFailed() const { return journalFailed_; }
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
    JournalWriter* journal_;
    const int wakeFd_;
    bool writeFailed_ = false;
    std::atomic<bool> journalFailed_{false};
};

QString duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

void showProgress(FILE* err, bool terminal, const RunProgress& p, double elapsed, bool last) {
    const double rate = elapsed > 0 ? p.done / elapsed : 0;
    // A paced server cannot go faster than its rate, whatever the pace so far suggests.
    const double left = std::max(rate > 0 ? (p.total - p.done) / rate : 0.0, p.paceBoundSeconds);
    const QString eta = rate > 0 || p.paceBoundSeconds > 0 ? duration(left) : QStringLiteral("--:--:--");
    const QString line = QStringLiteral("%1/%2 names  %3/s  ETA %4  free %5  registered %6  expiring %7  unknown %8"
                                        "  retried %9")
                             .arg(p.done)
                             .arg(p.total)
                             .arg(rate, 0, 'f', 0)
                             .arg(eta)
                             .arg(p.free)
                             .arg(p.registered - p.expiring)
                             .arg(p.expiring)
                             .arg(p.unknown)
                             .arg(p.retried);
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

QByteArray zoneList(const std::vector<ZonePlan>& zones) {
    QByteArray list;
    for (const ZonePlan& z : zones)
        list += (list.isEmpty() ? "" : ",") + z.zone;
    return list;
}

// Takes a journal to resume: refuses one of another search, and gives the outcomes it has that this run
// would ask (those of its pairs, in its shard).
std::vector<Outcome> resumeFrom(const QString& path, const JournalHeader& header, LookupRequest& request, FILE* err,
                                bool* finished) {
    QString error;
    auto j = readJournal(path, &error);
    if (!j)
        throw InputError{error};
    for (const QString& note : j->notes)
        std::fprintf(err, "taliscope-batch: journal '%s': %s\n", path.toUtf8().constData(), note.toUtf8().constData());
    if (j->header.zones != header.zones)
        throw InputError{QStringLiteral("journal '%1' is of a search in the zones %2, not %3")
                             .arg(path, QString::fromUtf8(j->header.zones), QString::fromUtf8(header.zones))};
    const QList<QByteArray> kept = j->header.expiring.split(' ');
    if (kept.value(0) != header.expiring.split(' ').value(0))
        throw InputError{QStringLiteral("journal '%1' is of a search with --expiring %2")
                             .arg(path, QString::fromUtf8(kept.value(0)))};
    // Journals of earlier versions say nothing of their shard and words: their outcomes are filtered below.
    if (!j->header.shard.isEmpty() && j->header.shard != header.shard)
        throw InputError{QStringLiteral("journal '%1' is of shard %2, not %3")
                             .arg(path, QString::fromUtf8(j->header.shard), QString::fromUtf8(header.shard))};
    if (!j->header.wordsDigest.isEmpty() && j->header.wordsDigest != header.wordsDigest)
        throw InputError{QStringLiteral("journal '%1' is of a search of other words (%2), not of '%3'")
                             .arg(path, QString::fromUtf8(j->header.words), QString::fromUtf8(header.words))};
    // The window of the interrupted run, so that both parts judge expiry alike.
    if (const QDate d = QDate::fromString(QString::fromLatin1(kept.value(1)), Qt::ISODate); d.isValid())
        request.window.referenceDate = d;
    *finished = j->finished;

    std::unordered_set<std::string_view> words;
    words.reserve(request.words.size());
    for (size_t i = 0; i < request.words.size(); ++i)
        words.insert(std::string_view(request.words.view(i).data(), size_t(request.words.view(i).size())));
    std::vector<Outcome> carried;
    carried.reserve(j->outcomes.size());
    for (Outcome& c : j->outcomes) {
        const bool zoneAsked = std::any_of(request.zones.begin(), request.zones.end(),
                                           [&](const ZonePlan& z) { return z.zone == c.zone; });
        if (zoneAsked && words.count(std::string_view(c.word.constData(), size_t(c.word.size()))) &&
            request.shard.contains(c.domain))
            carried.push_back(std::move(c));
    }
    return carried;
}

} // namespace

int runBatch(const BatchOptions& o, FILE* err) {
    const auto fail = [err](const QString& message) {
        std::fprintf(err, "taliscope-batch: %s\n", message.toUtf8().constData());
        return 1;
    };
    LookupRequest request;
    std::vector<QByteArray> refused;
    try {
        const std::vector<QByteArray> zones = chooseZones(o);
        BatchWords words = readWords(o.wordsFile, err);
        request.words = std::move(words.asked);
        refused = std::move(words.refused);
        request.zones = readZonePlans(o.zonesDir, zones);
    } catch (const InputError& e) {
        return fail(e.message);
    } catch (const AppError& e) {
        return fail(e.text());
    } catch (const std::length_error&) {
        return fail(
            QStringLiteral("the words are more than the %1 MiB a word list can hold").arg(WordList::MaxBytes >> 20));
    }
    request.workers = o.threads;
    request.window = {o.expiringDays.has_value(), o.expiringDays.value_or(0), QDate::currentDate()};
    request.shard = o.shard;
    request.pacing = o.pacing;
    if (!o.serversFile.isEmpty() && QFileInfo::exists(o.serversFile) && !QFileInfo(o.serversFile).isFile())
        return fail(QStringLiteral("server profiles '%1' is not a file").arg(o.serversFile));
    QString profileProblem;
    request.profiles = std::make_shared<const ServerProfiles>(ServerProfiles::load(o.serversFile, &profileProblem));
    if (!profileProblem.isEmpty())
        return fail(profileProblem);

    // With --resume: what the journal has is written first and not asked again; the rest goes on in it. The
    // journal is checked and taken (locked) before the output is opened, so a refused journal leaves the
    // output as it was.
    std::unique_ptr<JournalWriter> journal;
    std::vector<Outcome> carried;
    bool journalFinished = false;
    if (!o.journal.isEmpty()) {
        const JournalHeader header{zoneList(request.zones),
                                   o.expiringDays ? QByteArray::number(*o.expiringDays) + ' ' +
                                                        request.window.referenceDate.toString(Qt::ISODate).toLatin1()
                                                  : QByteArray("off"),
                                   o.wordsFile.toUtf8(),
                                   QByteArray::number(o.shard.index) + '/' + QByteArray::number(o.shard.count),
                                   wordsDigest(request.words.toVector())};
        try {
            // Read as it is (a line cut off by a crash is reported), then taken: the writer locks it and cuts
            // such a line off.
            if (QFileInfo::exists(o.journal))
                carried = resumeFrom(o.journal, header, request, err, &journalFinished);
            journal = std::make_unique<JournalWriter>(o.journal, header);
        } catch (const InputError& e) {
            return fail(e.message);
        } catch (const AppError& e) {
            return fail(e.text());
        }
        if (!carried.empty())
            request.onlyPairs = [done = std::make_shared<const DonePairs>(carried)](
                                    const QByteArray& w, const QByteArray& z) { return !done->contains(w, z); };
    }
    std::unique_ptr<OutcomeWriter> writer;
    try {
        writer = OutcomeWriter::open(o.format, o.output);
    } catch (const AppError& e) {
        return fail(e.text());
    }
    const auto writeFailed = [&] {
        return fail(QStringLiteral("cannot write the output %1")
                        .arg(o.output.isEmpty() || o.output == QStringLiteral("-") ? QStringLiteral("(standard output)")
                                                                                   : o.output));
    };
    // Words that cannot be names are never asked: each pair of them is unknown, "bad name".
    int64_t unknownBefore = 0;
    for (const QByteArray& word : refused)
        for (const ZonePlan& z : request.zones) {
            Outcome bad;
            bad.word = word;
            bad.zone = z.zone;
            bad.domain = word + '.' + z.zone;
            bad.reason = UnknownReason::BadName;
            bad.checkedAtMs = QDateTime::currentMSecsSinceEpoch();
            if (!request.shard.contains(bad.domain))
                continue;
            ++unknownBefore;
            if (!writer->write(bad))
                return writeFailed();
        }
    for (const Outcome& c : carried) {
        unknownBefore += c.verdict == Verdict::Unknown;
        if (!writer->write(c))
            return writeFailed();
    }
    carried = {};

    // SIGINT and SIGTERM are taken by the main thread alone: blocked here before any worker starts (the
    // workers inherit the mask) and read from a signal descriptor.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const OwnedFd signalFd{signalfd(-1, &stopSignals, SFD_CLOEXEC)};
    const OwnedFd doneFd{eventfd(0, EFD_CLOEXEC)};
    if (signalFd.fd < 0 || doneFd.fd < 0)
        return fail(QStringLiteral("cannot set up signal handling: %1").arg(QString::fromLocal8Bit(strerror(errno))));

    const bool terminal = ::isatty(::fileno(err));
    const bool showing =
        o.progress == BatchOptions::Progress::On || (o.progress == BatchOptions::Progress::Auto && terminal);
    BatchSink sink(*writer, journal.get(), doneFd.fd);
    int stoppedBy = 0;
    const auto start = Clock::now();
    LookupRun run(std::move(request), sink);
    if (run.start() == 0)
        return fail(QStringLiteral("the system refused to start any worker thread"));
    for (bool done = false; !done;) {
        pollfd fds[2] = {{doneFd.fd, POLLIN, 0}, {signalFd.fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, showing ? (terminal ? 500 : 5000) : -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd.fd, &info, sizeof info) == sizeof info && !stoppedBy) {
                stoppedBy = static_cast<int>(info.ssi_signo);
                run.cancel(); // exchanges under way are dropped; everything finished is written
            }
        }
        done = fds[0].revents & POLLIN;
        if (showing)
            showProgress(err, terminal, run.progress(), std::chrono::duration<double>(Clock::now() - start).count(),
                         done);
    }
    run.wait();
    const RunProgress p = run.progress();
    const bool writeOk = writer->finish() && !sink.writeFailed();
    // A journal that has every outcome says so once.
    if (journal &&
        (sink.journalFailed() || (!stoppedBy && p.done == p.total && !journalFinished && !journal->finish())))
        return fail(QStringLiteral("cannot write journal '%1'").arg(o.journal));
    if (!writeOk)
        return writeFailed();
    if (stoppedBy)
        return 128 + stoppedBy;
    return p.unknown + unknownBefore > 0 ? 2 : 0;
}
