#include "engine/thread.h"

#include "engine/classify.h"
#include "engine/shutdown.h"
#include "zones/zonefiles.h"

#include <QDateTime>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace {
std::mutex g_randomLock;
std::mt19937 g_random{12345};
// The local clock's offset from UTC, read once on the main thread: asking the C library for local time
// from many threads at once goes through its time-zone state on every call.
std::atomic<int64_t> g_utcOffsetMs{0};

void noteUtcOffset() {
    const QDateTime now = QDateTime::currentDateTime();
    g_utcOffsetMs.store(int64_t(now.offsetFromUtc()) * 1000);
}
} // namespace

void SharedRandom::reseedFromTimeOfDay() {
    using namespace std::chrono;
    const int64_t utcMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t dayMs = 24 * 3600 * 1000;
    const auto ms = static_cast<uint32_t>(((utcMs + g_utcOffsetMs.load()) % dayMs + dayMs) % dayMs);
    std::lock_guard<std::mutex> guard(g_randomLock);
    g_random.seed(ms);
}

int SharedRandom::below(int n) {
    std::lock_guard<std::mutex> guard(g_randomLock);
    return std::uniform_int_distribution<int>(0, n - 1)(g_random);
}

void SharedRandom::seedForTests(uint32_t seed) {
    std::lock_guard<std::mutex> guard(g_randomLock);
    g_random.seed(seed);
}

TLookupThread::TLookupThread(LookupOwner* owner, LookupRun run, int32_t showMode, int32_t expireDays,
                             QDate referenceDate, const QString& zonesDir, WhoisBounds bounds)
    : WhoisClient_(bounds), ShowMode(showMode), ExpireDays(expireDays), ReferenceDate(referenceDate), owner_(owner),
      run_(std::move(run)) {
    noteUtcOffset();
    // One reading pass over every zone file of the run: the carried status runs on from file to file.
    QByteArray carried;
    for (const ZoneFileEntry& z : ListZones(zonesDir)) {
        bool wanted = false;
        {
            ListLock<TSafeStringList> lock(*run_.zoneList);
            for (const QByteArray& name : run_.zoneList->items())
                if (name == z.zone) {
                    wanted = true;
                    break;
                }
        }
        if (!wanted)
            continue;
        const auto hosts = ReadZoneHosts(zonesDir + QLatin1Char('/') + z.fileName, carried);
        if (hosts.empty())
            continue;
        ZoneEntry entry{z.zone, {}};
        for (const ZoneHost& h : hosts)
            if (h.active)
                entry.hosts.push_back(h.host);
        ZoneTable.push_back(std::move(entry));
    }
}

TLookupThread::~TLookupThread() = default;

bool TLookupThread::startWorker() {
    return startWorkerThread([this] {
        Execute();
        delete this;
    });
}

void TLookupThread::Execute() {
    while (Stopped.load() == 0) {
        while (Paused.load() == 1 && Stopped.load() == 0)
            QThread::msleep(20);
        if (Stopped.load() == 1)
            return;

        if (!run_.wordQueue->TakeFirst(CurrentWord)) {
            signOut();
            return;
        }
        if (Stopped.load() == 1)
            return;

        SharedRandom::reseedFromTimeOfDay();
        for (const ZoneEntry& entry : ZoneTable) {
            lookupZone(entry);
            if (Stopped.load() == 1)
                return;
        }
    }
}

void TLookupThread::lookupZone(const ZoneEntry& entry) {
    DomainName = CurrentWord + '.' + entry.zone;
    const int h = static_cast<int>(entry.hosts.size());
    if (h == 0)
        return;
    // Not a uniform choice from 1 to H: 0 becomes 1, so with two or more hosts the last one is never the
    // first one tried. The original search behaved this way and users' zone files are ordered for it.
    int s = SharedRandom::below(h);
    if (s == 0)
        s = 1;
    for (int k = s; k <= h; ++k) {
        if (Stopped.load() == 1)
            return;
        auto reply = WhoisClient_.WhoIs(entry.hosts[static_cast<size_t>(k - 1)], DomainName);
        if (!reply)
            continue;
        WhoisReply = std::move(*reply);
        const ReplyClass c = ClassifyReply(WhoisReply, ShowMode, ExpireDays, ReferenceDate);
        // A row crosses to the main thread holding copies of its own rather than buffers shared with this
        // worker. Sharing would be safe, but the worker would then release them inside the Qt library, where
        // the thread checker cannot follow the reference count.
        const auto own = [](const QByteArray& b) { return QByteArray(b.constData(), b.size()); };
        if (c.kind == ReplyKind::Free)
            owner_->addResult(run_.id, {own(DomainName), "Free", {}, own(entry.zone)});
        else if (c.kind == ReplyKind::Expiring)
            owner_->addResult(run_.id, {own(DomainName), "Busy", c.dateText, own(entry.zone)});
        // An unreadable expiry date gives the name no row.
        return;
    }
}

void TLookupThread::signOut() {
    owner_->postQueueEmpty(run_.id);
    if (run_.threadList->SignOut(this))
        owner_->postWorkersDone(run_.id);
    Stopped.store(1);
}
