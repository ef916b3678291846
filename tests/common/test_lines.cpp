#include "core/common/apperror.h"
#include "core/common/lines.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using Lines = std::vector<QByteArray>;

TEST(SplitTextLines, LineEndsAndEmptyLines) {
    struct Case {
        QByteArray data;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},                       // a line end at the very end adds nothing
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}}, // CR LF, lone CR, lone LF
        {"a\n\nb\n", {"a", "", "b"}},           // an empty line is an item
        {"\n", {""}},
        {"\r\r", {"", ""}},
        {"a\n\r", {"a", ""}},                           // LF CR is two line ends
        {QByteArray("ab\0cd\nef", 8), {"ab"}},          // NUL ends the text
        {"\xEF\xBB\xBFword\r\n", {"\xEF\xBB\xBFword"}}, // a byte-order mark stays part of the word
        {"  x  \t", {"  x  \t"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitTextLines(c.data), c.lines) << c.data.toPercentEncoding().constData();
}

TEST(WordFile, ReadErrorsNameTheFile) {
    TempDir dir;
    for (const QString& path : {dir.file("missing.txt"), dir.path(), QString()}) {
        try {
            readWordFile(path);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const AppError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("Cannot open file %1").arg(path));
        }
    }
}

TEST(WordFile, WritesCrLfAfterEveryLine) {
    TempDir dir;
    const QString p = dir.file("out.txt");
    ASSERT_TRUE(writeWordFile(p, {"a", "", "b c"}));
    EXPECT_EQ(TempDir::read(p), QByteArray("a\r\n\r\nb c\r\n"));
    EXPECT_FALSE(writeWordFile(dir.file("no/such/dir/x.txt"), {"a"}));
}
