#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

// What a name server said to `NS <name>.`
struct DnsAnswer {
    enum class Kind {
        Delegated,    // NS records for the name itself, in the answer or as a referral
        NoSuchName,   // NXDOMAIN
        NoDelegation, // the name exists (or a wildcard matched it), without NS records of its own
        Refused,      // REFUSED: the server would rather not be asked, or not so often
        Truncated,    // the answer did not fit; not asked again over TCP, as it can only save a query
        Failed,       // no answer in time, SERVFAIL, another error, or nothing readable
    };
    Kind kind = Kind::Failed;
    bool timedOut = false; // Failed: no server answered in time (name servers drop what exceeds their limit)
    std::vector<QByteArray> nameServers; // delegated: the NS targets, in the order given
    std::vector<QByteArray> addresses;   // the A and AAAA records of the additional section ("glue")
    std::vector<QByteArray> glueOwners;  // the name each address belongs to
};

// Reads a DNS message answering `NS <name>.` (no throw; anything unreadable is Failed).
DnsAnswer readNsAnswer(const unsigned char* message, int length, const QByteArray& name);

// Asynchronous DNS for a run's workers, through c-ares: one thread owns every channel and waits on all
// their sockets at once; a worker hands it a question and sleeps until the answer (or its time-out) comes.
// One channel per set of servers (a zone's name servers), and one for the system resolver as
// /etc/resolv.conf sets it (or the resolvers given).
class DnsService {
public:
    struct Settings {
        // "address[:port],...": instead of /etc/resolv.conf. Empty: the system's resolvers.
        QByteArray resolvers;
        std::chrono::milliseconds timeout{1500}; // per server and try
        int tries = 2;
    };
    // Null when c-ares cannot start (no resolver configuration, no thread).
    static std::unique_ptr<DnsService> start(Settings settings);
    ~DnsService();
    DnsService(const DnsService&) = delete;
    DnsService& operator=(const DnsService&) = delete;

    // `NS <name>.` of the servers ("address[:port],..."; empty: the system resolver), with recursion or
    // not. Nothing when stopped first.
    std::optional<DnsAnswer> askNs(const QByteArray& servers, const QByteArray& name, bool recurse,
                                   std::stop_token stop);
    // A zone's own name servers, found through the resolver: "address:53,...", at most `most` of them;
    // empty when none could be found.
    std::optional<QByteArray> zoneServers(const QByteArray& zone, std::stop_token stop, int most = 4);

private:
    struct Channel;
    struct Job;
    explicit DnsService(Settings settings);
    bool init();
    void loop(std::stop_token stop);
    void submit(std::unique_ptr<Job> job);
    // The channel asking these servers (empty: the resolver), made on first use; on the loop thread.
    Channel* channelFor(const QByteArray& servers);
    // Addresses of a host name through the resolver.
    std::vector<QByteArray> addressesOf(const QByteArray& host, std::stop_token stop);

    Settings settings_;
    int wake_ = -1; // an eventfd the loop waits on beside the sockets
    std::mutex lock_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::map<QByteArray, std::unique_ptr<Channel>> channels_; // the loop thread's own
    std::jthread thread_;
};
