/*
 * Fetches a zone from a DNS server by AXFR over TCP, hands its delegated labels to the caller's
 * sink, and parses the TSIG keys such a transfer may be signed with. transferZone connects, sends
 * one question and then loops: Messages takes a length-prefixed message off the Connection,
 * readMessage walks its records, Transfer picks out the labels and watches for the closing SOA,
 * and Verifier checks the signature. Labels reach the sink before their message's signature is
 * checked, so they stand for a complete zone only after transferZone returned true. Failures are
 * thrown as AppError, while a stop request ends in false.
 */
#include "core/zonedata/axfr.h"

#include "core/common/apperror.h"
#include "core/common/netutil.h"
#include "core/zonedata/zoneindex.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t TypeSoa = 6, TypeNs = 2, TypeTsig = 250, TypeAxfr = 252, ClassIn = 1, ClassAny = 255;
constexpr uint16_t Fudge = 300;

// The names are compared exactly, so they must be lower-case and in the wire's form. Null means
// the algorithm is unknown; TsigKey::parse uses that to turn a key away before hmac() ever needs
// its digest.
const EVP_MD* digestOf(const QByteArray& algorithm) {
    if (algorithm == "hmac-sha256")
        return EVP_sha256();
    if (algorithm == "hmac-sha512")
        return EVP_sha512();
    if (algorithm == "hmac-sha384")
        return EVP_sha384();
    if (algorithm == "hmac-sha224")
        return EVP_sha224();
    if (algorithm == "hmac-sha1")
        return EVP_sha1();
    if (algorithm == "hmac-md5.sig-alg.reg.int")
        return EVP_md5();
    return nullptr;
}

// The most significant byte goes first, as DNS sends its numbers: 300 (0x012c) becomes 01 2c.
// put32 and put48 are built on this, so the byte order is decided here alone.
void put16(QByteArray& out, uint16_t v) {
    out += char(v >> 8);
    out += char(v & 0xff);
}
void put32(QByteArray& out, uint32_t v) {
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v & 0xffff));
}
void put48(QByteArray& out, uint64_t v) {
    put16(out, uint16_t(v >> 32));
    put32(out, uint32_t(v & 0xffffffffu));
}

// A name in the wire's form, without compression (the canonical form the MACs are made over).
void putName(QByteArray& out, const QByteArray& name) {
    // "example.com" becomes 07 "example" 03 "com" 00. The root is the empty name and gets the
    // closing zero only; splitting an empty text would yield one empty label and so a second zero.
    if (!name.isEmpty())
        for (const QByteArray& label : name.split('.'))
            out += char(label.size()) + label.toLower();
    out += '\0';
}

// The algorithm must be one digestOf knows, which holds for keys made by TsigKey::parse. The
// result is cut to the size the digest reports, 32 bytes for SHA-256, as the buffer is made for
// the largest digest.
QByteArray hmac(const TsigKey& key, const QByteArray& data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(digestOf(key.algorithm), key.secret.constData(), int(key.secret.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), mac, &size);
    return QByteArray(reinterpret_cast<const char*>(mac), int(size));
}

// Puts a 16-bit length before the MAC, the form needed both in the TSIG record and where an
// earlier MAC is fed into the next one. A 32-byte MAC gets 00 20 in front.
QByteArray withLength(const QByteArray& mac) {
    QByteArray out;
    put16(out, uint16_t(mac.size()));
    return out + mac;
}

// The variables a MAC covers besides the message: all of them, or the timers alone.
QByteArray tsigVariables(const TsigKey& key, uint64_t signedAt, uint16_t fudge, uint16_t error, const QByteArray& other,
                         bool timersOnly) {
    // The order of these fields is part of what is signed: a field moved or left out gives another
    // MAC than the server's. The 0 is the TSIG record's TTL. With timersOnly just 8 bytes remain,
    // 6 of time and 2 of fudge.
    QByteArray v;
    if (!timersOnly) {
        putName(v, key.name);
        put16(v, ClassAny);
        put32(v, 0);
        putName(v, key.algorithm);
    }
    put48(v, signedAt);
    put16(v, fudge);
    if (!timersOnly) {
        put16(v, error);
        put16(v, uint16_t(other.size()));
        v += other;
    }
    return v;
}

