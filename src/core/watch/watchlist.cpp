/*
 * Keeps the list of watched domain names in the verdict store's SQLite file, over a connection of
 * its own. watchTargets() turns typed texts into names the list can take; add() stores them, due()
 * hands out those to check, and record() folds the outcomes back in, setting each name's state,
 * dates and next check. A change of known state can also queue a webhook body, which a sender
 * takes with claimDelivery() and settles with delivered(), deliveryFailed() or release(). Writes
 * of several rows run in one transaction, and a failed write rolls back and throws StoreError.
 */
#include "core/watch/watchlist.h"

#include "core/common/timetext.h"
#include "core/engine/domainname.h"
#include "core/store/sqlstatement.h"
#include "core/store/verdictstore.h"
#include "core/zones/zonefiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

// The order is a contract with readEntry(), which reads by position: a column added or moved here
// must be moved there too.
constexpr const char* EntryColumns = "name, word, zone, state, known, reason, evidence, server, expiry, drops_from,"
                                     " last_checked, next_check, interval_hours, note";

WatchEntry readEntry(const SqlStatement& s) {
    WatchEntry e;
    e.name = s.text(0);
    e.word = s.text(1);
    e.zone = s.text(2);
    e.state = s.text(3);
    e.known = s.text(4);
    e.reason = s.text(5);
    e.evidence = s.text(6);
    e.server = s.text(7);
    e.expiry = readIsoDate(s.text(8));
    e.dropsFrom = readIsoDate(s.text(9));
    e.lastChecked = readIsoTime(s.text(10));
    e.nextCheck = readIsoTime(s.text(11));
    e.intervalHours = int(s.integer(12));
    e.note = s.text(13);
    return e;
}

} // namespace

// All or nothing: the first text that cannot be watched empties the targets and sets the error, so
// a caller does not get a partial list. Texts that give the same name yield one target.
WatchTargets watchTargets(const std::vector<QByteArray>& texts, const QString& zonesDir) {
    std::unordered_set<QByteArray> zones;
    for (const ZoneFileEntry& z : ListZones(zonesDir))
        zones.insert(z.zone);
    WatchTargets out;
    std::vector<QByteArray> used;
    std::unordered_set<QByteArray> seen;
    for (const QByteArray& text : texts) {
        const QByteArray trimmed = text.trimmed();
        const auto fail = [&](const QString& why) {
            out.targets.clear();
            out.error = QStringLiteral("cannot watch '%1': %2").arg(QString::fromUtf8(trimmed), why);
            return out;
        };
        if (trimmed.contains('\0')) {
            out.targets.clear();
            // The NUL is shown as a visible \0, so the message can be read in full.
            out.error = QStringLiteral("cannot watch '%1': it holds a NUL byte")
                            .arg(QString::fromUtf8(QByteArray(trimmed).replace('\0', "\\0")));
            return out;
        }
        const std::optional<QByteArray> name = asciiDomain(trimmed);
        if (!name || !name->contains('.'))
            return fail(QStringLiteral("it is not a domain name"));
        // The longest zone the name ends in: a.co.uk is a of co.uk where the folder has co.uk.
        WatchTarget t;
        for (qsizetype dot = name->indexOf('.'); dot >= 0; dot = name->indexOf('.', dot + 1)) {
            const QByteArray zone = name->mid(dot + 1);
            if (zones.count(zone)) {
                t = {*name, name->left(dot), zone};
                break;
            }
        }
        // An empty name means the loop matched no zone, as t is filled only on a match.
        if (t.name.isEmpty())
            return fail(QStringLiteral("no zone of the zones folder holds it"));
        if (t.word.contains('.'))
            return fail(QStringLiteral("it is not a name right under its zone %1").arg(QString::fromUtf8(t.zone)));
        // Compared in the form asciiDomain() gives, so two spellings that it turns into one name
        // count as duplicates and the later one is skipped without an error.
        if (!seen.insert(t.name).second)
            continue;
        if (std::find(used.begin(), used.end(), t.zone) == used.end())
            used.push_back(t.zone);
        out.targets.push_back(std::move(t));
    }
    // A zone can be listed and still have no host to ask. This is checked after the loop so that
    // the plans are read once, for just the zones in use.
    std::unordered_set<QByteArray> asked;
    for (const ZonePlan& p : readZonePlans(zonesDir, used))
        if (!p.hosts.empty())
            asked.insert(p.zone);
    for (const WatchTarget& t : out.targets)
        if (!asked.count(t.zone)) {
            out.error = QStringLiteral("cannot watch '%1': zone %2 has no active host to ask")
                            .arg(QString::fromUtf8(t.name), QString::fromUtf8(t.zone));
            out.targets.clear();
            break;
        }
    return out;
}

