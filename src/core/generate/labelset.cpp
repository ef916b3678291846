/*
 * Keeps byte strings end to end in one buffer and finds them through a hash table of offsets,
 * probed slot by slot from where the hash points. Lookup and insertion share that probe, which
 * ends at the label or at an empty slot. Nothing is ever removed, so an empty slot proves the
 * label absent.
 */
#include "core/generate/labelset.h"

#include <cstring>
#include <string_view>

namespace {

uint64_t hashOf(QByteArrayView label) { return std::hash<std::string_view>()({label.data(), size_t(label.size())}); }

} // namespace

QByteArrayView LabelSet::at(uint64_t offset) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
    return QByteArrayView(bytes_.data() + offset + 2, qsizetype(p[0] | p[1] << 8));
}

size_t LabelSet::find(QByteArrayView label, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask)
        if (slots_[i] == 0 || at(slots_[i] - 1) == label)
            return i;
}

bool LabelSet::contains(QByteArrayView label) const {
    return !slots_.empty() && slots_[find(label, hashOf(label))] != 0;
}

// A new table size changes the mask, so each label is read back from bytes_ and placed anew. 1024
// slots take 768 labels; the 769th doubles them.
void LabelSet::grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    for (const uint64_t s : old)
        if (s != 0)
            slots_[find(at(s - 1), hashOf(at(s - 1)))] = s;
}

bool LabelSet::insert(QByteArrayView label) {
    // Kept at most three quarters full, so that a probe ends soon.
    if ((size_ + 1) * 4 > slots_.size() * 3)
        grow();
    // Probed after grow(), which would make an earlier slot number stale.
    const size_t slot = find(label, hashOf(label));
    if (slots_[slot] != 0)
        return false;
    const size_t offset = bytes_.size();
    const auto n = size_t(label.size());
    bytes_.resize(offset + 2 + n);
    bytes_[offset] = char(n & 0xff);
    bytes_[offset + 1] = char(n >> 8);
    std::memcpy(bytes_.data() + offset + 2, label.data(), n);
    slots_[slot] = offset + 1;
    ++size_;
    return true;
}
