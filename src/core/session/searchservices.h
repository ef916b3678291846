#pragma once

#include <QString>
#include <memory>
#include <mutex>

class DnsService;
class PaceCache;
class VerdictStore;
class ZoneDataSet;
struct AppPaths;

// What every search of one program shares, made once per program and handed to each search: the store of
// verdicts, the DNS service, and the caches of passed self-tests and learned paces. Thread-safe.
class SearchServices {
public:
    struct Files {
        QString store;         // the store of verdicts; empty: none
        QString selfTestCache; // passed self-tests, kept for a day; empty: not kept
        QString paceCache;     // learned paces, kept for a week; empty: not kept
    };
    explicit SearchServices(Files files);
    // The user's files: the store, and the caches in the cache folder.
    static Files filesOf(const AppPaths& paths);
    ~SearchServices();
    SearchServices(const SearchServices&) = delete;
    SearchServices& operator=(const SearchServices&) = delete;

    const Files& files() const { return files_; }
    // The store, opened on first use; throws StoreError when it cannot be. One that failed (a full disk) is let
    // go, and the next call opens the file anew.
    std::shared_ptr<VerdictStore> store();
    // Hands the services a store already open (of the files' store or another).
    void useStore(std::shared_ptr<VerdictStore> store);
    // The store when it is open and working; null otherwise (nothing is opened).
    std::shared_ptr<VerdictStore> openStore() const;
    // Null without a pace file.
    std::shared_ptr<PaceCache> paces();
    // The DNS service every search's DNS step asks through, started on first use; null when it cannot start.
    std::shared_ptr<DnsService> dns();
    // The zone data of the folder, its indexes at most `maxAgeDays` days old, opened for one search (mapped
    // files: what the system keeps of them in memory serves the next search).
    std::shared_ptr<const ZoneDataSet> zoneData(const QString& dir, int maxAgeDays);

private:
    const Files files_;
    mutable std::mutex lock_;
    std::shared_ptr<VerdictStore> store_;
    std::shared_ptr<PaceCache> paces_;
    std::shared_ptr<DnsService> dns_;
    bool dnsTried_ = false;
};
