/*
 * Parses host and server texts, resolves names to socket addresses, and drives asynchronous work
 * to completion on the calling thread. A lookup tries the host as an address literal first, and
 * only then opens a c-ares channel of its own, whose callback fills a result that a poll loop
 * watches. Both wait loops work in slices of at most 100 ms, checking for a stop and the deadline
 * before each one. The one state shared between lookups is the c-ares library initialisation, done
 * once per process.
 */
#include "core/common/netutil.h"

#include <QUrl>
#include <algorithm>
#include <ares.h>
#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <string_view>

std::optional<HostPort> splitHostPort(const QByteArray& text, uint16_t defaultPort) {
    auto parsePort = [](const QByteArray& p) -> std::optional<uint16_t> {
        // At most five digits keeps the sum within 99999, so the int cannot overflow before the
        // range check.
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
    // Brackets separate an IPv6 literal's own colons from the port's: "[::1]:43" has its ']' at 4,
    // giving the host "::1" and the rest ":43".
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
    // Exactly one colon can only part a host from a port. "::1" has two, so it falls through and
    // is taken whole with the default port.
    if (text.count(':') == 1) {
        const qsizetype colon = text.indexOf(':');
        auto port = parsePort(text.mid(colon + 1));
        if (!port || colon == 0)
            return std::nullopt;
        return HostPort{text.left(colon).toStdString(), *port};
    }
    return HostPort{text.toStdString(), defaultPort};
}

// `done` is a reference because the handlers run inside this loop are what set it. A false return
// cancels nothing: operations still pending stay with the io_context, and the caller must deal
// with them before what they refer to goes away.
bool runUntil(boost::asio::io_context& ioc, const bool& done, std::chrono::steady_clock::time_point deadline,
              std::stop_token stop) {
    using namespace std::chrono;
    while (!done) {
        if (stop.stop_requested())
            return false;
        const auto now = steady_clock::now();
        if (now >= deadline)
            return false;
        // An io_context that has run out of work stays stopped, and would run no handler started
        // since until it is restarted.
        if (ioc.stopped())
            ioc.restart();
        ioc.run_one_for(std::min<steady_clock::duration>(deadline - now, milliseconds(100)));
    }
    return true;
}

namespace {

// An address literal, without any resolver (and most hosts of a loopback test are such).
ResolvedHost literalAddress(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST, getaddrinfo fails on a name instead of looking it up, so this call
    // never waits on the network. An empty result means "not a literal"; its failure field stays
    // None, so callers test the addresses.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    ResolvedHost r;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0)
        for (const addrinfo* a = found; a; a = a->ai_next)
            r.add(a->ai_addr, a->ai_addrlen, a->ai_family);
    if (found)
        ::freeaddrinfo(found);
    return r;
}

// A name DNS cannot carry (over 253 octets, a label over 63 or empty) never reaches a name server.
bool dnsCanCarry(const std::string& host) {
    std::string_view name = host;
    // One trailing dot marks a fully qualified name and is no empty label, so "example.org." is
    // checked as "example.org".
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty() || name.size() > 253)
        return false;
    for (size_t from = 0;;) {
        const size_t dot = name.find('.', from);
        const size_t label = (dot == std::string_view::npos ? name.size() : dot) - from;
        // In "a..b" the second search starts at 2 and finds a dot at 2, so the label's length is 0
        // and the name is refused.
        if (label == 0 || label > 63)
            return false;
        if (dot == std::string_view::npos)
            return true;
        from = dot + 1;
    }
}

struct AresLookup {
    bool done = false;
    int status = ARES_ENOTFOUND;
    ResolvedHost found;
};

// Called by c-ares from within its own calls on the same thread, so the lookup needs no lock.
// `done` is set on failure too, or the wait would run on to its deadline.
void addressesFound(void* arg, int status, int, ares_addrinfo* info) {
    auto* lookup = static_cast<AresLookup*>(arg);
    lookup->done = true;
    lookup->status = status;
    if (status == ARES_SUCCESS && info)
        for (const ares_addrinfo_node* n = info->nodes; n; n = n->ai_next)
            lookup->found.add(n->ai_addr, n->ai_addrlen, n->ai_family);
    // The result belongs to the callback; add() has copied each address out by now.
    if (info)
        ares_freeaddrinfo(info);
}

// Destroying the channel ends what it still asks (its callback hears ARES_EDESTRUCTION) and closes its
// sockets: nothing of a lookup outlives the call.
struct AresChannel {
    ares_channel channel = nullptr;
    ~AresChannel() {
        if (channel)
            ares_destroy(channel);
    }
};

// Waits on the channel's sockets and time-outs until the lookup is done, the deadline passes or a stop is
// requested (seen within 100 ms). The failure that ended the wait, or None.
ResolveFailure driveUntilDone(ares_channel channel, const AresLookup& lookup,
                              std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
    using namespace std::chrono;
    while (!lookup.done) {
        if (stop.stop_requested())
            return ResolveFailure::Stopped;
        const auto now = steady_clock::now();
        if (now >= deadline)
            return ResolveFailure::TimedOut;
        const auto slice = std::min<steady_clock::duration>(deadline - now, milliseconds(100));
        // The slice is at most 100 ms, or 100000 microseconds, so the seconds can stay 0.
        // ares_timeout() then picks the shorter of this and the channel's next retry.
        timeval longest{0, static_cast<suseconds_t>(duration_cast<microseconds>(slice).count())}, left{};
        const timeval* wait = ares_timeout(channel, &longest, &left);
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        // Rebuilt on each round, because c-ares opens and closes sockets as it processes them.
        std::vector<pollfd> fds;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const bool readable = ARES_GETSOCK_READABLE(bits, i), writable = ARES_GETSOCK_WRITABLE(bits, i);
            if (readable || writable)
                fds.push_back({sockets[i], static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0});
        }
        // Rounded up to whole milliseconds: 1 microsecond left gives (1 + 999) / 1000 = 1.
        // Rounding down would give 0 and make poll() spin until the time-out fell due.
        const int ms = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
        // An interrupted poll is no failure: revents are still 0, so the round goes on to the
        // time-outs and the loop checks stop and deadline again.
        if (::poll(fds.data(), fds.size(), ms) < 0 && errno != EINTR)
            return ResolveFailure::HostNotFound;
        for (const pollfd& p : fds)
            if (p.revents)
                ares_process_fd(channel, (p.revents & (POLLIN | POLLERR | POLLHUP)) ? p.fd : ARES_SOCKET_BAD,
                                (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs and retries
    }
    return ResolveFailure::None;
}

// Lookups may start on several threads, and the library's initialisation has to run once before
// any channel exists. A failure is remembered: every later lookup of a name then gives
// HostNotFound.
std::once_flag aresOnce;
bool aresReady = false;

} // namespace

void ResolvedHost::add(const sockaddr* address, socklen_t length, int family) {
    // Longer than sockaddr_storage would overrun the copy below. The bytes are copied because the
    // resolvers' lists are freed after the loop.
    if (!address || length > sizeof(sockaddr_storage))
        return;
    Address a;
    std::memcpy(&a.storage, address, length);
    a.length = length;
    a.family = family;
    addresses.push_back(a);
}

ResolvedHost resolveHost(const std::string& host, uint16_t port, std::chrono::steady_clock::time_point deadline,
                         std::stop_token stop, const QByteArray& servers) {
    const std::string service = std::to_string(port);
    // Literals return here, before the deadline or a stop is looked at and without touching
    // c-ares.
    if (ResolvedHost literal = literalAddress(host, service); !literal.addresses.empty())
        return literal;
    ResolvedHost none;
    none.failure = ResolveFailure::HostNotFound;
    std::call_once(aresOnce, [] { aresReady = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS; });
    if (!aresReady || !dnsCanCarry(host))
        return none;
    AresLookup lookup; // declared first: the channel, destroyed before it, may still call back into it
    AresChannel c;
    if (ares_init(&c.channel) != ARES_SUCCESS ||
        (!servers.isEmpty() && ares_set_servers_ports_csv(c.channel, servers.constData()) != ARES_SUCCESS))
        return none;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = ARES_AI_NUMERICSERV;
    // The callback may run before this returns, for instance for a name found in the hosts file;
    // the wait loop tests `done` first and then ends at once.
    ares_getaddrinfo(c.channel, host.c_str(), service.c_str(), &hints, addressesFound, &lookup);
    if (const ResolveFailure ended = driveUntilDone(c.channel, lookup, deadline, stop); ended != ResolveFailure::None) {
        none.failure = ended;
        return none;
    }
    if (lookup.found.addresses.empty()) {
        // Name servers that gave no answer in all their tries said nothing of the name: a time-out.
        none.failure = lookup.status == ARES_ETIMEOUT ? ResolveFailure::TimedOut : ResolveFailure::HostNotFound;
        return none;
    }
    // A member of a local is not moved implicitly on return; without std::move the address list
    // would be copied.
    return std::move(lookup.found);
}

// Takes a URL, "[v6]", "[v6]:port", "host:port" or a bare host, and cuts it down to the host.
// Nothing is resolved: a name other than localhost gives false, even if its address is a private
// one.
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
    // Masking the lowest bit of the first byte covers both fc and fd, the two halves of fc00::/7.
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
        // An IPv6 address gets brackets here even if it was given bare, since the port that
        // follows would otherwise read as part of it.
        out.push_back((address.is_v6() ? '[' + a + ']' : a) + ':' + QByteArray::number(number));
    }
    if (out.isEmpty())
        return std::nullopt;
    return out.join(',');
}
