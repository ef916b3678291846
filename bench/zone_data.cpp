// Zone data at com's size: a synthetic zone of 160 million delegated names in the form ICANN's zone data
// service gives it (sorted, two NS records and a DS record a name, gzip), imported by taliscope-batch zone
// import (goal: at most 150 s, at most 2 GB of memory), the index's size (goal: at most 8 bytes a name),
// look-ups against it on one core, cold and warm (goal: at least 5 million a second), absent names
// wrongly found (goal: none in 10^9 look-ups), then a search of 1 million words of which 92% are in the zone
// against a registry paced at 50 a second (goal: within 1.1 times absent names / 50 seconds, the registry
// asked only about the absent names, no verdict wrong). Every default is on in that search: self-tests, the
// DNS step (NSD on this machine), the store.
//
// Then the same zone again with every other name replaced by another one and a newer serial, imported over
// the first: its peak memory (goal: at most 2 GB) with half the names changed, each left or entered name
// counted once.
//
// Beside the import, `igzip -dc` (ISA-L) and `gzip -dc` of the same file, each the median of --rounds runs
// (the import too): the import's time against igzip's (goal: at most 1.5 on four cores or more).
//
//   bench_zone_data [--names N] [--words N] [--absent-lookups N] [--rounds N] [--keep DIR]
//                   [--skip-search | --search-only] [--skip-churn] [--compare]
//
// --keep keeps the generated zone file (and its index) in DIR for the next run; --search-only then searches
// with the index kept there. --compare measures a plain sorted array of the fingerprints beside the index.
#include "benchutil.h"
#include "core/zonedata/zonefile.h"
#include "core/zonedata/zoneindex.h"
#include "support/nsd.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

// Labels in sorted order by construction: one of 32 words (sorted, distinct where their lengths are equal),
// then eight letters counting up in steps that spread them over the alphabet. A present label's count is
// 3 more than a multiple of Stride; an absent one's 5 more, so no absent label is ever present; one that
// takes a present one's place in the churned zone 7 more (the order stays sorted).
const char* const Words[32] = {"able",  "acme",  "agile",  "alpha", "amber", "apex",   "atlas", "aurora",
                               "beta",  "bold",  "bright", "cloud", "coral", "crest",  "delta", "echo",
                               "ember", "fable", "flux",   "gamma", "grove", "halo",   "ion",   "jade",
                               "kilo",  "lumen", "nova",   "omega", "pixel", "quartz", "solar", "zen"};
constexpr uint64_t Stride = 40009;

size_t label(char* out, uint64_t names, uint64_t rank, int offset) {
    const uint64_t per = (names + 31) / 32;
    const char* word = Words[rank / per];
    const size_t w = std::strlen(word);
    std::memcpy(out, word, w);
    uint64_t n = (rank % per) * Stride + uint64_t(offset);
    for (int i = 7; i >= 0; --i) {
        out[w + size_t(i)] = char('a' + n % 26);
        n /= 26;
    }
    return w + 8;
}

constexpr int Present = 3, Churned = 7;

// Churned: every odd rank's name replaced by another.
int offsetOf(uint64_t rank, bool churned) { return churned && rank % 2 ? Churned : Present; }

// One gzip member of the zone's lines for ranks [from, to), with the SOA at the start and/or the end.
void writeMember(const QString& path, uint64_t names, uint64_t from, uint64_t to, bool first, bool last, bool churned) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::string text, out(1 << 22, '\0');
    const auto flush = [&](int mode) {
        z.next_in = reinterpret_cast<Bytef*>(text.data());
        z.avail_in = uInt(text.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, mode);
            std::fwrite(out.data(), 1, out.size() - z.avail_out, f);
        } while (z.avail_out == 0 || (mode == Z_FINISH && z.avail_in > 0));
        text.clear();
    };
    const std::string soa = "com.\t900\tin\tsoa\ta.gtld-servers.net.\tnstld.verisign-grs.com.\t" +
                            std::string(churned ? "1765900001" : "1765900000") + "\t1800\t900\t604800\t86400\n";
    if (first)
        text += soa + "com.\t172800\tin\tns\ta.gtld-servers.net.\n";
    char l[32];
    for (uint64_t r = from; r < to; ++r) {
        const std::string name(l, label(l, names, r, offsetOf(r, churned)));
        const std::string host = "ns" + std::to_string(r % 4 + 1) + ".host" + std::to_string(r % 997) + ".net.\n";
        text += name + ".com.\t172800\tin\tns\t" + host;
        text += name + ".com.\t172800\tin\tns\t" + host.substr(0, 2) + "9" + host.substr(3);
        if (r % 16 == 0)
            text += name + ".com.\t86400\tin\tds\t31589 8 2 3490A6806D47F17A34C29E2CE80E8A999FFBE4BE\n";
        if (text.size() > (8u << 20))
            flush(Z_NO_FLUSH);
    }
    if (last)
        text += soa;
    flush(Z_FINISH);
    deflateEnd(&z);
    std::fclose(f);
}

