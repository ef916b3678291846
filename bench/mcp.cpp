// taliscope-batch mcp as an assistant uses it, beside the batch command on the same names: check_domains of
// 2,000 names of a loopback registry answering in 20 ms (goal: at least 0.95 of the batch command's speed; the
// median of fifteen calls against the median of fifteen batch runs, each run before a call),
// then 100 such calls to one server, whose memory after the last must stay within 10% of its memory after
// the first. Every default is on: self-tests, the DNS step (its name servers NSD on this machine, a mirror of
// the zone that delegates none of the names, so each goes on to the registry; without response rate limiting,
// as a mirror of one's own has none) and the store the MCP server keeps. The registry passes the self-test (its
// nic.test registered, every other name free): every batch run and every call must give every name free, or the
// benchmark says what was wrong and exits 1 before its figures.
#include "benchutil.h"
#include "support/nsd.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <map>

namespace {

constexpr int Names = 2000;

long rssKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// One request, and its answer (progress and other notifications skipped).
QJsonObject call(QProcess& p, const QJsonObject& request) {
    p.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    for (;;) {
        while (!p.canReadLine())
            if (!p.waitForReadyRead(300000))
                return {};
        const QJsonObject m = QJsonDocument::fromJson(p.readLine()).object();
        if (m.contains(QStringLiteral("id")))
            return m;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Optional: how many calls the memory run makes (100).
    const int Calls = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;
    ForkedFreeRegistry registry(20);
    const NsdServer nameServers(std::map<QByteArray, QByteArray>{{"test", QByteArray()}}, false);
    TempDir dir;
    ZoneFolder zones;
    zones.zone("test", {registry.host()});
    QByteArray words;
    QJsonArray names;
    for (int i = 0; i < Names; ++i) {
        words += "word" + QByteArray::number(i) + '\n';
        names.append(QStringLiteral("word%1.test").arg(i));
    }
    const QString wordsFile = dir.write("words.txt", words);
    const std::string dns = nameServers.address().toStdString();

    // The batch command's runs alternate with the MCP server's first calls, and the median of each stands beside
    // the other: this machine's figures drift over a minute, and one run is one sample.
    std::vector<double> batchSeconds;
    int batchExit = 0;
    const auto runBatch = [&] {
        const ChildRun run =
            runChild({TALISCOPE_BATCH, "--words", wordsFile.toStdString(), "--zones", "test", "--zones-dir",
                      zones.path().toStdString(), "--threads", "100", "--quiet", "--dns-servers", dns},
                     "/dev/null", dir.file("out.csv"));
        batchSeconds.push_back(run.seconds);
        batchExit |= run.exitCode;
        requireOutcomes("a batch run", readCsvOutcomes(dir.file("out.csv")), Names, 0, 0);
        requireExit("a batch run", run.exitCode);
    };

    // Beside it, for comparison: the batch command without the DNS step.
    const ChildRun batchNoDns =
        runChild({TALISCOPE_BATCH, "--words", wordsFile.toStdString(), "--zones", "test", "--zones-dir",
                  zones.path().toStdString(), "--threads", "100", "--quiet", "--no-dns-check"},
                 "/dev/null", dir.file("out2.csv"));
    requireOutcomes("the batch run without the DNS step", readCsvOutcomes(dir.file("out2.csv")), Names, 0, 0);
    requireExit("the batch run without the DNS step", batchNoDns.exitCode);
    std::printf("batch_no_dns_check_names_per_s: %.0f\n", Names / batchNoDns.seconds);
    std::fflush(stdout);

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(TALISCOPE_BATCH),
                 {"mcp", "--zones-dir", zones.path(), "--store", dir.file("verdicts.sqlite"), "--threads", "100",
                  "--dns-servers", QString::fromStdString(dns)});
    server.waitForStarted();
    call(server, {{"jsonrpc", "2.0"},
                  {"id", 0},
                  {"method", "initialize"},
                  {"params", QJsonObject{{"protocolVersion", "2025-06-18"},
                                         {"capabilities", QJsonObject{}},
                                         {"clientInfo", QJsonObject{{"name", "bench"}, {"version", "1"}}}}}});
    // Each call new names, as an assistant checks new ideas: the first call's are the batch command's.
    const auto check = [&](int i) {
        QJsonArray asked = names;
        if (i > 1)
            for (qsizetype n = 0; n < asked.size(); ++n)
                asked[n] = QStringLiteral("idea%1x%2.test").arg(i).arg(n);
        return QJsonObject{{"name", "check_domains"}, {"arguments", QJsonObject{{"names", asked}}}};
    };
    constexpr int Paired = 15; // calls that alternate with a batch run
    std::vector<double> seconds;
    long firstRss = 0, lastRss = 0;
    int free = 0;
    for (int i = 1; i <= Calls; ++i) {
        if (i <= Paired)
            runBatch();
        QElapsedTimer t;
        t.start();
        const QJsonObject answer =
            call(server, {{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"}, {"params", check(i)}});
        seconds.push_back(double(t.nsecsElapsed()) / 1e9);
        const QJsonArray results = answer["result"]["structuredContent"]["results"].toArray();
        int callFree = 0;
        for (const QJsonValue& r : results)
            callFree += r["outcome"].toString() == QLatin1String("free");
        if (callFree != Names || results.size() != Names)
            benchFailed("call %d: %d of %lld results free, for %d names: %s", i, callFree,
                        static_cast<long long>(results.size()), Names,
                        QJsonDocument(results.isEmpty() ? answer : results.first().toObject())
                            .toJson(QJsonDocument::Compact)
                            .left(300)
                            .constData());
        if (i == 1) {
            firstRss = rssKb(server.processId());
            free = callFree;
        }
        if (i == Calls)
            lastRss = rssKb(server.processId());
        if (i == 2 || i == 10 || i == Calls / 2)
            std::printf("mcp_rss_after_call_%d_kb: %ld\n", i, rssKb(server.processId()));
    }
    server.closeWriteChannel();
    server.waitForFinished(60000);
    if (server.exitStatus() != QProcess::NormalExit || server.exitCode() != 0)
        benchFailed("the MCP server ended with status %d", server.exitCode());

    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double batchRate = Names / median(batchSeconds), firstRate = Names / seconds.front();
    const double pairedRate = Names / median({seconds.begin(), seconds.begin() + std::min<int>(Paired, Calls)});
    const double allRate = Names / median(seconds);
    std::printf(
        "names: %d\nbatch_exit: %d\nbatch_median_names_per_s: %.0f\nmcp_first_call_names_per_s: %.0f\n"
        "mcp_first_call_free: %d\nmcp_median_call_names_per_s: %.0f\nmcp_median_of_all_calls_names_per_s: %.0f\n"
        "mcp_first_call_ratio_to_batch: %.3f\nmcp_median_call_ratio_to_batch: %.3f (goal: 0.95)\n"
        "mcp_rss_after_call_1_kb: %ld\nmcp_rss_after_call_%d_kb: %ld\nmcp_rss_growth: %.3f (goal: 1.10)\n"
        "mcp_exit: %d\n",
        Names, batchExit, batchRate, firstRate, free, pairedRate, allRate, firstRate / batchRate,
        pairedRate / batchRate, firstRss, Calls, lastRss, double(lastRss) / double(firstRss), server.exitCode());
    benchGoal(pairedRate / batchRate >= 0.95, "mcp_median_call_ratio_to_batch %.3f below 0.95", pairedRate / batchRate);
    benchGoal(double(lastRss) / double(firstRss) <= 1.10, "mcp_rss_growth %.3f above 1.10",
              double(lastRss) / double(firstRss));
    return benchExit();
}
