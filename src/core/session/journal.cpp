/*
 * Stores a run's outcomes in an append-only text file, so that a run cut short can be read back.
 * JournalWriter takes an exclusive lock, writes the header into an empty file, then adds one line
 * per outcome and at last a finished or abandoned mark. readJournal turns such a file back into
 * header, outcomes and notes, skipping damaged outcome lines. journalLine and parseLine are two
 * halves of one format and must change together. DonePairs and wordsDigest answer which pairs are
 * done and whether the words are the same.
 */
#include "core/session/journal.h"

#include "core/common/apperror.h"
#include "core/common/lines.h"
#include "core/common/timetext.h"
#include "core/engine/internal/dropping.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Magic = "# Taliscope journal 1";
const QByteArray Finished = "# finished";
const QByteArray Abandoned = "# abandoned";
// The evidence came last, later, and the name's verdict before the run after it: a line without them is read
// as it always was.
const int FieldCount = 11;

// Compares with the names reasonName gives, the same ones journalLine writes, so no second table
// has to be kept. A name not among them makes the line damaged.
std::optional<UnknownReason> reasonFrom(const QByteArray& name) {
    for (int r = 0; r <= static_cast<int>(LastUnknownReason); ++r) {
        const auto reason = static_cast<UnknownReason>(r);
        if (name == QByteArray(reasonName(reason).data(), static_cast<qsizetype>(reasonName(reason).size())))
            return reason;
    }
    return std::nullopt;
}

// One outcome line back; nothing when it is damaged.
std::optional<Outcome> parseLine(QByteArrayView line) {
    std::vector<QByteArray> f;
    qsizetype from = 0;
    for (;;) {
        const qsizetype tab = line.indexOf('\t', from);
        // Splitting comes before unescaping: a tab inside a value is stored escaped and so is not
        // taken for a separator.
        const auto field = tsvUnescape(line.sliced(from, (tab < 0 ? line.size() : tab) - from));
        if (!field)
            return std::nullopt;
        f.push_back(*field);
        if (tab < 0)
            break;
        from = tab + 1;
    }
    // Lines of 9 or 10 fields get empty evidence and previous verdict; shorter ones stay short and
    // are refused below.
    while (f.size() >= FieldCount - 2 && f.size() < FieldCount)
        f.emplace_back();
    // The domain must be a nonempty label, a dot and the zone. ".com" in "com" passes the ending
    // test but has size 4 = 3 + 1, so the label is empty and the line is refused.
    if (f.size() != FieldCount || f[0].isEmpty() || f[1].isEmpty() || !f[0].endsWith('.' + f[1]) ||
        f[0].size() == f[1].size() + 1)
        return std::nullopt;
    Outcome o;
    o.domain = f[0];
    o.zone = f[1];
    o.word = f[0].left(f[0].size() - f[1].size() - 1);
    // A dropping name's reason field holds its stage.
    const bool dropping = f[2] == "dropping";
    const auto reason = dropping ? std::optional(UnknownReason::None) : reasonFrom(f[3]);
    if (!reason)
        return std::nullopt;
    o.reason = *reason;
    if (dropping) {
        o.verdict = Verdict::Dropping;
        o.drop = dropStageOf(f[3]);
        if (o.drop == DropStage::None)
            return std::nullopt;
    } else if (f[2] == "free")
        o.verdict = Verdict::Free;
    else if (f[2] == "registered" || f[2] == "expiring")
        o.verdict = Verdict::Registered, o.expiring = f[2] == "expiring";
    else if (f[2] == "unknown")
        o.verdict = Verdict::Unknown;
    else
        return std::nullopt;
    // A reason belongs to an unknown verdict and to no other, so a line with just one of the two
    // is damaged.
    if ((o.verdict == Verdict::Unknown) != (o.reason != UnknownReason::None))
        return std::nullopt;
    if (!f[4].isEmpty()) {
        const QDate d = QDate::fromString(QString::fromLatin1(f[4]), Qt::ISODate);
        if (!d.isValid())
            return std::nullopt;
        o.expiry = d;
    }
    o.expiryText = f[5];
    o.server = f[6];
    // The time of the check is required, while an empty expiry field above is accepted.
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(f[7]), Qt::ISODateWithMs);
    if (!at.isValid())
        return std::nullopt;
    o.checkedAtMs = at.toMSecsSinceEpoch();
    o.expiryNotPublished = f[8].contains('n');
    o.evidence = f[9];
    o.previous = f[10];
    return o;
}

