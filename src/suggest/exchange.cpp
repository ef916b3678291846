/*
 * Queries a suggestion service over HTTP and turns its HTML reply into result words. A word is
 * form-encoded into a POST body, the client sends it and returns the body of a 2xx reply, and the
 * extraction hands each marked term to a callback, which can have it normalized or rejected. A
 * failed exchange yields an empty array, so callers see it just like a reply without terms.
 * Cookies live in the client from one post to the next, while every post opens and closes its own
 * connection.
 */
#include "suggest/exchange.h"

#include "engine/netutil.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
const char* const ServicePath = "/d/searchinventory/suggestion/";
const char* const AllowedChars = "QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm_-0123456789";
} // namespace

// Encodes byte by byte, so a multi-byte character becomes several escapes. A literal plus must be
// escaped because '+' stands for a space: "a b+" gives "a+b%2B".
QByteArray BuildQueryBody(const QByteArray& word) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(word.size() * 3);
    for (char ch : word) {
        // With a signed char, a byte from 0x80 up would be negative and c >> 4 would index outside
        // hex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            encoded += static_cast<char>(c);
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "mkt=us&lang=en_US&term=" + encoded + "&x=8&y=7";
}

// Passes terms on in reply order until the markers run out or the sink returns false. A term is
// the text between the first '>' and the first '<' after a marker, with bytes up to 32 trimmed
// from both ends: a marker followed by "> red car <" gives "red car". If nothing lies between
// them, the sink still receives an empty array.
void ExtractTerms(const QByteArray& reply, const std::function<bool(const QByteArray&)>& sink) {
    if (reply.contains("No suggestions"))
        return;
    static const QByteArray marker = "size=1 color=#000000";
    qsizetype from = 0; // the remaining text is reply.mid(from)
    for (;;) {
        const qsizetype m = reply.indexOf(marker, from);
        if (m < 0)
            return;
        // Stepping past the marker's first character guarantees progress even when no '<' follows;
        // otherwise the same marker would be found again forever.
        from = m + 1; // drop everything before the marker and its first character
        const qsizetype gt = reply.indexOf('>', from);
        const qsizetype lt = reply.indexOf('<', from);
        QByteArray raw;
        // Without a '>' in the rest of the reply, the text up to '<' is taken, including what is
        // left of the marker. A '<' that comes before the '>' leaves raw empty.
        if (gt < 0) {
            if (lt >= 0)
                raw = reply.mid(from, lt - from);
        } else if (lt > gt + 1) {
            raw = reply.mid(gt + 1, lt - gt - 1);
        }
        qsizetype b = 0, e = raw.size();
        while (b < e && static_cast<unsigned char>(raw[b]) <= 32)
            ++b;
        while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 32)
            --e;
        if (lt >= 0)
            from = lt + 1;
        if (!sink(raw.mid(b, e - b)))
            return;
    }
}

std::vector<QByteArray> ExtractAllTerms(const QByteArray& reply) {
    std::vector<QByteArray> terms;
    ExtractTerms(reply, [&](const QByteArray& t) {
        terms.push_back(t);
        return true;
    });
    return terms;
}

// Returns nullopt for a term over a limit; a limit of 0 switches that check off. The result has no
// spaces, and it can be empty when no character of the term is allowed.
std::optional<QByteArray> MakeResultWord(QByteArray term, int32_t exclArticles, int32_t wordsLimit,
                                         int32_t charsLimit) {
    if (exclArticles == 1) {
        for (const char* article : {" a ", " the ", " at "}) {
            // Removing all but the last space keeps the neighbours apart: "buy a car" becomes "buy
            // car", so the count below sees two words. An article at the very start or end has no
            // space on one side and stays.
            const qsizetype cut = static_cast<qsizetype>(std::strlen(article)) - 1; // keep one space
            for (qsizetype i; (i = term.indexOf(article)) >= 0;)
                term.remove(i, cut);
        }
    }
    int32_t spaces = 0;
    for (qsizetype i; (i = term.indexOf(' ')) >= 0;) {
        term.remove(i, 1);
        ++spaces;
        // As many spaces as the limit means one word too many: with a limit of 2, "a b" passes
        // with one space and "a b c" is rejected at its second.
        if (wordsLimit != 0 && spaces == wordsLimit)
            return std::nullopt;
    }
    QByteArray word;
    word.reserve(term.size());
    // strchr also matches the terminating zero, so a zero byte has to be excluded explicitly.
    for (char c : term)
        if (c != '\0' && std::strchr(AllowedChars, c))
            word += c;
    // The length is measured after spaces and disallowed characters are gone, so those do not
    // count towards the limit.
    if (charsLimit != 0 && word.size() > charsLimit)
        return std::nullopt;
    return word;
}

SuggestionClient::SuggestionClient(QByteArray host, Bounds bounds) : host_(std::move(host)), bounds_(bounds) {}

