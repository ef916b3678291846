#pragma once

#include "core/common/hostfile.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

// Paces learned of servers whose limit nobody published (ServerLimit::learn), kept a week in a file of the
// cache folder, so that the next run starts where this one ended rather than from the careful default.
// Servers on this machine or a private network are not kept unless `keepLocal` (they are tests and the
// user's own servers, whose port may serve something else tomorrow). Safe to use from several threads.
class PaceCache {
public:
    static constexpr int64_t LifetimeMs = 7LL * 24 * 3600 * 1000;

    // An empty path keeps nothing.
    explicit PaceCache(QString path, bool keepLocal = false);

    // Starts a second, by server (a WHOIS host or the host of an RDAP base).
    std::optional<double> find(const QByteArray& server) const;
    // Keeps these paces (and the others the file holds) and writes the file.
    void keep(const std::map<QByteArray, double>& paces);

private:
    const QString path_;
    const bool keepLocal_;
    mutable std::mutex lock_;
    std::map<QByteArray, HostLine> paces_;
};