// "off", or "DAYS yyyy-mm-dd".
QByteArray windowText(const ExpiryWindow& w) {
    if (!w.listExpiring)
        return "off";
    return QByteArray::number(w.days) + ' ' + w.referenceDate.toString(Qt::ISODate).toLatin1();
}

// A reference date that is missing or unreadable stays invalid: the reader takes its own.
std::optional<ExpiryWindow> windowFrom(QByteArrayView text) {
    if (text == "off")
        return ExpiryWindow{};
    const QList<QByteArray> parts = text.toByteArray().split(' ');
    bool ok = false;
    const int days = parts.value(0).toInt(&ok);
    if (!ok || days < 0 || parts.size() > 2)
        return std::nullopt;
    // "30" alone gives an empty second part and thus an invalid date, but still a window; "30 x y"
    // has three parts and is refused.
    return ExpiryWindow{true, days, QDate::fromString(QString::fromLatin1(parts.value(1)), Qt::ISODate)};
}

} // namespace

DonePairs::DonePairs(std::span<const Outcome> outcomes) {
    pairs_.reserve(outcomes.size());
    for (const Outcome& o : outcomes)
        pairs_.emplace_back(o.word, o.zone);
    // Sorted for the binary search in contains(); a pair that occurs in several outcomes is kept
    // once.
    std::sort(pairs_.begin(), pairs_.end());
    pairs_.erase(std::unique(pairs_.begin(), pairs_.end()), pairs_.end());
}

bool DonePairs::contains(const QByteArray& word, const QByteArray& zone) const {
    const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), std::pair(word, zone));
    return it != pairs_.end() && it->first == word && it->second == zone;
}

QByteArray wordsDigest(const WordList& askedWords) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (size_t i = 0; i < askedWords.size(); ++i) {
        hash.addData(askedWords.view(i));
        // The line end keeps word borders in the digest: without it "ab", "c" and "a", "bc" would
        // hash alike. Order counts too, so the same words rearranged give another digest.
        hash.addData(QByteArrayView("\n"));
    }
    return hash.result().toHex();
}

QByteArray journalLine(const Outcome& o) {
    // The position of each field is what parseLine reads by number, so a new one can only go at
    // the end, with FieldCount and the padding there adjusted.
    const QByteArray fields[FieldCount] = {
        o.domain,
        o.zone,
        outcomeName(o),
        o.verdict == Verdict::Dropping
            ? dropStageName(o.drop)
            : QByteArray(reasonName(o.reason).data(), static_cast<qsizetype>(reasonName(o.reason).size())),
        isoDate(o.expiry),
        o.expiryText,
        o.server,
        isoMillis(o.checkedAtMs),
        o.expiryNotPublished ? QByteArray("n") : QByteArray(),
        o.evidence,
        o.previous,
    };
    QByteArray line;
    for (int i = 0; i < FieldCount; ++i)
        line += (i ? "\t" : "") + tsvEscape(fields[i]);
    return line + '\n';
}

// Probes with a shared lock that does not wait: it is refused while a JournalWriter holds its
// exclusive one. A file that cannot be opened counts as not in use.
bool journalInUse(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool inUse = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // and the shared lock with it
    return inUse;
}

