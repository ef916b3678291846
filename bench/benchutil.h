#pragma once

#include "core/engine/lookuprun.h"
#include "core/lists/resultrow.h"
#include "core/zones/zonefiles.h"
#include "support/fakewhois.h"
#include "support/tempdir.h"
#include "support/zonefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using BenchClock = std::chrono::steady_clock;

inline double secondsSince(BenchClock::time_point t) {
    return std::chrono::duration<double>(BenchClock::now() - t).count();
}

inline long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A benchmark's checks of its own work. A figure is worth printing only when its run did the work it stands
// for: every name judged, once, and judged as the benchmark's servers answer it. Each benchmark says what its
// run must give; a run that gives anything else ends the program with a message naming what was wrong before
// any figure of it is printed. A goal a figure misses is named on standard error once the figures are out, and
// the program ends non-zero (benchExit).

// What a run made of its names. Registered counts the expiring and dropping ones too.
struct Tally {
    long free = 0, registered = 0, unknown = 0;
    long repeated = 0;  // outcomes of a name already judged
    long wrong = 0;     // judged otherwise than its server answers
    QByteArray example; // one unknown or wrong outcome, with its reason, to say what went wrong
    long total() const { return free + registered + unknown; }
};

// Says what was wrong and ends the program: the figures of the run would measure failed work.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void benchFailed(const char* format, ...) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: FAILED: ", program_invocation_short_name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

// The run `run` must have given exactly these verdicts, each name once and none judged wrong.
inline void requireOutcomes(const char* run, const Tally& got, long free, long registered, long unknown) {
    if (got.free == free && got.registered == registered && got.unknown == unknown && got.repeated == 0 &&
        got.wrong == 0)
        return;
    benchFailed("%s: %ld outcomes of %ld names: %ld free (expected %ld), %ld registered (expected %ld), %ld unknown "
                "(expected %ld), %ld repeated, %ld wrong%s%s",
                run, got.total(), free + registered + unknown, got.free, free, got.registered, registered, got.unknown,
                unknown, got.repeated, got.wrong, got.example.isEmpty() ? "" : "; for example ",
                got.example.constData());
}

// A child process must have ended with this status.
inline void requireExit(const char* run, int exitCode, int expected = 0) {
    if (exitCode != expected)
        benchFailed("%s: exit status %d (expected %d)", run, exitCode, expected);
}

// A rate above what the setup allows at most (workers over latency, a server's limit) counts work that was not
// done: names judged without the exchanges the rate stands for.
inline void requireWithinBound(const char* figure, double rate, double bound) {
    if (rate > bound)
        benchFailed("%s: %.0f a second is above its bound of %.0f a second", figure, rate, bound);
}

inline std::vector<std::string>& benchMissedGoals() {
    static std::vector<std::string> missed;
    return missed;
}

// Notes a goal: when `met` is false the figure described is named at the end and the exit status is 1.
__attribute__((format(printf, 2, 3))) inline bool benchGoal(bool met, const char* format, ...) {
    if (met)
        return true;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    benchMissedGoals().emplace_back(text);
    return false;
}

// main's return value: 0 when every goal was met, else 1 after naming those missed.
inline int benchExit() {
    std::fflush(stdout);
    for (const std::string& m : benchMissedGoals())
        std::fprintf(stderr, "%s: goal missed: %s\n", program_invocation_short_name, m.c_str());
    return benchMissedGoals().empty() ? 0 : 1;
}

// The first unknown outcome's name and reason, kept once from any thread.
class ExampleKeeper {
public:
    void keep(const Outcome& o, const char* what) {
        if (kept_.exchange(true))
            return;
        const std::lock_guard<std::mutex> guard(mutex_);
        example_ = o.domain + ' ' + what + " (" + reasonField(o) + (o.evidence.isEmpty() ? "" : ", ") +
                   o.evidence.left(200) + ')';
    }
    QByteArray example() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return example_;
    }

private:
    std::atomic<bool> kept_{false};
    mutable std::mutex mutex_;
    QByteArray example_;
};

// Counts outcomes, or drops them: the window-less sink of a benchmark run.
class CountingSink : public OutcomeSink {
public:
    void outcome(Outcome o) override {
        if (o.verdict == Verdict::Free) {
            ++rows;
        } else if (o.verdict == Verdict::Unknown) {
            ++unknown;
            example_.keep(o, "unknown");
        } else {
            ++registered;
        }
    }
    // Its counts; repeated names are not looked for (that would cost the run a lock an outcome).
    Tally tally() const {
        Tally t;
        t.free = rows;
        t.registered = registered;
        t.unknown = unknown;
        t.example = example_.example();
        return t;
    }
    std::atomic<long> rows{0};
    std::atomic<long> unknown{0};
    std::atomic<long> registered{0};

private:
    ExampleKeeper example_;
};

