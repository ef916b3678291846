#pragma once

#include "core/watch/watchlist.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class TlsContext;

// A desktop notification of a change through org.freedesktop.Notifications on the session bus. Whether the
// bus took it: false without a session bus or a notification service, which is no error for a check.
bool notifyDesktop(const WatchChange& change);

// Where the changes are posted (config.ini [Watch] WebhookURL=, WebhookSecret=).
struct Webhook {
    QByteArray url;    // https only
    QByteArray secret; // signs every body
};
// The webhook config.ini sets up: none without a URL, or the error when it cannot be used (a URL that is not
// https or carries a user name, no secret), which never shows the URL's user information. The secret is only
// read: a config.ini with either key that others may read is made the owner's alone before anything else,
// whether the webhook can be used or not, and the error says so when it cannot be.
struct WebhookSetting {
    std::optional<Webhook> hook;
    QString error;
};
WebhookSetting readWebhook(const QString& configFile);

// "sha256=" and the HMAC-SHA256 of `body` with `secret`, in lower-case hex: the X-Taliscope-Signature header.
QByteArray webhookSignature(const QByteArray& body, const QByteArray& secret);

// How a delivery is retried: a few times at once with a doubling pause, then at later runs, each time
// after a doubling wait, until it has been tried MaxAttempts times. A run posts for `runTime` at most, so a
// receiver that never answers holds no timer's run for long: what it has not posted by then waits for the
// next run.
struct DeliveryPolicy {
    int triesNow = 3;
    std::chrono::milliseconds firstPause{2000};
    std::chrono::seconds laterWait{300};
    int maxAttempts = 12;
    int leaseSeconds = 600;                   // how long a claimed delivery is held from other programs
    std::chrono::milliseconds postTime{5000}; // one posting: connecting, the handshake and the answer
    std::chrono::milliseconds runTime{15000}; // every posting of the run, its pauses included
};

struct DeliveryReport {
    int delivered = 0;
    int waiting = 0;      // failed this time, tried again later
    QStringList problems; // one line per failed delivery
};

// Posts every change waiting in the list's deliveries to the webhook. A delivery leaves the list once the
// receiver answered 2xx, and never goes again then (the body carries a delivery id for a receiver that saw
// a reply lost). `tls` is the trust the receiver is checked against. A stop, or the end of the policy's
// run time, leaves a delivery not tried yet as it was, no attempt counted.
DeliveryReport deliverWebhooks(WatchList& list, const Webhook& hook, const std::shared_ptr<TlsContext>& tls,
                               const DeliveryPolicy& policy = {}, std::stop_token stop = {});
