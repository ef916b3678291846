/*
 * Keeps a folder of search journals: picks the path of a new one, lists those left unfinished,
 * loads one with its words and marks one abandoned. File names carry the start time, and both the
 * pruning and the list take their order from the name alone. Nothing but the folder's path is
 * remembered, so each call looks at the disk anew.
 */
#include "core/session/journalfolder.h"

#include "core/common/apperror.h"
#include "core/common/lines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <set>

namespace {
QStringList journalsNewestFirst(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.journal")}, QDir::Files, QDir::Name | QDir::Reversed);
}
} // namespace

// Eight characters are ".journal", so "search-x.journal" gives "search-x.words"; the path must end
// that way, as the cut is not checked.
QString JournalFolder::wordsFileOf(const QString& journal) { return journal.chopped(8) + QStringLiteral(".words"); }

void JournalFolder::prune() const {
    int kept = 0;
    for (const QString& name : journalsNewestFirst(dir_)) {
        const QString path = dir_ + QLatin1Char('/') + name;
        if (!journalEnded(path))
            continue;
        // Unfinished journals take up no place: with 22 ended ones, the 20 whose names sort last
        // stay and two go.
        if (++kept > Kept) {
            QFile::remove(path);
            QFile::remove(wordsFileOf(path));
        }
    }
}

QString JournalFolder::newJournalPath() const {
    prune();
    if (!QDir().mkpath(dir_))
        throw AppError(QStringLiteral("cannot write to %1").arg(dir_));
    const QString base = dir_ + QStringLiteral("/search-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString path = base + QStringLiteral(".journal");
    // Two searches started within a millisecond never share a journal.
    for (int n = 2; QFile::exists(path); ++n)
        path = base + QStringLiteral("-%1.journal").arg(n);
    return path;
}

std::vector<QString> JournalFolder::unfinished() const {
    std::vector<QString> found;
    for (const QString& name : journalsNewestFirst(dir_)) {
        const QString path = dir_ + QLatin1Char('/') + name;
        // Done with, or the search of another window still running.
        if (!journalEnded(path) && !journalInUse(path))
            found.push_back(path);
    }
    return found;
}

std::optional<ResumableSearch> JournalFolder::readResumable(const QString& journal) {
    auto j = readJournal(journal);
    if (!j || j->finished || j->abandoned)
        return std::nullopt;
    ResumableSearch s;
    s.journal = journal;
    try {
        s.words = readWordFile(wordsFileOf(journal));
    } catch (const AppError&) {
        return std::nullopt; // its words are gone: nothing to resume
    }
    s.header = j->header;
    s.pairs = int64_t(s.words.size()) * int64_t(s.header.zones.size());
    // A set, because a retried pair has two lines in the journal and must count once.
    std::set<std::pair<QByteArray, QByteArray>> judged;
    for (const Outcome& o : j->outcomes)
        judged.emplace(o.word, o.zone);
    s.judged = int64_t(judged.size());
    s.contents = std::move(*j);
    return s;
}

void JournalFolder::abandon(const QString& journal) {
    try {
        // The temporary writer holds the lock for this statement only; a journal another run holds
        // makes it throw and stays unmarked.
        JournalWriter(journal).abandon();
    } catch (const AppError&) {
    }
}
