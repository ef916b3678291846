/*
 * Turns word-list bytes into lines and back, and carries fields through tab-separated lines by
 * backslash escapes. One scanner finds the line ends; splitting copies what it reports, and
 * reading a file is loading the bytes whole and splitting them. Writing ends every entry with CR
 * LF, so a list whose entries hold no CR, LF or NUL reads back unchanged.
 */
#include "core/common/lines.h"

#include "core/common/apperror.h"
#include "core/common/savefile.h"

#include <QFile>
#include <QFileInfo>

// The views point into `data`, so a callback that keeps a line has to copy it. "a\r\n\nb" gives
// "a", an empty line and "b".
void forEachTextLine(const QByteArray& data, const std::function<void(QByteArrayView)>& line) {
    qsizetype end = data.indexOf('\0');
    if (end < 0)
        end = data.size();
    const char* p = data.constData();
    qsizetype start = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (p[i] == '\r' || p[i] == '\n') {
            line(QByteArrayView(p + start, i - start));
            // Steps over the LF of a CR LF pair, which would otherwise count as a second line end
            // and add an empty line.
            if (p[i] == '\r' && i + 1 < end && p[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < end)
        line(QByteArrayView(p + start, end - start));
}

std::vector<QByteArray> splitTextLines(const QByteArray& data) {
    std::vector<QByteArray> lines;
    forEachTextLine(data, [&](QByteArrayView l) { lines.emplace_back(l.toByteArray()); });
    return lines;
}

std::vector<QByteArray> readWordFile(const QString& path) {
    QFile file(path);
    const auto fail = [&] { return AppError(QStringLiteral("Cannot open file %1").arg(path)); };
    if (path.isEmpty() || QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw fail();
    QByteArray data = file.readAll();
    // readAll() returns whatever it got before an error, so without this check a partly read file
    // would pass as a shorter list.
    if (file.error() != QFileDevice::NoError)
        throw fail();
    return splitTextLines(data);
}

bool writeWordFile(const QString& path, const std::vector<QByteArray>& lines) {
    return saveWhole(
               path,
               [&](QIODevice& file) {
                   QByteArray buffer;
                   for (const QByteArray& line : lines) {
                       buffer.append(line);
                       buffer.append("\r\n", 2);
                       // Flushing at 1 MiB bounds the memory used while sparing a write per line;
                       // the remainder, possibly empty, goes out after the loop.
                       if (buffer.size() >= (1 << 20)) {
                           if (file.write(buffer) != buffer.size())
                               return false;
                           buffer.clear();
                       }
                   }
                   return file.write(buffer) == buffer.size();
               },
               Links::Follow) == SaveResult::Saved;
}

QByteArray tsvEscape(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (const char c : field) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<QByteArray> tsvUnescape(QByteArrayView field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // A backslash as the last byte has nothing to escape, so the field is refused before
        // field[i] could be read past its end.
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}
