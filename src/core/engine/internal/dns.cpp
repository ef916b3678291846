/*
 * Workers ask DNS questions here and sleep, while a single loop thread does the c-ares channel
 * work. A question travels as a job: the worker queues it and wakes the loop, the loop runs it on
 * the channel for that server list, and a c-ares callback stores the result in a shared state the
 * worker waits on. Channels need no lock because the loop thread alone uses them until the
 * destructor has joined it; the job queue is shared and has one. Reading a reply message is
 * separate, depends on nothing but its bytes, and checks lengths before each read.
 */
#include "core/engine/internal/dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <functional>

namespace {

constexpr int TypeA = 1, TypeNs = 2, TypeAaaa = 28, ClassIn = 1;

// Puts names into one form so they compare with ==: "Example.COM." becomes "example.com". The root
// "." becomes an empty name.
QByteArray lowerNoDot(QByteArray name) {
    while (name.endsWith('.'))
        name.chop(1);
    return name.toLower();
}

// A name at `at` in the message, and where what follows it starts; nothing when unreadable.
std::optional<QByteArray> nameAt(const unsigned char* message, int length, int& at) {
    // `at` moves only on success, so a failed read leaves the caller's position where it was.
    if (at < 0 || at >= length)
        return std::nullopt;
    char* text = nullptr;
    long used = 0;
    if (ares_expand_name(message + at, message, length, &text, &used) != ARES_SUCCESS)
        return std::nullopt;
    QByteArray name(text);
    // c-ares allocated the text, so it goes back through c-ares once QByteArray has its own copy.
    ares_free_string(text);
    // `used` counts the bytes the name takes at this spot, not its expanded length. A compressed
    // "example.com" that is just a pointer moves `at` by 2.
    at += static_cast<int>(used);
    return name;
}

// Big-endian, as DNS sends numbers: bytes 0x01 0x2C give 300. It checks no bounds; callers make
// sure both bytes are inside the message.
int u16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

// The state a waiting worker and the loop share for one question.
struct Pending {
    // Guards `finished` and the result. A result is written before `finished` is set, under the
    // same lock, so a waiter that sees the flag sees the whole result.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    DnsAnswer answer;
    std::vector<QByteArray> addresses;

    void finish(DnsAnswer a) {
        std::lock_guard<std::mutex> guard(lock);
        answer = std::move(a);
        finished = true;
        done.notify_all();
    }
    void finish(std::vector<QByteArray> found) {
        std::lock_guard<std::mutex> guard(lock);
        addresses = std::move(found);
        finished = true;
        done.notify_all();
    }
    // False when stopped first.
    bool wait(std::stop_token stop) {
        std::unique_lock<std::mutex> guard(lock);
        while (!finished) {
            if (stop.stop_requested())
                return false;
            // A stop request does not signal this condition variable, so the wait wakes every 100
            // ms to look at the token. The enclosing loop also absorbs spurious wake-ups.
            done.wait_for(guard, std::chrono::milliseconds(100));
        }
        return true;
    }
};

std::once_flag libraryOnce;
bool libraryReady = false;

} // namespace

