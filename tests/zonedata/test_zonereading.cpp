// Zone files read in blocks on several threads: whatever a file holds and wherever a block ends, the labels
// come in the order, with the counts and the faults (their line numbers too), that reading its lines one by
// one gives. And gzip as the inflater built in unpacks it: several members, a damaged or cut trailer refused.
#include "core/common/apperror.h"
#include "core/zonedata/zonefile.h"
#include "core/zonedata/zoneindex.h"
#include "support/tempdir.h"

#include <QFile>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// Blocks are 4 MiB: the places where the tests put what needs the reader's context, about the first block's
// end, and a body long enough for three blocks.
constexpr size_t FirstBlockEnd = 4u << 20;
constexpr size_t BodySize = 10u << 20;

struct Outcome {
    std::vector<std::string> labels;
    uint64_t lines = 0, unaskable = 0;
    uint32_t serial = 0;
    QString error;
    bool hashesRight = true;
    uint64_t fromBlocks = 0; // labels handed on from blocks read apart, with their fingerprints

    bool operator==(const Outcome& o) const {
        return labels == o.labels && lines == o.lines && unaskable == o.unaskable && serial == o.serial &&
               error == o.error && hashesRight == o.hashesRight;
    }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << o.labels.size() << " labels, " << o.lines << " lines, " << o.unaskable << " unaskable, serial "
              << o.serial << ", error '" << o.error.toStdString() << "'";
}

// The reference: each line handed to the reader by itself, on this thread.
Outcome lineByLine(const std::string& text) {
    Outcome o;
    ZoneLineReader reader("com", [&](const char* l, size_t n) { o.labels.emplace_back(l, n); });
    try {
        for (size_t at = 0; at < text.size();) {
            const size_t nl = text.find('\n', at);
            const size_t end = nl == std::string::npos ? text.size() : nl + 1;
            reader.line(text.data() + at, end - at);
            at = end;
        }
        reader.finish();
    } catch (const AppError& e) {
        o.error = e.text();
    }
    o.lines = reader.lines();
    o.unaskable = reader.unaskable();
    o.serial = reader.serial();
    return o;
}

Outcome fromFile(const QString& path) {
    Outcome o;
    ZoneLineReader reader("com", [&](const char* l, size_t n) { o.labels.emplace_back(l, n); });
    reader.setHashedLabels([&](const char* l, size_t n, uint64_t hash) {
        o.labels.emplace_back(l, n);
        o.hashesRight = o.hashesRight && hash == zoneLabelHash(l, n);
        ++o.fromBlocks;
    });
    try {
        readZoneLines(path, reader, {}, {});
        reader.finish();
    } catch (const AppError& e) {
        o.error = e.text();
    }
    o.lines = reader.lines();
    o.unaskable = reader.unaskable();
    o.serial = reader.serial();
    return o;
}