void generate(const QString& path, uint64_t names, bool churned) {
    const uint64_t half = names / 2;
    std::thread second([&] { writeMember(path + ".2", names, half, names, false, true, churned); });
    writeMember(path, names, 0, half, true, false, churned);
    second.join();
    // gzip members one after another are one gzip file.
    FILE* to = std::fopen(QFile::encodeName(path).constData(), "ab");
    FILE* from = std::fopen(QFile::encodeName(path + ".2").constData(), "rb");
    std::vector<char> buf(1 << 22);
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), from)) > 0;)
        std::fwrite(buf.data(), 1, n, to);
    std::fclose(from);
    std::fclose(to);
    QFile::remove(path + ".2");
}

uint64_t arg(int argc, char** argv, const char* name, uint64_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::strtoull(argv[i + 1], nullptr, 10);
    return fallback;
}

bool flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

// Look-ups a second of a group of hashes, half present (the odd ones) and half absent, in groups as a search
// makes them. Every present one must be found.
double lookupRate(const ZoneIndex& index, const std::vector<uint64_t>& hashes, bool many) {
    std::unique_ptr<bool[]> found(new bool[hashes.size()]);
    const auto start = BenchClock::now();
    if (many) {
        index.containsMany(hashes.data(), hashes.size(), found.get());
    } else {
        for (size_t i = 0; i < hashes.size(); ++i)
            found[i] = index.contains(hashes[i]);
    }
    const double s = secondsSince(start);
    for (size_t i = 1; i < hashes.size(); i += 2)
        if (!found[i])
            benchFailed("a name of the zone was not found in its index (look-up %zu)", i);
    return double(hashes.size()) / s;
}

void search(const QString& zoneData, uint64_t names, uint64_t words) {
    ForkedFreeRegistry registry(0);
    const NsdServer nameServers(std::map<QByteArray, QByteArray>{{"com", QByteArray()}}, false);
    TempDir dir;
    ZoneFolder zones;
    zones.zone("com", {registry.host()});
    const QString servers = dir.write("servers.ini", "[" + registry.host() + "]\nRate=50\nConcurrency=10\n");
    const uint64_t absent = words * 8 / 100;
    std::string text;
    char l[32];
    std::set<std::string> absentWords;
    auto* random = QRandomGenerator::global();
    for (uint64_t i = 0; i < words; ++i) {
        const bool present = i >= absent;
        const std::string w(l, label(l, names, random->bounded(quint64(names)), present ? 3 : 5));
        if (!present)
            absentWords.insert(w);
        text += w + '\n';
    }
    const QString wordsFile = dir.write("words.txt", QByteArray::fromStdString(text));
    const QString out = dir.file("out.csv");
    const ChildRun run = runChild({TALISCOPE_BATCH, "--words", wordsFile.toStdString(), "--zones", "com", "--zones-dir",
                                   zones.path().toStdString(), "--servers", servers.toStdString(), "--zone-data",
                                   zoneData.toStdString(), "--store", dir.file("verdicts.sqlite").toStdString(),
                                   "--dns-servers", nameServers.address().toStdString(), "--threads", "100", "--quiet"},
                                  "/dev/null", out);
    uint64_t fromZoneFile = 0, asked = 0, askedPresent = 0, wrong = 0, records = 0;
    QByteArray wrongExample;
    std::set<std::string> distinct;
    QFile f(out);
    f.open(QIODevice::ReadOnly);
    f.readLine();
    while (!f.atEnd()) {
        const QList<QByteArray> fields = f.readLine().split(',');
        if (fields.size() < 6)
            continue;
        ++records;
        const std::string word = fields[0].left(fields[0].size() - 4).toStdString();
        const bool isAbsent = absentWords.count(word) > 0;
        if (fields[5] == "zone file")
            ++fromZoneFile;
        else if (fields[5] == registry.host())
            ++asked, askedPresent += !isAbsent;
        distinct.insert(word);
        const bool isWrong = isAbsent ? fields[2] != "free" : fields[2] != "registered";
        wrong += isWrong;
        if (isWrong && wrongExample.isEmpty())
            wrongExample = fields.mid(0, 6).join(',');
    }
    std::set<std::string> allWords;
    for (const QByteArray& w : QByteArray::fromStdString(text).split('\n'))
        if (!w.isEmpty())
            allWords.insert(w.toStdString());
    if (records != allWords.size() || distinct.size() != allWords.size() || wrong != 0)
        benchFailed("the search gave %llu records for %zu words (%zu of them), %llu wrong; for example %s",
                    (unsigned long long)records, allWords.size(), distinct.size(), (unsigned long long)wrong,
                    wrongExample.constData());
    requireExit("the search", run.exitCode);
    if (asked > 1)
        requireWithinBound("the search's registry queries", double(asked - 1) / run.seconds, 50);
    const double bound = double(absentWords.size()) / 50.0;
    std::printf("search_words: %llu\nsearch_absent_words: %zu\nsearch_exit: %d\nsearch_records: %llu\n"
                "search_from_zone_file: %llu\nsearch_registry_asked: %llu\nsearch_registry_asked_present: %llu "
                "(goal: 0)\nsearch_wrong: %llu (goal: 0)\nsearch_seconds: %.1f\nsearch_bound_seconds: %.1f\n"
                "search_ratio_to_bound: %.3f (goal: 1.1)\nsearch_peak_rss_mb: %ld\n",
                (unsigned long long)words, absentWords.size(), run.exitCode, (unsigned long long)records,
                (unsigned long long)fromZoneFile, (unsigned long long)asked, (unsigned long long)askedPresent,
                (unsigned long long)wrong, run.seconds, bound, run.seconds / bound, run.peakRssMb);
    benchGoal(askedPresent == 0, "search_registry_asked_present %llu, not 0", (unsigned long long)askedPresent);
    benchGoal(run.seconds / bound <= 1.1, "search_ratio_to_bound %.3f above 1.1", run.seconds / bound);
}

