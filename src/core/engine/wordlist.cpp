/*
 * Stores words back to back in one buffer beside a list of their end offsets; the constructors and
 * removeDuplicates() build their lists through append(), where the size limit is kept.
 */
#include "core/engine/wordlist.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

WordList::WordList(const std::vector<QByteArray>& words) {
    qsizetype bytes = 0;
    for (const QByteArray& w : words)
        bytes += w.size();
    reserve(qsizetype(words.size()), bytes);
    for (const QByteArray& w : words)
        append(w);
}

WordList::WordList(std::initializer_list<QByteArray> words) : WordList(std::vector<QByteArray>(words)) {}

void WordList::reserve(qsizetype words, qsizetype bytes) {
    ends_.reserve(size_t(words));
    blob_.reserve(bytes);
}

void WordList::append(QByteArrayView word) {
    // Tested before either member changes, so a throw leaves the list as it was; past MaxBytes an
    // end would no longer fit in 32 bits.
    if (qint64(blob_.size()) + word.size() > MaxBytes)
        throw std::length_error("word list larger than 4 GiB");
    blob_.append(word);
    ends_.push_back(uint32_t(blob_.size()));
}

void WordList::removeDuplicates() {
    // Sorting positions rather than words keeps the extra memory at four bytes a word.
    std::vector<uint32_t> order(ends_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return view(a) < view(b); });
    std::vector<bool> keep(ends_.size(), true);
    for (size_t k = 1; k < order.size(); ++k)
        if (view(order[k]) == view(order[k - 1]))
            keep[order[k]] = false; // stable: the earlier one of equal words comes first
    // Built apart because view() reads blob_ and ends_, which must stay unchanged until the last
    // kept word is copied.
    WordList kept;
    kept.reserve(qsizetype(ends_.size()), blob_.size());
    for (size_t i = 0; i < ends_.size(); ++i)
        if (keep[i])
            kept.append(view(i));
    *this = std::move(kept);
}

std::vector<QByteArray> WordList::toVector() const {
    std::vector<QByteArray> words;
    words.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        words.push_back((*this)[i]);
    return words;
}
