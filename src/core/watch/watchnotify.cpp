#include "core/watch/watchnotify.h"

#include "core/common/httpsclient.h"
#include "core/common/tls.h"
#include "core/settings/inifile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QFile>
#include <QUrl>
#include <QVariantMap>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <thread>

bool notifyDesktop(const WatchChange& c) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QString summary;
    if (c.to == "free")
        summary = QStringLiteral("%1 is free").arg(QString::fromLatin1(c.name));
    else if (c.from == "free")
        summary = QStringLiteral("%1 was taken").arg(QString::fromLatin1(c.name));
    else
        summary = QStringLiteral("%1 is %2").arg(QString::fromLatin1(c.name), QString::fromLatin1(c.to));
    const QString body = QString::fromUtf8(changeLine(c));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("taliscope"));
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer"));
    call << QStringLiteral("Taliscope") << 0u << QStringLiteral("taliscope") << summary << body << QStringList()
         << hints << -1;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

namespace {

// The secret signs what the receiver trusts: nobody else on the machine should read it.
bool keepPrivate(const QString& configFile) {
    QFile file(configFile);
    const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
    return !(file.permissions() & others) ||
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

} // namespace

WebhookSetting readWebhook(const QString& configFile) {
    const IniFile ini(configFile);
    const QByteArray url = ini.readString("Watch", "WebhookURL", "").trimmed();
    const QByteArray secret = ini.readString("Watch", "WebhookSecret", "");
    if (url.isEmpty() && secret.isEmpty())
        return {};
    // Before anything is said of the address: a refused one leaves the secret beside it all the same.
    if (!keepPrivate(configFile))
        return {std::nullopt, QStringLiteral("'%1' holds the webhook settings and others may read it; it could not "
                                             "be made yours alone; no change is posted")
                                  .arg(configFile)};
    if (url.isEmpty())
        return {};
    const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
        return {std::nullopt, QStringLiteral("the webhook address '%1' is not an https address (config.ini [Watch] "
                                             "WebhookURL); no change is posted")
                                  .arg(QString::fromUtf8(withoutUserInfo(url)))};
    // The posting client sends no credentials of the address, so the receiver would refuse every call; and a
    // password in it is a secret no message repeats.
    if (!parsed.userInfo().isEmpty())
        return {std::nullopt, QStringLiteral("the webhook address '%1' carries a user name, which is never sent "
                                             "(config.ini [Watch] WebhookURL; the receiver tells our calls by their "
                                             "signature); no change is posted")
                                  .arg(QString::fromUtf8(withoutUserInfo(url)))};
    if (secret.isEmpty())
        return {std::nullopt, QStringLiteral("the webhook has no secret to sign with (config.ini [Watch] "
                                             "WebhookSecret); no change is posted")};
    return {Webhook{url, secret}, {}};
}

QByteArray webhookSignature(const QByteArray& body, const QByteArray& secret) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char*>(body.constData()),
         size_t(body.size()), mac, &length);
    return "sha256=" + QByteArray(reinterpret_cast<const char*>(mac), int(length)).toHex();
}

