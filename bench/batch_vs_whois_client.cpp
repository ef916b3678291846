// taliscope-batch against the Debian whois client run the way a user scripts bulk checks
// (xargs -P 100 whois -h 127.0.0.1 -p PORT NAME): the same loopback server, the same names, the same
// parallelism (100). Both run as child processes, so their time, CPU and peak memory are measured alike;
// the server runs in a process of its own. Then one run of 1,000,000 lookups shows the batch command's
// peak memory (it streams its output).
#include "benchutil.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString wordsFile(TempDir& dir, int n, bool withZone) {
    QByteArray text;
    text.reserve(n * 16);
    for (int i = 0; i < n; ++i)
        text += "word" + QByteArray::number(i) + (withZone ? ".com\n" : "\n");
    return dir.write(withZone ? "names.txt" : "words.txt", text);
}

// The whois client is about 60 times slower; it gets fewer names (the rates are compared).
void compare(const char* label, int delayMs, int lookups, int clientLookups) {
    ForkedWhoisServer server(delayMs);
    TempDir dir;
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    const QString words = wordsFile(dir, lookups, false);
    const ChildRun ours = runChild({TALISCOPE_BATCH, "--words", words.toStdString(), "--zones", "com", "--zones-dir",
                                    zones.path().toStdString(), "--threads", "100", "--quiet", "--no-dns-check"},
                                   "/dev/null", dir.file("out.csv"));
    const ChildRun theirs =
        runChild({"xargs", "-P", "100", "-n", "1", "whois", "-h", "127.0.0.1", "-p", std::to_string(server.port())},
                 wordsFile(dir, clientLookups, true), "/dev/null");
    const double oursRate = lookups / ours.seconds, theirsRate = clientLookups / theirs.seconds;
    std::printf("%s_lookups: %d\n%s_whois_client_lookups: %d\n%s_batch_exit: %d\n%s_lookups_per_s_batch: "
                "%.0f\n%s_lookups_per_s_whois_client: %.0f\n"
                "%s_ratio: %.2f\n%s_cpu_s_per_1000_batch: %.3f\n%s_cpu_s_per_1000_whois_client: %.3f\n",
                label, lookups, label, clientLookups, label, ours.exitCode, label, oursRate, label, theirsRate, label,
                oursRate / theirsRate, label, ours.cpuSeconds * 1000 / lookups, label,
                theirs.cpuSeconds * 1000 / lookups);
    if (delayMs > 0) {
        const double bound = 100.0 / (delayMs / 1000.0);
        std::printf("%s_latency_bound_lookups_per_s: %.0f\n%s_batch_ratio_to_bound: %.3f\n", label, bound, label,
                    oursRate / bound);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable("whois").isEmpty()) {
        std::printf("error: the whois client is not installed\n");
        return 1;
    }
    // Optional arguments: the lookups of the memory run (0 skips it), how often the 20 ms run is repeated
    // (this machine's figures swing from run to run), and its lookups.
    const int million = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const int latencyLookups = argc > 3 ? std::max(1000, std::atoi(argv[3])) : 20000;
    compare("instant", 0, 20000, 5000);
    for (int i = 0; i < repeats; ++i)
        compare("latency20ms", 20, latencyLookups, i == 0 ? 3000 : 300);
    if (million <= 0)
        return 0;

    ForkedWhoisServer server(0);
    TempDir dir;
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    const ChildRun big =
        runChild({TALISCOPE_BATCH, "--words", wordsFile(dir, million, false).toStdString(), "--zones", "com",
                  "--zones-dir", zones.path().toStdString(), "--threads", "100", "--quiet", "--no-dns-check"},
                 "/dev/null", dir.file("big.csv"));
    std::printf("big_lookups: %d\nbig_batch_exit: %d\nbig_lookups_per_s: %.0f\nbig_peak_rss_mb: %ld\n"
                "big_output_mb: %.1f\n",
                million, big.exitCode, million / big.seconds, big.peakRssMb,
                QFileInfo(dir.file("big.csv")).size() / 1048576.0);
    return 0;
}
