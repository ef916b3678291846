#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <string>
#include <vector>

// The characters one position of a pattern may take: each once, in byte order. Only the bytes of a host label
// (a-z, 0-9, '-') are ever members.
class CharClass {
public:
    void add(char c);
    // Leaves only the members that `keep` also has.
    void intersect(const CharClass& keep);
    void remove(char c);
    bool has(char c) const {
        const auto u = static_cast<unsigned char>(c);
        return u < 128 && (bits_[u >> 6] >> (u & 63) & 1);
    }
    const std::string& members() const { return members_; }
    size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    bool hasDigit() const;

private:
    std::string members_;
    uint64_t bits_[2] = {0, 0};
};

// A pattern as the user wrote it ("CVCV", "[a-f0-9]LL", "go\-L") turned into its positions. Every label it
// gives has one member of each position, in order, so a pattern of n positions gives labels of n bytes and
// never the same label twice.
struct Pattern {
    QByteArray text;
    std::vector<CharClass> positions;
};

// Reads a pattern: L a letter a-z, V a vowel (a e i o u), C a consonant (the other 21 letters), D a digit, N
// a letter or a digit, [...] a class of letters, digits, '-' and ranges (a-f, 0-9; a '-' first or last stands
// for itself), lower-case letters, digits and '-' for themselves, '\' quotes the next character (an upper-case
// letter quoted is that letter in lower case). Throws AppError naming what is wrong: an unknown class letter,
// an unclosed '[', an empty class, a character no label holds, more than 63 positions.
Pattern parsePattern(QByteArrayView text);