bool journalEnded(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The mark normally stands near the end, so reading the last 64 KiB spares parsing a long
    // journal.
    const qint64 tail = 64 * 1024;
    if (file.size() > tail)
        file.seek(file.size() - tail);
    const QByteArray end = file.read(tail);
    // The line ends on both sides make sure a whole line is matched, not the same words inside a
    // value.
    if (end.contains('\n' + Finished + '\n') || end.contains('\n' + Abandoned + '\n'))
        return true;
    // The tail was the whole file, so there is no mark to find. In a longer file one may stand
    // further up, and only then is everything read.
    if (file.size() <= tail)
        return false;
    const auto j = readJournal(path);
    return j && (j->finished || j->abandoned);
}

// Fails on an unreadable file, a wrong first line or a damaged window or shard header. Other
// damage costs one line and leaves a note. `error` may be null.
std::optional<JournalContents> readJournal(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read journal '%1'").arg(path);
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    if (!data.startsWith(Magic)) {
        if (error)
            *error = QStringLiteral("'%1' is not a journal").arg(path);
        return std::nullopt;
    }
    JournalContents j;
    qsizetype from = 0;
    for (int number = 1; from < data.size(); ++number) {
        const qsizetype end = data.indexOf('\n', from);
        if (end < 0) {
            // The line a crash cut off: never whole, never used.
            j.notes << QStringLiteral("line %1 is cut off and was skipped").arg(number);
            break;
        }
        const QByteArrayView line = QByteArrayView(data).sliced(from, end - from);
        from = end + 1;
        // Header lines are known by their prefix wherever they stand, and a repeated one replaces
        // the value before. They must be tested before the general '#' case, which skips unknown
        // comments.
        if (line.startsWith("# zones: ")) {
            j.header.zones.clear();
            for (const QByteArray& z : line.sliced(9).toByteArray().split(','))
                if (!z.isEmpty())
                    j.header.zones.push_back(z);
        } else if (line.startsWith("# expiring: ")) {
            // A damaged window is fatal, unlike a damaged outcome: it describes the whole run, not
            // one name.
            const auto window = windowFrom(line.sliced(12));
            if (!window) {
                if (error)
                    *error = QStringLiteral("journal '%1' has a damaged header (line %2)").arg(path).arg(number);
                return std::nullopt;
            }
            j.header.window = *window;
        } else if (line.startsWith("# words: ")) {
            // Text that cannot be unescaped is kept as it stands in the file.
            j.header.words = QString::fromUtf8(tsvUnescape(line.sliced(9)).value_or(line.sliced(9).toByteArray()));
        } else if (line.startsWith("# shard: ")) {
            j.header.shard = Shard::parse(line.sliced(9).toByteArray());
            if (!j.header.shard) {
                if (error)
                    *error = QStringLiteral("journal '%1' has a damaged header (line %2)").arg(path).arg(number);
                return std::nullopt;
            }
        } else if (line.startsWith("# words digest: ")) {
            j.header.wordsDigest = line.sliced(16).toByteArray();
        } else if (line.startsWith("# store search: ")) {
            // "7 /data/x" gives id 7 and the store "/data/x". The id comes first because the
            // store's name may contain spaces. A line without a space or with an id below 1 is
            // passed over without a note.
            const QByteArray rest = line.sliced(16).toByteArray();
            const qsizetype space = rest.indexOf(' ');
            bool isNumber = false;
            const int64_t id = rest.left(space).toLongLong(&isNumber);
            if (space > 0 && isNumber && id > 0)
                j.storeSearches.emplace_back(
                    QString::fromUtf8(tsvUnescape(rest.mid(space + 1)).value_or(rest.mid(space + 1))), id);
        } else if (line == Finished)
            j.finished = true;
        else if (line == Abandoned)
            j.abandoned = true;
        else if (line.startsWith('#') || line.isEmpty())
            continue;
        else if (auto o = parseLine(line))
            j.outcomes.push_back(std::move(*o));
        else
            j.notes << QStringLiteral("line %1 is damaged and was skipped").arg(number);
    }
    return j;
}

