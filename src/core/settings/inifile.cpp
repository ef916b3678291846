/*
 * Reads INI files and changes single keys in them, leaving the other lines as they were. Reading
 * goes from readAll through parse to find; writing goes from readAll through withKey to
 * replaceFile. Both sides split lines with splitRaw and recognise them with headerName and
 * keyLine, so they agree on what a section or a key is. The file is loaded anew at each call, so
 * no parsed state can grow stale.
 */
#include "core/settings/inifile.h"

#include "core/common/apperror.h"
#include "core/common/savefile.h"

#include <QFile>
#include <QFileInfo>

namespace {

struct RawLine {
    QByteArray text; // without its line end
    QByteArray end;  // the line end as found ("\r\n", "\n", "\r" or empty for a last line)
};

// Loses nothing: joining each text and end in order gives `data` again, which withKey relies on.
// "a\r\nb" becomes {"a", "\r\n"} and {"b", ""}. Data that closes with a line end gets no extra
// empty line, and empty data gives no lines.
std::vector<RawLine> splitRaw(const QByteArray& data) {
    std::vector<RawLine> lines;
    qsizetype start = 0;
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '\r' || c == '\n') {
            qsizetype endLen = (c == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
            lines.push_back({data.mid(start, i - start), data.mid(i, endLen)});
            // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty
            // line.
            i += endLen - 1;
            start = i + 1;
        }
    }
    if (start < n)
        lines.push_back({data.mid(start), QByteArray()});
    return lines;
}

QByteArray trimBlanks(const QByteArray& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.mid(b, e - b);
}

// A section header: "[name]" after blanks; the name is what stands between the first '[' and the last
// ']', trimmed, so a host written as an IPv6 literal with a port ("[::1]:4343") is a name like any other.
bool headerName(const QByteArray& line, QByteArray* name) {
    QByteArray t = trimBlanks(line);
    if (!t.startsWith('['))
        return false;
    // In "[[::1]:4343]" the last ']' is at index 11, so mid(1, 10) gives "[::1]:4343". Text after
    // the last ']' is ignored: "[Main] x" is section Main.
    qsizetype close = t.lastIndexOf(']');
    if (close < 0)
        return false;
    *name = trimBlanks(t.mid(1, close - 1));
    return true;
}

// A key line: "name=value"; comment lines (';') and lines without '=' are no keys.
bool keyLine(const QByteArray& line, QByteArray* key, QByteArray* value) {
    QByteArray t = trimBlanks(line);
    if (t.isEmpty() || t.startsWith(';'))
        return false;
    // Only the first '=' splits the line, so "a=b=c" has key "a" and value "b=c".
    qsizetype eq = t.indexOf('=');
    if (eq < 0)
        return false;
    *key = trimBlanks(t.left(eq));
    *value = trimBlanks(t.mid(eq + 1));
    return true;
}

// A missing file reads as empty data, so readers get their defaults and the first write starts
// from nothing.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (QFileInfo(path).isDir() || !f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {}

bool IniFile::sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Keys above the first header belong to no section and are left out. Sections that share a name
// stay separate entries. keyLines runs parallel to keys and holds line numbers counted from 1, so
// the two must grow together.
std::vector<IniFile::Section> IniFile::parse(const QByteArray& data) {
    std::vector<Section> result;
    int number = 0;
    for (const RawLine& line : splitRaw(data)) {
        ++number;
        QByteArray name, key, value;
        // The header test comes first, so a line like "[a]=b" opens a section and is no key.
        // withKey tests in the same order.
        if (headerName(line.text, &name)) {
            result.push_back({name, {}, {}});
        } else if (!result.empty() && keyLine(line.text, &key, &value)) {
            // Long values are cut on reading only; withKey writes a value in full.
            result.back().keys.emplace_back(key, value.left(MaxValueLength));
            result.back().keyLines.push_back(number);
        }
    }
    return result;
}

std::vector<IniFile::Section> IniFile::sections() const { return parse(readAll(path_)); }

