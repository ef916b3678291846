/*
 * Serves scripted RDAP answers over TLS, using blocking calls and one thread for a connection. The
 * constructor binds a free loopback port and starts acceptLoop(), which hands accepted sockets to
 * serveConnection(); that one loops over requests, records them, asks the responder and acts on
 * the behaviour it returns. The records, the open descriptors and the thread lists are guarded by
 * mutex_, while stopping_ is an atomic that the loops poll. The destructor depends on a strict
 * order: acceptor first, then the connections, then the TLS context.
 */
#include "support/fakerdap.h"
#include "support/tempdir.h"

#include <QList>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The caller owns the returned context. It takes its own references to the certificate and key, so
// the local ones are released here.
SSL_CTX* serverContext(const TestPki& pki) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* certBio = BIO_new_mem_buf(pki.certPem.constData(), static_cast<int>(pki.certPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(pki.keyPem.constData(), static_cast<int>(pki.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        throw std::runtime_error("fake RDAP server: the test certificate does not load");
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

// Sleeps in small steps, ending early when the server stops.
void pause(int ms, const std::atomic<bool>& stopping) {
    // The last step is cut to the time left: 25 ms is slept as 10, 10 and 5. With zero ms it
    // returns without sleeping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), end - std::chrono::steady_clock::now()));
}

bool writeAll(SSL* ssl, const QByteArray& data) {
    // SSL_write takes an int length, so the data goes out in pieces of at most 65536 bytes: 150000
    // bytes become 65536, 65536 and 18928. Empty data succeeds without a write.
    for (qsizetype sent = 0; sent < data.size();) {
        const int n =
            SSL_write(ssl, data.constData() + sent, static_cast<int>(std::min<qsizetype>(data.size() - sent, 1 << 16)));
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    // Other codes still get a well-formed status line, such as "HTTP/1.1 503 Status".
    default:
        return "Status";
    }
}

} // namespace

// The arguments are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes. With an empty expiry the object has just the registration and last update events.
QByteArray rdapDomainJson(const QByteArray& name, const QByteArray& expiry, const QByteArray& eventAction) {
    QByteArray events = R"({"eventAction":"registration","eventDate":"1997-09-15T04:00:00Z"})";
    if (!expiry.isEmpty())
        events += R"(,{"eventAction":")" + eventAction + R"(","eventDate":")" + expiry + R"("})";
    events += R"(,{"eventAction":"last update of RDAP database","eventDate":"2026-12-16T08:00:00Z"})";
    return R"({"objectClassName":"domain","handle":"1_DOMAIN","ldhName":")" + name.toUpper() +
           R"(","status":["client transfer prohibited"],"events":[)" + events +
           R"(],"rdapConformance":["rdap_level_0"],"notices":[{"title":"Terms of Use","description":["Service subject to terms."]}]})";
}

const TestPki& FakeRdapServer::sharedPki() {
    // Built on the first call; the language makes this initialisation safe when several threads
    // arrive together.
    static const TestPki pki = makeTestPki();
    return pki;
}

// Adapts a responder that wants the target alone to the two-argument form, dropping the head.
FakeRdapServer::FakeRdapServer(std::function<RdapBehaviour(const QByteArray&)> responder, const TestPki& pki)
    : FakeRdapServer(
          [responder = std::move(responder)](const QByteArray& target, const QByteArray&) { return responder(target); },
          pki) {}

FakeRdapServer::FakeRdapServer(std::function<RdapBehaviour(const QByteArray&, const QByteArray&)> responder,
                               const TestPki& pki)
    : responder_(std::move(responder)), ctx_(serverContext(pki)) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that hung up must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the system picks a free one and servers can run side by side;
    // getsockname below reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 512) != 0)
        throw std::runtime_error("fake RDAP server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop uses the listening socket and its connection threads use the
    // context and the responder.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeRdapServer::~FakeRdapServer() {
    stopping_ = true;
    // Joined first, so that no new connection can be added to liveFds_ or threads_ during the
    // steps below.
    acceptor_.join();
    {
        const std::lock_guard lock(mutex_);
        for (int fd : liveFds_)
            ::shutdown(fd, SHUT_RDWR); // wakes every blocked read and write
    }
    // The lock must be free here: a connection thread takes mutex_ in finish() before it can end.
    for (std::thread& t : threads_)
        t.join();
    ::close(listenFd_);
    // Safe to release only after the joins, as the connection threads create their SSL objects
    // from it.
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

QByteArray FakeRdapServer::base() const { return "https://127.0.0.1:" + QByteArray::number(port_) + "/rdap/"; }

std::vector<QByteArray> FakeRdapServer::targets() const {
    const std::lock_guard lock(mutex_);
    return targets_;
}

std::vector<FakeRdapServer::Request> FakeRdapServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeRdapServer::requestCount() const {
    const std::lock_guard lock(mutex_);
    return targets_.size();
}

void FakeRdapServer::acceptLoop() {
    while (!stopping_) {
        // Waits at most 20 ms at a time, so the loop notices stopping_ even when no client
        // connects.
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Held until the new thread is in threads_, so a connection cannot report its end before
        // it is listed.
        const std::lock_guard lock(mutex_);
        // Threads whose connection has ended are joined here, so that a long run of short connections
        // does not pile them up.
        for (auto it = threads_.begin(); it != threads_.end();)
            if (std::find(ended_.begin(), ended_.end(), it->get_id()) != ended_.end()) {
                // Joining under the lock does not deadlock: a thread lists its id in finish(), its
                // last use of mutex_.
                it->join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        // The system may give a joined thread's id to a new one, so an old id left here could make
        // the loop join a connection still running.
        ended_.clear();
        // Listed before the thread starts, because finish() erases the entry it finds without
        // checking that there is one.
        liveFds_.push_back(fd);
        threads_.emplace_back([this, fd] { serveConnection(fd); });
    }
}

void FakeRdapServer::serveConnection(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    // SSL_free leaves the descriptor open, as SSL_set_fd does not pass ownership. It is unlisted
    // and closed under one lock, so the destructor cannot shut down a number the system has
    // already reused.
    const auto finish = [&] {
        SSL_free(ssl);
        const std::lock_guard lock(mutex_);
        liveFds_.erase(std::find(liveFds_.begin(), liveFds_.end(), fd));
        ::close(fd);
        ended_.push_back(std::this_thread::get_id());
    };
    // A failed handshake, for instance when the client rejects the certificate, ends here and is
    // not in connectionCount().
    if (SSL_accept(ssl) != 1) {
        finish();
        return;
    }
    ++connections_;
    // Outlives a single request: bytes read past the end of one are the start of the next.
    QByteArray pending;
    char buf[4096];
    // Reads more of the connection into `pending`; false when it ended.
    const auto readMore = [&] {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0)
            pending.append(buf, n);
        return n > 0;
    };
    while (!stopping_) {
        // One request head, and the body a Content-Length announces (a POST's).
        qsizetype end;
        while ((end = pending.indexOf("\r\n\r\n")) < 0)
            if (!readMore()) {
                finish();
                return;
            }
        const QByteArray head = pending.left(end);
        pending.remove(0, end + 4);
        qsizetype length = 0;
        // Splitting at '\n' leaves a '\r' on the line, which trimmed() removes: "Content-Length:
        // 5\r" gives 5. Without such a header the length stays 0 and no body is awaited.
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        while (pending.size() < length)
            if (!readMore()) {
                finish();
                return;
            }
        const QByteArray body = pending.left(length);
        pending.remove(0, length);
        // "GET /rdap/domain/x.com HTTP/1.1" splits into three parts, of which the second is the
        // target.
        const QList<QByteArray> parts = head.left(head.indexOf("\r\n")).split(' ');
        const QByteArray target = parts.size() > 1 ? parts[1] : QByteArray();
        {
            // Recorded before the responder runs, so even requests left unanswered are counted.
            // The block frees the lock first, which lets a responder call targets() or requests().
            const std::lock_guard lock(mutex_);
            targets_.push_back(target);
            requests_.push_back({head, body});
        }
        // The leading line break ties the match to the start of a header line.
        const bool clientCloses = head.toLower().contains("\r\nconnection: close");
        const RdapBehaviour b = responder_(target, head);
        if (b.kind == RdapBehaviour::CloseEarly)
            break;
        if (b.kind == RdapBehaviour::Silent) {
            while (!stopping_)
                pause(20, stopping_);
            break;
        }
        if (b.kind == RdapBehaviour::NotHttp) {
            writeAll(ssl, b.body);
            break;
        }
        pause(b.delayMs, stopping_);
        const QByteArray answerBody =
            b.kind == RdapBehaviour::Huge ? QByteArray(static_cast<qsizetype>(b.hugeBytes), 'x') : b.body;
        QByteArray answer =
            b.interim + "HTTP/1.1 " + QByteArray::number(b.status) + ' ' + reasonPhrase(b.status) + "\r\n";
        answer += "Content-Type: application/rdap+json\r\n";
        // A behaviour that sets its own length must spell the name exactly "Content-Length", as
        // the check below compares case.
        for (const auto& [name, value] : b.headers)
            answer += name + ": " + value + "\r\n";
        // A length of the behaviour's own (one the body does not reach: a download cut off) stands.
        if (std::none_of(b.headers.begin(), b.headers.end(), [](const auto& h) { return h.first == "Content-Length"; }))
            answer += "Content-Length: " + QByteArray::number(answerBody.size()) + "\r\n";
        if (b.close || clientCloses)
            answer += "Connection: close\r\n";
        answer += "\r\n";
        // The trailing bytes are not counted in the computed Content-Length, so a client finds
        // them after the end of the body.
        answer += answerBody + b.trailing;
        bool ok = true;
        if (b.kind == RdapBehaviour::Drip) {
            // Status line and headers drip too: an answer of 300 bytes at 200 ms takes about a
            // minute. A failed write or a stopping server ends it early.
            for (qsizetype i = 0; ok && i < answer.size() && !stopping_; ++i) {
                ok = writeAll(ssl, answer.mid(i, 1));
                pause(b.dripMs, stopping_);
            }
        } else {
            ok = writeAll(ssl, answer);
        }
        if (!ok || b.close || clientCloses)
            break;
    }
    // Sends the TLS close notice without waiting for the client's. The early returns above skip
    // it, because there the connection has already ended.
    SSL_shutdown(ssl);
    finish();
}

void trustTestAuthority(const TempDir& dir) {
    // OpenSSL consults SSL_CERT_FILE when default verify paths are loaded, so call this before the
    // client sets up its context, and keep the folder until then.
    qputenv("SSL_CERT_FILE", dir.write("ca.pem", FakeRdapServer::sharedPki().caPem).toLocal8Bit());
}
