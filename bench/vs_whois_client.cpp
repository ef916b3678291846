// The same loopback WHOIS server, the same names, the same parallelism (100): once through our engine,
// once through the Debian whois client run the way a user scripts bulk checks
// (xargs -P 100 whois -h 127.0.0.1 -p PORT NAME). The server runs in a process of its own so that each
// side's CPU time is its own. It answers every name free: both sides must say so of every name, and neither
// may go faster than the latency bound, or the benchmark says what was wrong and exits 1 before its figures.
#include "benchutil.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void compare(const char* label, int delayMs, int lookups) {
    ForkedWhoisServer server(delayMs);
    const QByteArray host = server.host();
    const uint16_t port = server.port();

    CountingSink owner;
    const double cpu0 = cpuSeconds();
    const double oursTook = engineRun(owner, host, lookups, 100);
    const double oursCpu = cpuSeconds() - cpu0;
    requireOutcomes(label, owner.tally(), lookups, 0, 0);

    QByteArray names;
    for (int i = 0; i < lookups; ++i)
        names += "word" + QByteArray::number(i) + ".com\n";
    TempDir dir;
    const QString namesFile = dir.write("names.txt", names);
    const double child0 = childCpuSeconds();
    const auto start = BenchClock::now();
    QProcess xargs;
    xargs.setStandardInputFile(namesFile);
    xargs.setStandardOutputFile(dir.file("client.txt"));
    xargs.start("xargs", {"-P", "100", "-n", "1", "whois", "-h", "127.0.0.1", "-p", QString::number(port)});
    xargs.waitForFinished(-1);
    const double theirsTook = secondsSince(start);
    const double theirsCpu = childCpuSeconds() - child0;
    if (xargs.exitStatus() != QProcess::NormalExit || xargs.exitCode() != 0)
        benchFailed("%s: the whois client's xargs ended with status %d", label, xargs.exitCode());
    const long replies = TempDir::read(dir.file("client.txt")).count("No match for word");
    if (replies != lookups)
        benchFailed("%s: the whois client printed %ld free replies for %d names", label, replies, lookups);

    const double ours = lookups / oursTook, theirs = lookups / theirsTook;
    const double bound = delayMs > 0 ? 100.0 / (delayMs / 1000.0) : 0;
    if (delayMs > 0) {
        requireWithinBound("lookups_per_s_ours", ours, bound);
        requireWithinBound("lookups_per_s_whois_client", theirs, bound);
    }
    std::printf("%s_lookups: %d\n%s_lookups_per_s_ours: %.0f\n%s_lookups_per_s_whois_client: %.0f\n%s_ratio: %.2f\n"
                "%s_cpu_s_per_1000_ours: %.3f\n%s_cpu_s_per_1000_whois_client: %.3f\n%s_rows_ours: %ld\n",
                label, lookups, label, ours, label, theirs, label, ours / theirs, label, oursCpu * 1000 / lookups,
                label, theirsCpu * 1000 / lookups, label, owner.rows.load());
    if (delayMs > 0)
        std::printf("%s_latency_bound_lookups_per_s: %.0f\n", label, bound);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable("whois").isEmpty())
        benchFailed("the whois client is not installed");
    compare("instant", 0, 5000);
    compare("latency20ms", 20, 5000);
    return benchExit();
}
