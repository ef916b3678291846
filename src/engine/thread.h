#pragma once

#include "engine/safestringlist.h"
#include "engine/whoisclient.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TLookupThread;

// One found record: the four columns of the result lists.
struct ResultRow {
    QByteArray domain, status, expDate, zone;
    bool operator==(const ResultRow&) const = default;
};

// The lists of one search run. The window and every worker of the run share them, so Stop can let go of
// them while a worker still finishes its query, and a worker never sees a later run's lists.
struct LookupRun {
    uint64_t id = 0;
    std::shared_ptr<TSafeList<TLookupThread>> threadList = std::make_shared<TSafeList<TLookupThread>>();
    std::shared_ptr<TSafeStringList> wordQueue = std::make_shared<TSafeStringList>();
    std::shared_ptr<TSafeStringList> zoneList = std::make_shared<TSafeStringList>();
};

// What a worker needs of the window that started it. All three return at once; the window takes the rows
// and messages on its own thread, in the order they were made.
class LookupOwner {
public:
    virtual ~LookupOwner() = default;
    virtual void postQueueEmpty(uint64_t runId) = 0;
    virtual void postWorkersDone(uint64_t runId) = 0;
    virtual void addResult(uint64_t runId, const ResultRow& row) = 0;
};

// The random source all workers share. Guarded: many threads draw from it and reseed it.
class SharedRandom {
public:
    static void reseedFromTimeOfDay();
    // A uniformly random integer from 0 to n - 1 (n >= 1).
    static int below(int n);
    static void seedForTests(uint32_t seed);
};

// One worker of a search run. Construction (on the main thread) reads the zone files of the run's zones
// and keeps their active hosts; the thread then takes words from the run's queue until it is empty or the
// worker is stopped, asking every zone about word.zone.
//
// The thread is a plain std::thread: it runs detached and the worker deletes itself when its body
// returns, so nothing ever waits for it (Qt's own thread object hands its end over through internals that
// the thread checker cannot see).
class TLookupThread {
public:
    struct ZoneEntry {
        QByteArray zone;
        std::vector<QByteArray> hosts; // active hosts, in file order
    };

    TLookupThread(LookupOwner* owner, LookupRun run, int32_t showMode, int32_t expireDays, QDate referenceDate,
                  const QString& zonesDir, WhoisBounds bounds = WhoisBounds::lookup());
    ~TLookupThread();
    TLookupThread(const TLookupThread&) = delete;
    TLookupThread& operator=(const TLookupThread&) = delete;

    // Starts the body on a thread of its own; the object deletes itself when the body has returned.
    // Returns false when no thread could be started (the object is then the caller's).
    bool startWorker();

    const std::vector<ZoneEntry>& zoneTable() const { return ZoneTable; }

    std::atomic<int32_t> Paused{0};
    std::atomic<int32_t> Stopped{0};

private:
    void Execute();
    void signOut();
    // Asks the hosts of one zone in the chosen order; returns after the first reply or when all failed.
    void lookupZone(const ZoneEntry& entry);

    QByteArray CurrentWord;
    QByteArray WhoisReply;
    QByteArray DomainName;
    WhoisClient WhoisClient_;
    std::vector<ZoneEntry> ZoneTable;
    int32_t ShowMode;
    int32_t ExpireDays;
    QDate ReferenceDate;

    LookupOwner* owner_;
    LookupRun run_;
};
