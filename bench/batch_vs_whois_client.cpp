// taliscope-batch against the Debian whois client run the way a user scripts bulk checks
// (xargs -P 100 whois -h 127.0.0.1 -p PORT NAME): the same loopback registry, the same names, the same
// parallelism (100). Both run as child processes, so their time, CPU and peak memory are measured alike;
// the registry runs in a process of its own and answers as a real one: its registered name nic.com
// registered, every other name free, so the batch command's self-test passes. The batch command runs as users
// run it, self-test and DNS step on (the zone's name servers NSD on this machine, a mirror of com that
// delegates none of the names, so each goes on to the registry); beside it, the same without the DNS step.
// A short run of 200 names comes first (words in CR LF lines). Then one run of 1,000,000 lookups, as users run
// it, shows the batch command's peak memory (it streams its output). Every run must judge every name free, or
// the program says what was wrong and exits 1 before its figures; so does a rate above the latency bound (100
// at once over the server's delay).
//   bench_batch_vs_whois_client [LOOKUPS_OF_THE_MEMORY_RUN (0 skips it) [REPEATS [LATENCY_LOOKUPS]]]
#include "benchutil.h"
#include "support/nsd.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The words one a line; `crlf` as an editor on Windows writes them.
QString wordsFile(TempDir& dir, int n, bool withZone, bool crlf = false) {
    QByteArray text;
    text.reserve(n * 16);
    for (int i = 0; i < n; ++i)
        text += "word" + QByteArray::number(i) + (withZone ? ".com" : "") + (crlf ? "\r\n" : "\n");
    return dir.write(withZone ? "names.txt" : "words.txt", text);
}

// One batch run over the words; `dnsServers` empty runs it without the DNS step. Checks that every name came
// out free.
ChildRun batch(const std::string& run, const QString& words, int lookups, const ZoneFolder& zones, const QString& out,
               const QByteArray& dnsServers) {
    std::vector<std::string> argv{TALISCOPE_BATCH, "--words",     words.toStdString(),        "--zones",
                                  "com",           "--zones-dir", zones.path().toStdString(), "--threads",
                                  "100",           "--quiet"};
    if (dnsServers.isEmpty())
        argv.emplace_back("--no-dns-check");
    else
        argv.insert(argv.end(), {"--dns-servers", dnsServers.toStdString()});
    const ChildRun r = runChild(argv, "/dev/null", out);
    requireOutcomes(run.c_str(), readCsvOutcomes(out), lookups, 0, 0);
    requireExit(run.c_str(), r.exitCode);
    return r;
}

// The whois client's output must hold the registry's free reply once a name.
void requireClientReplies(const char* run, const QString& out, int lookups) {
    const long replies = TempDir::read(out).count("No match for word");
    if (replies != lookups)
        benchFailed("%s: the whois client printed %ld free replies for %d names", run, replies, lookups);
}

// The whois client is about 100 times slower; it gets fewer names (the rates are compared).
void compare(const char* label, const QByteArray& dnsServers, int delayMs, int lookups, int clientLookups,
             bool crlf = false) {
    const ForkedFreeRegistry server(delayMs);
    TempDir dir;
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    const QString words = wordsFile(dir, lookups, false, crlf);
    const std::string name(label);
    const ChildRun ours = batch(name, words, lookups, zones, dir.file("out.csv"), dnsServers);
    const ChildRun noDns = batch(name + " without the DNS step", words, lookups, zones, dir.file("out2.csv"), {});
    const ChildRun theirs =
        runChild({"xargs", "-P", "100", "-n", "1", "whois", "-h", "127.0.0.1", "-p", std::to_string(server.port())},
                 wordsFile(dir, clientLookups, true), dir.file("client.txt"));
    requireExit((name + ": the whois client").c_str(), theirs.exitCode);
    requireClientReplies(label, dir.file("client.txt"), clientLookups);
    const double oursRate = lookups / ours.seconds, noDnsRate = lookups / noDns.seconds,
                 theirsRate = clientLookups / theirs.seconds;
    const double bound = delayMs > 0 ? 100.0 / (delayMs / 1000.0) : 0;
    if (delayMs > 0) {
        requireWithinBound((name + "_lookups_per_s_batch").c_str(), oursRate, bound);
        requireWithinBound((name + "_lookups_per_s_batch_no_dns_check").c_str(), noDnsRate, bound);
        requireWithinBound((name + "_lookups_per_s_whois_client").c_str(), theirsRate, bound);
    }
    std::printf("%s_lookups: %d (all free)\n%s_whois_client_lookups: %d\n%s_lookups_per_s_batch: %.0f\n"
                "%s_lookups_per_s_batch_no_dns_check: %.0f\n%s_lookups_per_s_whois_client: %.0f\n"
                "%s_ratio: %.2f\n%s_ratio_no_dns_check: %.2f\n%s_cpu_s_per_1000_batch: %.3f\n"
                "%s_cpu_s_per_1000_batch_no_dns_check: %.3f\n%s_cpu_s_per_1000_whois_client: %.3f\n",
                label, lookups, label, clientLookups, label, oursRate, label, noDnsRate, label, theirsRate, label,
                oursRate / theirsRate, label, noDnsRate / theirsRate, label, ours.cpuSeconds * 1000 / lookups, label,
                noDns.cpuSeconds * 1000 / lookups, label, theirs.cpuSeconds * 1000 / clientLookups);
    if (delayMs > 0)
        std::printf("%s_latency_bound_lookups_per_s: %.0f\n%s_batch_ratio_to_bound: %.3f\n"
                    "%s_batch_no_dns_check_ratio_to_bound: %.3f\n",
                    label, bound, label, oursRate / bound, label, noDnsRate / bound);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable("whois").isEmpty())
        benchFailed("the whois client is not installed");
    // Optional arguments: the lookups of the memory run (0 skips it), how often the 20 ms run is repeated
    // (this machine's figures swing from run to run), and its lookups.
    const int million = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const int latencyLookups = argc > 3 ? std::max(1000, std::atoi(argv[3])) : 20000;
    const NsdServer nameServers(std::map<QByteArray, QByteArray>{{"com", QByteArray()}}, false);
    // A short run first, as one checks a handful of ideas: the self-test and the DNS step's start weigh most
    // there. Its words end their lines in CR LF, as an editor on Windows writes them.
    compare("short20ms", nameServers.address(), 20, 200, 200, true);
    compare("instant", nameServers.address(), 0, 20000, 5000);
    for (int i = 0; i < repeats; ++i)
        compare("latency20ms", nameServers.address(), 20, latencyLookups, i == 0 ? 3000 : 300);
    if (million <= 0)
        return benchExit();

    const ForkedFreeRegistry server(0);
    TempDir dir;
    ZoneFolder zones;
    zones.zone("com", {server.host()});
    const ChildRun big =
        batch("big", wordsFile(dir, million, false), million, zones, dir.file("big.csv"), nameServers.address());
    std::printf("big_lookups: %d (all free)\nbig_lookups_per_s: %.0f\nbig_cpu_s_per_1000: %.3f\nbig_peak_rss_mb: %ld\n"
                "big_output_mb: %.1f\n",
                million, million / big.seconds, big.cpuSeconds * 1000 / million, big.peakRssMb,
                QFileInfo(dir.file("big.csv")).size() / 1048576.0);
    return benchExit();
}