// Reads a message: numbers and names, with compression, each bounded by the message.
struct Reader {
    // A reference to the whole message, not a slice of one record, because compression pointers
    // count from the message's start. The message must outlive the Reader. Copying a Reader copies
    // the position only, which lets a record's data be read without moving the caller's place.
    const QByteArray& m;
    int at = 0;
    [[noreturn]] static void bad(const char* what) {
        throw AppError(QStringLiteral("a malformed message in the transfer: %1").arg(QLatin1String(what)));
    }
    void need(int n) const {
        // Every fixed-size read passes through here before it touches the bytes. Code that takes a
        // slice with mid() must call it too, since mid() would quietly return fewer bytes than
        // asked for.
        if (n < 0 || at + n > m.size())
            bad("a record runs past the end of the message");
    }
    uint16_t u16() {
        need(2);
        const auto v = uint16_t(uchar(m[at]) << 8 | uchar(m[at + 1]));
        at += 2;
        return v;
    }
    uint32_t u32() {
        // The high half is read in a statement of its own because C++ does not fix which side of |
        // is evaluated first, and each u16() moves the position.
        const uint32_t hi = u16();
        return hi << 16 | u16();
    }
    uint64_t u48() {
        const uint64_t hi = u16();
        return hi << 32 | u32();
    }
    // Lower-case, labels apart by dots, no final dot ("" for the root).
    QByteArray name() {
        // Follows the labels with a position of its own, p. The reader's position moves just past
        // the bytes the name takes up at its own place: after the closing zero, or after the first
        // pointer's two bytes, however far the rest of the name lies elsewhere.
        QByteArray out;
        int p = at;
        int jumps = 0;
        bool jumped = false;
        for (;;) {
            if (p >= m.size())
                bad("a name runs past the end of the message");
            const int len = uchar(m[p]);
            if (len == 0) {
                if (!jumped)
                    at = p + 1;
                break;
            }
            // Two set top bits mark a pointer, whose other 14 bits are an offset into the message:
            // c0 0c leads to byte 12, right after the header. The count of 64 jumps ends a loop of
            // pointers. A target past the end is caught by the test at the top of the next round.
            if ((len & 0xc0) == 0xc0) {
                if (p + 1 >= m.size() || ++jumps > 64)
                    bad(p + 1 >= m.size() ? "a name runs past the end of the message"
                                          : "a name's compression pointers go round in a loop");
                const int target = (len & 0x3f) << 8 | uchar(m[p + 1]);
                if (!jumped)
                    at = p + 2;
                jumped = true;
                p = target;
                continue;
            }
            // Lengths from 64 to 191 come here, since 192 and above were taken as pointers.
            if (len > 63)
                bad("a label longer than 63 bytes (or a label type that does not exist)");
            if (p + 1 + len > m.size())
                bad("a name runs past the end of the message");
            if (out.size() + len > 255)
                bad("a name longer than 255 bytes");
            if (!out.isEmpty())
                out += '.';
            out += m.mid(p + 1, len).toLower();
            p += 1 + len;
        }
        return out;
    }
};

