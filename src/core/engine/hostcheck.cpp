/*
 * Puts single questions to a registry host and runs host self-tests, giving back text ready to
 * show. A self-test first looks for a kept result, then picks a pace, runs the questions through
 * the client and turns the outcome into one line. The zone checks wrap this for many hosts at
 * once: they share one set of profiles and one cache, while each test gets its own client.
 */
#include "core/engine/hostcheck.h"

#include "core/common/netutil.h"
#include "core/engine/domainname.h"
#include "core/engine/internal/dnscheck.h"
#include "core/engine/internal/hostclient.h"
#include "core/engine/internal/selftest.h"
#include "core/engine/internal/serverprofile.h"

#include <QDateTime>
#include <thread>

HostCheck::HostCheck()
    : client_(std::make_unique<HostClient>(WhoisBounds::interactive(), interactiveHttpBounds(), nullptr)) {}

// Defined here, where HostClient is a complete type, because the unique_ptr member must be able to
// delete it.
HostCheck::~HostCheck() = default;

HostAnswer HostCheck::ask(const QByteArray& host, const QByteArray& domain, std::stop_token stop) {
    HostAnswer a;
    a.text = client_->show(host, domain, a.answered, stop, &a.failure);
    return a;
}

QByteArray HostCheck::selfTest(const QByteArray& host, const QByteArray& zone, const ServerProfile& profile,
                               SelfTestCache* cache, std::stop_token stop) {
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    // The lookup goes by host and time only, so a kept result is given back whatever zone was
    // passed.
    if (cache)
        if (const auto kept = cache->find(host, now))
            return kept->describe();
    // One question per interval of the server's rate: a registry that allows one query in five seconds
    // is asked the three questions over ten seconds, not at once.
    const ServerLimit limit = profile.limit ? *profile.limit : isLocalHost(host) ? LocalLimit : CarefulLimit;
    const double rate = limit.startsPerSecond();
    SelfTestPacing pacing;
    pacing.limitRetries = 1;
    pacing.waitTurn = [rate, stop] {
        // A rate of zero or less means no pacing; returning here also keeps 1.0 / rate from
        // dividing by zero.
        if (rate <= 0)
            return !stop.stop_requested();
        // At 0.2 starts per second this waits 1 / 0.2 = 5 seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(1.0 / rate);
        while (std::chrono::steady_clock::now() < until) {
            if (stop.stop_requested())
                return false;
            // Short sleeps let a stop request end the wait within about 20 ms instead of after the
            // whole interval.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    const SelfTestRun run = runSelfTest(*client_, host, zone, profile, pacing, stop);
    // Only a finished run reaches the cache; one that broke off is made again next time.
    if (run.end == SelfTestRun::End::Done) {
        if (cache)
            cache->keep(host, run.result);
        return run.result.describe();
    }
    const std::string_view reason = reasonName(run.failure);
    return "self-test not made: " + QByteArray(reason.data(), static_cast<qsizetype>(reason.size()));
}

ZoneServerChecks::ZoneServerChecks(const QString& serversFile, const QString& selfTestCache,
                                   std::shared_ptr<DnsService> dns, QByteArray dnsServers)
    : profiles_(std::make_shared<const ServerProfiles>(ServerProfiles::load(serversFile))),
      cache_(std::make_unique<SelfTestCache>(selfTestCache)), dns_(std::move(dns)), dnsServers_(std::move(dnsServers)) {
}

ZoneServerChecks::~ZoneServerChecks() = default;

QByteArray ZoneServerChecks::selfTest(const QByteArray& host, const QByteArray& zone, std::stop_token stop) {
    // A client of each test's own: the tests of different servers run side by side.
    return HostCheck().selfTest(host, zone, profiles_->find(host), cache_.get(), stop);
}

QByteArray ZoneServerChecks::dnsStep(const QByteArray& zone, std::stop_token stop) {
    const auto ascii = asciiDomain(zone);
    if (!dns_ || !ascii)
        return "DNS pre-check off: DNS cannot be asked";
    DnsCheck settings;
    settings.servers = dnsServers_;
    const auto found = prepareDnsZone(*dns_, settings, *ascii, stop);
    // An empty result means the preparation gave nothing to describe.
    return found ? dnsCheckText(*found) : QByteArray();
}
