#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <initializer_list>
#include <vector>

// The words of a run, kept in one buffer: a million words cost their bytes and four more each, not a
// string object apiece. Read-only once the run has it, so any number of threads may read it at once.
class WordList {
public:
    // The most bytes of words one list holds; append throws std::length_error past it.
    static constexpr qint64 MaxBytes = UINT32_MAX;

    WordList() = default;
    WordList(const std::vector<QByteArray>& words);
    WordList(std::initializer_list<QByteArray> words);

    void append(QByteArrayView word);
    void reserve(qsizetype words, qsizetype bytes);
    // Keeps the first of every set of equal words (exact comparison), in their order.
    void removeDuplicates();

    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    QByteArrayView view(size_t i) const {
        const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return QByteArrayView(blob_.constData() + begin, ends_[i] - begin);
    }
    // A copy with a buffer of its own.
    QByteArray operator[](size_t i) const { return view(i).toByteArray(); }
    std::vector<QByteArray> toVector() const;

private:
    QByteArray blob_;
    std::vector<uint32_t> ends_; // where each word ends in the buffer
};
