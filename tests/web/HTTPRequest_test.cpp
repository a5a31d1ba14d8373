// Request heads from tables of raw bytes: the tokenizer, the request line,
// the headers, Accept-Language, and a head read from a real stream.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestDir.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/InputStream.h"
#include "web/AcceptLanguage.h"
#include "web/HTTPRequest.h"
#include "web/HTTPTokenizer.h"

namespace {

// The tokens of input as "W(text)", "EOL" and "END", blank-separated, up
// to and including the first END.
std::string tokensOf(const std::string& input) {
    // The length is passed along with the pointer, so NUL bytes inside the input reach the
    // tokenizer as data.
    HTTPTokenizer::MemorySource source(input.data(), static_cast<int>(input.size()));
    HTTPTokenizer tokens(source);
    std::string out;
    // The limit turns a tokenizer that never reports the end into a failed comparison: the result
    // then ends in " ...", which no expected string does.
    for (int i = 0; i < 100; ++i) {
        HTTPTokenizer::Token t = tokens.next();
        if (!out.empty()) out += " ";
        if (t.kind == HTTPTokenizer::endOfInput) return out + "END";
        out += t.kind == HTTPTokenizer::endOfLine ? "EOL" : "W(" + t.text + ")";
    }
    return out + " ...";
}

TEST(HTTPTokenizerTest, SplitsWordsAndLineEnds) {
    // CR LF is one line end, so "\r\r\n\n" gives three: the lone CR, the CR LF pair and the last
    // LF. A colon or comma is a token of its own, while ';' and '=' belong to words, which keeps
    // "en;q=0.7" whole. A word that runs into the end of the input is dropped, as "fr" is in the
    // list of languages.
    struct Case {
        std::string input;
        std::string tokens;
    } cases[] = {
        {"GET / HTTP/1.0\r\n", "W(GET) W(/) W(HTTP/1.0) EOL END"},
        {"a\nb\rc\r\nd", "W(a) EOL W(b) EOL W(c) EOL END"},       // d: cut off in a word
        {"\r\r\n\n", "EOL EOL EOL END"},                          // lone CR keeps the next byte
        {"\rx\r", "EOL W(x) EOL END"},
        {"Host:srv:8080\r\n", "W(Host) W(:) W(srv) W(:) W(8080) EOL END"},
        {"de,en;q=0.7 , fr", "W(de) W(,) W(en;q=0.7) W(,) END"},
        {"::,,", "W(:) W(:) W(,) W(,) END"},
        {std::string("a\0\x01\t \x20" "b\n", 8), "W(a) W(b) EOL END"},  // 0..32 separate
        {"\xff\x80z\n", "W(\xff\x80z) EOL END"},                       // high bytes are word bytes
        {"", "END"},
    };
    for (const Case& c : cases) EXPECT_EQ(tokensOf(c.input), c.tokens) << c.input;
}

// 2500 is 1024 + 1024 + 452. The pieces are ordinary word tokens with nothing to mark that they
// belong together.
TEST(HTTPTokenizerTest, LongWordsComeInPiecesOf1024) {
    std::string word(2500, 'x');
    EXPECT_EQ(tokensOf(word + "\n"), "W(" + std::string(1024, 'x') + ") W(" +
                                         std::string(1024, 'x') + ") W(" + std::string(452, 'x') +
                                         ") EOL END");
}

TEST(HTTPTokenizerTest, StopsRightAfterTheEmptyLine) {
    for (std::string end : {"\r\n\r\n", "\n\n", "\r\r"}) {
        // Half of end is a single line end, so the request line and the header line end in the
        // same style.
        std::string input = "POST /config/x HTTP/1.0" + end.substr(0, end.size() / 2) +
                            "Content-Length: 5" + end + "hello";
        HTTPTokenizer::MemorySource source(input.data(), static_cast<int>(input.size()));
        HTTPTokenizer tokens(source);
        std::unique_ptr<HTTPRequest> r(HTTPRequest::parse(tokens));
        EXPECT_EQ(r->contentLength, 5);
        // The source must not be read past the empty line. The "\r\r" form is the delicate one: a
        // lone CR may be followed by LF, but here the next byte is the 'h' of the body and must
        // stay unread.
        EXPECT_EQ(input.substr(static_cast<size_t>(source.position())), "hello");
    }
}

// The expected fields after error are compared only when the head parses, so rows with an error
// leave them empty or 0.
struct RequestCase {
    std::string input;
    std::string error;  // "" when the head parses
    std::string method, uri, protocol, host;
    int contentLength;
};

// Blanks produce no token, so "/x: HTTP/1.0" looks to the parser just like "/x:y": the protocol is
// joined to the URI and is then missing. A comma does not join, so "/a,b" gives the URI "/a", the
// protocol "," and then "b" where the line should end. Host keeps only its first word, which drops
// the port of "srv:8080". 4294967297 is 2^32 + 1 and would become 1 in 32 bits, while 2147483647
// is the largest length accepted.
TEST(HTTPRequestTest, RequestLinesAndHeaders) {
    const RequestCase cases[] = {
        {"GET /index.html HTTP/1.0\r\nHost: srv:8080\r\n\r\n", "", "GET", "/index.html",
         "HTTP/1.0", "srv", 0},
        {"get / HTTP/1.1\r\n\r\n", "", "get", "/", "HTTP/1.1", "", 0},
        {"HEAD /a HTTP/1.0\nhost: box\nX-Other: 1 2 3\n\n", "", "HEAD", "/a", "HTTP/1.0", "box",
         0},
        {"POST /config/x HTTP/1.0\r\nContent-Length: 12\r\n\r\n", "", "POST", "/config/x",
         "HTTP/1.0", "", 12},
        {"GET /x:y HTTP/1.0\r\n\r\n", "", "GET", "/x:y", "HTTP/1.0", "", 0},
        {"GET http://h:80/a:b HTTP/1.0\r\n\r\n", "", "GET", "http://h:80/a:b", "HTTP/1.0", "",
         0},
        {"GET / HTTP/1.0\r\nEmpty:\r\nHost: a b\r\n\r\n", "", "GET", "/", "HTTP/1.0", "a", 0},
        // Only the method: nothing after it is read.
        {"OPTIONS * HTTP/1.0\r\n\r\n", "", "OPTIONS", "", "", "", 0},
        {"TVXP\r\n", "", "TVXP", "", "", "", 0},
        {"", "method expected", "", "", "", "", 0},
        {"\r\nGET / HTTP/1.0\r\n\r\n", "method expected", "", "", "", "", 0},
        {"GET\r\n", "URI expected", "", "", "", "", 0},
        {"GET /\r\n\r\n", "protocol expected", "", "", "", "", 0},
        {"GET /x: HTTP/1.0\r\n", "protocol expected", "", "", "", "", 0},
        {"GET /x:\r\n", "protocol expected", "", "", "", "", 0},
        {"GET /a,b HTTP/1.0\r\n\r\n", "EOL expected", "", "", "", "", 0},
        {"GET / HTTP/1.0 extra\r\n\r\n", "EOL expected", "", "", "", "", 0},
        {"GET / HTTP/1.0\r\nHost: a\r\n", ": expected", "", "", "", "", 0},  // no empty line
        {"GET / HTTP/1.0\r\nHost a\r\n\r\n", ": expected", "", "", "", "", 0},
        {"GET / HTTP/1.0\r\nContent-Length: 1 2\r\n\r\n", "invalid integer <1 2>", "", "", "", "",
         0},
        {"GET / HTTP/1.0\r\nContent-Length: x\r\n\r\n", "invalid integer <x>", "", "", "", "", 0},
        // Lengths that would wrap around or point backwards.
        {"POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\n", "invalid integer <-5>", "", "", "", "",
         0},
        {"POST / HTTP/1.0\r\nContent-Length: 4294967297\r\n\r\n", "invalid integer <4294967297>",
         "", "", "", "", 0},
        {"POST / HTTP/1.0\r\nContent-Length: 2147483647\r\n\r\n", "", "POST", "/", "HTTP/1.0", "",
         2147483647},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.input);
        std::unique_ptr<HTTPRequest> r;
        std::string error;
        try {
            r.reset(HTTPRequest::parse(c.input.data(), static_cast<int>(c.input.size())));
        } catch (Exception* e) {
            // parse() throws a pointer, so the catch takes ownership of it, and the text is copied
            // while owned still holds the object.
            ExceptionPtr owned(e);
            error = e->cString();
        }
        EXPECT_EQ(error, c.error);
        // r stays null when parse() threw. An unexpected error has already been reported above,
        // and the remaining rows still run.
        if (!r) continue;
        EXPECT_STREQ(r->method.cString(), c.method.c_str());
        EXPECT_STREQ(r->uri.cString(), c.uri.c_str());
        EXPECT_STREQ(r->protocol.cString(), c.protocol.c_str());
        EXPECT_STREQ(r->host.cString(), c.host.c_str());
        EXPECT_EQ(r->contentLength, c.contentLength);
    }
}