namespace {

// Waits `pause`, or less when a stop comes first; true then.
bool waitOrStop(std::chrono::milliseconds pause, std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock<std::mutex> guard(lock);
    never.wait_for(guard, stop, pause, [] { return false; });
    return stop.stop_requested();
}

// A stop that comes with `outer`, or once `time` has passed.
class TimeBound {
public:
    TimeBound(std::chrono::milliseconds time, std::stop_token outer)
        : follow_(std::move(outer), [this] { source_.request_stop(); }), timer_([this, time](std::stop_token ended) {
              if (!waitOrStop(time, ended))
                  source_.request_stop();
          }) {}
    std::stop_token token() const { return source_.get_token(); }

private:
    std::stop_source source_;
    std::stop_callback<std::function<void()>> follow_;
    std::jthread timer_; // last: it goes first, before the source it stops
};

struct Tries {
    bool done = false;
    int made = 0; // tries that came to an end, not cut by a stop
    QByteArray why;
};

// The tries of one delivery now, a doubling pause between them.
Tries postNow(HttpsClient& client, const QByteArray& url, const HttpsClient::Post& post, const DeliveryPolicy& policy,
              const std::stop_token& stop) {
    Tries t;
    auto pause = policy.firstPause;
    for (int i = 0; i < policy.triesNow && !t.done && !stop.stop_requested(); ++i) {
        if (i > 0) {
            if (waitOrStop(pause, stop))
                break;
            pause *= 2;
        }
        const HttpReply reply = client.post(url, post, stop);
        if (reply.failure == UnknownReason::Stopped)
            break;
        ++t.made;
        t.done = reply.ok() && reply.status >= 200 && reply.status < 300;
        if (!t.done)
            t.why = reply.ok() ? "HTTP " + QByteArray::number(reply.status) : reply.detail;
    }
    return t;
}

} // namespace

DeliveryReport deliverWebhooks(WatchList& list, const Webhook& hook, const std::shared_ptr<TlsContext>& tls,
                               const DeliveryPolicy& policy, std::stop_token stop) {
    DeliveryReport report;
    HttpBounds bounds;
    bounds.connect = bounds.read = bounds.total = policy.postTime;
    HttpsClient client(tls ? tls : TlsContext::system(), bounds);
    const TimeBound bound(policy.runTime, stop);
    const std::stop_token posting = bound.token();
    // Held long enough for every try of one delivery: the tries' pauses and their exchanges' bounds. Each is
    // claimed just before its posting, so a long queue never outlasts its hold. Deliveries that fall due
    // while this one runs (the ones it put off itself, say) wait for the next.
    const QDateTime dueBy = QDateTime::currentDateTimeUtc();
    while (!posting.stop_requested()) {
        const std::optional<WatchList::Delivery> claimed =
            list.claimDelivery(dueBy, QDateTime::currentDateTimeUtc(), policy.leaseSeconds);
        if (!claimed)
            break;
        const WatchList::Delivery& d = *claimed;
        const Tries tries = postNow(client, hook.url,
                                    {"application/json",
                                     d.body,
                                     {"X-Taliscope-Signature: " + webhookSignature(d.body, hook.secret),
                                      "X-Taliscope-Delivery: " + d.delivery}},
                                    policy, posting);
        if (!tries.done && posting.stop_requested() && !stop.stop_requested())
            report.problems << QStringLiteral("the webhook calls took more than %1 s in all; what is not posted yet "
                                              "goes at a later check")
                                   .arg(policy.runTime.count() / 1000.0);
        if (!tries.done && (stop.stop_requested() || tries.made == 0)) {
            // Stopped before its tries were through: no attempt is counted, and it goes at the next run.
            list.release(d.id, dueBy);
            break;
        }
        if (tries.done) {
            list.delivered(d.id);
            ++report.delivered;
            continue;
        }
        const int attempts = d.attempts + 1;
        if (attempts >= policy.maxAttempts) {
            list.delivered(d.id); // given up: it would never go
            report.problems << QStringLiteral("the webhook call for %1 was given up after %2 attempts: %3")
                                   .arg(QString::fromLatin1(d.name))
                                   .arg(attempts)
                                   .arg(QString::fromUtf8(tries.why));
            continue;
        }
        const int64_t wait = policy.laterWait.count() << std::min(attempts - 1, 8);
        list.deliveryFailed(d.id, QDateTime::currentDateTimeUtc().addSecs(wait), tries.why);
        ++report.waiting;
        report.problems << QStringLiteral("the webhook call for %1 failed (%2); it is tried again at a later check")
                               .arg(QString::fromLatin1(d.name), QString::fromUtf8(tries.why));
    }
    return report;
}