// The name's own interval, when above 0, wins over its state. Otherwise a dropping name is checked
// hourly, a registered one weekly (168 hours) or daily once its expiry is within WatchSoonDays,
// and other states daily. A registered name without a known expiry stays weekly. An expiry already
// past counts as near, since daysTo() is then negative.
int watchIntervalHours(const QByteArray& state, std::optional<QDate> expiry, QDate today, int ownHours) {
    if (ownHours > 0)
        return ownHours;
    if (state == "dropping")
        return 1;
    if (state == "registered" || state == "expiring")
        return expiry && today.daysTo(*expiry) <= WatchSoonDays ? 24 : 24 * 7;
    return 24; // free, unknown
}

QByteArray changeLine(const WatchChange& c) {
    QByteArray line = c.name + ": " + c.from + " -> " + c.to;
    if (!c.reason.isEmpty())
        line += " (" + c.reason + ")";
    // The date shown is the one that matters for the new state, so a change to free carries none:
    // "a.com: registered -> free".
    if (c.to == "dropping" && c.dropsFrom)
        line += ", drops from " + isoDate(c.dropsFrom);
    else if ((c.to == "registered" || c.to == "expiring") && c.expiry)
        line += ", expires " + isoDate(c.expiry);
    return line;
}

WatchList::WatchList(const std::shared_ptr<VerdictStore>& store, int busyTimeoutMs) : path_(store->path()) {
    // The store has brought the file to the schema with the watch tables already.
    const QByteArray file = QFile::encodeName(path_);
    // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new empty database
    // without the watch tables.
    if (sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // The message belongs to the handle and must be copied before the close. SQLite can hand
        // back a handle even when the open fails, and the destructor does not run for a
        // constructor that throws, so it is closed here.
        const QString why = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_close_v2(db_);
        throw StoreError(QStringLiteral("cannot open store '%1': %2").arg(path_, why));
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
}

WatchList::~WatchList() { sqlite3_close_v2(db_); }

void WatchList::exec(const char* sql) {
    if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        // Copied before the rollback, which would replace the connection's last error.
        const QString why = QString::fromUtf8(sqlite3_errmsg(db_));
        // A COMMIT that fails can leave the transaction open, and the next BEGIN would then fail.
        // Where no transaction is open, the rollback's own error is ignored.
        if (std::string_view(sql) != "ROLLBACK")
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            throw StoreError(QStringLiteral("store '%1' is locked by another program").arg(path_));
        throw StoreError(QStringLiteral("cannot write the watch list in store '%1': %2").arg(path_, why));
    }
}

namespace {
// Steps a write; throws (after a rollback) when it fails.
void write(sqlite3* db, SqlStatement& s, const QString& path) {
    // Also used for single statements outside a transaction, where the rollback finds nothing to
    // undo and its result is ignored. The reset at the end lets a caller's loop bind and step the
    // same statement again.
    if (const int rc = s.step(); rc != SQLITE_DONE && rc != SQLITE_ROW) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw StoreError(QStringLiteral("cannot write the watch list in store '%1': %2").arg(path, why));
    }
    s.reset();
}
} // namespace

int WatchList::add(const std::vector<WatchTarget>& targets, const QByteArray& note, int intervalHours) {
    exec("BEGIN IMMEDIATE");
    // A name already watched keeps its row, with its state and schedule. Its note and interval are
    // still updated below, unless the note is empty or the interval negative, which mean "leave as
    // it is". An interval of 0 is written and returns the name to the interval of its state.
    SqlStatement insert(db_, "INSERT OR IGNORE INTO watches(name, word, zone, added_at) VALUES(?,?,?,?)");
    SqlStatement setNote(db_, "UPDATE watches SET note = ? WHERE name = ?");
    SqlStatement setInterval(db_, "UPDATE watches SET interval_hours = ? WHERE name = ?");
    const QByteArray now = isoUtc(QDateTime::currentDateTimeUtc());
    int added = 0;
    for (const WatchTarget& t : targets) {
        insert.bind(1, t.name);
        insert.bind(2, t.word);
        insert.bind(3, t.zone);
        insert.bind(4, now);
        write(db_, insert, path_);
        // Read right after the insert, because the updates below would replace the count. An
        // ignored insert gives 0, so the result counts new names alone.
        added += sqlite3_changes(db_) > 0;
        if (!note.isEmpty()) {
            setNote.bind(1, note);
            setNote.bind(2, t.name);
            write(db_, setNote, path_);
        }
        if (intervalHours >= 0) {
            setInterval.bind(1, int64_t(intervalHours));
            setInterval.bind(2, t.name);
            write(db_, setInterval, path_);
        }
    }
    exec("COMMIT");
    return added;
}

