#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary folder with small helpers to write and read files byte for byte.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    // Writes the file (making its folders); throws when it cannot.
    QString write(const QString& name, const QByteArray& bytes) const;
    static QByteArray read(const QString& path);
    static void makeReadOnly(const QString& path);

private:
    QTemporaryDir dir_;
};
