#pragma once

#include "support/testcerts.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// What the fake RDAP server does with one request.
struct RdapBehaviour {
    enum Kind {
        Answer,     // wait delayMs, send the status, headers and body
        Silent,     // read the request, send nothing, never close (until the server stops)
        CloseEarly, // close without sending anything
        Drip,       // send the answer one byte every dripMs
        Huge,       // a 200 whose body is hugeBytes of 'x'
        NotHttp,    // send `body` as it is, no status line, then close
    };
    Kind kind = Answer;
    int status = 200;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    int delayMs = 0;
    int dripMs = 200;
    std::size_t hugeBytes = 0;
    bool close = false;  // close the connection after this answer
    QByteArray interim;  // sent as it is before the answer (interim replies: "HTTP/1.1 103 Early Hints ...")
    QByteArray trailing; // sent as it is after the answer's body, belonging to no request

    static RdapBehaviour answer(int status, QByteArray body = {}, int delayMs = 0) {
        RdapBehaviour b;
        b.status = status;
        b.body = std::move(body);
        b.delayMs = delayMs;
        return b;
    }
    static RdapBehaviour of(Kind k) {
        RdapBehaviour b;
        b.kind = k;
        return b;
    }
};

// The RDAP domain object a registry sends for `name`, with an expiration event dated `expiry` when given.
QByteArray rdapDomainJson(const QByteArray& name, const QByteArray& expiry = {},
                          const QByteArray& eventAction = "expiration");

// A loopback HTTPS server with a certificate the test made. Every connection gets a thread of its own and
// may carry many requests (keep-alive). The responder is called with the request target ("/rdap/domain/
// x.com") from several threads.
class FakeRdapServer {
public:
    explicit FakeRdapServer(std::function<RdapBehaviour(const QByteArray& target)> responder,
                            const TestPki& pki = sharedPki());
    // The responder also sees the request's head (request line and headers): a Range, an Authorization.
    explicit FakeRdapServer(std::function<RdapBehaviour(const QByteArray& target, const QByteArray& head)> responder,
                            const TestPki& pki = sharedPki());
    ~FakeRdapServer();
    FakeRdapServer(const FakeRdapServer&) = delete;
    FakeRdapServer& operator=(const FakeRdapServer&) = delete;

    uint16_t port() const { return port_; }
    // "https://127.0.0.1:port/rdap/"
    QByteArray base() const;
    std::vector<QByteArray> targets() const;
    // Every request as it came: its head (request line and headers) and its body.
    struct Request {
        QByteArray head;
        QByteArray body;
    };
    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    int connectionCount() const { return connections_; }

    // One PKI for the tests that need no other (made once per process).
    static const TestPki& sharedPki();

private:
    void acceptLoop();
    void serveConnection(int fd);

    std::function<RdapBehaviour(const QByteArray&, const QByteArray&)> responder_;
    void* ctx_ = nullptr; // SSL_CTX
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<QByteArray> targets_;
    std::vector<Request> requests_;
    std::vector<int> liveFds_;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> ended_;
    std::thread acceptor_;
};

class TempDir;
// Makes the system store of this process the test's own authority, as an installed certificate would be.
void trustTestAuthority(const TempDir& dir);