int WatchList::remove(const std::vector<QByteArray>& names) {
    exec("BEGIN IMMEDIATE");
    SqlStatement del(db_, "DELETE FROM watches WHERE name = ?");
    int removed = 0;
    for (const QByteArray& n : names) {
        del.bind(1, n);
        write(db_, del, path_);
        // A name that is not on the list deletes no row and is not counted.
        removed += sqlite3_changes(db_) > 0;
    }
    exec("COMMIT");
    return removed;
}

// An empty note is written here, while add() takes it as no change. A name not on the list matches
// no row, which is no error.
void WatchList::setNote(const QByteArray& name, const QByteArray& note) {
    SqlStatement s(db_, "UPDATE watches SET note = ? WHERE name = ?");
    s.bind(1, note);
    s.bind(2, name);
    write(db_, s, path_);
}

// Moves the next check along with the interval, counted from the last check and not from now: a
// name last checked at 10:00 and set to 6 hours is due at 16:00, at once if that has passed. Hours
// of 0 or less go back to the interval of the state, taken from the last known one where there is
// one, since the latest outcome may be unknown.
void WatchList::setInterval(const QByteArray& name, int hours) {
    const std::optional<WatchEntry> e = find(name);
    if (!e)
        return;
    SqlStatement s(db_, "UPDATE watches SET interval_hours = ?, next_check = ? WHERE name = ?");
    s.bind(1, int64_t(std::max(hours, 0)));
    QByteArray next; // never checked: due at once, as before
    if (e->lastChecked.isValid())
        next = isoUtc(
            e->lastChecked.addSecs(3600LL * watchIntervalHours(e->known.isEmpty() ? e->state : e->known, e->expiry,
                                                               e->lastChecked.date(), std::max(hours, 0))));
    s.bind(2, std::move(next));
    s.bind(3, name);
    write(db_, s, path_);
}

std::vector<WatchEntry> WatchList::all() const {
    std::vector<WatchEntry> out;
    SqlStatement s(db_, QByteArray("SELECT " + QByteArray(EntryColumns) + " FROM watches ORDER BY name").constData());
    while (s.step() == SQLITE_ROW)
        out.push_back(readEntry(s));
    return out;
}

// Longest overdue first. The comparison is between texts, so it relies on isoUtc() giving times
// that sort as text in time order.
std::vector<WatchEntry> WatchList::due(const QDateTime& now) const {
    std::vector<WatchEntry> out;
    SqlStatement s(db_, QByteArray("SELECT " + QByteArray(EntryColumns) +
                                   " FROM watches WHERE next_check <= ? ORDER BY next_check, name")
                            .constData());
    s.bind(1, isoUtc(now));
    while (s.step() == SQLITE_ROW)
        out.push_back(readEntry(s));
    return out;
}

std::optional<WatchEntry> WatchList::find(const QByteArray& name) const {
    SqlStatement s(db_, QByteArray("SELECT " + QByteArray(EntryColumns) + " FROM watches WHERE name = ?").constData());
    s.bind(1, name);
    if (s.step() == SQLITE_ROW)
        return readEntry(s);
    return std::nullopt;
}