// Judges the header first, then walks every record in order, since a record's start is known only
// from the end of the one before. The default kind is Failed, so an early return needs no kind of
// its own.
DnsAnswer readNsAnswer(const unsigned char* message, int length, const QByteArray& name) {
    DnsAnswer a;
    // The fixed DNS header is 12 bytes; the flags and the four counts read below lie within it.
    if (!message || length < 12)
        return a;
    const int flags = u16(message + 2);
    // The truncation bit is tested before the response code, so a cut-off reply is Truncated
    // whatever its code says.
    if (flags & 0x0200) {
        a.kind = DnsAnswer::Kind::Truncated;
        return a;
    }
    const int rcode = flags & 0xF;
    if (rcode == 5) {
        a.kind = DnsAnswer::Kind::Refused;
        return a;
    }
    if (rcode == 3) {
        a.kind = DnsAnswer::Kind::NoSuchName;
        return a;
    }
    if (rcode != 0 || !(flags & 0x8000))
        return a; // Failed
    const int questions = u16(message + 4);
    // Answer, authority and additional counts, in message order; the index is the `section` of the
    // loop below.
    const int counts[3] = {u16(message + 6), u16(message + 8), u16(message + 10)};
    int at = 12;
    for (int i = 0; i < questions; ++i) {
        if (!nameAt(message, length, at) || at + 4 > length)
            return a;
        // Steps over the type and class, two bytes each, that follow a question's name.
        at += 4;
    }
    const QByteArray asked = lowerNoDot(name);
    for (int section = 0; section < 3; ++section)
        for (int i = 0; i < counts[section]; ++i) {
            const auto owner = nameAt(message, length, at);
            // Ten fixed bytes follow the owner: type 2, class 2, time to live 4, data length 2. On
            // a broken record a fresh DnsAnswer is returned, which drops the servers and addresses
            // gathered so far.
            if (!owner || at + 10 > length)
                return DnsAnswer{};
            const int type = u16(message + at), cls = u16(message + at + 2), size = u16(message + at + 8);
            const int data = at + 10;
            if (data + size > length)
                return DnsAnswer{};
            // Moves on before any filtering, so a skipped record still leaves `at` at the next
            // one.
            at = data + size;
            if (cls != ClassIn)
                continue;
            // The owner must be the name asked. For "shop.example", an NS record owned by
            // "example" in the authority section is the parent's and does not count as a
            // delegation.
            if (section < 2 && type == TypeNs && lowerNoDot(*owner) == asked) {
                // A copy, because reading the target must not move `at`, which already points at
                // the next record.
                int target = data;
                const auto server = nameAt(message, length, target);
                if (!server)
                    return DnsAnswer{};
                a.nameServers.push_back(lowerNoDot(*server));
            } else if (section == 2 && ((type == TypeA && size == 4) || (type == TypeAaaa && size == 16))) {
                char text[INET6_ADDRSTRLEN] = {};
                if (inet_ntop(type == TypeA ? AF_INET : AF_INET6, message + data, text, sizeof text)) {
                    // Address and owner are pushed together: zoneServers relies on both lists
                    // having the same length and order.
                    a.addresses.push_back(QByteArray(text));
                    a.glueOwners.push_back(lowerNoDot(*owner));
                }
            }
        }
    a.kind = a.nameServers.empty() ? DnsAnswer::Kind::NoDelegation : DnsAnswer::Kind::Delegated;
    return a;
}

// `pending` counts questions handed to c-ares and not yet answered; the loop passes over a channel
// at 0. Destroying the c-ares channel runs the callbacks of open questions, which still write to
// `pending`, so that must happen in the destructor body while the member exists.
struct DnsService::Channel {
    ares_channel channel = nullptr;
    int pending = 0;
    ~Channel() {
        if (channel)
            ares_destroy(channel);
    }
};

struct DnsService::Job {
    std::function<void(DnsService&)> run;
};

namespace {

// Allocated for one question and freed by its callback. The shared Pending keeps the result's
// place alive even if the worker stopped waiting and left. `count` points into the Channel, which
// stays at one address on the heap.
struct SendContext {
    std::shared_ptr<Pending> pending;
    QByteArray name;
    int* count;
};

// Runs once per question, on the loop thread or, during shutdown, on the thread destroying the
// service. Statuses other than success and refusal keep the default Failed.
void answered(void* arg, int status, int, unsigned char* message, int length) {
    std::unique_ptr<SendContext> context(static_cast<SendContext*>(arg));
    --*context->count;
    DnsAnswer a;
    if (status == ARES_SUCCESS)
        a = readNsAnswer(message, length, context->name);
    else if (status == ARES_EREFUSED)
        a.kind = DnsAnswer::Kind::Refused;
    else
        a.timedOut = status == ARES_ETIMEOUT;
    context->pending->finish(std::move(a));
}

struct HostContext {
    std::shared_ptr<Pending> pending;
    int* count;
};

// Any failure finishes with an empty list, so the waiting worker is released and cannot tell an
// error from a host without addresses.
void hostFound(void* arg, int status, int, hostent* host) {
    std::unique_ptr<HostContext> context(static_cast<HostContext*>(arg));
    --*context->count;
    std::vector<QByteArray> found;
    if (status == ARES_SUCCESS && host)
        for (char** p = host->h_addr_list; p && *p; ++p) {
            char text[INET6_ADDRSTRLEN] = {};
            if (inet_ntop(host->h_addrtype, *p, text, sizeof text))
                found.push_back(QByteArray(text));
        }
    context->pending->finish(std::move(found));
}

} // namespace

