#include "core/common/netutil.h"

#include <QUrl>
#include <algorithm>
#include <boost/asio/ip/address.hpp>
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

bool isLocalHost(const QByteArray& hostText) {
    QString host = QString::fromUtf8(hostText);
    if (host.contains(QLatin1String("://")))
        host = QUrl(host).host();
    else if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
    else if (host.count(QLatin1Char(':')) == 1)
        host = host.left(host.indexOf(QLatin1Char(':')));
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(host.toStdString(), ec);
    if (ec)
        return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    if (address.is_loopback())
        return true;
    if (address.is_v4()) {
        const auto a = address.to_v4().to_uint();
        return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || (a >> 16) == 0xA9FE;
    }
    const auto v6 = address.to_v6();
    return v6.is_link_local() || (v6.to_bytes()[0] & 0xfe) == 0xfc;
}

std::optional<QByteArray> parseDnsServers(const QByteArray& text) {
    QByteArrayList out;
    for (QByteArray entry : text.split(',')) {
        entry = entry.trimmed();
        if (entry.isEmpty())
            continue;
        QByteArray host = entry, port;
        if (entry.startsWith('[')) {
            const auto close = entry.indexOf(']');
            if (close < 0)
                return std::nullopt;
            host = entry.mid(1, close - 1);
            const QByteArray rest = entry.mid(close + 1);
            if (!rest.isEmpty() && !rest.startsWith(':'))
                return std::nullopt;
            port = rest.mid(1);
        } else if (entry.count(':') == 1) {
            host = entry.left(entry.indexOf(':'));
            port = entry.mid(entry.indexOf(':') + 1);
        }
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(host.toStdString(), ec);
        if (ec)
            return std::nullopt;
        bool ok = true;
        const int number = port.isEmpty() ? 53 : port.toInt(&ok);
        if (!ok || number < 1 || number > 65535)
            return std::nullopt;
        const QByteArray a = QByteArray::fromStdString(address.to_string());
        out.push_back((address.is_v6() ? '[' + a + ']' : a) + ':' + QByteArray::number(number));
    }
    if (out.isEmpty())
        return std::nullopt;
    return out.join(',');
}
