#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

// One part of the (name, zone) space, so that N processes on N machines each take a disjoint part and
// together cover all of it. A pair belongs to part FNV-1a-64(name) mod count, where name is the full
// domain name as asked (word + "." + zone, bytes as they are); the hash is the same on every machine and
// in every version.
struct Shard {
    uint32_t index = 0;
    uint32_t count = 1;

    static uint64_t hash(const QByteArray& domain) {
        uint64_t h = 14695981039346656037ull;
        for (const char c : domain) {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ull;
        }
        return h;
    }
    bool whole() const { return count <= 1; }
    bool contains(const QByteArray& domain) const { return whole() || hash(domain) % count == index; }

    // "K/N" with 0 <= K < N; nothing for any other text.
    static std::optional<Shard> parse(const QByteArray& text);
};