DnsService::DnsService(Settings settings) : settings_(std::move(settings)) {}

std::unique_ptr<DnsService> DnsService::start(Settings settings) {
    // Runs once per process, whichever service starts first. A failure is remembered, and later
    // calls return null without trying again.
    std::call_once(libraryOnce, [] { libraryReady = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS; });
    if (!libraryReady)
        return nullptr;
    std::unique_ptr<DnsService> service(new DnsService(std::move(settings)));
    if (!service->init())
        return nullptr;
    return service;
}

bool DnsService::init() {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        return false;
    try {
        // The eventfd must exist before the thread starts, because the loop polls it from its
        // first round.
        thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

DnsService::~DnsService() {
    if (thread_.joinable()) {
        // The order matters: request the stop, wake the loop out of poll, then join. Only after
        // that may this thread touch the channels, and the eventfd is closed last because the loop
        // polls it.
        thread_.request_stop();
        const uint64_t one = 1;
        (void)::write(wake_, &one, sizeof one);
        thread_.join();
    }
    // Destroying the channels ends what they still hold: every waiter hears of it.
    channels_.clear();
    if (wake_ >= 0)
        ::close(wake_);
}

void DnsService::submit(std::unique_ptr<Job> job) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::move(job));
    }
    // Written after the job is queued. If the loop has already taken its batch, the raised counter
    // makes its next poll return at once, so the job is not left until the time-out.
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
}

