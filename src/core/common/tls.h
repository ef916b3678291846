#pragma once

#include <QByteArray>
#include <memory>

namespace boost::asio::ssl {
class context;
}

// The trust every HTTPS exchange of the program checks servers against: the system's certificate store,
// or (for a test, or a user with a private authority) the certificates of one PEM text instead. Peers are
// always verified, host name included; TLS 1.2 is the oldest protocol spoken. One context is shared by
// every client of a run; OpenSSL allows that once it is set up.
class TlsContext {
public:
    // The system store (OpenSSL's default paths, which SSL_CERT_FILE and SSL_CERT_DIR can redirect).
    static std::shared_ptr<TlsContext> system();
    // Only the certificates of `caPem`; throws AppError when the text holds none.
    static std::shared_ptr<TlsContext> trusting(const QByteArray& caPem);

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    boost::asio::ssl::context& context() { return *ctx_; }

private:
    TlsContext();
    std::unique_ptr<boost::asio::ssl::context> ctx_;
};
