#include "core/engine/internal/whoisclient.h"

#include "core/common/netutil.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A WHOIS exchange is one short connection, made by a hundred workers at once. Plain non-blocking
// sockets with poll() take the fewest system calls and wake-ups per lookup, which is what the throughput
// of a large run depends on when the machine has few cores.

namespace {

using Clock = std::chrono::steady_clock;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits for the socket to become ready. Gives the reason when it does not: the deadline passed, a stop was
// asked for, or the socket failed.
UnknownReason waitReady(int fd, short events, Clock::time_point deadline, const std::stop_token& stop) {
    for (;;) {
        if (stop.stop_requested())
            return UnknownReason::Stopped;
        const auto now = Clock::now();
        if (now >= deadline)
            return UnknownReason::TimedOut;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (r > 0)
            return UnknownReason::None;
        if (r < 0 && errno != EINTR)
            return UnknownReason::ConnectFailed;
    }
}

// The first address of the host that takes the connection, as a non-blocking socket; -1 when none did, with
// why in `failure`.
int connectAny(const std::vector<ResolvedHost::Address>& addresses, Clock::time_point deadline, std::stop_token stop,
               UnknownReason& failure) {
    for (const ResolvedHost::Address& a : addresses) {
        int s = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0)
            continue;
        bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0;
        if (!ok && errno == ECONNREFUSED)
            failure = UnknownReason::Refused;
        if (!ok && errno == EINPROGRESS) {
            const UnknownReason waited = waitReady(s, POLLOUT, deadline, stop);
            if (waited == UnknownReason::None) {
                int err = 0;
                socklen_t len = sizeof err;
                ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
                if (err == ECONNREFUSED)
                    failure = UnknownReason::Refused;
            } else {
                failure = waited;
            }
        }
        if (ok)
            return s;
        ::close(s);
    }
    return -1;
}

} // namespace

WhoisResult WhoisClient::WhoIs(const QByteArray& host, const QByteArray& name, std::stop_token stop) {
    bool connected = false;
    const auto fail = [&connected](UnknownReason why) { return WhoisResult{{}, why, connected}; };
    if (name.contains('\r') || name.contains('\n') || name.contains('\0'))
        return fail(UnknownReason::BadName);
    const auto hp = splitHostPort(host, 43);
    if (!hp)
        return fail(UnknownReason::ConnectFailed);

    const auto start = Clock::now();
    const auto totalDeadline = start + bounds_.total;
    const auto soon = [&](std::chrono::milliseconds d) { return std::min(Clock::now() + d, totalDeadline); };

    const ResolvedHost resolved = resolveHost(hp->host, hp->port, soon(bounds_.connect), stop);
    switch (resolved.failure) {
    case ResolveFailure::None:
        break;
    case ResolveFailure::HostNotFound:
        return fail(UnknownReason::HostNotFound);
    case ResolveFailure::TimedOut:
        return fail(UnknownReason::TimedOut);
    case ResolveFailure::Stopped:
        return fail(UnknownReason::Stopped);
    }

    UnknownReason connectFailure = UnknownReason::ConnectFailed;
    const int fd = connectAny(resolved.addresses, soon(bounds_.connect), stop, connectFailure);
    if (fd < 0)
        return fail(connectFailure);
    Socket socket(fd);
    connected = true;

    const QByteArray line = name + "\r\n";
    for (qsizetype sent = 0; sent < line.size();) {
        const ssize_t n = ::send(fd, line.constData() + sent, static_cast<size_t>(line.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (const UnknownReason waited = waitReady(fd, POLLOUT, soon(bounds_.read), stop);
                waited != UnknownReason::None)
                return fail(waited);
        } else {
            return fail(UnknownReason::Refused);
        }
    }

    QByteArray reply;
    char buf[16384];
    // The reply cannot be there yet: wait before the first read instead of failing one.
    if (const UnknownReason waited = waitReady(fd, POLLIN, soon(bounds_.read), stop); waited != UnknownReason::None)
        return fail(waited);
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            return {reply, UnknownReason::None, true}; // the server closed: the whole reply is in
        if (n > 0) {
            reply.append(buf, n);
            if (static_cast<std::size_t>(reply.size()) > bounds_.maxReply)
                return fail(UnknownReason::ReplyTooLarge);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(UnknownReason::Refused); // reset or broken
        if (const UnknownReason waited = waitReady(fd, POLLIN, soon(bounds_.read), stop); waited != UnknownReason::None)
            return fail(waited);
    }
}
