#include "core/engine/hostcheck.h"

#include "core/engine/hostclient.h"

HostCheck::HostCheck()
    : client_(std::make_unique<HostClient>(WhoisBounds::interactive(), interactiveHttpBounds(), nullptr)) {}

HostCheck::~HostCheck() = default;

HostAnswer HostCheck::ask(const QByteArray& host, const QByteArray& domain, std::stop_token stop) {
    HostAnswer a;
    a.text = client_->show(host, domain, a.answered, stop);
    return a;
}
