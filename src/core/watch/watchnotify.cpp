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
#include <mutex>
#include <openssl/evp.h>
#include <openssl/hmac.h>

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
} // namespace

DeliveryReport deliverWebhooks(WatchList& list, const Webhook& hook, const std::shared_ptr<TlsContext>& tls,
                               const DeliveryPolicy& policy, std::stop_token stop) {
    DeliveryReport report;
    HttpsClient client(tls ? tls : TlsContext::system());
    // Held long enough for every try of one delivery: the tries' pauses and their exchanges' bounds. Each is
    // claimed just before its posting, so a long queue never outlasts its hold. Deliveries that fall due
    // while this one runs (the ones it put off itself, say) wait for the next.
    const QDateTime dueBy = QDateTime::currentDateTimeUtc();
    while (!stop.stop_requested()) {
        const std::optional<WatchList::Delivery> claimed =
            list.claimDelivery(dueBy, QDateTime::currentDateTimeUtc(), policy.leaseSeconds);
        if (!claimed)
            break;
        const WatchList::Delivery& d = *claimed;
        const HttpsClient::Post post{
            "application/json",
            d.body,
            {"X-Taliscope-Signature: " + webhookSignature(d.body, hook.secret), "X-Taliscope-Delivery: " + d.delivery}};
        QByteArray why;
        bool done = false;
        int tried = 0;
        auto pause = policy.firstPause;
        for (; tried < policy.triesNow && !done && !stop.stop_requested(); ++tried) {
            if (tried > 0) {
                if (waitOrStop(pause, stop))
                    break;
                pause *= 2;
            }
            const HttpReply reply = client.post(hook.url, post, stop);
            if (reply.failure == UnknownReason::Stopped)
                break;
            done = reply.ok() && reply.status >= 200 && reply.status < 300;
            if (!done)
                why = reply.ok() ? "HTTP " + QByteArray::number(reply.status) : reply.detail;
        }
        if (!done && stop.stop_requested()) {
            // Stopped before its tries were through: no attempt is counted, and it goes at the next run.
            list.release(d.id, dueBy);
            break;
        }
        if (done) {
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
                                   .arg(QString::fromUtf8(why));
            continue;
        }
        const int64_t wait = policy.laterWait.count() << std::min(attempts - 1, 8);
        list.deliveryFailed(d.id, QDateTime::currentDateTimeUtc().addSecs(wait), why);
        ++report.waiting;
        report.problems << QStringLiteral("the webhook call for %1 failed (%2); it is tried again at a later check")
                               .arg(QString::fromLatin1(d.name), QString::fromUtf8(why));
    }
    return report;
}
