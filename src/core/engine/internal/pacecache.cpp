#include "core/common/netutil.h"
#include "core/engine/internal/pacecache.h"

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
    bool changed = false;
    for (const auto& [server, rate] : paces)
        if (keepLocal_ || !isLocalHost(server)) {
            paces_[server] = HostLine{now, QByteArray::number(rate, 'g', 6)};
            changed = true;
        }
    if (changed)
        (void)writeHostFile(path_, paces_, now - LifetimeMs); // a cache: a failed write costs the next run time
}
