#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The word-file rules shared by the dictionary and the suggestion tool's source file: the text ends at the
// end of the data or at the first NUL byte; a line ends at CR LF, a lone CR or a lone LF; an empty line is
// an empty item; a last line without a line end is an item; a line end at the very end adds nothing. No
// byte-order mark handling: the bytes are kept as they are.
std::vector<QByteArray> splitTextLines(const QByteArray& data);
// The same lines, handed to `line` one by one without a copy.
void forEachTextLine(const QByteArray& data, const std::function<void(QByteArrayView)>& line);

// Reads a whole word file with the rules above. Throws AppError "Cannot open file %s" when the file cannot
// be opened or read (a folder, no permission, missing).
std::vector<QByteArray> readWordFile(const QString& path);

// Writes one line per entry, every line ended by CR LF. Returns false when the file cannot be created or
// a write fails (disk full); the caller reports it.
bool writeWordFile(const QString& path, const std::vector<QByteArray>& lines);

// A field of a tab-separated line: tab, CR, LF and backslash written as \t, \r, \n and \\.
QByteArray tsvEscape(const QByteArray& field);
// The field back; nothing when an escape is not one of those four (a damaged line).
std::optional<QByteArray> tsvUnescape(QByteArrayView field);
