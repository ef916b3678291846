#include "core/common/netutil.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <system_error>
#include <thread>

std::optional<HostPort> splitHostPort(const QByteArray& text, uint16_t defaultPort) {
    auto parsePort = [](const QByteArray& p) -> std::optional<uint16_t> {
        if (p.isEmpty() || p.size() > 5)
            return std::nullopt;
        int v = 0;
        for (char c : p) {
            if (c < '0' || c > '9')
                return std::nullopt;
            v = v * 10 + (c - '0');
        }
        if (v < 1 || v > 65535)
            return std::nullopt;
        return static_cast<uint16_t>(v);
    };
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        HostPort hp{text.mid(1, close - 1).toStdString(), defaultPort};
        const QByteArray rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return std::nullopt;
            auto port = parsePort(rest.mid(1));
            if (!port)
                return std::nullopt;
            hp.port = *port;
        }
        return hp;
    }
    if (text.count(':') == 1) {
        const qsizetype colon = text.indexOf(':');
        auto port = parsePort(text.mid(colon + 1));
        if (!port || colon == 0)
            return std::nullopt;
        return HostPort{text.left(colon).toStdString(), *port};
    }
    return HostPort{text.toStdString(), defaultPort};
}

bool runUntil(boost::asio::io_context& ioc, const bool& done, std::chrono::steady_clock::time_point deadline,
              std::stop_token stop) {
    using namespace std::chrono;
    while (!done) {
        if (stop.stop_requested())
            return false;
        const auto now = steady_clock::now();
        if (now >= deadline)
            return false;
        if (ioc.stopped())
            ioc.restart();
        ioc.run_one_for(std::min<steady_clock::duration>(deadline - now, milliseconds(100)));
    }
    return true;
}

namespace {

struct Lookup {
    std::string host;
    std::string port;
    std::mutex lock;
    std::condition_variable doneChanged;
    bool done = false;
    ResolvedHost result;
};

// One getaddrinfo call, its answer turned into owned addresses.
ResolvedHost getAddresses(const std::string& host, const std::string& port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    ResolvedHost r;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        r.failure = ResolveFailure::HostNotFound;
        return r;
    }
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        ResolvedHost::Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        address.family = a->ai_family;
        r.addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    if (r.addresses.empty())
        r.failure = ResolveFailure::HostNotFound;
    return r;
}

} // namespace

ResolvedHost resolveHost(const std::string& host, uint16_t port, std::chrono::steady_clock::time_point deadline,
                         std::stop_token stop) {
    // Address literals need no resolver (and most hosts of a loopback test are such).
    if (ResolvedHost literal = getAddresses(host, std::to_string(port), AI_NUMERICHOST); !literal.addresses.empty())
        return literal;
    return resolveHostWith([](const std::string& h, const std::string& p) { return getAddresses(h, p, 0); }, host, port,
                           deadline, std::move(stop));
}

ResolvedHost resolveHostWith(const BlockingResolver& resolve, const std::string& host, uint16_t port,
                             std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    using namespace std::chrono;
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->port = std::to_string(port);
    try {
        std::thread([lookup, resolve] {
            ResolvedHost r = resolve(lookup->host, lookup->port);
            const std::lock_guard g(lookup->lock);
            lookup->result = std::move(r);
            lookup->done = true;
            lookup->doneChanged.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return resolve(lookup->host, lookup->port); // no thread to be had: wait for the resolver here
    }
    std::unique_lock g(lookup->lock);
    while (!lookup->done) {
        ResolvedHost given;
        if (stop.stop_requested())
            given.failure = ResolveFailure::Stopped;
        else if (steady_clock::now() >= deadline)
            given.failure = ResolveFailure::TimedOut;
        if (given.failure != ResolveFailure::None)
            return given; // the thread finishes on its own and frees what it shares with nobody now
        lookup->doneChanged.wait_until(g, std::min(deadline, steady_clock::now() + milliseconds(100)));
    }
    return std::move(lookup->result);
}
