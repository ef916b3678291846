#include "core/watch/watchnotify.h"

#include "core/engine/httpsclient.h"
#include "core/engine/tls.h"
#include "core/settings/inifile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QFile>
#include <QUrl>
#include <QVariantMap>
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

WebhookSetting readWebhook(const QString& configFile) {
    const IniFile ini(configFile);
    const QByteArray url = ini.readString("Watch", "WebhookURL", "").trimmed();
    if (url.isEmpty())
        return {};
    const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
        return {std::nullopt, QStringLiteral("the webhook address '%1' is not an https address (config.ini [Watch] "
                                             "WebhookURL); no change is posted")
                                  .arg(QString::fromUtf8(url))};
    const QByteArray secret = ini.readString("Watch", "WebhookSecret", "");
    if (secret.isEmpty())
        return {std::nullopt, QStringLiteral("the webhook has no secret to sign with (config.ini [Watch] "
                                             "WebhookSecret); no change is posted")};
    // The secret signs what the receiver trusts: nobody else on the machine should read it.
    QFile file(configFile);
    const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
    if (file.permissions() & others)
        if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser))
            return {std::nullopt, QStringLiteral("'%1' holds the webhook secret and others may read it; it could not "
                                                 "be made yours alone; no change is posted")
                                      .arg(configFile)};
    return {Webhook{url, secret}, {}};
}

QByteArray webhookSignature(const QByteArray& body, const QByteArray& secret) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char*>(body.constData()),
         size_t(body.size()), mac, &length);
    return "sha256=" + QByteArray(reinterpret_cast<const char*>(mac), int(length)).toHex();
}

DeliveryReport deliverWebhooks(WatchList& list, const Webhook& hook, const std::shared_ptr<TlsContext>& tls,
                               const DeliveryPolicy& policy, std::stop_token stop) {
    DeliveryReport report;
    HttpsClient client(tls ? tls : TlsContext::system());
    // Held long enough for every try of this run: the tries' pauses and their exchanges' bounds.
    const int lease = 600;
    for (const WatchList::Delivery& d : list.claimDeliveries(QDateTime::currentDateTimeUtc(), lease)) {
        const HttpsClient::Post post{
            "application/json",
            d.body,
            {"X-Taliscope-Signature: " + webhookSignature(d.body, hook.secret), "X-Taliscope-Delivery: " + d.delivery}};
        QByteArray why;
        bool done = false;
        auto pause = policy.firstPause;
        for (int tries = 0; tries < policy.triesNow && !done && !stop.stop_requested(); ++tries) {
            if (tries > 0) {
                std::this_thread::sleep_for(pause);
                pause *= 2;
            }
            const HttpReply reply = client.post(hook.url, post, stop);
            done = reply.ok() && reply.status >= 200 && reply.status < 300;
            if (!done)
                why = reply.ok() ? "HTTP " + QByteArray::number(reply.status) : reply.detail;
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
