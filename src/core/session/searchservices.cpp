/*
 * Makes the store, pace cache and DNS service on first request and hands the same objects to later
 * callers. One mutex covers both the check and the making, so two searches starting together
 * cannot each make their own. Zone data is the exception: it is loaded at each call and not kept
 * here.
 */
#include "core/session/searchservices.h"

#include "core/engine/internal/dns.h"
#include "core/engine/internal/pacecache.h"
#include "core/engine/lookuprun.h"
#include "core/settings/paths.h"
#include "core/store/verdictstore.h"
#include "core/zonedata/zonedata.h"

#include <QDateTime>

SearchServices::SearchServices(Files files) : files_(std::move(files)) {}

SearchServices::~SearchServices() = default;

SearchServices::Files SearchServices::filesOf(const AppPaths& paths) {
    return {paths.storeFile, paths.cacheDir + QStringLiteral("/selftests.tsv"),
            paths.cacheDir + QStringLiteral("/paces.tsv")};
}

std::shared_ptr<VerdictStore> SearchServices::store() {
    std::lock_guard<std::mutex> guard(lock_);
    // Dropped before opening: if the open throws, the pointer stays null and the next call tries
    // again.
    if (store_ && store_->failure())
        store_.reset();
    if (!store_ && !files_.store.isEmpty())
        store_ = VerdictStore::open(files_.store);
    return store_;
}

void SearchServices::useStore(std::shared_ptr<VerdictStore> store) {
    std::lock_guard<std::mutex> guard(lock_);
    store_ = std::move(store);
}

std::shared_ptr<VerdictStore> SearchServices::openStore() const {
    std::lock_guard<std::mutex> guard(lock_);
    return store_ && !store_->failure() ? store_ : nullptr;
}

std::shared_ptr<PaceCache> SearchServices::paces() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!paces_ && !files_.paceCache.isEmpty())
        paces_ = std::make_shared<PaceCache>(files_.paceCache);
    return paces_;
}

std::shared_ptr<DnsService> SearchServices::dns() {
    std::lock_guard<std::mutex> guard(lock_);
    // The flag is tested, not the pointer, so a start that gave null is not repeated at every
    // search.
    if (!dnsTried_) {
        dnsTried_ = true;
        const DnsCheck defaults;
        dns_ = DnsService::start({{}, defaults.timeout, defaults.tries});
    }
    return dns_;
}

std::shared_ptr<const ZoneDataSet> SearchServices::zoneData(const QString& dir, int maxAgeDays) {
    // Takes no lock, since it touches no member.
    return ZoneDataSet::load(dir, maxAgeDays, QDateTime::currentDateTimeUtc());
}
