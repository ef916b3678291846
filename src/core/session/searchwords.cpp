/*
 * Sorts raw words into names to ask and words refused with a reason. Both prepare functions
 * reserve room in a SearchWordsBuilder, feed it word by word and end with take(), which empties
 * the builder. Refused words lose their duplicates as they are added, asked names only in take().
 */
#include "core/session/searchwords.h"

#include "core/common/apperror.h"
#include "core/common/lines.h"
#include "core/engine/domainname.h"

void SearchWordsBuilder::add(QByteArrayView word) {
    if (word.isEmpty())
        return;
    const AskedWord a = askedWord(word.toByteArray());
    if (!a.asked.isEmpty()) {
        words_.asked.append(a.asked);
        return;
    }
    // Repeats are found by exact bytes, so two spellings of a refused word are both reported.
    if (refused_.insert(word.toByteArray()).second)
        words_.refused.push_back({word.toByteArray(), a.problem});
}

SearchWords SearchWordsBuilder::take() {
    // Words that come to one name (alpha and Alpha, münchen and MÜNCHEN) are asked once.
    words_.asked.removeDuplicates();
    refused_.clear();
    return std::move(words_);
}

SearchWords prepareWords(const std::vector<QByteArray>& words) {
    SearchWordsBuilder b;
    qsizetype bytes = 0;
    for (const QByteArray& w : words)
        bytes += w.size();
    b.reserve(qsizetype(words.size()), bytes);
    for (const QByteArray& w : words)
        b.add(w);
    return b.take();
}

SearchWords prepareWordsFromText(QByteArray text) {
    SearchWordsBuilder b;
    b.reserve(text.count('\n') + 1, text.size());
    forEachTextLine(text, [&](QByteArrayView w) { b.add(w); });
    text = {};
    return b.take();
}

void checkWordsText(QByteArray& text, const QString& where) {
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const qsizetype nul = text.indexOf('\0');
    if (nul < 0)
        return;
    // Lines end as forEachTextLine ends them: CR LF, a lone CR or a lone LF.
    qsizetype line = 1;
    for (qsizetype i = 0; i < nul; ++i)
        if (text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n'))
            ++line;
    throw AppError(QStringLiteral("%1 line %2 holds a NUL byte").arg(where).arg(line));
}