int64_t WatchList::count() const {
    SqlStatement s(db_, "SELECT count(*) FROM watches");
    return s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

std::optional<QDateTime> WatchList::nextDue() const {
    SqlStatement s(db_, "SELECT min(next_check) FROM watches");
    // min() gives a row even for an empty table, with NULL in it, so the row alone does not prove
    // that there is a time.
    if (s.step() != SQLITE_ROW || sqlite3_column_type(s.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    const QDateTime t = readIsoTime(s.text(0));
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

// Takes all the outcomes in one transaction and returns the changes after the commit, so a caller
// is not told of a change that was rolled back. For each name it updates the dates, compares the
// new state with the last known one, queues a webhook body if asked and sets the next check.
std::vector<WatchChange> WatchList::record(const std::vector<Outcome>& outcomes, const QDateTime& now, bool webhook) {
    std::vector<WatchChange> changes;
    exec("BEGIN IMMEDIATE");
    SqlStatement read(db_,
                      QByteArray("SELECT " + QByteArray(EntryColumns) + " FROM watches WHERE name = ?").constData());
    SqlStatement update(db_, "UPDATE watches SET state = ?, known = ?, reason = ?, evidence = ?, server = ?,"
                             " expiry = ?, drops_from = ?, last_checked = ?, next_check = ? WHERE name = ?");
    SqlStatement queue(db_, "INSERT INTO watch_deliveries(delivery, name, body, next_attempt) VALUES(?,?,?,?)");
    // One UTC day for the whole batch, so the time zone of the machine does not shift the
    // intervals.
    const QDate today = now.toUTC().date();
    for (const Outcome& o : outcomes) {
        read.bind(1, o.domain);
        if (read.step() != SQLITE_ROW) {
            // Needed on this path too, as the statement must be reset before the next name can be
            // bound.
            read.reset();
            continue; // removed while it was being checked
        }
        WatchEntry e = readEntry(read);
        read.reset();
        const QByteArray state = outcomeName(o);
        QByteArray reason = o.verdict == Verdict::Dropping  ? dropStageName(o.drop)
                            : o.verdict == Verdict::Unknown ? reasonText(o)
                                                            : QByteArray();
        // A dropping name's date is its release; its expiry is the one known from before.
        if (o.verdict == Verdict::Dropping) {
            e.dropsFrom = o.expiry;
        } else if (o.verdict == Verdict::Registered) {
            // The registry's date replaces the old one, even when it gives none. The drop date is
            // then an estimate: the expiry plus the redemption and pending-delete days. An unknown
            // verdict enters none of these branches and leaves both dates alone.
            e.expiry = o.expiry;
            e.dropsFrom =
                o.expiry ? std::optional<QDate>(o.expiry->addDays(RedemptionDays + PendingDeleteDays)) : std::nullopt;
        } else if (o.verdict == Verdict::Free) {
            e.expiry.reset();
            e.dropsFrom.reset();
        }
        const QByteArray before = e.known;
        // An unknown outcome does not touch the known state, so a failed check makes no change:
        // registered, unknown, registered reports nothing, and registered, unknown, free reports
        // one change from registered to free.
        if (state != "unknown") {
            e.known = state;
            // The first known state of a name has nothing to be compared with; it becomes the
            // baseline without a change.
            if (!before.isEmpty() && before != state) {
                WatchChange c{e.name,     before,      state,
                              e.expiry,   e.dropsFrom, reason,
                              o.evidence, o.server,    QDateTime::fromMSecsSinceEpoch(o.checkedAtMs, Qt::UTC)};
                if (webhook) {
                    // Made before the body, which carries the same id as the row. The body is
                    // stored whole, so a repeated delivery has the same id and a receiver can
                    // recognise it.
                    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
                    queue.bind(1, id);
                    queue.bind(2, c.name);
                    queue.bind(3, webhookBody(c, id));
                    queue.bind(4, isoUtc(now));
                    // Queued in the transaction that moves the known state, so the new state and
                    // its delivery are kept or lost together.
                    write(db_, queue, path_);
                }
                changes.push_back(std::move(c));
            }
        }
        // An unknown outcome is asked again no later than its known state would be.
        int hours = watchIntervalHours(state, e.expiry, today, e.intervalHours);
        // Unknown alone would mean 24 hours. A name known as dropping gets min(24, 1) = 1, and one
        // registered with a distant expiry gets min(24, 168) = 24.
        if (state == "unknown" && !e.known.isEmpty())
            hours = std::min(hours, watchIntervalHours(e.known, e.expiry, today, e.intervalHours));
        update.bind(1, state);
        update.bind(2, e.known);
        // The move must come after the change above has taken its copy of the reason.
        update.bind(3, std::move(reason));
        update.bind(4, o.evidence);
        update.bind(5, o.server);
        update.bind(6, isoDate(e.expiry));
        update.bind(7, isoDate(e.dropsFrom));
        update.bind(8, isoUtc(now));
        update.bind(9, isoUtc(now.addSecs(3600LL * hours)));
        update.bind(10, o.domain);
        write(db_, update, path_);
    }
    exec("COMMIT");
    return changes;
}

// Hands out the oldest due delivery, or nothing. BEGIN IMMEDIATE takes the write lock before the
// read, so two programs cannot pick the same row. The claim is a lease: with now at 12:00 and 60
// seconds, the row is not due again until 12:01, and a sender that dies before settling it leaves
// it to be claimed later. A dueBy after now also reaches deliveries not yet due.
std::optional<WatchList::Delivery> WatchList::claimDelivery(const QDateTime& dueBy, const QDateTime& now,
                                                            int leaseSeconds) {
    std::optional<Delivery> out;
    exec("BEGIN IMMEDIATE");
    {
        SqlStatement s(db_, "SELECT id, delivery, name, body, attempts FROM watch_deliveries WHERE next_attempt <= ?"
                            " ORDER BY id LIMIT 1");
        s.bind(1, isoUtc(dueBy));
        if (s.step() == SQLITE_ROW)
            out = Delivery{s.integer(0), s.text(1), s.text(2), s.text(3), int(s.integer(4))};
    }
    if (out) {
        // Another program delivering at the same time (the timer's run beside the window) leaves it alone.
        SqlStatement lease(db_, "UPDATE watch_deliveries SET next_attempt = ? WHERE id = ?");
        lease.bind(1, isoUtc(now.addSecs(leaseSeconds)));
        lease.bind(2, out->id);
        write(db_, lease, path_);
    }
    exec("COMMIT");
    return out;
}

// Gives a claimed delivery back, due at once and without counting an attempt, unlike
// deliveryFailed().
void WatchList::release(int64_t id, const QDateTime& now) {
    SqlStatement s(db_, "UPDATE watch_deliveries SET next_attempt = ? WHERE id = ?");
    s.bind(1, isoUtc(now));
    s.bind(2, id);
    write(db_, s, path_);
}

// Counts leased and failed deliveries too, since their rows stay until delivered() removes them.
int64_t WatchList::deliveriesWaiting() const {
    SqlStatement s(db_, "SELECT count(*) FROM watch_deliveries");
    return s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

// Must follow a successful send, or the row comes due again when its lease ends.
void WatchList::delivered(int64_t id) {
    SqlStatement s(db_, "DELETE FROM watch_deliveries WHERE id = ?");
    s.bind(1, id);
    write(db_, s, path_);
}

// The new time replaces the lease, and the caller chooses the delay. No limit on attempts is
// applied here, and the latest reason overwrites the one before.
void WatchList::deliveryFailed(int64_t id, const QDateTime& nextAttempt, const QByteArray& why) {
    SqlStatement s(db_, "UPDATE watch_deliveries SET attempts = attempts + 1, next_attempt = ?, last_error = ?"
                        " WHERE id = ?");
    s.bind(1, isoUtc(nextAttempt));
    s.bind(2, why);
    s.bind(3, id);
    write(db_, s, path_);
}

// QJsonObject keeps its keys sorted, so the order of the inserts does not show in the body.
// Reason, evidence and server are read as UTF-8 because they may hold text beyond ASCII.
QByteArray WatchList::webhookBody(const WatchChange& c, const QByteArray& delivery) {
    QJsonObject o;
    o.insert(QStringLiteral("delivery"), QString::fromLatin1(delivery));
    o.insert(QStringLiteral("name"), QString::fromLatin1(c.name));
    o.insert(QStringLiteral("old_state"), QString::fromLatin1(c.from));
    o.insert(QStringLiteral("new_state"), QString::fromLatin1(c.to));
    o.insert(QStringLiteral("reason"), QString::fromUtf8(c.reason));
    o.insert(QStringLiteral("expiry"), QString::fromLatin1(isoDate(c.expiry)));
    o.insert(QStringLiteral("drops_from"), QString::fromLatin1(isoDate(c.dropsFrom)));
    o.insert(QStringLiteral("checked_at"), QString::fromLatin1(isoUtc(c.checkedAt)));
    o.insert(QStringLiteral("evidence"), QString::fromUtf8(c.evidence));
    o.insert(QStringLiteral("server"), QString::fromUtf8(c.server));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
