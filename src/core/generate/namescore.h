#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <vector>

// How good a free name is, 0 to 100, and what made it: each part is the points it adds (or, for digits and
// hyphens, takes away), and the score is their sum held to 0..100 and rounded.
struct NameScore {
    int score = 0;
    struct Parts {
        double length = 0;        // 0..25: 25 up to 3 characters, nothing from 15 on
        double pronounceable = 0; // 0..30: how much its letters read like the words of a word list
        double dictionary = 0;    // 25 a dictionary word, 15 two of them, else 0
        double takenIn = 0;       // 0..20: zones with data that have the label registered (40 or more: 20)
        double digits = 0;        // -6 for each digit
        double hyphens = 0;       // -8 for each hyphen
    } parts;
    int dictionaryWords = 0; // 1 a word, 2 two words, 0 neither
};

// The letter-sequence model and the dictionary the score reads, from the names.model file the build makes from
// a word list (Debian's wamerican) and installs beside the program's other files. Read-only once loaded, so
// any number of threads may score at once.
class NameModel {
public:
    // Where the model is: in the program's folder (`appDir` of AppPaths: the build folder's bin/, or
    // share/taliscope of an installed program).
    static QString fileIn(const QString& appDir);
    // Throws AppError when the file is missing or damaged.
    static NameModel load(const QString& file);

    // The label's score; `takenIn` is how many zones with data have it registered. A label is bytes: its
    // letters a-z are what the model reads; digits, hyphens and other bytes break it into runs.
    NameScore score(QByteArrayView label, int takenIn) const;

    // The average cost, in bits, of each letter of the label's letter runs (and of each run's end) after the
    // two before it: about 3 to 4 for English words, 8 and more for clusters no word has. Nothing to read
    // (no letters) costs the most the model knows.
    double bitsPerLetter(QByteArrayView label) const;
    // 1 when the label is a dictionary word of two letters or more, 2 when it is two words of three letters or
    // more (written together or with one hyphen between), else 0.
    int dictionaryWords(QByteArrayView label) const;

private:
    bool isWord(const char* begin, size_t n) const;

    std::vector<unsigned char> costs_;
    std::vector<uint64_t> words_; // an open table of the words' hashes; 0 is empty
};