TEST(HTTPRequestTest, HeadCutOffInTheMethodIsAnError) {
    EXPECT_THROW(
        {
            try {
                // The table above accepts "TVXP" with a line end. Without one the tokenizer drops
                // the unfinished word, so no method is left. The length 4 keeps the terminating
                // NUL out of the input.
                delete HTTPRequest::parse("TVXP", 4);
            } catch (Exception* e) {
                ExceptionPtr owned(e);
                EXPECT_STREQ(e->cString(), "method expected");
                // EXPECT_THROW checks only the type of what arrives, so the message has to be
                // compared before the rethrow.
                throw;
            }
        },
        Exception*);
}

TEST(HTTPRequestTest, WordsPast1000OnALineAreIgnored) {
    std::string langs;
    // If reading stopped at word 1000, the remaining "zz" words would be taken for the next header
    // and the parse would fail with ": expected".
    for (int i = 0; i < 1100; ++i) langs += " zz";
    // The 21st language would be dropped anyway; what matters is that the
    // line is read to its end and the next header still counts.
    std::string input = "GET / HTTP/1.0\r\nX-Many:" + langs + "\r\nHost: after\r\n\r\n";
    std::unique_ptr<HTTPRequest> r(HTTPRequest::parse(input.data(), static_cast<int>(input.size())));
    EXPECT_STREQ(r->host.cString(), "after");
}

