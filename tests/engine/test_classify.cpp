#include "engine/classify.h"

#include <gtest/gtest.h>

namespace {
const QDate R(2005, 8, 1);
QByteArray expLine(const char* date) { return QByteArray("Domain: x\r\nExpiration Date: ") + date + "\r\nmore\r\n"; }
} // namespace

TEST(ClassifyReply, TableOfReplies) {
    struct Case {
        QByteArray reply;
        int mode, days;
        ReplyKind kind;
        QByteArray date;
    } cases[] = {
        {"No match for x.com", 1, 0, ReplyKind::Free, {}},
        {"No match for x.com", 2, 10, ReplyKind::Free, {}},
        {"NOT FOUND", 1, 0, ReplyKind::Free, {}},
        {"not found / No Match", 1, 0, ReplyKind::NoRow, {}}, // letter case matters
        {"Registrar: x", 2, 10, ReplyKind::NoRow, {}},
        {"", 2, 10, ReplyKind::NoRow, {}},
        {"No match\nExpiration Date: 14-aug-2005\n", 1, 14, ReplyKind::NoRow, {}}, // never free
        {"No match\nExpiration Date: 14-aug-2005\n", 2, 14, ReplyKind::Expiring, "14-aug-2005"},
        {expLine("14-aug-2005"), 2, 14, ReplyKind::Expiring, "14-aug-2005"}, // CR trimmed
        {expLine("14-aug-2005"), 2, 13, ReplyKind::NoRow, {}},               // half-open window
        {expLine("01-aug-2005"), 2, 1, ReplyKind::Expiring, "01-aug-2005"},  // the reference day itself
        {expLine("31-jul-2005"), 2, 1000, ReplyKind::NoRow, {}},
        {expLine("14-aug-2005"), 1, 14, ReplyKind::NoRow, {}},
        {"Expiration Date:14-aug-2005\n", 2, 14, ReplyKind::Expiring, "14-aug-2005"},
        {expLine("14-Aug-2005"), 2, 14, ReplyKind::UnreadableDate, {}},
        {expLine("2005-08-14"), 2, 14, ReplyKind::UnreadableDate, {}},
        {expLine("4-aug-2005"), 2, 14, ReplyKind::UnreadableDate, {}},
        {expLine("31-apr-2005"), 2, 400, ReplyKind::UnreadableDate, {}},
        {expLine("29-feb-2008"), 2, 1200, ReplyKind::Expiring, "29-feb-2008"},
        {expLine("14-aug-2005 00:00:00"), 2, 14, ReplyKind::Expiring, "14-aug-2005 00:00:00"},
        {expLine("14-aug-2005"), 2, 0, ReplyKind::NoRow, {}},
        {expLine("14-aug-2005"), 2, -5, ReplyKind::NoRow, {}},
        {expLine("14-aug-0000"), 2, 14, ReplyKind::UnreadableDate, {}},
        {"Expiration Date 14-aug-2005\n", 2, 14, ReplyKind::UnreadableDate, {}}, // no ':'
        {"Expiration Date: 14-aug-2005", 2, 14, ReplyKind::UnreadableDate, {}},  // no line feed after it
        {"Expiration", 2, 14, ReplyKind::UnreadableDate, {}},
        {"Expiration:\n", 2, 14, ReplyKind::UnreadableDate, {}},
        {"Expiration: 14\n", 2, 14, ReplyKind::UnreadableDate, {}}, // short text: no month
        {expLine("14-aug-2005"), 2, INT32_MAX, ReplyKind::Expiring, "14-aug-2005"},
    };
    for (const Case& c : cases) {
        const ReplyClass r = ClassifyReply(c.reply, c.mode, c.days, R);
        EXPECT_EQ(r.kind, c.kind) << c.reply.constData() << " mode " << c.mode << " days " << c.days;
        EXPECT_EQ(r.dateText, c.date) << c.reply.constData();
    }
}

TEST(ClassifyReply, ReadsNothingOutsideTheReply) {
    // A reply cut right after the colon, taken from a larger buffer: the scan must stop at its end.
    const QByteArray buffer = "Expiration Date:\n14-aug-2005\n";
    const QByteArray cut = QByteArray::fromRawData(buffer.constData(), 16);
    EXPECT_EQ(ClassifyReply(cut, 2, 14, R).kind, ReplyKind::UnreadableDate);
}
