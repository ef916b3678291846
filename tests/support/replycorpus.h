#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>

// A folder of real WHOIS replies with their expected verdicts: index.tsv names each file (relative to the
// folder), the server that sent it, the name asked, the verdict (free, registered or unknown) and the
// expiry date (yyyy-mm-dd) of a registered reply that publishes one. Lines starting with '#' are notes.
struct CorpusReply {
    QString file;
    QByteArray server, name, verdict, expiry;
    QByteArray reply;
};

inline std::vector<CorpusReply> readReplyCorpus(const QString& dir, QString* error = nullptr) {
    std::vector<CorpusReply> replies;
    QFile index(dir + QStringLiteral("/index.tsv"));
    if (!index.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(index.fileName());
        return replies;
    }
    for (const QByteArray& raw : index.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> f = raw.split('\t');
        if (f.size() < 5)
            continue;
        CorpusReply r{QString::fromUtf8(f[0]), f[1], f[2], f[3].trimmed(), f[4].trimmed(), {}};
        QFile file(dir + QLatin1Char('/') + r.file);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read %1").arg(file.fileName());
            continue;
        }
        r.reply = file.readAll();
        replies.push_back(std::move(r));
    }
    return replies;
}
