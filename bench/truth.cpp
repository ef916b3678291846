// Runs the reply classification over a folder of real replies laid out as tests/data/replies is (an
// index.tsv naming each file, its server, the name asked, the expected verdict and expiry date) and
// prints how many verdicts and expiry dates came out right, with the misses by server.
//   bench_truth [DIR [SERVERS_INI]]   (defaults: the corpus and the profiles of the source tree)
#include "core/engine/classify.h"
#include "support/replycorpus.h"

#include <QCoreApplication>
#include <cstdio>
#include <map>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(TALISCOPE_SOURCE_DIR "/tests/data/replies");
    const QString ini =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(TALISCOPE_SOURCE_DIR "/data/servers.ini");
    QString error;
    const auto corpus = readReplyCorpus(dir, &error);
    if (!error.isEmpty() || corpus.empty()) {
        std::fprintf(stderr, "bench_truth: %s\n", error.isEmpty() ? "no replies" : error.toUtf8().constData());
        return 1;
    }
    const ServerProfiles profiles = ServerProfiles::load(ini);
    int free = 0, freeRecognised = 0, registeredAsFree = 0, unknownAsFree = 0, published = 0, expiryRight = 0;
    int registered = 0, registeredRight = 0, unknown = 0, unknownRight = 0;
    std::map<QByteArray, std::vector<QString>> misses;
    const ExpiryWindow window{false, 0, QDate::currentDate()};
    for (const CorpusReply& c : corpus) {
        Outcome o;
        JudgeReply(c.reply, c.name, profiles.find(c.server), window, o);
        const QByteArray got(verdictName(o.verdict).data());
        const QByteArray expiry = o.expiry ? o.expiry->toString(Qt::ISODate).toLatin1() : QByteArray();
        bool right = got == c.verdict;
        if (c.verdict == "free") {
            ++free;
            freeRecognised += o.verdict == Verdict::Free;
        } else if (c.verdict == "registered") {
            ++registered;
            registeredRight += o.verdict == Verdict::Registered;
            registeredAsFree += o.verdict == Verdict::Free;
            if (!c.expiry.isEmpty()) {
                ++published;
                expiryRight += expiry == c.expiry;
                right = right && expiry == c.expiry;
            }
        } else {
            ++unknown;
            unknownRight += o.verdict == Verdict::Unknown;
            unknownAsFree += o.verdict == Verdict::Free;
        }
        if (!right)
            misses[c.server].push_back(QStringLiteral("%1: expected %2 %3, got %4 %5")
                                           .arg(c.file, QString::fromLatin1(c.verdict), QString::fromLatin1(c.expiry),
                                                QString::fromLatin1(got), QString::fromLatin1(expiry)));
    }
    std::map<QByteArray, int> servers;
    for (const CorpusReply& c : corpus)
        ++servers[c.server];
    std::printf("replies: %zu\nservers: %zu\n", corpus.size(), servers.size());
    std::printf("free_recognised: %d of %d\nregistered_recognised: %d of %d\nunknown_recognised: %d of %d\n",
                freeRecognised, free, registeredRight, registered, unknownRight, unknown);
    std::printf("registered_as_free: %d of %d\nunknown_as_free: %d of %d\nexpiry_read_right: %d of %d\n",
                registeredAsFree, registered, unknownAsFree, unknown, expiryRight, published);
    std::printf("misses_by_server: %zu\n", misses.size());
    for (const auto& [server, list] : misses)
        for (const QString& m : list)
            std::printf("  %s  %s\n", server.constData(), m.toUtf8().constData());
    return 0;
}
