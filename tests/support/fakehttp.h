#pragma once

#include "support/loopback.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A loopback HTTP server for the suggestion exchange: it reads one request (head and a body of
// Content-Length bytes), records its exact bytes and answers with the raw response the responder gives
// (an empty response holds the connection open without answering).
class FakeHttpServer : public LoopbackServer {
public:
    struct Answer {
        QByteArray raw; // status line, headers and body exactly as sent; then the connection closes
        int delayMs = 0;
        bool silent = false;
    };
    explicit FakeHttpServer(std::function<Answer(const QByteArray& request)> responder);
    ~FakeHttpServer() override;
    std::vector<QByteArray> requests() const;

    // A 200 reply with the given HTML body and extra header lines ("Name: value\r\n"...).
    static Answer ok(const QByteArray& body, const QByteArray& headers = {});
    // An HTML page with one marked element per term, as the service marks its suggestions.
    static QByteArray page(const std::vector<QByteArray>& terms);

    struct Impl;

protected:
    void serve(boost::asio::ip::tcp::socket socket) override;

private:
    std::unique_ptr<Impl> impl_;
};
