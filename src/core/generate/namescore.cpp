/*
 * Scores a label from a model file that is read once into two tables: letter costs and word
 * hashes. Loading checks the file's sizes before it trusts any offset, then fills the hash table.
 * Scoring adds points for length, letter sequence, dictionary words and zones taken, subtracts for
 * digits and hyphens, and clamps the sum. The scoring methods are const and change neither table.
 */
#include "core/generate/namescore.h"

#include "core/common/apperror.h"
#include "core/generate/namemodelformat.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace namemodel;

// A word's hash for the dictionary table; never 0, which marks an empty slot.
uint64_t wordHash(const char* p, size_t n) {
    // 64-bit FNV-1a. The table holds these hashes and not the words, so a match means equal
    // hashes.
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    // Setting the lowest bit keeps 0 free as the empty mark.
    return h | 1;
}

uint32_t get32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool allLetters(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] < 'a' || p[i] > 'z')
            return false;
    return n > 0;
}

// Bits per letter at or under Easy read as well as words do; at or over Hard as not at all.
constexpr double Easy = 3.0;
constexpr double Hard = 7.5;

} // namespace

QString NameModel::fileIn(const QString& appDir) {
    return appDir + (appDir.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
           QStringLiteral("names.model");
}

NameModel NameModel::load(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read the names' model %1").arg(file));
    const QByteArray data = in.readAll();
    const qsizetype head = qsizetype(sizeof Magic) + Costs;
    const auto damaged = [&] { return AppError(QStringLiteral("the names' model %1 is damaged").arg(file)); };
    if (data.size() < head + 8 || std::memcmp(data.constData(), Magic, sizeof Magic) != 0)
        throw damaged();
    const uint32_t count = get32(data.constData() + head), bytes = get32(data.constData() + head + 4);
    if (qsizetype(bytes) != data.size() - head - 8)
        throw damaged();
    NameModel m;
    m.costs_.assign(data.constData() + sizeof Magic, data.constData() + head);
    // A power of two, so that a mask can replace the modulo, and at least twice the stated count,
    // so that probes meet an empty slot soon: 100000 words give 262144 slots.
    size_t tableSize = 1024;
    while (tableSize < size_t(count) * 2)
        tableSize *= 2;
    m.words_.assign(tableSize, 0);
    const char* p = data.constData() + head + 8;
    const char* const end = p + bytes;
    for (const char* nl; p < end; p = nl + 1) {
        nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!nl)
            throw damaged();
        for (size_t i = wordHash(p, size_t(nl - p)) & (tableSize - 1);; i = (i + 1) & (tableSize - 1))
            if (m.words_[i] == 0) {
                m.words_[i] = wordHash(p, size_t(nl - p));
                break;
            }
    }
    return m;
}

bool NameModel::isWord(const char* begin, size_t n) const {
    const uint64_t h = wordHash(begin, n);
    const size_t mask = words_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        if (words_[i] == h)
            return true;
        if (words_[i] == 0)
            return false;
    }
}

int NameModel::dictionaryWords(QByteArrayView label) const {
    const char* p = label.data();
    const auto n = size_t(label.size());
    if (n < 2)
        return 0; // an empty view may have no bytes at all to search
    if (const char* hyphen = static_cast<const char*>(std::memchr(p, '-', n))) {
        // The split is at the first hyphen; a second one falls in the right part, where allLetters
        // refuses it.
        const auto left = size_t(hyphen - p), right = n - left - 1;
        return left >= 3 && right >= 3 && allLetters(p, left) && allLetters(hyphen + 1, right) && isWord(p, left) &&
                       isWord(hyphen + 1, right)
                   ? 2
                   : 0;
    }
    if (!allLetters(p, n))
        return 0;
    if (isWord(p, n))
        return 1;
    // Tries each split that leaves three letters or more on both sides: nine letters are cut after
    // 3, 4, 5 and 6.
    for (size_t left = 3; left + 3 <= n; ++left)
        if (isWord(p, left) && isWord(p + left, n - left))
            return 2;
    return 0;
}

double NameModel::bitsPerLetter(QByteArrayView label) const {
    unsigned cost = 0, steps = 0;
    int a = 0, b = 0;
    bool inRun = false;
    // Runs one step past the last byte, so that a run reaching the label's end is charged for its
    // end too. "ab" takes three steps: a after two edges, b after an edge and a, then the edge
    // after a and b.
    for (qsizetype i = 0; i <= label.size(); ++i) {
        const int c = i < label.size() ? symbolOf(label[i]) : 0;
        if (c == 0 && !inRun)
            continue; // no run to end
        cost += costs_[size_t(costIndex(a, b, c))];
        ++steps;
        inRun = c != 0;
        // After a run's end both a and b are 0, so the next run starts as a fresh word does.
        a = inRun ? b : 0;
        b = c;
    }
    return steps == 0 ? 255.0 / CostScale : cost / CostScale / steps;
}

NameScore NameModel::score(QByteArrayView label, int takenIn) const {
    NameScore s;
    const auto n = double(label.size());
    // Falls in a straight line between 3 and 15 characters: 9 characters give 12.5 points.
    s.parts.length = 25.0 * std::clamp((15.0 - n) / 12.0, 0.0, 1.0);
    // Fewer bits mean more points: 5.25 bits, halfway between Easy and Hard, give 15.
    s.parts.pronounceable = 30.0 * std::clamp((Hard - bitsPerLetter(label)) / (Hard - Easy), 0.0, 1.0);
    s.dictionaryWords = dictionaryWords(label);
    s.parts.dictionary = s.dictionaryWords == 1 ? 25.0 : s.dictionaryWords == 2 ? 15.0 : 0.0;
    // Logarithmic, so the first zones count most: 5 zones give about 9.6 points, 40 give the full
    // 20.
    s.parts.takenIn = takenIn > 0 ? 20.0 * std::min(1.0, std::log2(1.0 + takenIn) / std::log2(41.0)) : 0.0;
    const auto digits = std::count_if(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
    s.parts.digits = -6.0 * double(digits);
    s.parts.hyphens = -8.0 * double(std::count(label.begin(), label.end(), '-'));
    const double sum = s.parts.length + s.parts.pronounceable + s.parts.dictionary + s.parts.takenIn + s.parts.digits +
                       s.parts.hyphens;
    // The four positive parts reach 100 at most; the lower bound matters when digits and hyphens
    // cost more than the rest earns.
    s.score = int(std::lround(std::clamp(sum, 0.0, 100.0)));
    return s;
}