// "llCC q" for every entry, blank-separated.
std::string entriesOf(const AcceptLanguage& a) {
    std::string out;
    for (int i = 0; i < a.count; ++i) {
        const AcceptLanguage::Entry& e = a.entries[i];
        if (!out.empty()) out += " ";
        // An entry without a country holds two blanks there, so hasCountry() decides whether to
        // print it; otherwise "en 70" would come out as "en   70".
        out += std::string(e.language) + (e.hasCountry() ? e.country : "") + " " +
               std::to_string(e.quality);
    }
    return out;
}

std::string languagesOf(const std::string& header) {
    // The value goes through the whole request parser, so the tokenizer has already split it at
    // commas and blanks before AcceptLanguage sees the words.
    std::string input = "GET / HTTP/1.0\r\nAccept-Language: " + header + "\r\n\r\n";
    std::unique_ptr<HTTPRequest> r(HTTPRequest::parse(input.data(), static_cast<int>(input.size())));
    return entriesOf(r->acceptLanguage);
}

TEST(AcceptLanguageTest, HeaderGivesLanguagesBestFirst) {
    // Qualities are kept as percentages: 0.7 is 70, 0.05 is 5, and a language without q gets 100.
    // Language and country are normalised to lower and upper case, with '-' or '_' between them.
    // In the first row "fr-CH" arrives last but moves ahead of "en", because 90 is more than 70.
    struct Case {
        const char* header;
        const char* entries;
    } cases[] = {
        {"de-de,en;q=0.7,fr-CH;q=0.9", "deDE 100 frCH 90 en 70"},
        {"EN-us", "enUS 100"},
        {"pt_BR, pt;q=0.5", "ptBR 100 pt 50"},
        {"en;q=0.75, de;q=0.8", "de 80 en 75"},
        {"en;q=1.0, fr;q=0, it;q=0.05", "en 100 fr 100 it 5"},
        {"a;q=0.5, d3, *, -x, de-1x, de-d, ja", "de 100 ja 100"},  // "de-d": too short for a country
        {"zh-Hant-TW", "zhHA 100"},
        {"fr;q=0.5, en;q=0.5, de;q=0.9", "de 90 fr 50 en 50"},  // equal quality: header order
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(languagesOf(c.header), c.entries) << c.header;
}

TEST(AcceptLanguageTest, KeepsAtMostTwentyEntries) {
    AcceptLanguage a;
    // This offers 26 entries, "xa" to "xz", all of quality 50. The first 20 are kept, and the 20th
    // letter is 't'.
    for (char c = 'a'; c <= 'z'; ++c) {
        char word[] = {'x', c, ';', 'q', '=', '0', '.', '5', '\0'};
        a.add(word);
    }
    // "en" has quality 100 and would sort first, yet a full list refuses it. Had it pushed out the
    // last entry, entries[19] would now be "xs".
    a.add("en");
    EXPECT_EQ(a.count, 20);
    EXPECT_STREQ(a.entries[19].language, "xt");
    AcceptLanguage::Entry last = a.entries[19];
    EXPECT_FALSE(last.hasCountry());
    EXPECT_STREQ(last.country, "  ");
}

TEST(AcceptLanguageTest, CopyTakesEntriesAndChoice) {
    AcceptLanguage a;
    a.add("de-AT");
    a.add("en;q=0.3");
    a.chosenLanguage.assign("de");
    a.chosenCountry.assign("AT");
    AcceptLanguage b(a);
    AcceptLanguage c;
    // c already holds "fr", which shows that assignment replaces the old entries and does not add
    // to them.
    c.add("fr");
    c = a;
    for (const AcceptLanguage* x : {&b, &c}) {
        EXPECT_EQ(entriesOf(*x), "deAT 100 en 30");
        EXPECT_STREQ(x->chosenLanguage.cString(), "de");
        EXPECT_STREQ(x->chosenCountry.cString(), "AT");
    }
}

TEST(HTTPRequestTest, AssignmentFromHeapRequestTakesEveryField) {
    const std::string input =
        "POST /config/a HTTP/1.0\r\nHost: h\r\nContent-Length: 3\r\nAccept-Language: it\r\n\r\n";
    HTTPRequest request;
    // The right side is the raw pointer returned by parse(); the test keeps no copy of it to
    // delete.
    request = HTTPRequest::parse(input.data(), static_cast<int>(input.size()));
    EXPECT_STREQ(request.method.cString(), "POST");
    EXPECT_STREQ(request.uri.cString(), "/config/a");
    EXPECT_STREQ(request.protocol.cString(), "HTTP/1.0");
    EXPECT_STREQ(request.host.cString(), "h");
    EXPECT_EQ(request.contentLength, 3);
    EXPECT_EQ(entriesOf(request.acceptLanguage), "it 100");
}

// A real buffered stream on a pipe, written in small pieces: the head is
// parsed and the body is still in the stream afterwards.
TEST(HTTPRequestTest, ReadFromStreamLeavesTheBody) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string sent =
        "POST /config/edit.html HTTP/1.0\r\nHost: box:12411\r\nContent-Length: 9\r\n\r\nportNo=12";
    std::thread writer([&] {
        // Pieces of 7 bytes cut through tokens: the first is "POST /c", in the middle of the URI.
        // The 80 bytes make 11 such pieces and a last one of 3.
        for (size_t i = 0; i < sent.size(); i += 7) {
            size_t n = std::min<size_t>(7, sent.size() - i);
            ASSERT_EQ(write(fds[1], sent.data() + i, n), static_cast<ssize_t>(n));
        }
        // Closing the write end is what ends the body loop below; without it the last read would
        // wait forever.
        close(fds[1]);
    });
    InputStream in(fds[0]);
    std::unique_ptr<HTTPRequest> r(HTTPRequest::read(&in));
    // The thread is joined before the checks because a failing ASSERT returns from the test, and
    // destroying a joinable std::thread ends the whole program.
    writer.join();
    EXPECT_STREQ(r->uri.cString(), "/config/edit.html");
    EXPECT_STREQ(r->host.cString(), "box");
    ASSERT_EQ(r->contentLength, 9);
    std::string body;
    // The body is read through in and not from fds[0], since part of it may already sit in the
    // stream's buffer. read() returns an int, so a negative end mark stays distinct from every
    // byte value.
    for (int c; (c = in.read()) >= 0;) body.push_back(static_cast<char>(c));
    EXPECT_EQ(body, "portNo=12");
    close(fds[0]);
}