void DnsService::loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::vector<std::unique_ptr<Job>> jobs;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Takes the whole batch under the lock and runs it outside, so submitting workers do
            // not wait for c-ares calls.
            jobs.swap(jobs_);
        }
        for (auto& job : jobs)
            job->run(*this);
        std::vector<pollfd> fds{{wake_, POLLIN, 0}};
        // Runs parallel to `fds`: owners[i] is the channel of fds[i]. Entry 0 is the eventfd and
        // has no channel.
        std::vector<Channel*> owners{nullptr};
        timeval longest{0, 200 * 1000}, wait = longest;
        for (auto& entry : channels_) {
            Channel* c = entry.second.get();
            if (c->pending <= 0)
                continue;
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
            const int bits = ares_getsock(c->channel, sockets, ARES_GETSOCK_MAXNUM);
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                const bool readable = ARES_GETSOCK_READABLE(bits, i), writable = ARES_GETSOCK_WRITABLE(bits, i);
                if (!readable && !writable)
                    continue;
                fds.push_back({sockets[i], static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0});
                owners.push_back(c);
            }
            timeval left{};
            // ares_timeout gives the smaller of `wait` and the channel's own next deadline, so
            // over all channels `wait` can only shrink from 200 ms to the nearest one.
            if (const timeval* next = ares_timeout(c->channel, &wait, &left))
                wait = *next;
        }
        // Rounds up: 400 microseconds become 1 ms. Rounding down would give 0 and spin until the
        // deadline.
        const int ms = static_cast<int>(wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000);
        if (::poll(fds.data(), fds.size(), ms) < 0 && errno != EINTR)
            continue;
        if (fds[0].revents & POLLIN) {
            // Reading resets the counter to zero, so several submits collapse into one wake-up;
            // the next round takes all their jobs.
            uint64_t count = 0;
            (void)::read(wake_, &count, sizeof count);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            const short r = fds[i].revents;
            if (!r)
                continue;
            // Errors and hang-ups are passed on as readable, so that c-ares reads the socket and
            // meets the error itself.
            const bool in = r & (POLLIN | POLLERR | POLLHUP), out = r & POLLOUT;
            ares_process_fd(owners[i]->channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
        }
        // Time-outs.
        for (auto& entry : channels_)
            if (entry.second->pending > 0)
                ares_process_fd(entry.second->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
}

DnsService::Channel* DnsService::channelFor(const QByteArray& servers) {
    // Keyed by the exact text, so the same servers in another order get another channel. The slot
    // is created empty here and erased again on failure, which lets a later question try anew.
    auto& slot = channels_[servers];
    if (slot)
        return slot.get();
    auto c = std::make_unique<Channel>();
    ares_options options{};
    int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    // A zone's own servers: every answer as it came (REFUSED and SERVFAIL too, for the pace to see), a
    // truncated one not asked again over TCP, and the load spread over them all.
    options.flags = servers.isEmpty() ? 0 : (ARES_FLAG_NOCHECKRESP | ARES_FLAG_IGNTC);
    if (!servers.isEmpty())
        mask |= ARES_OPT_ROTATE;
    options.timeout = static_cast<int>(settings_.timeout.count());
    options.tries = settings_.tries;
    const QByteArray list = servers.isEmpty() ? settings_.resolvers : servers;
    if (ares_init_options(&c->channel, &options, mask) != ARES_SUCCESS ||
        (!list.isEmpty() && ares_set_servers_ports_csv(c->channel, list.constData()) != ARES_SUCCESS)) {
        channels_.erase(servers);
        return nullptr;
    }
    slot = std::move(c);
    return slot.get();
}

std::optional<DnsAnswer> DnsService::askNs(const QByteArray& servers, const QByteArray& name, bool recurse,
                                           std::stop_token stop) {
    auto pending = std::make_shared<Pending>();
    auto job = std::make_unique<Job>();
    // Captures by value, because the worker may be stopped and gone before the loop runs this.
    job->run = [servers, name, recurse, pending](DnsService& self) {
        Channel* channel = self.channelFor(servers);
        if (!channel) {
            pending->finish(DnsAnswer{});
            return;
        }
        unsigned char* query = nullptr;
        int size = 0;
        if (ares_create_query(name.constData(), ClassIn, TypeNs, 0, recurse ? 1 : 0, &query, &size, 0) !=
            ARES_SUCCESS) {
            pending->finish(DnsAnswer{});
            return;
        }
        // Counted before sending, as c-ares may call back from inside ares_send, and the callback
        // counts down.
        ++channel->pending;
        ares_send(channel->channel, query, size, answered, new SendContext{pending, name, &channel->pending});
        // ares_send keeps its own copy of the query, so the buffer can go at once.
        ares_free_string(query);
    };
    submit(std::move(job));
    if (!pending->wait(stop))
        return std::nullopt;
    return pending->answer;
}

std::vector<QByteArray> DnsService::addressesOf(const QByteArray& host, std::stop_token stop) {
    // IPv6 is asked only when IPv4 gave no address, which costs a second lookup just for such
    // hosts.
    for (const int family : {AF_INET, AF_INET6}) {
        auto pending = std::make_shared<Pending>();
        auto job = std::make_unique<Job>();
        job->run = [host, family, pending](DnsService& self) {
            Channel* channel = self.channelFor(QByteArray());
            if (!channel) {
                pending->finish(std::vector<QByteArray>{});
                return;
            }
            ++channel->pending;
            ares_gethostbyname(channel->channel, host.constData(), family, hostFound,
                               new HostContext{pending, &channel->pending});
        };
        submit(std::move(job));
        if (!pending->wait(stop))
            return {};
        if (!pending->addresses.empty())
            return pending->addresses;
    }
    return {};
}

// Nothing means stopped; an empty list means no servers were found. A caller must tell them apart
// and not pass the empty list to askNs, which would ask the resolver instead.
std::optional<QByteArray> DnsService::zoneServers(const QByteArray& zone, std::stop_token stop, int most) {
    const auto found = askNs(QByteArray(), zone, true, stop);
    if (!found)
        return std::nullopt;
    QByteArray list;
    int count = 0;
    for (const QByteArray& server : found->nameServers) {
        std::vector<QByteArray> addresses;
        // Plain == is enough, as readNsAnswer brought owners and servers to the same lower-case
        // form. A server without glue costs a lookup below.
        for (size_t i = 0; i < found->addresses.size(); ++i)
            if (found->glueOwners[i] == server)
                addresses.push_back(found->addresses[i]);
        if (addresses.empty())
            addresses = addressesOf(server, stop);
        if (stop.stop_requested())
            return std::nullopt;
        for (const QByteArray& address : addresses) {
            // The limit covers the whole list, not each server: with `most` at 4, a first server
            // with 3 addresses leaves room for 1 of the second's.
            if (count >= most)
                break;
            if (!list.isEmpty())
                list += ',';
            // IPv6 needs brackets to keep its colons apart from the port: "2001:db8::1" becomes
            // "[2001:db8::1]:53".
            list += address.contains(':') ? '[' + address + "]:53" : address + ":53";
            ++count;
        }
        if (count >= most)
            break;
    }
    return list;
}
