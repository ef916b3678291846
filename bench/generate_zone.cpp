// A generated search settled by zone data: `taliscope-batch --zones com --generate --pattern LLLLL` (every
// five-letter label, 11,881,376 of them) against the zone data of a synthetic com zone that lists every one of
// them but ABSENT (1,000). The registry (a loopback WHOIS server) is paced at 100 queries a second by the server
// profiles: the 1,000 absent names alone take it 10 s. Every default of the command is on: the self-tests, the
// DNS step (NSD on this machine as the zone's name servers, delegating none of the absent names), the
// threads; the zone data folder is given. Goals: every label judged once (the listed ones registered by the
// zone file, the absent ones free), the registry asked exactly the absent names (the self-test's probes counted
// apart), the whole search within 25 s and under 1 GB of memory at its peak.
//
//   bench_generate_zone [--pattern L...] [--absent N] [--keep DIR]
//
// --pattern LLLL (456,976 labels) is the quick variant. --keep keeps the zone file and its imported zone data in
// DIR for the next run. The command's standard error is shown when it fails.
#include "benchutil.h"
#include "core/zonedata/zoneindex.h"
#include "support/nsd.h"

#include <QFileInfo>
#include <cstring>
#include <zlib.h>

namespace {

constexpr double RegistryRate = 100;

// Labels of `letters` letters a-z, by their rank in alphabetical order.
struct Labels {
    int letters = 5;
    uint32_t count() const {
        uint32_t n = 1;
        for (int i = 0; i < letters; ++i)
            n *= 26;
        return n;
    }
    void write(uint32_t rank, char* out) const {
        for (int k = letters - 1; k >= 0; --k, rank /= 26)
            out[k] = char('a' + rank % 26);
    }
    // The rank of a label, or -1 for anything that is no label of this length.
    int64_t rank(QByteArrayView label) const {
        if (label.size() != letters)
            return -1;
        int64_t r = 0;
        for (const char c : label) {
            if (c < 'a' || c > 'z')
                return -1;
            r = r * 26 + (c - 'a');
        }
        return r;
    }
};

// The labels the zone does not list: `absent` of them spread over the whole range, one in each of as many
// equal stretches, at a place in it that varies.
std::vector<bool> absentLabels(uint32_t labels, uint32_t absent) {
    std::vector<bool> is(labels, false);
    const uint32_t stretch = labels / absent;
    for (uint32_t k = 0; k < absent; ++k)
        is[k * stretch + uint32_t((uint64_t(k) * 7919 + 13) % stretch)] = true;
    return is;
}

// The zone as the zone data service gives it: sorted, two NS records a delegated name, a DS record for some,
// gzip, the SOA first and last.
void writeZoneFile(const QString& path, const Labels& labels, const std::vector<bool>& absent) {
    gzFile f = gzopen(QFile::encodeName(path).constData(), "wb1");
    if (!f)
        benchFailed("cannot write %s", qPrintable(path));
    gzbuffer(f, 1 << 20);
    const std::string soa = "com.\t900\tin\tsoa\ta.gtld-servers.net.\tnstld.verisign-grs.com.\t1765900000\t1800\t900\t"
                            "604800\t86400\n";
    std::string text = soa + "com.\t172800\tin\tns\ta.gtld-servers.net.\n";
    char label[8] = {};
    for (uint32_t r = 0; r < labels.count(); ++r) {
        if (absent[r])
            continue;
        labels.write(r, label);
        const std::string name(label, size_t(labels.letters));
        const std::string host = std::to_string(r % 997) + ".net.\n";
        text += name + ".com.\t172800\tin\tns\tns1.host" + host;
        text += name + ".com.\t172800\tin\tns\tns2.host" + host;
        if (r % 16 == 0)
            text += name + ".com.\t86400\tin\tds\t31589 8 2 3490A6806D47F17A34C29E2CE80E8A999FFBE4BE\n";
        if (text.size() > (4u << 20)) {
            gzwrite(f, text.data(), unsigned(text.size()));
            text.clear();
        }
    }
    text += soa;
    gzwrite(f, text.data(), unsigned(text.size()));
    if (gzclose(f) != Z_OK)
        benchFailed("cannot write %s", qPrintable(path));
}

QString argValue(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return QString::fromLatin1(fallback);
}

// The zone data of the zone file, imported unless DIR holds it already (an index of as many names).
void importZoneData(const QString& zoneFile, const QString& zoneData, uint64_t listed, const QString& scratch) {
    if (QFileInfo::exists(zoneData + "/com.zidx"))
        if (const auto index = ZoneIndex::open(zoneData + "/com.zidx"); index && index->info().count == listed)
            return;
    QDir(zoneData).removeRecursively();
    const ChildRun imported = runChild(
        {TALISCOPE_BATCH, "zone", "import", zoneFile.toStdString(), "--zone-data", zoneData.toStdString(), "--quiet"},
        "/dev/null", scratch + "/import.out", scratch + "/import.err");
    requireExit("the import", imported.exitCode);
    const auto index = ZoneIndex::open(zoneData + "/com.zidx");
    if (!index || index->info().count != listed)
        benchFailed("the index holds %llu names of %llu", index ? (unsigned long long)index->info().count : 0ULL,
                    (unsigned long long)listed);
    std::printf("import_seconds: %.1f\nimport_peak_rss_mb: %ld\n", imported.seconds, imported.peakRssMb);
    std::fflush(stdout);
}

// The registry: free names (the absent ones and the self-test's random ones), nic.com registered. It keeps
// every query and when it came.
class Registry {
public:
    Registry()
        : server_(
              [this](const QByteArray& q) {
                  const QByteArray name = q.trimmed();
                  {
                      const std::lock_guard<std::mutex> guard(mutex_);
                      times_.push_back(BenchClock::now());
                  }
                  if (name.startsWith("nic."))
                      return WhoisBehaviour::reply_("Domain Name: " + name.toUpper() +
                                                    "\r\nRegistry Expiry Date: 2099-02-14T00:00:00Z\r\n");
                  return WhoisBehaviour::reply_("No match for \"" + name.toUpper() + "\".\r\n");
              },
              false, 2) {}
    QByteArray host() const { return server_.host(); }
    std::vector<QByteArray> queries() const { return server_.queries(); }
    // Seconds from `start` to the first query and to the last.
    std::pair<double, double> span(BenchClock::time_point start) const {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (times_.empty())
            return {0, 0};
        const auto [first, last] = std::minmax_element(times_.begin(), times_.end());
        return {std::chrono::duration<double>(*first - start).count(),
                std::chrono::duration<double>(*last - start).count()};
    }

private:
    mutable std::mutex mutex_;
    std::vector<BenchClock::time_point> times_;
    FakeWhoisServer server_;
};

// What the registry was asked: the absent names (each how often), the self-test's probes, and anything else.
struct Asked {
    uint64_t absent = 0, absentTwice = 0, probes = 0, other = 0;
    QByteArray otherExample;
};

Asked countQueries(const std::vector<QByteArray>& queries, const Labels& labels, const std::vector<bool>& absent) {
    Asked a;
    std::vector<uint8_t> times(absent.size(), 0);
    for (const QByteArray& q : queries) {
        const QByteArray name = q.trimmed().toLower();
        const QByteArrayView label = QByteArrayView(name).chopped(std::min<qsizetype>(name.size(), 4));
        const int64_t rank = name.endsWith(".com") ? labels.rank(label) : -1;
        if (rank >= 0 && absent[size_t(rank)]) {
            a.absent += times[size_t(rank)] == 0;
            a.absentTwice += times[size_t(rank)] == 1;
            ++times[size_t(rank)];
        } else if (name == "nic.com" || (rank < 0 && label.size() == 18)) {
            ++a.probes; // the registered probe, or a random name of 18 letters
        } else {
            ++a.other;
            if (a.otherExample.isEmpty())
                a.otherExample = name;
        }
    }
    return a;
}

// The records of the csv output: each label once, the listed ones registered by the zone file, the absent ones
// free from the registry.
struct Records {
    Tally tally;
    uint64_t byZoneFile = 0, byRegistry = 0, other = 0;
};

Records readRecords(const QString& path, const Labels& labels, const std::vector<bool>& absent,
                    const QByteArray& registry) {
    Records r;
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        benchFailed("no output %s", qPrintable(path));
    std::vector<bool> seen(absent.size(), false);
    char* line = nullptr;
    size_t capacity = 0;
    bool header = true;
    for (ssize_t n; (n = getline(&line, &capacity, f)) > 0;) {
        if (std::exchange(header, false))
            continue;
        // name,zone,outcome,reason,expiry,server,...: none of the first six quoted here.
        QByteArrayView fields[6];
        qsizetype at = 0;
        const QByteArrayView text(line, n);
        for (int i = 0; i < 6 && at <= n; ++i) {
            qsizetype end = text.indexOf(',', at);
            if (end < 0)
                end = n;
            fields[i] = text.sliced(at, end - at);
            at = end + 1;
        }
        const QByteArrayView name = fields[0];
        const int64_t rank = name.endsWith(".com") ? labels.rank(name.chopped(4)) : -1;
        const QByteArrayView outcome = fields[2], server = fields[5];
        const bool isRegistered = outcome == "registered";
        if (outcome == "free")
            ++r.tally.free;
        else if (isRegistered)
            ++r.tally.registered;
        else
            ++r.tally.unknown;
        if (rank < 0) {
            ++r.tally.wrong;
        } else {
            r.tally.repeated += seen[size_t(rank)];
            seen[size_t(rank)] = true;
            const bool listed = !absent[size_t(rank)];
            const bool right = listed ? isRegistered && server == "zone file" : outcome == "free" && server == registry;
            r.tally.wrong += !right;
            if (!right && r.tally.example.isEmpty())
                r.tally.example = text.first(std::min<qsizetype>(n, 200)).trimmed().toByteArray();
        }
        if (server == "zone file")
            ++r.byZoneFile;
        else if (server == registry)
            ++r.byRegistry;
        else
            ++r.other;
    }
    std::free(line);
    std::fclose(f);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString pattern = argValue(argc, argv, "--pattern", "LLLLL");
    if (pattern.isEmpty() || pattern.size() > 6 || pattern.count(QLatin1Char('L')) != pattern.size())
        benchFailed("--pattern takes 1 to 6 letters L, not '%s'", qPrintable(pattern));
    const Labels labels{int(pattern.size())};
    const uint32_t absentCount = argValue(argc, argv, "--absent", "1000").toUInt();
    if (absentCount == 0 || absentCount > labels.count() / 2)
        benchFailed("--absent takes 1 to %u names", labels.count() / 2);
    const std::vector<bool> absent = absentLabels(labels.count(), absentCount);
    const uint64_t listed = labels.count() - absentCount;

    TempDir scratch;
    const QString keep = argValue(argc, argv, "--keep", "");
    const QString dir = keep.isEmpty() ? scratch.path() : keep;
    QDir().mkpath(dir);
    const QString zoneFile = dir + QStringLiteral("/com-%1-%2.txt.gz").arg(pattern).arg(absentCount);
    if (!QFileInfo::exists(zoneFile)) {
        const auto start = BenchClock::now();
        writeZoneFile(zoneFile + ".part", labels, absent);
        QFile::rename(zoneFile + ".part", zoneFile);
        std::printf("zone_file_seconds: %.1f\n", secondsSince(start));
    }
    const QString zoneData = dir + QStringLiteral("/zonedata-%1-%2").arg(pattern).arg(absentCount);
    importZoneData(zoneFile, zoneData, listed, scratch.path());

    // The run's caches (self-tests passed, paces learnt) start empty, as on a first search.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch.path() + "/cache"));
    const Registry registry;
    const NsdServer nameServers(std::map<QByteArray, QByteArray>{{"com", QByteArray()}}, false);
    ZoneFolder zones;
    zones.zone("com", {registry.host()});
    const QString servers = QDir(scratch.path()).filePath("servers.ini");
    QFile s(servers);
    if (!s.open(QIODevice::WriteOnly) ||
        s.write("[" + registry.host() + "]\nRate=" + QByteArray::number(RegistryRate) + "\n") < 0)
        benchFailed("cannot write %s", qPrintable(servers));
    s.close();
    const QString out = scratch.path() + "/out.csv", err = scratch.path() + "/err.txt";
    // This process is small when it starts the command, so the command's peak below is its own.
    const long benchRssMb = peakRssMb();
    const auto start = BenchClock::now();
    const ChildRun run =
        runChild({TALISCOPE_BATCH, "--zones", "com", "--generate", "--pattern", pattern.toStdString(), "--zones-dir",
                  zones.path().toStdString(), "--servers", servers.toStdString(), "--zone-data", zoneData.toStdString(),
                  "--dns-servers", nameServers.address().toStdString()},
                 "/dev/null", out, err);
    const auto [firstQuery, lastQuery] = registry.span(start);
    if (run.exitCode != 0) {
        QFile e(err);
        e.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "%s", e.readAll().right(4000).constData());
    }
    requireExit("the search", run.exitCode);