// The trace lines of a parse, as an administrator debugging a browser sees
// them: every header, the languages, and no credentials.
TEST(HTTPRequestTest, TracesHeadersButNoCredentials) {
    TestDir tmp("tvx-http-log");
    ASSERT_TRUE(tmp.made());
    const std::string& dir = tmp.dir;
    config.setItemFromText("logDir", (dir + "/").c_str());
    // config and theLog are shared by the whole program. The directory must be set before the log
    // is opened, and debug is emptied again after the parse so that later tests do not trace.
    config.setItemFromText("debug", "AcceptLanguage HTTPRequest");
    theLog.open(false);
    const std::string input =
        "GET / HTTP/1.0\r\nHost: srv:8080\r\nAuthorization: Basic c2VjcmV0\r\n"
        "Cookie: id=s3cr3t\r\nAccept-Language: de-at, en;q=0.5\r\n\r\n";
    // The request is deleted while tracing is still on, because the last expected line, "~() count
    // = 2", comes from destruction.
    delete HTTPRequest::parse(input.data(), static_cast<int>(input.size()));
    config.setItemFromText("debug", "");

    std::vector<std::string> got;
    std::ifstream in(dir + "/log");
    for (std::string l; std::getline(in, l);) {
        // Whatever precedes the " L* " mark is cut off, and lines without the mark are skipped.
        size_t at = l.find(" L* ");
        if (at != std::string::npos) got.push_back(l.substr(at + 4));
    }
    const std::vector<std::string> expected = {
        "()",
        "- <Host> <srv : 8080>",
        "- <Authorization> <...>",
        "- <Cookie> <...>",
        "deAT 100",
        "en   50",
        "- <Accept-Language> <de-at , en;q=0.5>",
        "~() count = 2",
    };
    // The whole list is compared, so an additional trace line fails the test just as a changed one
    // does.
    EXPECT_EQ(got, expected);
}

}  // namespace