// The result points into `sections`, so that vector must outlive it and stay unchanged. If a key
// is repeated within the section, the first one counts.
const QByteArray* IniFile::find(const std::vector<Section>& sections, const QByteArray& section,
                                const QByteArray& key) {
    for (const Section& s : sections) {
        if (!sameName(s.name, section))
            continue;
        for (const auto& kv : s.keys)
            if (sameName(kv.first, key))
                return &kv.second;
        return nullptr; // only the first section of a name is looked at
    }
    return nullptr;
}

QByteArray IniFile::readString(const QByteArray& section, const QByteArray& key, const QByteArray& def) const {
    auto parsed = sections();
    const QByteArray* v = find(parsed, section, key);
    // Returns a copy, since `parsed` and the value v points to end with this call.
    return v ? *v : def;
}

// Works on bytes alone and touches no file. It replaces the first match of the key in the first
// section of that name, the same one find would return, so a written value is the one read back.
QByteArray IniFile::withKey(const QByteArray& data, const QByteArray& section, const QByteArray& key,
                            const QByteArray& value) {
    std::vector<RawLine> lines = splitRaw(data);
    const QByteArray newLine = key + '=' + value;

    qsizetype header = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        QByteArray name;
        if (headerName(lines[i].text, &name) && sameName(name, section)) {
            header = static_cast<qsizetype>(i);
            break;
        }
    }

    if (header < 0) {
        // The last line may lack a line end; without this the new header would be glued onto it.
        if (!lines.empty() && lines.back().end.isEmpty())
            lines.back().end = "\r\n";
        lines.push_back({'[' + section + ']', "\r\n"});
        lines.push_back({newLine, "\r\n"});
    } else {
        size_t i = static_cast<size_t>(header) + 1;
        // Marks the last line of the section that is not blank, starting with the header itself
        // for an empty section. Adding y=2 to "[A]", "x=1", a blank line and "[B]" puts it right
        // after x=1, and the blank line still parts the sections.
        size_t lastInSection = static_cast<size_t>(header);
        bool replaced = false;
        for (; i < lines.size(); ++i) {
            QByteArray name, k, v;
            if (headerName(lines[i].text, &name))
                break;
            if (keyLine(lines[i].text, &k, &v)) {
                if (sameName(k, key)) {
                    // Only the text changes, so the line keeps its place and its own line end. Any
                    // later repeat of the key stays as it is.
                    lines[i].text = newLine;
                    replaced = true;
                    break;
                }
            }
            if (!trimBlanks(lines[i].text).isEmpty())
                lastInSection = i;
        }
        if (!replaced) {
            // The same care as for a new section: when the line to insert after is the file's last
            // and has no end, it gets one first.
            if (lines[lastInSection].end.isEmpty())
                lines[lastInSection].end = "\r\n";
            lines.insert(lines.begin() + static_cast<qsizetype>(lastInSection) + 1, RawLine{newLine, "\r\n"});
        }
    }

    QByteArray out;
    for (const RawLine& l : lines) {
        out += l.text;
        out += l.end;
    }
    return out;
}

void IniFile::writeString(const QByteArray& section, const QByteArray& key, const QByteArray& value) const {
    replaceFile(path_, withKey(readAll(path_), section, key, value));
}

// Replaces the whole contents or throws AppError. Folders and read-only files are refused before
// saveWhole is called.
void IniFile::replaceFile(const QString& path, const QByteArray& contents) {
    const auto refuse = [&] { return AppError(QStringLiteral("Unable to write to %1").arg(path)); };
    QFileInfo info(path);
    // A file without any write permission bit is a read-only file, also for a user (root) whom the file
    // system would let write it anyway.
    if (info.isDir() || (info.exists() && !(info.permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup |
                                                                  QFileDevice::WriteOther))))
        throw refuse();
    // A write that takes fewer bytes than `contents` holds makes the callback return false, so a
    // partial write is not reported as success.
    const bool saved =
        saveWhole(path, [&](QIODevice& out) { return out.write(contents) == contents.size(); }) == SaveResult::Saved;
    if (!saved)
        throw refuse();
}
