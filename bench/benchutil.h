#pragma once

#include "engine/lookuprun.h"
#include "lists/resultrow.h"
#include "support/fakewhois.h"
#include "support/tempdir.h"
#include "support/zonefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Counts outcomes, or drops them: the window-less sink of a benchmark run.
class CountingSink : public OutcomeSink {
public:
    void outcome(Outcome o) override {
        if (o.verdict == Verdict::Free)
            ++rows;
        else if (o.verdict == Verdict::Unknown)
            ++unknown;
    }
    std::atomic<long> rows{0};
    std::atomic<long> unknown{0};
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

// A loopback WHOIS server that answers "No match for <name>" after delayMs, in a process of its own: its
// CPU time and memory (it keeps every query it receives) are not the benchmark's. Two server threads, so
// that with 100 clients the server is not what sets the pace.
class ForkedWhoisServer {
public:
    explicit ForkedWhoisServer(int delayMs) {
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            FakeWhoisServer server(
                [delayMs](const QByteArray& q) {
                    return WhoisBehaviour::reply_("No match for " + q + "\r\n", delayMs);
                },
                false, 2);
            const uint16_t p = server.port();
            if (write(fds[1], &p, sizeof p) != sizeof p)
                _exit(1);
            close(fds[1]);
            for (;;)
                pause();
        }
        close(fds[1]);
        if (read(fds[0], &port_, sizeof port_) != sizeof port_)
            std::abort();
        close(fds[0]);
    }
    ~ForkedWhoisServer() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ForkedWhoisServer(const ForkedWhoisServer&) = delete;
    ForkedWhoisServer& operator=(const ForkedWhoisServer&) = delete;

    uint16_t port() const { return port_; }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port_); }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};