std::string gzipMember(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Members cut at `cuts` (places in the text, not at line ends).
std::string gzipMembers(const std::string& text, std::vector<size_t> cuts = {}) {
    std::string out;
    size_t from = 0;
    cuts.push_back(text.size());
    for (const size_t cut : cuts) {
        out += gzipMember(text.substr(from, cut - from));
        from = cut;
    }
    return out;
}

const std::string Soa = "com.\t900\tin\tsoa\ta.gtld-servers.net.\tnstld.verisign-grs.com.\t1765900000\t1800\t900\t"
                        "604800\t86400\n";

// A registry's file: each name with two NS records (and now and then a DS and glue), `insert` put in where
// the text reaches `at`.
std::string zone(const std::string& insert, size_t at = FirstBlockEnd - 2000, bool closingSoa = true) {
    std::string text = Soa + "com.\t172800\tin\tns\ta.gtld-servers.net.\n";
    bool inserted = false;
    for (int i = 0; text.size() < BodySize; ++i) {
        if (!inserted && text.size() >= at) {
            text += insert;
            inserted = true;
        }
        const std::string name = "name" + std::to_string(i) + ".com.";
        text += name + "\t172800\tin\tns\tns1.host" + std::to_string(i % 97) + ".net.\n";
        text += name + "\t172800\tIN\tNS\tns2.host" + std::to_string(i % 97) + ".net.\n";
        if (i % 16 == 0)
            text += name + "\t86400\tin\tds\t31589 8 2 3490A6806D47F17A34C29E2CE80E8A999FFBE4BE\n";
        if (i % 50 == 0)
            text += "ns1." + name + "\t172800\tin\ta\t192.0.2.1\n";
    }
    if (closingSoa)
        text += Soa;
    return text;
}

std::string repeated(const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += line;
    return out;
}

struct Case {
    const char* what;
    std::string text;
    bool apart = false; // a block of the middle is of the plain form, read apart
};

std::vector<Case> cases() {
    std::string parens = "long.com.\t172800\tin\tns\t(\n";
    for (int i = 0; i < 400; ++i)
        parens += "\t\t; a comment in the record, line " + std::to_string(i) + "\n";
    parens += "\t\tns1.long.net. )\n";
    std::string blankLed = "cont.com.\t172800\tin\tds\t1 8 2 AB\n";
    blankLed += repeated("\t172800\tin\tns\tns1.cont.net.\n", 300);
    return {
        {"the plain form alone", zone(""), true},
        {"names in capitals and lines ended by CR LF", zone(repeated("LOUD.COM.\t172800\tIN\tNS\tNS1.X.NET.\r\n", 300)),
         true},
        {"a name's NS records on both sides of a block's end", zone(repeated("dup.com.\t1\tin\tns\tns1.x.net.\n", 300)),
         true},
        {"relative names under $ORIGIN, then full names again",
         zone("$ORIGIN com.\n" + repeated("rel 3600 IN NS ns1.x.net.\n@ 3600 IN NS a.gtld-servers.net.\n", 300))},
        {"a record in parentheses over a block's end", zone(parens)},
        {"records led by a blank over a block's end", zone(blankLed)},
        {"labels that are no host names", zone(repeated("a\\032b.com.\t1\tin\tns\tx.\nunder_score.com.\t1\tin\tns\tx.\n"
                                                        "\\065bc.com.\t1\tin\tns\tx.\n",
                                                        100))},
        {"the SOA once, the last line ended", zone("", 0, false), true},
        {"the SOA once, the last line cut", zone("", 0, false) + "last.com.\t1\tin\tns\tx.", true},
        {"a name outside the zone in a later block", zone("example.net.\t1\tin\tns\tns1.x.net.\n", BodySize / 2)},
        {"a relative name without $ORIGIN in a later block", zone("bare\t1\tin\tns\tns1.x.net.\n", BodySize / 2)},
        {"a directive not read here in a later block", zone("$INCLUDE other.zone\n", BodySize / 2)},
        {"a record after the closing SOA", zone("") + "late.com.\t1\tin\tns\tns1.x.net.\n"},
        {"parentheses never closed", zone("open.com.\t1\tin\tns\t(\n", BodySize - 1000, false)},
        {"a label past 63 bytes", zone(std::string(64, 'x') + ".com.\t1\tin\tns\tns1.x.net.\n", BodySize / 2)},
    };
}

TEST(ZoneReading, BlocksReadApartGiveWhatLineByLineGives) {
    TempDir dir;
    for (const Case& c : cases()) {
        const Outcome expected = lineByLine(c.text);
        EXPECT_GT(expected.lines, 100000u) << c.what << ": past the first block";
        const QString plain = dir.write("zone.txt", QByteArray::fromStdString(c.text));
        const Outcome read = fromFile(plain);
        EXPECT_EQ(read, expected) << c.what << " (plain)";
        // The middle block at least is of the plain form, read apart (the first holds the SOA, and so may the
        // last).
        if (c.apart) {
            EXPECT_GT(read.fromBlocks, expected.labels.size() / 4) << c.what;
        }
        // gzip proves a file whole that ends without a line break: that case alone differs.
        Outcome gzipped = expected;
        if (c.text.back() != '\n' && expected.error.contains(QLatin1String("cut short")))
            gzipped.error.clear();
        const QString gz = dir.write("zone.txt.gz", QByteArray::fromStdString(gzipMembers(c.text)));
        EXPECT_EQ(fromFile(gz), gzipped) << c.what << " (gzip, " << zoneInflater() << ")";
    }
}

TEST(ZoneReading, GzipMembersAnywhereAndDamageRefused) {
    TempDir dir;
    const std::string text = zone(repeated("dup.com.\t1\tin\tns\tns1.x.net.\n", 300));
    const Outcome expected = lineByLine(text);
    ASSERT_TRUE(expected.error.isEmpty()) << expected.error.toStdString();
    // Members ending inside lines, inside a block, at a block's very end; one member of nothing.
    const std::vector<size_t> cuts = {1, 77, FirstBlockEnd - 3, FirstBlockEnd, FirstBlockEnd, 7u << 20};
    EXPECT_EQ(fromFile(dir.write("members.gz", QByteArray::fromStdString(gzipMembers(text, cuts)))), expected)
        << zoneInflater();

    const std::string small = Soa + "abc.com.\t1\tin\tns\tns1.x.net.\n" + Soa;
    const std::string whole = gzipMember(small) + gzipMember(small.substr(0, 0));
    const auto changed = [&](size_t fromEnd, char to) {
        std::string g = gzipMember(small);
        g[g.size() - fromEnd] = to;
        return g;
    };
    const struct {
        const char* what;
        std::string data;
        const char* error;
    } damaged[] = {
        {"the CRC of the trailer", changed(8, char(gzipMember(small)[gzipMember(small).size() - 8] ^ 1)), "gzip"},
        {"the size of the trailer", changed(4, char(gzipMember(small)[gzipMember(small).size() - 4] ^ 1)), "gzip"},
        {"cut inside the trailer", gzipMember(small).substr(0, gzipMember(small).size() - 3), "cut short"},
        {"cut inside the data", gzipMember(small).substr(0, gzipMember(small).size() / 2), "gzip"},
        {"bytes after the end", gzipMember(small) + "junk", "after the end"},
        {"a second member cut", gzipMember(small) + gzipMember(small).substr(0, 12), "gzip"},
    };
    for (const auto& d : damaged) {
        const Outcome o = fromFile(dir.write("damaged.gz", QByteArray::fromStdString(d.data)));
        EXPECT_TRUE(o.error.contains(QLatin1String(d.error)))
            << d.what << " (" << zoneInflater() << "): '" << o.error.toStdString() << "'";
    }
    const Outcome good = fromFile(dir.write("whole.gz", QByteArray::fromStdString(whole)));
    EXPECT_TRUE(good.error.isEmpty()) << good.error.toStdString();
    EXPECT_EQ(good.labels, std::vector<std::string>{"abc"});
}

} // namespace
