// Builds names.model (see namemodelformat.h) from a word list such as Debian's /usr/share/dict/american-english:
// how often each letter follows each pair of letters in its words, and its lower-case words for the dictionary.
//   buildnamemodel WORDLIST OUTPUT
#include "namemodelformat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

bool letters(const std::string& w) {
    for (const char c : w)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return !w.empty();
}

std::string lower(std::string w) {
    for (char& c : w)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return w;
}

void put32(std::ofstream& out, uint32_t v) {
    const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
}

} // namespace

int main(int argc, char** argv) {
    using namespace namemodel;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WORDLIST OUTPUT\n", argv[0]);
        return 1;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::vector<double> counts(Costs, 0.0);
    std::set<std::string> dictionary;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Names (capitalised entries) teach the letters too, but only common words count as dictionary words;
        // words with an apostrophe ("cat's") are no labels.
        if (!letters(line))
            continue;
        const std::string w = lower(line);
        if (w == line)
            dictionary.insert(w);
        int a = 0, b = 0;
        for (size_t i = 0; i <= w.size(); ++i) {
            const int c = i < w.size() ? symbolOf(w[i]) : 0;
            counts[size_t(costIndex(a, b, c))] += 1;
            a = b;
            b = c;
        }
    }
    // A letter after a pair the list seldom has is judged mostly by the letter before it alone, so that a
    // sequence no word has (qq, xz) costs much even where its pair gives little to go by.
    std::vector<double> pairs(Symbols * Symbols, 0.0), bigrams(Symbols * Symbols, 0.0), singles(Symbols, 0.0);
    for (int a = 0; a < Symbols; ++a)
        for (int b = 0; b < Symbols; ++b)
            for (int c = 0; c < Symbols; ++c) {
                const double n = counts[size_t(costIndex(a, b, c))];
                pairs[size_t(a * Symbols + b)] += n;
                bigrams[size_t(b * Symbols + c)] += n;
                singles[size_t(b)] += n;
            }
    std::vector<unsigned char> costs(Costs);
    constexpr double Smoothing = 0.05, Trust = 5.0;
    for (int a = 0; a < Symbols; ++a)
        for (int b = 0; b < Symbols; ++b) {
            const double pair = pairs[size_t(a * Symbols + b)];
            const double weight = pair / (pair + Trust);
            for (int c = 0; c < Symbols; ++c) {
                const double tri = pair > 0 ? counts[size_t(costIndex(a, b, c))] / pair : 0.0;
                const double bi =
                    (bigrams[size_t(b * Symbols + c)] + Smoothing) / (singles[size_t(b)] + Smoothing * Symbols);
                const double p = weight * tri + (1 - weight) * bi;
                costs[size_t(costIndex(a, b, c))] = uint8_t(std::lround(std::fmin(255.0, -std::log2(p) * CostScale)));
            }
        }
    std::string words;
    for (const std::string& w : dictionary)
        words += w + '\n';
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(Magic, sizeof Magic);
    out.write(reinterpret_cast<const char*>(costs.data()), std::streamsize(costs.size()));
    put32(out, uint32_t(dictionary.size()));
    put32(out, uint32_t(words.size()));
    out.write(words.data(), std::streamsize(words.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