// The middle one by time.
ChildRun median(std::vector<ChildRun> runs) {
    std::sort(runs.begin(), runs.end(), [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

ChildRun unpacking(const char* tool, const QString& zoneFile, int rounds) {
    std::vector<ChildRun> runs;
    for (int i = 0; i < rounds; ++i) {
        runs.push_back(runChild({tool, "-dc", zoneFile.toStdString()}, "/dev/null", "/dev/null"));
        requireExit(tool, runs.back().exitCode);
    }
    return median(runs);
}

// The import `rounds` times, igzip -dc and gzip -dc as often, one after another so that the machine's load
// weighs on each alike; the median import (its zone data left in `zoneData`).
ChildRun importAgainstUnpacking(const QString& zoneFile, const QString& zoneData, const TempDir& scratch, int rounds) {
    rounds = std::max(1, rounds);
    std::vector<ChildRun> imports;
    for (int i = 0; i < rounds; ++i) {
        QDir(zoneData).removeRecursively();
        imports.push_back(runChild({TALISCOPE_BATCH, "zone", "import", zoneFile.toStdString(), "--zone-data",
                                    zoneData.toStdString(), "--quiet"},
                                   "/dev/null", scratch.file("import.out")));
        requireExit("the import", imports.back().exitCode);
    }
    const ChildRun igzip = unpacking("igzip", zoneFile, rounds);
    const ChildRun gzip = unpacking("gzip", zoneFile, rounds);
    const ChildRun import = median(imports);
    const unsigned cores = std::thread::hardware_concurrency();
    const double ratio = import.seconds / igzip.seconds;
    std::printf("inflater: %s\nrounds: %d\ncores: %u\nigzip_dc_seconds: %.2f\ngzip_dc_seconds: "
                "%.2f\nimport_median_seconds: %.2f\n"
                "import_to_igzip: %.2f (goal: 1.5 on four cores or more)\nimport_to_gzip: %.2f\n",
                zoneInflater(), rounds, cores, igzip.seconds, gzip.seconds, import.seconds, ratio,
                import.seconds / gzip.seconds);
    std::fflush(stdout);
    if (cores >= 4)
        benchGoal(ratio <= 1.5, "import_to_igzip %.2f above 1.5", ratio);
    return import;
}

// The zone file of `names` names in `dir`, made unless kept there from a run before.
QString zoneFileIn(const QString& dir, uint64_t names, bool churned) {
    const QString path = dir + QStringLiteral("/com-%1%2.txt.gz").arg(names).arg(churned ? "-churned" : "");
    if (!QFileInfo::exists(path)) {
        const auto start = BenchClock::now();
        generate(path + ".part", names, churned);
        QFile::rename(path + ".part", path);
        std::printf("%s: %.1f\n", churned ? "churned_generate_seconds" : "generate_seconds", secondsSince(start));
    }
    return path;
}

uint64_t linesOf(const QString& path) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        benchFailed("cannot read %s", qPrintable(path));
    std::vector<char> buf(1 << 22);
    uint64_t lines = 0;
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;)
        lines += uint64_t(std::count(buf.data(), buf.data() + n, '\n'));
    std::fclose(f);
    return lines;
}

// The churned zone imported over the zone data of `zoneData` (linked into a folder of its own, which the
// import changes only by renaming, so that the first stays as it was): half the names left, as many entered.
void churn(const QString& dir, const QString& zoneData, uint64_t names, const TempDir& scratch) {
    const QString zoneFile = zoneFileIn(dir, names, true);
    const QString over = zoneData + QStringLiteral("-churned");
    QDir(over).removeRecursively();
    QDir().mkpath(over);
    for (const QString& name : QDir(zoneData).entryList(QDir::Files))
        if (::link(QFile::encodeName(zoneData + '/' + name).constData(),
                   QFile::encodeName(over + '/' + name).constData()) != 0)
            benchFailed("cannot link %s into %s", qPrintable(name), qPrintable(over));
    const ChildRun run = runChild(
        {TALISCOPE_BATCH, "zone", "import", zoneFile.toStdString(), "--zone-data", over.toStdString(), "--quiet"},
        "/dev/null", scratch.file("churn.out"));
    requireExit("the churned import", run.exitCode);
    QFile changes(over + "/com.changes");
    const QList<QByteArray> head =
        changes.open(QIODevice::ReadOnly) ? changes.readLine().trimmed().split('\t') : QList<QByteArray>();
    changes.close();
    const uint64_t left = head.size() == 6 ? head[4].toULongLong() : 0;
    const uint64_t entered = head.size() == 6 ? head[5].toULongLong() : 0;
    const uint64_t lines = linesOf(over + "/com.changes") - 1;
    QDir(over).removeRecursively();
    std::printf("churn_import_seconds: %.1f\nchurn_import_peak_rss_mb: %ld (goal: 2048)\nchurn_left: %llu\n"
                "churn_entered: %llu\nchurn_changes_lines: %llu\n",
                run.seconds, run.peakRssMb, (unsigned long long)left, (unsigned long long)entered,
                (unsigned long long)lines);
    std::fflush(stdout);
    if (left != names / 2 || entered != names / 2 || lines != left + entered)
        benchFailed("the churned import counted %llu left and %llu entered in %llu lines, not %llu each",
                    (unsigned long long)left, (unsigned long long)entered, (unsigned long long)lines,
                    (unsigned long long)(names / 2));
    benchGoal(run.peakRssMb <= 2048, "churn_import_peak_rss_mb %ld above 2048", run.peakRssMb);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const uint64_t names = arg(argc, argv, "--names", 160000000);
    const uint64_t words = arg(argc, argv, "--words", 1000000);
    const uint64_t absentLookups = arg(argc, argv, "--absent-lookups", 1000000000);
    TempDir scratch;
    QString keep;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--keep") == 0)
            keep = QString::fromLocal8Bit(argv[i + 1]);
    const QString dir = keep.isEmpty() ? scratch.path() : keep;
    QDir().mkpath(dir);
    const QString zoneFile = zoneFileIn(dir, names, false);
    std::printf("names: %llu\nzone_file_gz_bytes: %lld\n", (unsigned long long)names, QFileInfo(zoneFile).size());
    std::fflush(stdout);

    const QString zoneData = dir + QStringLiteral("/zonedata-%1").arg(names);
    if (flag(argc, argv, "--search-only")) {
        search(zoneData, names, words);
        return benchExit();
    }
    const ChildRun imported = importAgainstUnpacking(zoneFile, zoneData, scratch, int(arg(argc, argv, "--rounds", 3)));
    const auto index = ZoneIndex::open(zoneData + "/com.zidx");
    if (!index || index->info().count != names)
        benchFailed("the index holds %llu names of %llu", index ? (unsigned long long)index->info().count : 0ULL,
                    (unsigned long long)names);
    std::printf("import_exit: %d\nimport_seconds: %.1f (goal: 150 at 160 million names)\nimport_cpu_seconds: %.1f\n"
                "import_peak_rss_mb: %ld (goal: 2048)\nindex_names: %llu\nindex_bytes: %llu\n"
                "index_bytes_per_name: %.2f (goal: 8)\nlabels_file_bytes_per_name: %.2f\n",
                imported.exitCode, imported.seconds, imported.cpuSeconds, imported.peakRssMb,
                (unsigned long long)index->info().count, (unsigned long long)index->fileSize(),
                double(index->fileSize()) / double(index->info().count),
                double(QFileInfo(zoneData + "/com.labels").size()) / double(index->info().count));
    std::fflush(stdout);
    if (names >= 160000000)
        benchGoal(imported.seconds <= 150, "import_seconds %.1f above 150", imported.seconds);
    benchGoal(imported.peakRssMb <= 2048, "import_peak_rss_mb %ld above 2048", imported.peakRssMb);
    benchGoal(double(index->fileSize()) / double(index->info().count) <= 8, "index_bytes_per_name %.2f above 8",
              double(index->fileSize()) / double(index->info().count));
    if (!flag(argc, argv, "--skip-churn"))
        churn(dir, zoneData, names, scratch);

    // Look-ups: half present, half absent, in a random order over the whole zone.
    std::vector<uint64_t> hashes(10000000);
    char l[32];
    auto* random = QRandomGenerator::global();
    for (size_t i = 0; i < hashes.size(); ++i)
        hashes[i] = zoneLabelHash(l, label(l, names, random->bounded(quint64(names)), i % 2 ? 3 : 5));
    // Cold: the index's pages out of the system's cache first, as after a reboot.
    {
        const int fd = ::open(QFile::encodeName(zoneData + "/com.zidx").constData(), O_RDONLY);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    const auto cold = ZoneIndex::open(zoneData + "/com.zidx");
    std::printf("lookups_cold_per_s: %.0f\n", lookupRate(*cold, hashes, true));
    std::vector<double> warm;
    for (int i = 0; i < 3; ++i)
        warm.push_back(lookupRate(*cold, hashes, true));
    std::sort(warm.begin(), warm.end());
    std::printf("lookups_warm_per_s: %.0f (goal: 5000000)\nlookups_one_at_a_time_per_s: %.0f\n", warm[1],
                lookupRate(*cold, hashes, false));
    std::fflush(stdout);
    benchGoal(warm[1] >= 5000000, "lookups_warm_per_s %.0f below 5000000", warm[1]);

    // Beside it, the plainest structure: every fingerprint whole in one sorted array (8 bytes a name), searched
    // by halving, on the same look-ups.
    if (flag(argc, argv, "--compare")) {
        std::vector<uint64_t> sorted(names);
        for (uint64_t r = 0; r < names; ++r)
            sorted[r] = zoneLabelHash(l, label(l, names, r, 3));
        std::sort(sorted.begin(), sorted.end());
        const auto start = BenchClock::now();
        size_t found = 0;
        for (const uint64_t h : hashes)
            found += std::binary_search(sorted.begin(), sorted.end(), h);
        std::printf("sorted_array_bytes_per_name: 8.00\nsorted_array_lookups_per_s: %.0f\nsorted_array_found: %zu\n",
                    double(hashes.size()) / secondsSince(start), found);
        std::fflush(stdout);
    }

    // Absent names wrongly found.
    uint64_t wronglyFound = 0;
    std::vector<uint64_t> batch(1 << 20);
    std::unique_ptr<bool[]> found(new bool[batch.size()]);
    const auto start = BenchClock::now();
    for (uint64_t done = 0; done < absentLookups; done += batch.size()) {
        for (size_t i = 0; i < batch.size(); ++i)
            batch[i] = zoneLabelHash(l, label(l, names, (done + i) % names, 5 + int((done + i) / names) * 2 % 40000));
        cold->containsMany(batch.data(), batch.size(), found.get());
        wronglyFound += uint64_t(std::count(found.get(), found.get() + batch.size(), true));
    }
    std::printf("absent_lookups: %llu\nabsent_found: %llu (goal: 0)\nabsent_lookup_seconds: %.1f\n"
                "false_registered_bound_per_lookup: %.2e (names / 2^64)\n",
                (unsigned long long)absentLookups, (unsigned long long)wronglyFound, secondsSince(start),
                double(index->info().count) / 18446744073709551616.0);
    std::fflush(stdout);
    benchGoal(wronglyFound == 0, "absent_found %llu, not 0", (unsigned long long)wronglyFound);
    if (!flag(argc, argv, "--skip-search"))
        search(zoneData, names, words);
    return benchExit();
}
