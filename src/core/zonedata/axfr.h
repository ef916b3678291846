#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

// A TSIG key (RFC 8945) as "NAME:ALGORITHM:SECRET" gives it: the key's name, an HMAC algorithm (hmac-sha256,
// hmac-sha512, hmac-sha384, hmac-sha224, hmac-sha1, hmac-md5) and the secret in base64; dig -y's order
// (ALGORITHM:NAME:SECRET) and BIND's key file (key "NAME" { algorithm ...; secret "..."; };) are taken too.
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

// The bounds of a transfer, as BIND's max-transfer-time-in and max-transfer-idle-in bound its own, and a cap on
// names and bytes: the defaults fit the largest zones published by transfer (a few million names) with room
// to spare, and stop a server that never ends the zone or sends it a byte at a time.
struct ZoneTransferBounds {
    std::chrono::milliseconds total{std::chrono::hours(2)};  // the whole transfer
    std::chrono::milliseconds idle{std::chrono::minutes(5)}; // for each message to come whole
    uint64_t names = 250'000'000;                            // delegated labels handed on
    uint64_t bytes = 64ull << 30;                            // of messages received
};

struct ZoneTransferSettings {
    QByteArray zone;   // lower-case, no final dot
    QByteArray server; // "host", "host:port", "[v6]:port"
    std::optional<TsigKey> tsig;
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds readTimeout{30000}; // for any byte to come, and for the question to go
    ZoneTransferBounds bounds;
};

// Transfers a zone (AXFR over TCP, RFC 5936), signed with the TSIG key when one is given: every signed
// message of the answer is checked (its MAC, chained from the one before, and its time), and one without
// a signature is refused when a key was used unless a signed one follows within 99 messages (RFC 8945).
// A transfer the server refuses, one that ends before its closing SOA, one whose two SOA serials differ,
// a record outside the zone, a malformed message (said what is wrong with it) and a transfer past its bounds
// throw AppError; so does a bad signature. Memory stays bounded while receiving: a name's records together,
// and a name that comes again soon after, are handed on once and cost nothing. False when stopped.
bool transferZone(const ZoneTransferSettings& settings, const ZoneTransferSink& sink, std::stop_token stop = {});