    const Records records = readRecords(out, labels, absent, registry.host());
    requireOutcomes("the search", records.tally, absentCount, long(listed), 0);
    const Asked asked = countQueries(registry.queries(), labels, absent);
    if (asked.other > 0 || asked.absentTwice > 0)
        benchFailed("the registry was asked %llu names it should not have been (for example %s) and %llu absent names "
                    "twice",
                    (unsigned long long)asked.other, asked.otherExample.constData(),
                    (unsigned long long)asked.absentTwice);
    const uint64_t queries = asked.absent + asked.probes;
    if (queries > 1)
        requireWithinBound("the registry's queries", double(queries - 1) / run.seconds, RegistryRate);

    const double bound = absentCount / RegistryRate;
    std::printf("labels: %u (pattern %s)\nlabels_listed_by_zone_file: %llu\nlabels_absent: %u\n"
                "records: %ld (goal: %u, each once)\nrecords_registered_by_zone_file: %llu (goal: %llu)\n"
                "records_free_by_registry: %llu (goal: %u)\nregistry_asked_absent: %llu (goal: exactly %u)\n"
                "registry_asked_other: %llu (goal: 0)\nregistry_self_test_probes: %llu\n"
                "registry_rate_limit_per_s: %.0f\nregistry_bound_seconds: %.1f\n"
                "registry_first_query_s: %.1f\nregistry_last_query_s: %.1f\n"
                "search_seconds: %.1f (goal: at most 25)\nsearch_cpu_seconds: %.1f\n"
                "search_peak_rss_mb: %ld (goal: under 1024)\nbench_rss_mb_at_start: %ld\n",
                labels.count(), qPrintable(pattern), (unsigned long long)listed, absentCount, records.tally.total(),
                labels.count(), (unsigned long long)records.byZoneFile, (unsigned long long)listed,
                (unsigned long long)records.byRegistry, absentCount, (unsigned long long)asked.absent, absentCount,
                (unsigned long long)asked.other, (unsigned long long)asked.probes, RegistryRate, bound, firstQuery,
                lastQuery, run.seconds, run.cpuSeconds, run.peakRssMb, benchRssMb);
    benchGoal(asked.absent == absentCount, "registry_asked_absent %llu, not %u", (unsigned long long)asked.absent,
              absentCount);
    benchGoal(run.seconds <= 25, "search_seconds %.1f above 25", run.seconds);
    benchGoal(run.peakRssMb < 1024, "search_peak_rss_mb %ld not under 1024", run.peakRssMb);
    return benchExit();
}
