/*
 * Checks reading and writing of ini files on real files, in a temporary folder that each test
 * makes for itself. The reading tests put down raw bytes and look values up through IniFile. The
 * writing tests go through writeString and compare the bytes on disk, so line ends and untouched
 * lines count too. A refused write must throw AppError and leave an existing file's bytes as they
 * were.
 */
#include "core/common/apperror.h"
#include "core/settings/inifile.h"
#include "support/filesizelimit.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

TEST(IniFile, ReadsNamesWithoutRegardToCaseAndBlanks) {
    TempDir dir;
    const QString p = dir.write("a.ini", "; note\r\n[Host.One]\r\n  status =  Active  \r\nOther=x\r\n"
                                         "[host.one]\r\nStatus=Second\r\n[Two]\nStatus=Inactive");
    IniFile ini(p);
    EXPECT_EQ(ini.readString("HOST.ONE", "STATUS", "d"), "Active"); // first section of a name
    EXPECT_EQ(ini.readString("two", "status", "d"), "Inactive");
    EXPECT_EQ(ini.readString("two", "missing", "d"), "d");
    EXPECT_EQ(ini.readString("none", "status", "d"), "d");
    EXPECT_EQ(IniFile(dir.file("missing.ini")).readString("a", "b", "def"), "def");
    // Sections that share a name are not merged: Host.One and host.one count separately, and with
    // Two that makes three.
    ASSERT_EQ(ini.sections().size(), 3u);
    EXPECT_EQ(ini.sections()[0].name, "Host.One");
}

TEST(IniFile, ValuesAreReadUpTo2047Characters) {
    TempDir dir;
    const QString p = dir.write("a.ini", "[s]\r\nk=" + QByteArray(3000, 'v') + "\r\n");
    // A longer value is cut without an error: of the 3000 characters written, 2047 come back.
    EXPECT_EQ(IniFile(p).readString("s", "k", "").size(), 2047);
}

TEST(IniFile, WritesOneKeyAtATimeWithCrLf) {
    TempDir dir;
    const QString p = dir.file("new.ini");
    IniFile ini(p);
    ini.writeString("STool", "Source", "a b"); // missing file created
    ini.writeString("Stool", "Target", "c");   // same section, other case: key appended
    ini.writeString("Main", "Dictionary", ""); // missing section added at the end
    // The key takes the spelling of this call, while the section header keeps that of the first.
    ini.writeString("stool", "SOURCE", "new"); // existing key replaced in its line
    EXPECT_EQ(TempDir::read(p), QByteArray("[STool]\r\nSOURCE=new\r\nTarget=c\r\n[Main]\r\nDictionary=\r\n"));
}

TEST(IniFile, AppendsKeyAfterTheLastLineOfItsSectionAndKeepsOtherLines) {
    TempDir dir;
    // The blank line must stay below the new z, and y=2 lacks a line end, which has to be added
    // before w=4.
    const QString p = dir.write("a.ini", "[a]\nx=1\n\n[b]\ny=2");
    IniFile(p).writeString("a", "z", "3");
    IniFile(p).writeString("b", "w", "4");
    EXPECT_EQ(TempDir::read(p), QByteArray("[a]\nx=1\nz=3\r\n\n[b]\ny=2\r\nw=4\r\n"));
}

TEST(IniFile, RefusedWritesNameThePath) {
    TempDir dir;
    const QString readOnly = dir.write("ro.ini", "[a]\r\n");
    TempDir::makeReadOnly(readOnly);
    // Three ways to fail: a read-only file, a parent folder that is not there and is not created,
    // and a folder in place of a file.
    for (const QString& p : {readOnly, dir.file("missing-folder/x.ini"), dir.path()}) {
        try {
            IniFile(p).writeString("a", "b", "c");
            ADD_FAILURE() << "no error for " << p.toStdString();
        } catch (const AppError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("Unable to write to %1").arg(p));
        }
    }
    EXPECT_EQ(TempDir::read(readOnly), QByteArray("[a]\r\n"));
}

// With the disk full a write fails and says so, and the file keeps every byte it had: before, config.ini
// was cut to the size the disk still took.
TEST(IniFile, AFailedWriteLeavesTheFileWhole) {
    TempDir dir;
    QByteArray old;
    for (int i = 0; i < 300; ++i)
        old += "[Section" + QByteArray::number(i) + "]\r\nKey=a value of some length\r\n";
    // These 300 sections come to 12490 bytes, well past the 2048 allowed below, so a rewrite
    // cannot fit.
    const QString path = dir.write("config.ini", old);
    {
        const FileSizeLimit full(2048);
        EXPECT_THROW(IniFile(path).writeString("Main", "Zones", "com,net"), AppError);
    }
    EXPECT_EQ(TempDir::read(path), old);
    IniFile(path).writeString("Main", "Zones", "com,net"); // room again: written
    EXPECT_EQ(IniFile(path).readString("Main", "Zones", ""), QByteArray("com,net"));
}