// Judges every outcome against what the bench's servers were made to say of its name: counts each name seen
// (a name given twice is lost work), the unknown ones, the wrong ones and those DNS decided. A dropping name
// is still registered.
class JudgingSink : public OutcomeSink {
public:
    explicit JudgingSink(std::function<bool(const QByteArray& domain)> registered)
        : registered_(std::move(registered)) {}
    void outcome(Outcome o) override {
        const std::lock_guard<std::mutex> guard(mutex_);
        ++seen[o.domain];
        ++count;
        byDns += o.byDns;
        const bool isRegistered = o.verdict == Verdict::Registered || o.verdict == Verdict::Dropping;
        if (o.verdict == Verdict::Unknown) {
            ++unknown;
            if (example.isEmpty())
                example = o.domain + " unknown (" + reasonField(o) + ")";
        } else if (isRegistered != registered_(o.domain)) {
            ++wrong;
            if (example.isEmpty())
                example = o.domain + " wrongly " + outcomeName(o) + " (" + o.evidence + ")";
        }
        if (isRegistered)
            ++registeredCount;
        else if (o.verdict == Verdict::Free)
            ++freeCount;
    }
    // Its counts, names given twice among them.
    Tally tally() {
        const std::lock_guard<std::mutex> guard(mutex_);
        Tally t;
        t.free = freeCount;
        t.registered = registeredCount;
        t.unknown = unknown;
        t.wrong = wrong;
        t.example = example;
        for (const auto& [domain, times] : seen)
            t.repeated += times - 1;
        return t;
    }
    std::map<QByteArray, int> seen;
    long count = 0, byDns = 0, unknown = 0, wrong = 0;
    long freeCount = 0, registeredCount = 0;
    QByteArray example;

private:
    std::mutex mutex_;
    const std::function<bool(const QByteArray&)> registered_;
};

inline std::vector<QByteArray> benchWords(int n, const char* prefix = "word") {
    std::vector<QByteArray> words;
    words.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        words.push_back(prefix + QByteArray::number(i));
    return words;
}

// One whole run through the engine: n workers over the words in the zones of the folder, to its end.
// Returns its time in seconds.
inline double engineRun(OutcomeSink& sink, const ZoneFolder& zones, const std::vector<QByteArray>& zoneNames,
                        std::vector<QByteArray> words, int workers) {
    LookupRequest request;
    request.words = std::move(words);
    request.zones = readZonePlans(zones.path(), zoneNames);
    request.workers = workers;
    const auto start = BenchClock::now();
    LookupRun run(std::move(request), sink);
    run.start();
    run.wait();
    return secondsSince(start);
}

// The same with one zone served by `host`.
inline double engineRun(OutcomeSink& sink, const QByteArray& host, int words, int workers) {
    ZoneFolder zones;
    zones.zone("com", {host});
    return engineRun(sink, zones, {"com"}, benchWords(words), workers);
}

// Loopback servers in a process of their own, so that their CPU time and memory (they keep every query they
// receive) are not the benchmark's. `start` runs in the child: it makes the servers, which live until the
// child is killed (so it makes them with new), and returns their ports.
class ForkedServers {
public:
    explicit ForkedServers(const std::function<std::vector<uint16_t>()>& start) {
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::vector<uint16_t> ports = start();
            const uint32_t n = static_cast<uint32_t>(ports.size());
            if (write(fds[1], &n, sizeof n) != sizeof n ||
                write(fds[1], ports.data(), n * sizeof(uint16_t)) != static_cast<ssize_t>(n * sizeof(uint16_t)))
                _exit(1);
            close(fds[1]);
            for (;;)
                pause();
        }
        close(fds[1]);
        uint32_t n = 0;
        if (read(fds[0], &n, sizeof n) != sizeof n)
            std::abort();
        ports_.resize(n);
        if (read(fds[0], ports_.data(), n * sizeof(uint16_t)) != static_cast<ssize_t>(n * sizeof(uint16_t)))
            std::abort();
        close(fds[0]);
    }
    ~ForkedServers() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ForkedServers(const ForkedServers&) = delete;
    ForkedServers& operator=(const ForkedServers&) = delete;

    uint16_t port(std::size_t i = 0) const { return ports_.at(i); }
    QByteArray host(std::size_t i = 0) const { return "127.0.0.1:" + QByteArray::number(port(i)); }

