/*
 * Checks the steps that lead from a seed word to result words, first one by one and then through a
 * client talking to a fake server. A word is encoded into a form body and posted by
 * SuggestionClient, the reply page is cut into terms, and MakeResultWord joins a term into one
 * word or rejects it. The parsing tests work on fixed byte strings and need no network. The client
 * tests start a FakeHttpServer whose handler sees the raw request and picks the raw answer, so
 * both directions can be compared byte for byte.
 */
#include "core/suggest/exchange.h"
#include "support/fakehttp.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using Terms = std::vector<QByteArray>;

// A space becomes '+', letters and * - . _ pass unchanged, and the other bytes tried here become %
// with two upper-case hex digits. The word is encoded byte by byte, so 0xE9 gives %E9 alone and
// not a two-byte UTF-8 form. An empty word still sends its term= field.
TEST(BuildQueryBody, FormEncoding) {
    struct Case {
        QByteArray word, body;
    } cases[] = {
        {"car", "mkt=us&lang=en_US&term=car&x=8&y=7"},
        {"", "mkt=us&lang=en_US&term=&x=8&y=7"},
        {"car rental", "mkt=us&lang=en_US&term=car+rental&x=8&y=7"},
        {"a*b-c.d_e", "mkt=us&lang=en_US&term=a*b-c.d_e&x=8&y=7"},
        {"a&b=c/~", "mkt=us&lang=en_US&term=a%26b%3Dc%2F%7E&x=8&y=7"},
        {"\xE9\r\n", "mkt=us&lang=en_US&term=%E9%0D%0A&x=8&y=7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildQueryBody(c.word), c.body) << c.word.constData();
}

// The marker must match exactly, in letter case and in its single space. A term is trimmed only at
// its ends, so inner tabs and entities remain. When '<' is missing or comes before the '>', the
// marker still yields one term, an empty one. In the row with no '>' the term starts one byte in,
// so size=1 comes out as ize=1.
TEST(ExtractTerms, TableOfReplies) {
    struct Case {
        const char* what;
        QByteArray reply;
        Terms terms;
    } cases[] = {
        {"two terms trimmed",
         "<font size=1 color=#000000>  Car Rental </font> x <font size=1 color=#000000>hotels</font>",
         {"Car Rental", "hotels"}},
        {"no suggestions wins", "No suggestions <font size=1 color=#000000>a</font>", {}},
        {"no marker", "<html>nothing</html>", {}},
        {"marker in other case", "<font SIZE=1 color=#000000>a</font>", {}},
        {"two spaces before color", "<font size=1  color=#000000>a</font>", {}},
        {"no '<' after the marker", "<font size=1 color=#000000>tail", {""}},
        {"no '<' then a later marker", "<b size=1 color=#000000>x", {""}},
        {"'<' before the '>'", "<font size=1 color=#000000 <i>>word</i>", {""}},
        {"no '>' at all", "size=1 color=#000000 abc<", {"ize=1 color=#000000 abc"}},
        {"entities stay", "<font size=1 color=#000000>b&amp;b\thotels</font>", {"b&amp;b\thotels"}},
        {"empty element", "<font size=1 color=#000000></font>", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractAllTerms(c.reply), c.terms) << c.what;
}

TEST(ExtractTerms, CallerMayStopAfterAnyTerm) {
    Terms taken;
    ExtractTerms(FakeHttpServer::page({"a", "b", "c"}), [&](const QByteArray& t) {
        taken.push_back(t);
        // Returning true asks for the next term. After "a" the list holds 1 and the scan goes on;
        // after "b" it holds 2, so false ends it and "c" is never handed over.
        return taken.size() < 2;
    });
    EXPECT_EQ(taken, (Terms{"a", "b"}));
}

// Articles are dropped before words are counted: "an apple a day" has four words but passes a
// limit of 3 as an, apple, day. The first word stays even if it is an article, and matching is
// case-sensitive, so "Rent A Car" keeps its A.
TEST(MakeResultWord, Filters) {
    struct Case {
        const char* term;
        // Zero in articles keeps them, and zero in words or chars means no limit. Below zero the
        // two limits differ: words -1 is still no limit, while chars -1 rejects even a plain word.
        int articles, words, chars;
        // Empty when the term is rejected, either by a limit or because the joined word could not
        // be a name, as with a leading hyphen or hyphens in third and fourth place. Length is
        // counted in characters: the accented two-word term joins to 11 bytes and still passes a
        // limit of 10.
        std::optional<QByteArray> word;
    } cases[] = {
        {"rent a car", 1, 3, 20, "rentcar"},
        {"a car", 1, 3, 20, "acar"},
        {"Rent A Car", 1, 3, 20, "RentACar"},
        {"learn at home", 1, 3, 20, "learnhome"},
        {"an apple a day", 1, 3, 20, "anappleday"},
        {"cheap car rental", 1, 3, 20, "cheapcarrental"},
        {"cheap car rental deals", 1, 3, 20, std::nullopt},
        {"car  rental", 1, 3, 20, "carrental"},
        {"b&b hotels", 1, 3, 20, "bbhotels"},
        {"e-mail", 1, 3, 20, "e-mail"},
        {"web_site", 1, 3, 20, "website"},
        {"caf\xC3\xA9", 1, 3, 20, "caf\xC3\xA9"}, // asked as its A-label
        {"caf\xC3\xA9 cr\xC3\xA8me", 1, 3, 10,
         "caf\xC3\xA9"
         "cr\xC3\xA8me"}, // 10 characters, 12 bytes
        {"cheapcarrentalservices", 1, 3, 20, std::nullopt},
        {"rent a car", 0, 3, 20, "rentacar"},
        {"the the car", 1, 0, 0, "thecar"},
        {"one two", 1, 1, 0, std::nullopt},
        {"one", 1, 1, 0, "one"},
        {"a b c d e f", 0, 0, 0, "abcdef"},
        {"a b c d e f", 0, -1, 0, "abcdef"},
        {"word", 0, 0, -1, std::nullopt},
        {"", 0, 0, 0, std::nullopt}, // nothing left that could be a name
        {"-dash", 0, 0, 0, std::nullopt},
        {"ab--cd", 0, 0, 0, std::nullopt},
        {"caf\xC3\xA9 \xD0\xBA\xD0\xB0", 0, 0, 0, std::nullopt}, // Latin with Cyrillic
        {"x", 0, 0, 0, "x"},
        {"!!!", 0, 0, 0, std::nullopt},
        {"tab\there", 0, 0, 0, "tabhere"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeResultWord(c.term, c.articles, c.words, c.chars), c.word) << c.term;
}

TEST(SuggestionClient, RequestOnTheWireAndCookiesPerClient) {
    FakeHttpServer server([](const QByteArray& req) {
        if (req.contains("term=first"))
            return FakeHttpServer::ok(FakeHttpServer::page({"x"}),
                                      "Set-Cookie: sid=abc; path=/\r\nSet-Cookie: lang=en\r\n");
        return FakeHttpServer::ok(FakeHttpServer::page({"y"}));
    });
    // Two clients on one server show that cookies belong to the client object and not to the host.
    SuggestionClient a(server.host()), b(server.host());
    EXPECT_EQ(ExtractAllTerms(QuerySuggestions(a, "first")), Terms{"x"});
    EXPECT_EQ(ExtractAllTerms(QuerySuggestions(a, "second")), Terms{"y"});
    EXPECT_EQ(ExtractAllTerms(QuerySuggestions(b, "third")), Terms{"y"});
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    const QByteArray hostHeader = server.host();
    // The header order is part of the check. 36 is the body length for a five-letter term: 23
    // bytes up to term=, 5 for the word and 8 for the two last fields.
    const QByteArray head = "POST /d/searchinventory/suggestion/ HTTP/1.0\r\n"
                            "Connection: keep-alive\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: 36\r\n"
                            "Host: " +
                            hostHeader +
                            "\r\n"
                            "Accept: text/html, */*\r\n"
                            "Referer: http://" +
                            hostHeader +
                            "/d/searchinventory/suggestion/\r\n"
                            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n";
    EXPECT_EQ(reqs[0], head + "\r\nmkt=us&lang=en_US&term=first&x=8&y=7");
    QByteArray second = head;
    second.replace("Content-Length: 36", "Content-Length: 37");
    // Only the name=value part of each Set-Cookie line comes back, without its path, joined by ";
    // " in one header after the others. The six-letter word makes the body 37 bytes.
    EXPECT_EQ(reqs[1], second + "Cookie: sid=abc; lang=en\r\n\r\nmkt=us&lang=en_US&term=second&x=8&y=7");
    EXPECT_FALSE(reqs[2].contains("Cookie:")); // another client's cookies stay its own
}

TEST(SuggestionClient, StandardPortIsNotNamedInTheHostHeader) {
    SuggestionClient c("suggest.example.org");
    const QByteArray r = c.requestBytes("b");
    EXPECT_TRUE(r.contains("\r\nHost: suggest.example.org\r\n"));
    EXPECT_TRUE(r.contains("\r\nReferer: http://suggest.example.org/d/searchinventory/suggestion/\r\n"));
}

TEST(SuggestionClient, BodiesByLengthChunksOrClose) {
    const QByteArray body = FakeHttpServer::page({"alpha", "beta"});
    QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Ten-byte chunks are shorter than the 20-byte marker, so each marker is split and the terms
    // are found only if the chunks are joined before parsing. Sizes are written in hex, so a full
    // chunk is announced as "a".
    for (qsizetype i = 0; i < body.size(); i += 10) {
        const QByteArray part = body.mid(i, 10);
        chunked += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    chunked += "0\r\n\r\n";
    // With neither a length nor chunks, the body ends where the connection does.
    const QByteArray untilClose = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body;
    for (const QByteArray& raw : {FakeHttpServer::ok(body).raw, chunked, untilClose}) {
        FakeHttpServer server([&](const QByteArray&) { return FakeHttpServer::Answer{raw, 0, false}; });
        SuggestionClient c(server.host());
        EXPECT_EQ(ExtractAllTerms(QuerySuggestions(c, "w")), (Terms{"alpha", "beta"}));
    }
}

TEST(SuggestionClient, FailuresGiveNoTerms) {
    const QByteArray page = FakeHttpServer::page({"t"});
    // Each failure says why, for the tool to tell the user.
    const std::pair<FakeHttpServer::Answer, const char*> answers[] = {
        {{"HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: " + QByteArray::number(page.size()) +
              "\r\n\r\n" + page,
          0, false},
         "answered HTTP 302"},
        {{"HTTP/1.1 404 Not Found\r\nContent-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page, 0, false},
         "answered HTTP 404"},
        {{"", 0, true}, "no reply from"},                                 // silence
        {{"garbage that is no HTTP\r\n\r\n", 0, false}, "no reply from"}, // malformed
        {{"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(9u << 20) + "\r\n\r\n" + QByteArray(9 << 20, 'x'),
          0, false},
         "over the size limit"},
    };
    for (const auto& [answer, why] : answers) {
        FakeHttpServer server([&](const QByteArray&) { return answer; });
        SuggestionBounds bounds;
        // A short read bound lets the silent server fail in well under the three seconds allowed
        // below.
        bounds.read = milliseconds(300);
        SuggestionClient c(server.host(), bounds);
        const auto start = steady_clock::now();
        QByteArray failure;
        // The 302 and 404 answers carry a page with a real term, so an empty result shows that
        // their bodies are dropped and the redirect is not followed.
        EXPECT_TRUE(QuerySuggestions(c, "w", {}, &failure).isEmpty()) << answer.raw.left(30).constData();
        EXPECT_LT(steady_clock::now() - start, seconds(3));
        EXPECT_TRUE(failure.contains(why)) << failure.constData();
    }
    SuggestionClient refused("127.0.0.1:1");
    QByteArray failure;
    EXPECT_TRUE(QuerySuggestions(refused, "w", {}, &failure).isEmpty());
    EXPECT_TRUE(failure.startsWith("cannot connect to 127.0.0.1:1: ")) << failure.constData();
    // A service that answered leaves no failure behind.
    FakeHttpServer good([&](const QByteArray&) { return FakeHttpServer::ok(page); });
    SuggestionClient answered(good.host());
    // Cleared so that the text left by the refused connection cannot decide the check below.
    failure.clear();
    EXPECT_FALSE(QuerySuggestions(answered, "w", {}, &failure).isEmpty());
    EXPECT_TRUE(failure.isEmpty());
}

TEST(SuggestionClient, PartOfA2xxBodyReceivedBeforeAFailureIsKept) {
    const QByteArray page = FakeHttpServer::page({"got"});
    FakeHttpServer server([&](const QByteArray&) {
        // The header promises 100000 bytes and the page is far shorter, so the exchange ends early
        // with a usable term already received.
        return FakeHttpServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + page, 0, false};
    });
    SuggestionClient c(server.host());
    EXPECT_EQ(ExtractAllTerms(QuerySuggestions(c, "w")), Terms{"got"});
}
