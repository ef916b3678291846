#pragma once

#include "core/engine/wordlist.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <unordered_set>
#include <vector>

// A word that cannot be a name, and why; it is never sent to a server.
struct RefusedWord {
    QByteArray word; // as the user wrote it
    QByteArray reason;
};

// The words of a search as they are asked: each once, in the order given, words in other scripts as their
// A-labels; and the words refused, each once.
struct SearchWords {
    WordList asked;
    std::vector<RefusedWord> refused;
};

// Builds the words of a search one word at a time, so that a dictionary of millions never costs a string
// object apiece. Blank words are no words.
class SearchWordsBuilder {
public:
    // For about `words` words of `bytes` bytes in all.
    void reserve(qsizetype words, qsizetype bytes) { words_.asked.reserve(words, bytes); }
    // Throws std::length_error when the words outgrow WordList::MaxBytes.
    void add(QByteArrayView word);
    SearchWords take();

private:
    SearchWords words_;
    std::unordered_set<QByteArray> refused_;
};

SearchWords prepareWords(const std::vector<QByteArray>& words);
// The lines of a text (LF, CRLF or CR ends), one word each. The text is let go before the duplicates are
// removed, so that a large file is never held twice.
SearchWords prepareWordsFromText(QByteArray text);

// The text of a words file as the batch command and the watch list take it: a UTF-8 byte-order mark at its
// start is no part of the first word and is dropped; a NUL byte, which the window's dictionary takes for the
// end of the text (and every word after it with it), is refused. Throws AppError "<where> line N holds a NUL
// byte", `where` naming the file.
void checkWordsText(QByteArray& text, const QString& where);
