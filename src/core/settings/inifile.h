#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

// An INI file with the rules of the private-profile functions that the zone files and config.ini were
// designed for: section and key names match without regard to case, blanks around names and values are
// not part of them, every write goes to the file at once (the value replaced in its line, or the key added
// at the end of its section, or the section added at the end of the file, or the file created), values
// are written as given, lines end in CR LF and nothing but section and key lines is ever written.
class IniFile {
public:
    struct Section {
        QByteArray name;
        std::vector<std::pair<QByteArray, QByteArray>> keys;
        std::vector<int> keyLines; // the line number (from 1) of each key, for messages
    };

    // Longest value a read returns; longer values are cut.
    static constexpr int MaxValueLength = 2047;

    explicit IniFile(QString path);
    const QString& path() const { return path_; }

    // Parses the file as it is now. A missing or unreadable file is an empty one.
    std::vector<Section> sections() const;
    QByteArray readString(const QByteArray& section, const QByteArray& key, const QByteArray& def) const;

    // Writes one key. Throws AppError "Unable to write to %s" when the file cannot be written; the file is
    // then as it was.
    void writeString(const QByteArray& section, const QByteArray& key, const QByteArray& value) const;

    // The text of a file with one key written by the rules of writeString.
    static QByteArray withKey(const QByteArray& data, const QByteArray& section, const QByteArray& key,
                              const QByteArray& value);
    // Puts `contents` in the place of the file at `path` whole, or throws AppError "Unable to write to %s"
    // and leaves it as it was (a read-only file, a folder or a full disk).
    static void replaceFile(const QString& path, const QByteArray& contents);

    // Looks a key up in already parsed sections (the first section and key of that name, as a read does).
    static const QByteArray* find(const std::vector<Section>& sections, const QByteArray& section,
                                  const QByteArray& key);
    static std::vector<Section> parse(const QByteArray& data);
    static bool sameName(const QByteArray& a, const QByteArray& b);

private:
    QString path_;
};