QByteArray SuggestionClient::requestBytes(const QByteArray& body) const {
    const auto hp = splitHostPort(host_, 80);
    // The service's own port needs no mention; another port (a local service, a test) does.
    QByteArray hostHeader = hp ? QByteArray::fromStdString(hp->host) : host_;
    // A colon inside the host means an IPv6 address, which needs brackets to keep it apart from a
    // port.
    if (hp && hp->host.find(':') != std::string::npos)
        hostHeader = '[' + hostHeader + ']';
    if (hp && hp->port != 80)
        hostHeader += ':' + QByteArray::number(hp->port);
    QByteArray r = QByteArray("POST ") + ServicePath + " HTTP/1.0\r\n";
    r += "Connection: keep-alive\r\n";
    r += "Content-Type: application/x-www-form-urlencoded\r\n";
    r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    r += "Host: " + hostHeader + "\r\n";
    r += "Accept: text/html, */*\r\n";
    r += "Referer: http://" + hostHeader + ServicePath + "\r\n";
    r += "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n";
    if (!cookies_.empty()) {
        QByteArray c;
        for (const auto& [name, value] : cookies_)
            c += (c.isEmpty() ? "" : "; ") + name + '=' + value;
        r += "Cookie: " + c + "\r\n";
    }
    r += "\r\n";
    return r + body;
}

// Keeps only the name=value pair and drops attributes such as path or expiry. A cookie with a
// known name replaces the earlier value, so each name is sent once.
void SuggestionClient::keepCookie(const QByteArray& setCookie) {
    const QByteArray pair = setCookie.left(setCookie.indexOf(';') < 0 ? setCookie.size() : setCookie.indexOf(';'));
    const qsizetype eq = pair.indexOf('=');
    if (eq <= 0)
        return;
    const QByteArray name = pair.left(eq).trimmed(), value = pair.mid(eq + 1).trimmed();
    // Values are copied into a later request's Cookie header, where a line break would start a new
    // header.
    if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n'))
        return;
    for (auto& c : cookies_)
        if (c.first == name) {
            c.second = value;
            return;
        }
    cookies_.emplace_back(name, value);
}

QByteArray SuggestionClient::post(const QByteArray& body) {
    const auto hp = splitHostPort(host_, 80);
    if (!hp)
        return {};
    const auto totalDeadline = Clock::now() + bounds_.total;
    // Each step gets its own time allowance, cut short by the deadline for the whole exchange.
    const auto soon = [&](std::chrono::milliseconds d) { return std::min(Clock::now() + d, totalDeadline); };

    boost::system::error_code ec;
    tcp::resolver resolver(ioc_);
    auto endpoints = resolver.resolve(hp->host, std::to_string(hp->port), ec);
    if (ec)
        return {};
    tcp::socket socket(ioc_);
    // Closing the socket aborts a pending operation, and running the context lets its handler
    // complete now. Those handlers refer to locals of this function, so every exit after an
    // operation has started must come through here first. The restarts leave the context usable
    // for the next post.
    auto finish = [&] {
        boost::system::error_code ignored;
        socket.close(ignored);
        ioc_.restart();
        ioc_.run();
        ioc_.restart();
    };

    bool done = false;
    asio::async_connect(socket, endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) {
        ec = e;
        done = true;
    });
    if (!runUntil(ioc_, done, soon(bounds_.connect)) || ec) {
        finish();
        return {};
    }

    const QByteArray request = requestBytes(body);
    done = false;
    asio::async_write(socket, asio::buffer(request.constData(), static_cast<size_t>(request.size())),
                      [&](const boost::system::error_code& e, std::size_t) {
                          ec = e;
                          done = true;
                      });
    if (!runUntil(ioc_, done, soon(bounds_.read)) || ec) {
        finish();
        return {};
    }

    http::response_parser<http::string_body> parser;
    parser.body_limit(bounds_.maxBody);
    parser.header_limit(64 * 1024);
    boost::beast::flat_buffer buffer;
    bool failed = false;
    while (!parser.is_done()) {
        done = false;
        http::async_read_some(socket, buffer, parser, [&](const boost::system::error_code& e, std::size_t) {
            ec = e;
            done = true;
        });
        if (!runUntil(ioc_, done, soon(bounds_.read))) {
            failed = true;
            break;
        }
        if (ec == http::error::end_of_stream && parser.is_header_done()) {
            // The body runs until the server closes.
            boost::system::error_code eofEc;
            parser.put_eof(eofEc);
            failed = bool(eofEc);
            break;
        }
        if (ec) {
            failed = true;
            break;
        }
    }
    // A finished read has no handler left to run, so the body_limit error in ec survives this call
    // for the test further down. Other failures after the header do not discard the reply: the
    // part of the body already received is returned.
    finish();
    if (!parser.is_header_done())
        return {};
    const auto& msg = parser.get();
    for (const auto& field : msg.base())
        if (field.name() == http::field::set_cookie)
            keepCookie(QByteArray(field.value().data(), static_cast<qsizetype>(field.value().size())));
    const unsigned status = msg.result_int();
    if (status < 200 || status > 299)
        return {};
    // A body over the limit is a failed exchange: nothing of it is used.
    if (failed && ec == http::error::body_limit)
        return {};
    const std::string& b = msg.body();
    return QByteArray(b.data(), static_cast<qsizetype>(b.size()));
}

QByteArray QuerySuggestions(SuggestionClient& client, const QByteArray& word) {
    return client.post(BuildQueryBody(word));
}
