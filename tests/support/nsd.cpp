#include "support/nsd.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A port free for both UDP and TCP on 127.0.0.1 at the moment of asking.
int freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            ::close(udp);
            continue;
        }
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        const bool both = ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(tcp);
        ::close(udp);
        if (both)
            return ntohs(a.sin_port);
    }
    throw std::runtime_error("no free port");
}

bool accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

} // namespace

NsdServer::NsdServer(const std::map<QByteArray, QByteArray>& zones, bool rateLimited, const QByteArray& transferKey)
    : rateLimited_(rateLimited), transferKey_(transferKey) {
    // The free port may be taken between asking and nsd's bind (by a client's ephemeral port of a test running
    // beside this one): then another port.
    for (int attempt = 1;; ++attempt) {
        try {
            start(zones);
            return;
        } catch (const std::runtime_error& e) {
            const bool portTaken = std::string_view(e.what()).find("Address already in use") != std::string_view::npos;
            if (!portTaken || attempt == 5)
                throw;
        }
    }
}

void NsdServer::start(const std::map<QByteArray, QByteArray>& zones) {
    port_ = freePort();
    const QByteArray dir = dir_.path().toUtf8();
    QByteArray conf =
        "server:\n  ip-address: 127.0.0.1@" + QByteArray::number(port_) + "\n  port: " + QByteArray::number(port_) +
        "\n  username: \"\"\n  chroot: \"\"\n  zonesdir: \"" + dir + "\"\n  pidfile: \"" + dir +
        "/nsd.pid\"\n  xfrdfile: \"" + dir + "/xfrd.state\"\n  zonelistfile: \"" + dir + "/zone.list\"\n  xfrdir: \"" +
        dir + "\"\n  logfile: \"" + dir +
        "/nsd.log\"\n  server-count: 1\n  verbosity: 0\n  do-ip6: no\n  hide-version: yes\n"
        "  round-robin: no\n  minimal-responses: no\n  refuse-any: yes\n" +
        QByteArray(rateLimited_ ? "" : "  rrl-ratelimit: 0\n") + "remote-control:\n  control-enable: no\n";
    const QList<QByteArray> key = transferKey_.split(':');
    if (key.size() == 3)
        conf += "key:\n  name: \"" + key[0] + "\"\n  algorithm: " + key[1] + "\n  secret: \"" + key[2] + "\"\n";
    for (const auto& [zone, records] : zones) {
        conf += "zone:\n  name: \"" + zone + "\"\n  zonefile: \"" + zone + ".zone\"\n";
        if (key.size() == 3)
            conf += "  provide-xfr: 127.0.0.1 " + key[0] + "\n";
        dir_.write(QString::fromUtf8(zone + ".zone"),
                   "$ORIGIN " + zone +
                       ".\n$TTL 3600\n@ IN SOA ns1 hostmaster 1 3600 600 86400 300\n@ IN NS ns1\n"
                       "ns1 IN A 127.0.0.1\n" +
                       records + "\n");
    }
    const QByteArray confPath = dir_.write(QStringLiteral("nsd.conf"), conf).toUtf8();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Ends with the test program, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::execl("/usr/sbin/nsd", "nsd", "-d", "-c", confPath.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0)
        throw std::runtime_error("cannot start nsd");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts(port_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("nsd ended at once: " + TempDir::read(dir_.file("nsd.log")).toStdString());
        }
        if (std::chrono::steady_clock::now() > until)
            throw std::runtime_error("nsd did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

NsdServer::~NsdServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

QByteArray NsdServer::address() const { return "127.0.0.1:" + QByteArray::number(port_); }

NsdServer& NsdServer::shared() {
    static NsdServer server({
        {"dnstest",
         [] {
             QByteArray records = "taken IN NS ns1.example.net.\ntaken IN NS ns2.example.net.\n"
                                  "onhold IN TXT \"registered, not delegated\"\n";
             // More name servers than a datagram of 512 bytes holds.
             for (int i = 0; i < 40; ++i)
                 records += "big IN NS ns" + QByteArray::number(i) + ".a-rather-long-name-server-domain.example.\n";
             return records;
         }()},
        {"wild", "* IN A 127.0.0.2\n"},
    });
    return server;
}

SilentUdp::SilentUdp() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        throw std::runtime_error("cannot bind a UDP port");
    port_ = ntohs(a.sin_port);
}

SilentUdp::~SilentUdp() { ::close(fd_); }

QByteArray SilentUdp::address() const { return "127.0.0.1:" + QByteArray::number(port_); }