private:
    pid_t pid_ = -1;
    std::vector<uint16_t> ports_;
};

// A loopback WHOIS server that says every benchmark name (word0, word1, ...) is registered until 2099, after delayMs,
// in a process of its own. As a real registry it says the self-test's registered probe (nic.) is registered too and
// other names, the self-test's random ones among them, are free: the self-test passes.
class ForkedRegistry : public ForkedServers {
public:
    explicit ForkedRegistry(int delayMs)
        : ForkedServers([delayMs] {
              auto* server = new FakeWhoisServer(
                  [delayMs](const QByteArray& q) {
                      const QByteArray name = q.trimmed();
                      const bool benchName = name.startsWith("word") && name.size() > 4 && name[4] >= '0' &&
                                             name[4] <= '9'; // the random names are letters alone
                      if (!benchName && !name.startsWith("nic."))
                          return WhoisBehaviour::reply_("No match for " + name + "\r\n", delayMs);
                      return WhoisBehaviour::reply_(
                          "Domain Name: " + name + "\r\nRegistry Expiry Date: 2099-02-14T00:00:00Z\r\n", delayMs);
                  },
                  false, 2);
              return std::vector<uint16_t>{server->port()};
          }) {}
};

// A loopback WHOIS server that answers "No match for <name>" after delayMs, in a process of its own. Two
// server threads, so that with 100 clients the server is not what sets the pace.
class ForkedWhoisServer : public ForkedServers {
public:
    explicit ForkedWhoisServer(int delayMs)
        : ForkedServers([delayMs] {
              auto* server = new FakeWhoisServer(
                  [delayMs](const QByteArray& q) {
                      return WhoisBehaviour::reply_("No match for " + q + "\r\n", delayMs);
                  },
                  false, 2);
              return std::vector<uint16_t>{server->port()};
          }) {}
};

// Free names after delayMs, the self-test's registered probe (nic.) registered: a registry the self-test
// passes, in a process of its own.
class ForkedFreeRegistry : public ForkedServers {
public:
    explicit ForkedFreeRegistry(int delayMs)
        : ForkedServers([delayMs] {
              auto* server = new FakeWhoisServer(
                  [delayMs](const QByteArray& q) {
                      if (q.startsWith("nic."))
                          return WhoisBehaviour::reply_("Domain Name: " + q.trimmed() +
                                                        "\r\nRegistry Expiry Date: 2099-02-14T00:00:00Z\r\n");
                      return WhoisBehaviour::reply_("No match for " + q.trimmed() + "\r\n", delayMs);
                  },
                  false, 2);
              return std::vector<uint16_t>{server->port()};
          }) {}
};

// A command run as a child process: its time, CPU, peak memory and exit status.
struct ChildRun {
    double seconds = 0;
    double cpuSeconds = 0;
    long peakRssMb = 0;
    int exitCode = -1;
};

// Runs a command with standard input and output (and standard error, when `err` is given) redirected to files;
// waits for it and reads its usage.
inline ChildRun runChild(const std::vector<std::string>& argv, const QString& in, const QString& out,
                         const QString& err = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray inPath = QFile::encodeName(in), outPath = QFile::encodeName(out), errPath = QFile::encodeName(err);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ChildRun r;
    const auto start = BenchClock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        return r;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = secondsSince(start);
    r.cpuSeconds =
        usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.peakRssMb = usage.ru_maxrss / 1024;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// The outcomes of the batch command's csv records (name,zone,outcome,reason,...: the first three never quoted),
// each name judged against `registered` where that is given.
inline Tally readCsvOutcomes(const QString& path, const std::function<bool(const QByteArray&)>& registered = {}) {
    Tally t;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        t.example = "no output " + QFile::encodeName(path);
        return t;
    }
    f.readLine(); // the header
    QSet<QByteArray> seen;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        const qsizetype a = line.indexOf(','), b = line.indexOf(',', a + 1), c = line.indexOf(',', b + 1);
        if (c < 0)
            continue;
        const QByteArray name = line.left(a), outcome = line.mid(b + 1, c - b - 1);
        const qsizetype before = seen.size();
        seen.insert(name);
        t.repeated += seen.size() == before;
        const bool isRegistered = outcome == "registered" || outcome == "expiring" || outcome == "dropping";
        if (outcome == "free")
            ++t.free;
        else if (isRegistered)
            ++t.registered;
        else
            ++t.unknown;
        const bool wrong = outcome != "unknown" && registered && registered(name) != isRegistered;
        t.wrong += wrong;
        if (t.example.isEmpty() && (wrong || outcome == "unknown"))
            t.example = line.left(300);
    }
    return t;
}
