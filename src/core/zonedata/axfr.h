#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

// A TSIG key (RFC 8945) as "NAME:ALGORITHM:SECRET" gives it: the key's name, an HMAC algorithm (hmac-sha256,
// hmac-sha512, hmac-sha384, hmac-sha224, hmac-sha1, hmac-md5) and the secret in base64.
struct TsigKey {
    QByteArray name;      // lower-case, no final dot
    QByteArray algorithm; // as the wire names it: "hmac-sha256"
    QByteArray secret;    // the key's bytes
    // Nothing, with `error` set, for a text that is not such a key. The secret never appears in `error`.
    static std::optional<TsigKey> parse(const QByteArray& text, QString& error);
};

// What a zone transfer gives, record by record: the zone's opening SOA serial, then each delegated
// second-level label (a label's NS records together count once).
struct ZoneTransferSink {
    std::function<void(uint32_t serial)> opened;
    std::function<void(const char* label, size_t size)> label;
};

struct ZoneTransferSettings {
    QByteArray zone;   // lower-case, no final dot
    QByteArray server; // "host", "host:port", "[v6]:port"
    std::optional<TsigKey> tsig;
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds readTimeout{30000};
};

// Transfers a zone (AXFR over TCP, RFC 5936), signed with the TSIG key when one is given: every signed
// message of the answer is checked (its MAC, chained from the one before, and its time), and one without
// a signature is refused when a key was used unless a signed one follows within 99 messages (RFC 8945).
// A transfer the server refuses, one that ends before its closing SOA, one whose two SOA serials differ,
// and a record outside the zone throw AppError; so does a bad signature. False when stopped.
bool transferZone(const ZoneTransferSettings& settings, const ZoneTransferSink& sink, std::stop_token stop = {});