JournalWriter::JournalWriter(const QString& path, const JournalHeader& header) : path_(path) {
    const QByteArray native = QFile::encodeName(path);
    // Appending: every line lands at the end, whatever else holds the file open.
    fd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw AppError(
            QStringLiteral("cannot open journal '%1': %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    // The lock is taken before the size is read, so two runs cannot both find the file empty and
    // write a header.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Read before close(), which may change errno.
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd_);
        fd_ = -1;
        throw AppError(busy ? QStringLiteral("journal '%1' is in use by another run").arg(path)
                            : QStringLiteral("cannot lock journal '%1'").arg(path));
    }
    struct stat st {};
    ::fstat(fd_, &st);
    // Only an empty file gets a header; one with content keeps its own, and `header` is not
    // compared with it.
    if (st.st_size == 0) {
        QByteArray zones;
        for (const QByteArray& z : header.zones)
            zones += (zones.isEmpty() ? "" : ",") + z;
        QByteArray head = Magic + "\n# zones: " + zones + "\n# expiring: " + windowText(header.window) +
                          "\n# words: " + tsvEscape(header.words.toUtf8()) + '\n';
        if (header.shard)
            head += "# shard: " + QByteArray::number(header.shard->index) + '/' +
                    QByteArray::number(header.shard->count) + '\n';
        if (!header.wordsDigest.isEmpty())
            head += "# words digest: " + header.wordsDigest + '\n';
        if (!write(head)) {
            ::close(fd_);
            // The destructor does not run when a constructor throws, so each failing path closes
            // the file itself.
            fd_ = -1;
            throw AppError(QStringLiteral("cannot write journal '%1'").arg(path));
        }
        return;
    }
    // Cut a last line without its line end back off: it is damaged, and the next line must start afresh.
    off_t end = st.st_size;
    char c = 0;
    // Steps back byte by byte to just after the last line end: "abc\nde" shrinks from 6 bytes to
    // 4.
    while (end > 0 && ::pread(fd_, &c, 1, end - 1) == 1 && c != '\n')
        --end;
    if (end != st.st_size && ::ftruncate(fd_, end) != 0) {
        ::close(fd_);
        fd_ = -1;
        throw AppError(QStringLiteral("cannot write journal '%1'").arg(path));
    }
}

JournalWriter::~JournalWriter() {
    if (fd_ >= 0) {
        ::fdatasync(fd_);
        ::close(fd_);
    }
}

bool JournalWriter::write(const QByteArray& bytes) {
    // write() may take only part of the bytes or be interrupted by a signal, so it goes on from
    // where it stopped. The callers that share the writer hold lock_ around this, or lines would
    // mix.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool JournalWriter::append(const Outcome& o) {
    // Built before locking, so threads wait only for the write itself.
    const QByteArray line = journalLine(o);
    const std::lock_guard lock(lock_);
    if (!write(line))
        return false;
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Syncing each line would slow the run, so it happens at most once a second. A power failure
    // can cost the lines since the last sync; a crash of the process alone does not, as the system
    // already has them.
    if (now - lastSyncMs_ >= 1000) {
        lastSyncMs_ = now;
        ::fdatasync(fd_);
    }
    return true;
}

bool JournalWriter::noteStoreSearch(const QString& store, int64_t id) {
    const std::lock_guard lock(lock_);
    // Not synced here; a later sync of the file covers this line too.
    return write("# store search: " + QByteArray::number(qint64(id)) + ' ' + tsvEscape(store.toUtf8()) + '\n');
}

bool JournalWriter::abandon() {
    const std::lock_guard lock(lock_);
    // True only when the mark was written and has reached the disk; finish() follows the same
    // rule.
    return write(Abandoned + '\n') && ::fdatasync(fd_) == 0;
}

bool JournalWriter::finish() {
    const std::lock_guard lock(lock_);
    return write(Finished + '\n') && ::fdatasync(fd_) == 0;
}
