/*
 * Builds the OpenSSL client contexts that servers are verified with. The private constructor sets
 * the protocol limits and peer verification, then system() or trusting() adds the certificates
 * before handing the context out. system() shares one context among its callers, while trusting()
 * makes a new one at each call.
 */
#include "core/common/tls.h"

#include "core/common/apperror.h"

#include <boost/asio/ssl/context.hpp>
#include <mutex>

namespace ssl = boost::asio::ssl;

TlsContext::TlsContext() : ctx_(std::make_unique<ssl::context>(ssl::context::tls_client)) {
    ctx_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ctx_->set_verify_mode(ssl::verify_peer);
}

TlsContext::~TlsContext() = default;

std::shared_ptr<TlsContext> TlsContext::system() {
    // Loading the store parses a few hundred certificates: done once for the whole process.
    static std::mutex mutex;
    // Held weakly: the context goes with its last holder, and the next call loads the store again.
    static std::weak_ptr<TlsContext> shared;
    const std::lock_guard lock(mutex);
    if (auto ctx = shared.lock())
        return ctx;
    // make_shared could not reach the private constructor.
    std::shared_ptr<TlsContext> ctx(new TlsContext);
    boost::system::error_code ec;
    ctx->ctx_->set_default_verify_paths(ec); // no store: every peer fails verification, as it should
    shared = ctx;
    return ctx;
}

std::shared_ptr<TlsContext> TlsContext::trusting(const QByteArray& caPem) {
    std::shared_ptr<TlsContext> ctx(new TlsContext);
    boost::system::error_code ec;
    ctx->ctx_->add_certificate_authority(boost::asio::buffer(caPem.constData(), static_cast<size_t>(caPem.size())), ec);
    if (ec)
        throw AppError(QStringLiteral("No certificate authority could be read from the given text"));
    return ctx;
}
