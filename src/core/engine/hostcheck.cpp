#include "core/engine/hostcheck.h"

#include "core/engine/hostclient.h"
#include "core/engine/selftest.h"

HostCheck::HostCheck()
    : client_(std::make_unique<HostClient>(WhoisBounds::interactive(), interactiveHttpBounds(), nullptr)) {}

HostCheck::~HostCheck() = default;

HostAnswer HostCheck::ask(const QByteArray& host, const QByteArray& domain, std::stop_token stop) {
    HostAnswer a;
    a.text = client_->show(host, domain, a.answered, stop);
    return a;
}

QByteArray HostCheck::selfTest(const QByteArray& host, const QByteArray& zone, const ServerProfile& profile,
                               std::stop_token stop) {
    const SelfTestRun run = runSelfTest(*client_, host, zone, profile, SelfTestPacing{}, stop);
    if (run.end == SelfTestRun::End::Done)
        return run.result.describe();
    const std::string_view reason = reasonName(run.failure);
    return "self-test not made: " + QByteArray(reason.data(), static_cast<qsizetype>(reason.size()));
}
