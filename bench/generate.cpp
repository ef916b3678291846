// Candidate labels and their score:
//   1. `taliscope-batch generate --pattern LLLLL` (11,881,376 labels) to a pipe, beside `cat` of the same list
//      to the same pipe reader, in one run: the best of ROUNDS runs each (goal: at most 3x cat). The
//      generated output must be the list byte for byte: 11,881,376 lines, as many distinct labels, and the
//      command's peak memory less than the list's size (streamed, never held).
//   2. The score of 1,000,000 free names on one core (goal: at most 1 s), every score from 0 to 100.
// Exits 1 when a goal is missed or an output is wrong.
// Usage: bench_generate [ROUNDS]
#include "core/generate/generator.h"
#include "core/generate/namescore.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t Labels = 11881376; // 26^5

// The list of LLLLL, as generate writes it to standard output.
QByteArray fiveLetterList() {
    QByteArray list;
    list.reserve(qsizetype(Labels * 6));
    char label[6] = {0, 0, 0, 0, 0, '\n'};
    for (uint32_t i = 0; i < Labels; ++i) {
        for (uint32_t k = 0, v = i; k < 5; ++k, v /= 26)
            label[4 - k] = char('a' + v % 26);
        list.append(label, 6);
    }
    return list;
}

// What the reader saw of a child's standard output.
struct Piped {
    double seconds = 0;
    uint64_t lines = 0;
    int status = -1;
    long peakRssMb = 0;
    QByteArray kept; // the bytes themselves, when asked for
};

// Runs argv with its standard output into a pipe this process reads to the end, as a shell pipe would.
Piped throughPipe(const std::vector<std::string>& argv, bool keep) {
    int fds[2];
    Piped r;
    if (pipe(fds) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return r;
    }
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; (n = ::read(fds[0], buffer.data(), buffer.size())) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        r.lines += uint64_t(std::count(buffer.data(), buffer.data() + n, '\n'));
        if (keep)
            r.kept.append(buffer.data(), qsizetype(n));
    }
    ::close(fds[0]);
    rusage usage{};
    wait4(pid, &r.status, 0, &usage);
    r.peakRssMb = usage.ru_maxrss / 1024;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

// Every line five letters a-z, each label once.
uint64_t distinctFiveLetterLabels(const QByteArray& out) {
    std::vector<bool> seen(Labels, false);
    uint64_t distinct = 0;
    for (qsizetype at = 0; at + 6 <= out.size(); at += 6) {
        uint32_t index = 0;
        for (int k = 0; k < 5; ++k) {
            const char c = out[at + k];
            if (c < 'a' || c > 'z')
                return 0;
            index = index * 26 + uint32_t(c - 'a');
        }
        if (out[at + 5] != '\n')
            return 0;
        distinct += !seen[index];
        seen[index] = true;
    }
    return out.size() % 6 == 0 ? distinct : 0;
}

bool pipeFigure(int rounds) {
    // First, while this process is small: a spawned child's peak memory counts this process's until it
    // starts the command.
    const std::vector<std::string> generate{TALISCOPE_BATCH, "generate", "--pattern", "LLLLL"};
    const Piped checked = throughPipe(generate, true);
    const TempDir dir;
    const QByteArray expected = fiveLetterList();
    const QString list = dir.write(QStringLiteral("l5.txt"), expected);
    const std::vector<std::string> cat{"/bin/cat", list.toStdString()};
    const uint64_t distinct = distinctFiveLetterLabels(checked.kept);
    // Streamed, the labels never sit in memory: the command's peak stays well under the list's size.
    const long listMb = long(expected.size() >> 20);
    const bool right = checked.status == 0 && checked.lines == Labels && distinct == Labels &&
                       checked.kept == expected && checked.peakRssMb < listMb;
    double best = 1e9, bestCat = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const Piped c = throughPipe(cat, false), g = throughPipe(generate, false);
        if (c.lines != Labels || g.lines != Labels)
            return false;
        bestCat = std::min(bestCat, c.seconds);
        best = std::min(best, g.seconds);
    }
    const double ratio = best / bestCat;
    std::printf("generate_pipe_labels: %llu lines, %llu distinct (goal %llu, the list byte for byte: %s)\n"
                "generate_pipe_seconds: %.3f\ncat_pipe_seconds: %.3f\n"
                "generate_pipe_ratio_to_cat: %.2f (goal <= 3)\n"
                "generate_pipe_labels_per_s: %.0f\ngenerate_peak_rss_mb: %ld (goal < %ld, the list's size)\n",
                (unsigned long long)checked.lines, (unsigned long long)distinct, (unsigned long long)Labels,
                checked.kept == expected ? "yes" : "no", best, bestCat, ratio, double(Labels) / best, checked.peakRssMb,
                listMb);
    return right && ratio <= 3.0;
}

// A million free names as a search would find them: short pronounceable ones, longer ones, words with
// affixes, digits and hyphens.
std::vector<QByteArray> millionNames() {
    GenerateOptions o;
    o.patterns = {"CVCV", "LLLL", "CVCVCV", "L-LLL", "LLLDD", "CVCCVC"};
    const Generator g(o);
    std::vector<QByteArray> names;
    names.reserve(1000000);
    g.forEachLabel([&](QByteArrayView label) {
        names.push_back(label.toByteArray());
        return names.size() < 1000000;
    });
    return names;
}

bool scoreFigure() {
    const NameModel model = NameModel::load(QStringLiteral(TALISCOPE_NAME_MODEL));
    const std::vector<QByteArray> names = millionNames();
    const auto start = Clock::now();
    long sum = 0;
    int low = 100, high = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const int s = model.score(names[i], int(i % 50)).score;
        sum += s;
        low = std::min(low, s);
        high = std::max(high, s);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool right = names.size() == 1000000 && low >= 0 && high <= 100 && high > low &&
                       model.score("garden", 0).score > model.score("drgena", 0).score;
    std::printf("score_names: %zu (scores %d to %d, mean %.1f)\nscore_seconds: %.3f (goal <= 1, one core)\n"
                "score_per_name_ns: %.0f\n",
                names.size(), low, high, double(sum) / double(names.size()), seconds,
                seconds * 1e9 / double(names.size()));
    return right && seconds <= 1.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bool piped = pipeFigure(rounds);
    const bool scored = scoreFigure();
    std::printf("generate_goals_met: %s\n", piped && scored ? "yes" : "no");
    return piped && scored ? 0 : 1;
}
