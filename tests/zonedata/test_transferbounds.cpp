// Zone transfers from servers that never end the zone, send it a byte at a time, or send malformed messages:
// each ends by itself within its bounds and says why.
#include "core/common/apperror.h"
#include "core/zonedata/axfr.h"

#include <QByteArray>
#include <QList>
#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {

// A name server on loopback that answers a zone transfer of "endless" and never sends its closing SOA.
class EndlessServer {
public:
    // Trickle changes how send() writes; the others change the record owners that message()
    // builds, and Trickle's records are the same as those of NewNames.
    enum class Mode { NewNames, SameNames, Trickle, RootOwner, BadLabel };
    // Port 0 lets the kernel pick a free port, which getsockname() reads back for address(). The
    // socket listens before the thread starts, so a client may connect before accept() is reached.
    explicit EndlessServer(Mode mode) : mode_(mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag comes first, so that serve() ends its loop once a shutdown wakes it from accept()
    // or send(). The listening socket is closed after the join, while no thread can still be using
    // its number.
    ~EndlessServer() {
        ending_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (client_ >= 0)
            ::shutdown(client_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(port_); }
    uint64_t sent() const { return sent_; }

private:
    // A name as DNS sends it: each label behind its length byte, then a zero byte. "ns.endless"
    // becomes 2 "ns" 7 "endless" 0, 12 bytes.
    static void name(QByteArray& m, const QByteArray& n) {
        for (const QByteArray& l : n.split('.'))
            m += char(l.size()) + l;
        m += '\0';
    }
    static void u16(QByteArray& m, int v) { m += char(v >> 8), m += char(v & 0xff); }
    // With first 0 it is the opening SOA alone; after that, 100 NS records a message. For first
    // 101, NewNames gives n101 to n200, while SameNames gives n0 and n1 fifty times over.
    QByteArray message(const QByteArray& id, int first) {
        QByteArray m = id;
        u16(m, 0x8400);
        const int count = first == 0 ? 1 : 100;
        u16(m, 0), u16(m, count), u16(m, 0), u16(m, 0);
        for (int i = 0; i < count; ++i) {
            if (first == 0) {
                name(m, "endless");
                QByteArray soa;
                name(soa, "ns.endless"), name(soa, "h.endless");
                // The SOA's five 32-bit numbers as ten halves, high half first: 0 then 1 makes
                // each of them 1, the serial included.
                for (int v = 0; v < 10; ++v)
                    u16(soa, v % 2 ? 1 : 0);
                u16(m, 6), u16(m, 1), u16(m, 0), u16(m, 60), u16(m, int(soa.size()));
                m += soa;
                continue;
            }
            // A lone zero byte is the root's name. The length byte 0x41 has the top bits 01, which
            // is neither a plain label (00) nor a compression pointer (11).
            if (mode_ == Mode::RootOwner)
                m += '\0';
            else if (mode_ == Mode::BadLabel)
                m += "\x41x";
            else
                name(m, (mode_ == Mode::SameNames ? "n" + QByteArray::number(i % 2)
                                                  : "n" + QByteArray::number(first + i)) +
                            ".endless");
            QByteArray ns;
            name(ns, "ns1.example.net");
            u16(m, 2), u16(m, 1), u16(m, 0), u16(m, 60), u16(m, int(ns.size()));
            m += ns;
        }
        QByteArray framed;
        u16(framed, int(m.size()));
        return framed + m;
    }
    // The comma expression adds to sent_ only when the whole message went out. MSG_NOSIGNAL turns
    // a client that hung up at its bound into a false here, where SIGPIPE would end the test
    // program.
    bool send(const QByteArray& bytes) {
        if (mode_ != Mode::Trickle)
            return ::send(client_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size() &&
                   (sent_ += uint64_t(bytes.size()), true);
        for (const char c : bytes) {
            // Looked at before each byte: a message of 100 records is about 4 kB, 80 s at this
            // pace, and the destructor waits for this thread.
            if (ending_ || ::send(client_, &c, 1, MSG_NOSIGNAL) != 1)
                return false;
            ++sent_;
            std::this_thread::sleep_for(milliseconds(20)); // the server's pace, not a wait of the test
        }
        return true;
    }
    void serve() {
        client_ = ::accept(fd_, nullptr, nullptr);
        if (client_ < 0)
            return;
        char q[512];
        if (::recv(client_, q, sizeof q, 0) < 4)
            return;
        // Over TCP a two-byte length comes before the message, so the question's id is at bytes 2
        // and 3. The answers must carry it too.
        const QByteArray id(q + 2, 2);
        // Runs through 0, 1, 101, 201 and on, until the client hangs up or the destructor sets
        // ending_.
        for (int first = 0; !ending_ && send(message(id, first)); first += first == 0 ? 1 : 100) {
        }
        ::close(client_);
    }
    Mode mode_;
    int fd_ = -1;
    std::atomic<int> client_{-1};
    uint16_t port_ = 0;
    std::atomic<bool> ending_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

TEST(TransferBounds, ATransferThatNeverEndsStopsAtItsBoundsAndSaysWhich) {
    using Mode = EndlessServer::Mode;
    // The cases lift whichever of these bounds would otherwise stop the transfer before the one
    // they are about.
    ZoneTransferBounds small;
    small.total = seconds(1);
    small.idle = milliseconds(400);
    small.names = 5000;
    small.bytes = 4u << 20;
    const struct {
        const char* what;
        Mode mode;
        ZoneTransferBounds bounds;
        const char* says;
    } cases[] = {
        {"new names without end", Mode::NewNames,
         [&] {
             auto b = small;
             b.total = seconds(30);
             return b;
         }(),
         "more than 5000 names"},
        {"bytes without end", Mode::NewNames,
         [&] {
             // At some 40 bytes a record, 4194304 bytes hold far more than 5000 names, so the
             // names bound has to go.
             auto b = small;
             b.names = ~0ull;
             b.total = seconds(30);
             return b;
         }(),
         "past 4194304 bytes"},
        {"the same names again and again", Mode::SameNames,
         [&] {
             // Repeated names can pass 4 MB within the second, so the bytes bound is lifted to
             // leave the time bound to act.
             auto b = small;
             b.bytes = ~0ull;
             return b;
         }(),
         "longer than 1 s"},
        {"a byte at a time", Mode::Trickle, small, "no whole message came in 0.4 s"},
        {"a record owned by the root", Mode::RootOwner, small,
         "malformed message in the transfer: a record owned by the root"},
        {"a label of a type that does not exist", Mode::BadLabel, small, "malformed message in the transfer: a label"},
    };
    for (const auto& c : cases) {
        EndlessServer server(c.mode);
        ZoneTransferSettings s;
        s.zone = "endless";
        s.server = server.address();
        s.readTimeout = seconds(5); // longer than the trickle's pace: the idle bound is what ends it
        s.bounds = c.bounds;
        uint64_t labels = 0;
        std::stop_source stop;
        // A transfer that ends without an error gives "taken", which is in none of the expected
        // texts, so it fails the check below.
        auto run = std::async(std::launch::async, [&]() -> QString {
            try {
                transferZone(s, {[](uint32_t) {}, [&](const char*, size_t) { ++labels; }}, stop.get_token());
                return QStringLiteral("taken");
            } catch (const AppError& e) {
                return e.text();
            }
        });
        // Unbounded, it would run until this deadline stops it.
        if (run.wait_for(seconds(20)) != std::future_status::ready) {
            stop.request_stop();
            ADD_FAILURE() << c.what << ": still transferring after 20 s (" << server.sent() << " bytes)";
        }
        const QString why = run.get();
        EXPECT_TRUE(why.contains(QLatin1String(c.says))) << c.what << ": " << why.toStdString();
        if (c.mode == Mode::SameNames) {
            // The two names are n0 and n1, handed over once each however often they were sent.
            EXPECT_EQ(labels, 2u) << "names sent again cost nothing";
        }
        EXPECT_LE(labels, c.bounds.names) << c.what;
    }
}

} // namespace
