#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The pure parts of the suggestion exchange: the request body, the terms cut out of a reply, and the
// result word made of a term.

// "mkt=us&lang=en_US&term=" + the form-encoded word + "&x=8&y=7".
QByteArray BuildQueryBody(const QByteArray& word);

// Yields the terms of a reply in order; the sink returns false to take no more.
void ExtractTerms(const QByteArray& reply, const std::function<bool(const QByteArray& term)>& sink);
std::vector<QByteArray> ExtractAllTerms(const QByteArray& reply);

// Turns one term into a result word through the tool's filters, or nothing when a filter drops it or what
// is left cannot be a host label (empty, a hyphen first or last, over 63 characters, scripts no registry
// mixes). Letters beyond ASCII stay, for the search to ask as an A-label; the word limit counts
// characters.
std::optional<QByteArray> MakeResultWord(QByteArray term, int32_t exclArticles, int32_t wordsLimit, int32_t charsLimit);
