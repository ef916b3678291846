#include "core/engine/internal/pacecache.h"
#include "core/common/netutil.h"

#include "core/engine/internal/pacing.h"

#include <QDateTime>

PaceCache::PaceCache(QString path, bool keepLocal)
    : path_(std::move(path)), keepLocal_(keepLocal),
      paces_(readHostFile(path_, QDateTime::currentMSecsSinceEpoch() - LifetimeMs)) {}

std::optional<double> PaceCache::find(const QByteArray& server) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = paces_.find(server);
    if (it == paces_.end())
        return std::nullopt;
    bool ok = false;
    const double rate = it->second.value.toDouble(&ok);
    if (!ok || !(rate >= ServerPace::FloorRate && rate <= ServerPace::MaxLearnedRate))
        return std::nullopt;
    return rate;
}

void PaceCache::keep(const std::map<QByteArray, double>& paces) {
    if (path_.isEmpty())
        return;
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    // The file as it is now: another program (a shard, the batch command beside the window) may have kept
    // paces since this one read it, and a program keeps its cache for all its runs.
    for (auto& [server, line] : readHostFile(path_, now - LifetimeMs))
        if (!paces_.count(server) || paces_[server].atMs < line.atMs)
            paces_[server] = std::move(line);
    bool changed = false;
    for (const auto& [server, rate] : paces)
        if (keepLocal_ || !isLocalHost(server)) {
            paces_[server] = HostLine{now, QByteArray::number(rate, 'g', 6)};
            changed = true;
        }
    if (changed)
        (void)writeHostFile(path_, paces_, now - LifetimeMs); // a cache: a failed write costs the next run time
}
