#pragma once

#include <QByteArrayView>
#include <cstdint>
#include <vector>

// A set of short byte strings kept in one buffer and an open table of offsets: a label costs its bytes, two
// more for its length and about twelve in the table, not a string object and a node apiece, so that the
// millions of labels of a large combination fit.
class LabelSet {
public:
    // Adds `label` (at most 65535 bytes); false when the set holds it already.
    bool insert(QByteArrayView label);
    bool contains(QByteArrayView label) const;
    size_t size() const { return size_; }

private:
    size_t find(QByteArrayView label, uint64_t hash) const; // the slot holding it, or the empty slot to use
    QByteArrayView at(uint64_t offset) const;
    void grow();

    std::vector<char> bytes_;     // each label as two length bytes and its bytes
    std::vector<uint64_t> slots_; // 0: empty; else the offset of a label in bytes_ plus one
    size_t size_ = 0;
};