// Owns the socket and closes it on destruction, so an exception anywhere in the transfer leaks
// nothing. The socket is non-blocking and all waiting is done in wait(), the one place where a
// stop and a deadline are looked at.
struct Connection {
    int fd = -1;
    std::chrono::milliseconds readTimeout;
    std::stop_token stop;
    ~Connection() {
        if (fd >= 0)
            ::close(fd);
    }
    // Waits for the socket; false when stopped. Throws when the time runs out (`late`: what to say then).
    bool wait(short events, Clock::time_point until, const char* what, const QString& late = {}) {
        for (;;) {
            if (stop.stop_requested())
                return false;
            // Rounded down to whole milliseconds, so with less than one left the time counts as
            // up.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                throw AppError(!late.isEmpty() ? late
                                               : QStringLiteral("no answer in time while %1").arg(QLatin1String(what)));
            pollfd p{fd, events, 0};
            // Sleeps at most 100 ms at a time, so a stop request is noticed within about that time
            // even when the deadline is minutes away. A zero result or EINTR goes round the loop,
            // which looks at the stop and the clock again.
            const int r = ::poll(&p, 1, int(std::min<long long>(left, 100)));
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                throw AppError(
                    QStringLiteral("the connection failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        }
    }
    bool sendAll(const QByteArray& data) {
        int at = 0;
        while (at < data.size()) {
            // Each round gets the full readTimeout anew, so the limit is on standing still and not
            // on the whole send. MSG_NOSIGNAL below turns a closed connection into an error
            // return, where SIGPIPE would otherwise end the process.
            if (!wait(POLLOUT, Clock::now() + readTimeout, "sending the question"))
                return false;
            const ssize_t n = ::send(fd, data.constData() + at, size_t(data.size() - at), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                throw AppError(
                    QStringLiteral("the connection failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
            at += n > 0 ? int(n) : 0;
        }
        return true;
    }
    // Exactly `n` bytes, whole by `until` (else `late` is thrown); nothing when the server closed the
    // connection first (or a stop came).
    std::optional<QByteArray> read(int n, bool& stopped, Clock::time_point until, const QString& late) {
        QByteArray out(n, '\0');
        int at = 0;
        while (at < n) {
            // Two limits run at once: byteBy starts again whenever bytes arrive, while `until`
            // stays fixed for the whole read. The nearer one is waited for, and `late` is passed
            // on only when that is `until`, so the error tells silence from slowness.
            const auto byteBy = Clock::now() + readTimeout;
            if (!wait(POLLIN, std::min(byteBy, until), "reading the transfer", byteBy < until ? QString() : late)) {
                stopped = true;
                return std::nullopt;
            }
            const ssize_t r = ::recv(fd, out.data() + at, size_t(n - at), 0);
            // A return of 0 means the server closed its side. `stopped` stays false here, which is
            // how the caller tells this empty result from the one for a stop.
            if (r == 0)
                return std::nullopt;
            if (r < 0 && errno != EAGAIN && errno != EINTR)
                throw AppError(
                    QStringLiteral("the connection failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
            at += r > 0 ? int(r) : 0;
        }
        return out;
    }
};

// Takes the server's text apart, resolves it and tries its addresses in turn, with one deadline
// for resolving and all attempts together. On success c.fd is the open socket.
void connectTo(Connection& c, const QByteArray& server, std::chrono::milliseconds timeout) {
    std::string host;
    int port = 53;
    const QByteArray s = server.trimmed();
    bool ok = true;
    // Brackets keep an IPv6 address apart from its port: for "[::1]:5353" the closing bracket is
    // at 4, the host is "::1" and the port is read from position 6 on.
    if (s.startsWith('[')) {
        const int close = s.indexOf(']');
        if (close < 0)
            throw AppError(QStringLiteral("the server '%1' is not HOST[:PORT]").arg(QString::fromUtf8(s)));
        host = s.mid(1, close - 1).toStdString();
        if (close + 1 < s.size())
            port = s.mid(close + 2).toInt(&ok);
    } else if (s.count(':') == 1) {
        host = s.left(s.indexOf(':')).toStdString();
        port = s.mid(s.indexOf(':') + 1).toInt(&ok);
    } else {
        // No colon at all, or several without brackets, which is a bare IPv6 address. Either way
        // the whole text is the host and the port stays 53.
        host = s.toStdString();
    }
    if (host.empty() || !ok || port < 1 || port > 65535)
        throw AppError(QStringLiteral("the server '%1' is not HOST[:PORT]").arg(QString::fromUtf8(s)));
    const auto deadline = Clock::now() + timeout;
    const ResolvedHost r = resolveHost(host, uint16_t(port), deadline, c.stop);
    if (r.addresses.empty())
        throw AppError(QStringLiteral("the server '%1' did not resolve").arg(QString::fromUtf8(s)));
    QString why;
    for (const ResolvedHost::Address& a : r.addresses) {
        c.fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0)
            continue;
        if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0 || errno == EINPROGRESS) {
            // A stop returns with the socket still open in `c`; the wait in the following sendAll
            // sees the same stop, and transferZone returns false.
            if (!c.wait(POLLOUT, deadline, "connecting"))
                return;
            int error = 0;
            socklen_t len = sizeof error;
            // A non-blocking connect makes the socket writable when it fails as well as when it
            // succeeds, so the outcome has to be asked for with SO_ERROR.
            getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error == 0)
                return;
            why = QString::fromLocal8Bit(strerror(error));
        }
        ::close(c.fd);
        c.fd = -1;
    }
    throw AppError(QStringLiteral("cannot connect to %1: %2").arg(QString::fromUtf8(s), why));
}

const char* rcodeName(int rcode) {
    static const char* const names[] = {"NOERROR",  "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
                                        "YXDOMAIN", "YXRRSET", "NXRRSET",  "NOTAUTH",  "NOTZONE"};
    // The code comes from four bits and can be up to 15, while the table ends at 10.
    return rcode < 11 ? names[rcode] : "an error";
}

// The answer's messages, each checked against the key as RFC 8945 chains them.
class Verifier {
public:
    // The chain starts from the MAC of our own request, so an answer to some other request does
    // not verify. The key is held by reference and must outlive the Verifier.
    Verifier(const std::optional<TsigKey>& key, QByteArray requestMac) : key_(key), prior_(std::move(requestMac)) {}

    // `message` whole; `tsigAt` where its TSIG record starts (-1: none), `tsig` the record's fields.
    struct Tsig {
        QByteArray name, algorithm, mac, other;
        uint64_t signedAt = 0;
        uint16_t fudge = 0, originalId = 0, error = 0;
    };
    void message(const QByteArray& message, int tsigAt, const Tsig& tsig) {
        if (!key_)
            return;
        if (tsigAt < 0) {
            // The first message must carry a signature. Later ones may go without for up to 99 in
            // a row; the 100th throws. They are gathered in pending_, because the next signature
            // covers them too.
            if (first_)
                throw AppError(QStringLiteral("the server's answer is not signed with the TSIG key"));
            if (++unsigned_ > 99)
                throw AppError(QStringLiteral("the server stopped signing the transfer"));
            pending_ += message;
            return;
        }
        if (tsig.name != key_->name || tsig.algorithm != key_->algorithm)
            throw AppError(QStringLiteral("the server signed with another key than ours"));
        // Looked at before the MAC, so that the user reads the server's reason and not just that
        // the signature does not match.
        if (tsig.error != 0)
            throw AppError(QStringLiteral("the server did not take our TSIG key (%1)")
                               .arg(tsig.error == 16   ? QStringLiteral("bad signature")
                                    : tsig.error == 17 ? QStringLiteral("unknown key")
                                    : tsig.error == 18 ? QStringLiteral("bad time")
                                                       : QString::number(tsig.error)));
        // The server signed the message before its TSIG record was added, so that state is
        // rebuilt: the record cut off, the original ID put back and ARCOUNT lowered by one, from 1
        // to 0 for instance. Bytes 0 to 11 are there because Messages::next refuses anything
        // shorter than a header.
        QByteArray stripped = message.left(tsigAt);
        stripped[0] = char(tsig.originalId >> 8);
        stripped[1] = char(tsig.originalId & 0xff);
        const uint16_t arcount = uint16_t(uchar(stripped[10]) << 8 | uchar(stripped[11])) - 1;
        stripped[10] = char(arcount >> 8);
        stripped[11] = char(arcount & 0xff);
        // The first answer is signed over all the variables, later ones over the timers alone. The
        // parts must be joined in this order: the prior MAC with its length, the unsigned messages
        // since then, this message, the variables.
        const QByteArray data = withLength(prior_) + pending_ + stripped +
                                tsigVariables(*key_, tsig.signedAt, tsig.fudge, tsig.error, tsig.other, !first_);
        const QByteArray expected = hmac(*key_, data);
        // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from
        // both sides; it takes equally long wherever they differ. A MAC cut short is refused here.
        if (expected.size() != tsig.mac.size() ||
            CRYPTO_memcmp(expected.constData(), tsig.mac.constData(), size_t(expected.size())) != 0)
            throw AppError(QStringLiteral("the transfer's signature does not match the TSIG key: refused"));
        const int64_t now = QDateTime::currentSecsSinceEpoch();
        if (std::llabs(now - int64_t(tsig.signedAt)) > tsig.fudge)
            throw AppError(QStringLiteral("the transfer was signed at a time too far from this machine's clock"));
        // This MAC is the start of the next one's input, which ties the messages into one
        // sequence: one dropped, repeated or moved makes the next check fail.
        prior_ = tsig.mac;
        pending_.clear();
        unsigned_ = 0;
        first_ = false;
    }
    // To be called after the last message. Messages still waiting for a covering signature at that
    // point were never checked.
    void end() const {
        if (key_ && unsigned_ > 0)
            throw AppError(QStringLiteral("the end of the transfer is not signed"));
    }

private:
    const std::optional<TsigKey>& key_;
    QByteArray prior_;
    QByteArray pending_; // messages since the last signed one
    int unsigned_ = 0;
    bool first_ = true;
};

QByteArray question(const ZoneTransferSettings& s, uint16_t id, QByteArray& requestMac) {
    QByteArray m;
    put16(m, id);
    put16(m, 0); // a query, no recursion
    put16(m, 1);
    put16(m, 0);
    put16(m, 0);
    put16(m, 0);
    putName(m, s.zone);
    put16(m, TypeAxfr);
    put16(m, ClassIn);
    if (!s.tsig)
        return m;
    const TsigKey& key = *s.tsig;
    const uint64_t now = uint64_t(QDateTime::currentSecsSinceEpoch());
    // The MAC is made while the message holds the question alone and ARCOUNT is 0. The TSIG record
    // is appended and counted only afterwards, the reverse of what Verifier::message undoes.
    // requestMac goes back to the caller to start the answer's chain.
    requestMac = hmac(key, m + tsigVariables(key, now, Fudge, 0, {}, false));
    // Built apart from the message because its length has to be written before it.
    QByteArray rdata;
    putName(rdata, key.algorithm);
    put48(rdata, now);
    put16(rdata, Fudge);
    rdata += withLength(requestMac);
    put16(rdata, id);
    put16(rdata, 0);
    put16(rdata, 0);
    putName(m, key.name);
    put16(m, TypeTsig);
    put16(m, ClassAny);
    put32(m, 0);
    put16(m, uint16_t(rdata.size()));
    m += rdata;
    m[11] = 1; // ARCOUNT
    return m;
}

// Reads one message's records into the transfer; true once the closing SOA came.
struct Transfer {
    Transfer(const ZoneTransferSettings& settings, const ZoneTransferSink& to)
        : s(settings), sink(to), suffix('.' + settings.zone) {}
    const ZoneTransferSettings& s;
    const ZoneTransferSink& sink;
    QByteArray suffix; // "." + zone
    bool opened = false;
    uint32_t serial = 0;
    QByteArray lastLabel;
    uint64_t names = 0;
    // The names handed on lately, by the fingerprint the index keeps of each (two names alike in it are one
    // name to the index too): a server that sends names again costs nothing more.
    std::vector<uint64_t> recent = std::vector<uint64_t>(1u << 16, 0);

    bool record(Reader& r, const QByteArray& owner, uint16_t type) {
        // Takes the records in the order they come: the zone's SOA must be first, and the next SOA
        // of the zone closes the transfer. In between, NS records directly below the zone yield a
        // label and other types are passed over.
        if (owner.isEmpty())
            Reader::bad("a record owned by the root name, which no zone's transfer holds");
        if (!opened) {
            if (type != TypeSoa || owner != s.zone)
                throw AppError(QStringLiteral("the transfer does not begin with the zone's SOA record"));
            serial = soaSerial(r);
            opened = true;
            if (sink.opened)
                sink.opened(serial);
            return false;
        }
        if (owner == s.zone) {
            if (type != TypeSoa)
                return false;
            const uint32_t closing = soaSerial(r);
            if (closing != serial)
                throw AppError(QStringLiteral("the transfer's SOA serials differ (%1 and %2): the zone changed while "
                                              "it was sent; refused")
                                   .arg(serial)
                                   .arg(closing));
            return true;
        }
        // The suffix begins with a dot, so for the zone "com" the name "xcom" is refused while
        // "x.com" passes.
        if (!owner.endsWith(suffix))
            throw AppError(QStringLiteral("the name %1 is outside the zone %2")
                               .arg(QString::fromUtf8(owner.left(80)), QString::fromUtf8(s.zone)));
        if (type != TypeNs)
            return false;
        // "example.com" less ".com" leaves "example". A label that still holds a dot, as from
        // "a.example.com", is a deeper name and is skipped. The comparison with lastLabel drops
        // the usual run of NS records for one name without hashing it.
        const QByteArray label = owner.chopped(suffix.size());
        if (label.contains('.') || label == lastLabel)
            return false;
        lastLabel = label;
        const uint64_t h = zoneLabelHash(label);
        // The size is a power of two, so the mask picks a slot by the low 16 bits: 0x12345 goes to
        // slot 0x2345. A newer name simply replaces what the slot held, so the table stays at 512
        // KiB, and a name pushed out can be handed on again.
        uint64_t& slot = recent[h & (recent.size() - 1)];
        if (slot == h)
            return false;
        slot = h;
        // Counted before it is handed on: with a bound of 3 the fourth label throws and never
        // reaches the sink.
        if (++names > s.bounds.names)
            throw AppError(QStringLiteral("the zone has more than %1 names, the most a transfer takes: refused")
                               .arg(s.bounds.names));
        sink.label(label.constData(), size_t(label.size()));
        return false;
    }
    static uint32_t soaSerial(Reader& r) {
        // The serial follows two names in the SOA's data, the primary server and the mailbox. They
        // are read only to get past them, as their length is known no other way.
        r.name();
        r.name();
        return r.u32();
    }
};

} // namespace

namespace {

// BIND's key file, as tsig-keygen writes it: key "NAME" { algorithm ALGORITHM; secret "SECRET"; };
QByteArray fromBindKeyFile(const QByteArray& text) {
    // The pattern is anchored at both ends, so only a text that is one key clause and nothing else
    // is rewritten to NAME:ALGORITHM:SECRET. Any other text goes back unchanged for parse to
    // judge.
    static const QRegularExpression key(QStringLiteral(
        R"re(^\s*key\s+"?([^"\s{]+)"?\s*\{\s*algorithm\s+"?([A-Za-z0-9.-]+)"?\s*;\s*secret\s+"([^"]+)"\s*;\s*\}\s*;?\s*$)re"));
    const QRegularExpressionMatch m = key.match(QString::fromUtf8(text));
    return m.hasMatch() ? (m.captured(1) + QLatin1Char(':') + m.captured(2) + QLatin1Char(':') + m.captured(3)).toUtf8()
                        : text;
}

} // namespace

std::optional<TsigKey> TsigKey::parse(const QByteArray& given, QString& error) {
    const QByteArray text = fromBindKeyFile(given.trimmed());
    QList<QByteArray> parts = text.split(':');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[2].isEmpty()) {
        error = QStringLiteral("a TSIG key must be NAME:ALGORITHM:SECRET (the secret in base64), or a key file as "
                               "tsig-keygen writes it");
        return std::nullopt;
    }
    // dig -y's order, ALGORITHM:NAME:SECRET, as registries publish their keys for it.
    const auto algorithm = [](const QByteArray& a) { return a.toLower().startsWith("hmac-"); };
    // Swapped only when the first part looks like an algorithm and the second does not. A key
    // whose own name begins with "hmac-" therefore stays in place when its algorithm follows it.
    if (algorithm(parts[0]) && !algorithm(parts[1]))
        std::swap(parts[0], parts[1]);
    TsigKey k;
    // Lower-case and without the final dot, the same form Reader::name gives, because Verifier
    // compares the two byte for byte.
    k.name = parts[0].toLower();
    if (k.name.endsWith('.'))
        k.name.chop(1);
    k.algorithm = parts[1].toLower();
    if (k.algorithm == "hmac-md5")
        k.algorithm = "hmac-md5.sig-alg.reg.int";
    if (!digestOf(k.algorithm)) {
        error = QStringLiteral("unknown TSIG algorithm '%1': hmac-sha256, hmac-sha512, hmac-sha384, hmac-sha224, "
                               "hmac-sha1 or hmac-md5")
                    .arg(QString::fromUtf8(parts[1]));
        return std::nullopt;
    }
    // Decoding stops at the first wrong character. Skipping it would give a different secret, and
    // the mistake would show only as a signature that does not match.
    const auto decoded = QByteArray::fromBase64Encoding(parts[2], QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        error = QStringLiteral("the TSIG secret is not base64");
        return std::nullopt;
    }
    k.secret = decoded.decoded;
    return k;
}

namespace {

QString secondsText(std::chrono::milliseconds t) { return QString::number(double(t.count()) / 1000.0); }

// The answer's messages one by one, each within the transfer's bounds of time and bytes.
struct Messages {
    Connection& c;
    const ZoneTransferBounds& bounds;
    // Fixed once, when the object is made, so it bounds the whole answer and not a single message.
    Clock::time_point endBy = Clock::now() + bounds.total;
    uint64_t bytes = 0;

    // The next message; nothing when stopped. Throws when the server closed the connection or a bound is past.
    std::optional<QByteArray> next() {
        bool stopped = false;
        // The nearer of the two limits holds for both the length and the body. With 2 hours in
        // total and 5 minutes idle, a message begun 3 minutes before the end has those 3 minutes
        // only.
        const Clock::time_point messageBy = std::min(endBy, Clock::now() + bounds.idle);
        const QString late =
            messageBy == endBy
                ? QStringLiteral("the transfer took longer than %1 s, the most one may take: refused")
                      .arg(secondsText(bounds.total))
                : QStringLiteral("no whole message came in %1 s (the server stalls or sends a little at a time): "
                                 "refused")
                      .arg(secondsText(bounds.idle));
        const auto head = c.read(2, stopped, messageBy, late);
        if (stopped)
            return std::nullopt;
        if (!head)
            throw AppError(QStringLiteral("the transfer ended before the zone's closing SOA record: refused"));
        // The two bytes before each message over TCP are its length, high byte first: 01 2c means
        // 300 bytes. At most 65535 can be announced, which also limits what is held for one
        // message.
        const int size = uchar((*head)[0]) << 8 | uchar((*head)[1]);
        auto message = c.read(size, stopped, messageBy, late);
        if (stopped)
            return std::nullopt;
        if (!message)
            throw AppError(QStringLiteral("the transfer ended before the zone's closing SOA record: refused"));
        if (size < 12)
            Reader::bad("a message shorter than its header");
        // The length's own two bytes count too, so a 300-byte message adds 302.
        if ((bytes += 2 + uint64_t(size)) > bounds.bytes)
            throw AppError(
                QStringLiteral("the transfer is past %1 bytes, the most one may send: refused").arg(bounds.bytes));
        return message;
    }
};

// The Reader is a copy placed at the record's data, so the caller's position does not move. The
// fields must be read in this order, as the MAC and the other data have lengths of their own.
void readTsig(const QByteArray& m, Reader rd, const QByteArray& owner, Verifier::Tsig& tsig) {
    tsig.name = owner;
    tsig.algorithm = rd.name();
    tsig.signedAt = rd.u48();
    tsig.fudge = rd.u16();
    const uint16_t macSize = rd.u16();
    rd.need(macSize);
    tsig.mac = m.mid(rd.at, macSize);
    rd.at += macSize;
    tsig.originalId = rd.u16();
    tsig.error = rd.u16();
    const uint16_t otherSize = rd.u16();
    rd.need(otherSize);
    tsig.other = m.mid(rd.at, otherSize);
}

// One message's records into the transfer and its signature into `verifier`; true once the closing SOA came.
bool readMessage(const QByteArray& m, uint16_t id, Transfer& t, Verifier& verifier, bool done) {
    Reader r{m};
    if (r.u16() != id)
        throw AppError(QStringLiteral("an answer to another question came: refused"));
    const uint16_t flags = r.u16();
    if (!(flags & 0x8000))
        Reader::bad("a message that is a question, not an answer");
    // Each initializer is complete before the next begins, so the four counts are read in the
    // order they are written.
    const uint16_t qd = r.u16(), an = r.u16(), ns = r.u16(), ar = r.u16();
    if ((flags & 0xf) != 0)
        throw AppError(
            QStringLiteral("the server refused the zone transfer (%1)").arg(QLatin1String(rcodeName(flags & 0xf))));
    // An answer may repeat the question. It has a name, a type and a class but no TTL or data, and
    // u32 takes the type and class in one go.
    for (int i = 0; i < qd; ++i) {
        r.name();
        r.u32();
    }
    int tsigAt = -1;
    Verifier::Tsig tsig;
    for (int i = 0; i < an + ns + ar; ++i) {
        const int start = r.at;
        const QByteArray owner = r.name();
        const uint16_t type = r.u16();
        r.u16();
        r.u32();
        const uint16_t length = r.u16();
        r.need(length);
        // The next record starts where this one's length says, whatever was read of its data.
        const int end = r.at + length;
        // Only the answer section carries the zone, and nothing after the closing SOA is looked
        // at. A TSIG record counts only as the very last of the message; its start is kept because
        // the MAC covers the bytes before it.
        if (i < an && !done) {
            Reader rd{m, r.at};
            done = t.record(rd, owner, type);
        } else if (i == an + ns + ar - 1 && type == TypeTsig) {
            tsigAt = start;
            readTsig(m, Reader{m, r.at}, owner, tsig);
        }
        r.at = end;
    }
    // Called for each message, signed or not, since the verifier has to gather the unsigned ones
    // as well.
    verifier.message(m, tsigAt, tsig);
    return done;
}

} // namespace

bool transferZone(const ZoneTransferSettings& s, const ZoneTransferSink& sink, std::stop_token stop) {
    Connection c{-1, s.readTimeout, stop};
    connectTo(c, s.server, s.connectTimeout);
    if (c.fd < 0)
        return false;
    const auto id = uint16_t(QRandomGenerator::global()->generate() & 0xffff);
    QByteArray requestMac;
    const QByteArray q = question(s, id, requestMac);
    QByteArray framed;
    // Over TCP a message goes behind its 16-bit length; both are sent as one piece.
    put16(framed, uint16_t(q.size()));
    if (!c.sendAll(framed + q))
        return false;
    Verifier verifier(s.tsig, requestMac);
    Transfer t(s, sink);
    Messages messages{c, s.bounds};
    // One message is held at a time. The loop ends with the message that brings the closing SOA,
    // and end() then makes sure that this last one was signed if a key is in use.
    for (bool done = false; !done;) {
        const std::optional<QByteArray> m = messages.next();
        if (!m)
            return false;
        done = readMessage(*m, id, t, verifier, done);
    }
    verifier.end();
    return true;
}
