#pragma once

#include "core/engine/outcome.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class VerdictStore;
struct sqlite3;

// A name to watch, as the user gave it and as the zones folder splits it.
struct WatchTarget {
    QByteArray name; // the full name, ASCII (A-labels)
    QByteArray word; // the label under the zone
    QByteArray zone;
};

// The names of `texts` as watch targets, each under the longest zone of `zonesDir` it ends in. Nothing but
// an error when one of them cannot be watched: no name, a name of no zone the folder has, a name more than
// one label under its zone, or a zone without an active host. The error names the first such text.
struct WatchTargets {
    std::vector<WatchTarget> targets;
    QString error;
};
WatchTargets watchTargets(const std::vector<QByteArray>& texts, const QString& zonesDir);

// One watched name with what its checks found.
struct WatchEntry {
    QByteArray name, word, zone;
    // The last check's outcome: free, registered, expiring, dropping or unknown; empty before the first.
    QByteArray state;
    // The last outcome that was not unknown: what a change is told against.
    QByteArray known;
    QByteArray reason;           // a dropping name's stage, an unknown one's reason
    QByteArray evidence;         // what decided the last outcome
    QByteArray server;           // the host that answered it
    std::optional<QDate> expiry; // the registration's end, when known
    // The earliest day it can be registered again, when a date says so: a dropping name's release, or a
    // registered one's expiry plus the redemption and pending-delete days.
    std::optional<QDate> dropsFrom;
    QDateTime lastChecked; // invalid: never
    QDateTime nextCheck;   // invalid: at once
    int intervalHours = 0; // the user's own interval; 0: by the rules (watchIntervalHours)
    QByteArray note;
};

// Hours from a check to the next: the user's own interval when set; else hourly for a dropping name (in
// redemption or pending delete), daily for a free or unknown one (to see it taken) and for a registered one
// within 60 days of its expiry, weekly for the rest.
int watchIntervalHours(const QByteArray& state, std::optional<QDate> expiry, QDate today, int ownHours);
inline constexpr int WatchSoonDays = 60;

// A watched name's outcome moved from one decided state to another (unknown is no state: a name that could
// not be checked keeps its last one). The first check of a name is no change.
struct WatchChange {
    QByteArray name;
    QByteArray from, to;
    std::optional<QDate> expiry;
    std::optional<QDate> dropsFrom;
    QByteArray reason;
    QByteArray evidence;
    QByteArray server;
    QDateTime checkedAt;
};
// "example.com: registered -> dropping (pending delete), drops from 2027-01-05": the line `watch run` prints.
QByteArray changeLine(const WatchChange& c);

// The watch list, kept in the store of verdicts (tables watches and watch_deliveries). Every change to it is
// one transaction: a list that cannot be written stays as it was. Throws StoreError when the store cannot
// be used.
class WatchList {
public:
    // `busyTimeoutMs`: how long a change waits for another program's write before the store counts as locked.
    explicit WatchList(const std::shared_ptr<VerdictStore>& store, int busyTimeoutMs = 10000);
    ~WatchList();
    WatchList(const WatchList&) = delete;
    WatchList& operator=(const WatchList&) = delete;

    // Adds the targets that are not watched yet, each due at once. A note or an interval given (not empty,
    // not negative) is set on every target, watched before or not. Returns the names newly watched.
    int add(const std::vector<WatchTarget>& targets, const QByteArray& note = {}, int intervalHours = -1);
    // Removes the names; returns how many were watched.
    int remove(const std::vector<QByteArray>& names);
    void setNote(const QByteArray& name, const QByteArray& note);
    // 0 goes back to the rules. The next check moves with it.
    void setInterval(const QByteArray& name, int hours);

    std::vector<WatchEntry> all() const; // by name
    std::vector<WatchEntry> due(const QDateTime& now) const;
    std::optional<WatchEntry> find(const QByteArray& name) const;
    int64_t count() const;
    // When the earliest next check is; invalid when some name is due at once or nothing is watched.
    std::optional<QDateTime> nextDue() const;

    // Takes the outcomes of a check made at `now`: each watched name's state, dates and next check. Returns
    // the changes, each told once: the known state moves with it in the same transaction. With `webhook`
    // each change also waits in watch_deliveries until it is delivered.
    std::vector<WatchChange> record(const std::vector<Outcome>& outcomes, const QDateTime& now, bool webhook);

    // A webhook call waiting to be delivered.
    struct Delivery {
        int64_t id = 0;
        QByteArray delivery; // the id the receiver may tell repeats by
        QByteArray name;
        QByteArray body;
        int attempts = 0;
    };
    // The first delivery due by `dueBy`, held from `now` for `leaseSeconds` so that no other program posts it
    // meanwhile; nothing when none is due (or another program holds them all). A delivery is claimed just
    // before it is posted, one at a time, so a hold never has to outlast the posting of others.
    // delivered(), deliveryFailed() or release() ends the hold.
    std::optional<Delivery> claimDelivery(const QDateTime& dueBy, const QDateTime& now, int leaseSeconds);
    // A claimed delivery not tried after all (the run was stopped): due again at once, no attempt counted.
    void release(int64_t id, const QDateTime& now);
    int64_t deliveriesWaiting() const;
    void delivered(int64_t id);
    void deliveryFailed(int64_t id, const QDateTime& nextAttempt, const QByteArray& why);

    // The JSON of a change, as the webhook receives it.
    static QByteArray webhookBody(const WatchChange& c, const QByteArray& delivery);

private:
    void exec(const char* sql);
    sqlite3* db_ = nullptr;
    QString path_;
};
