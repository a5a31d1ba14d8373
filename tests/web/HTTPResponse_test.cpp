// Responses byte for byte: status lines, header order, error pages, content
// types, and head, body and file sent through a real writer.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "TestDir.h"
#include "core/Exception.h"
#include "core/PrintWriter.h"
#include "web/HTTPResponse.h"

namespace {

// These tests compare the exact text of a response, both as head() builds it and as it arrives at
// the other end of a socket. headOf() and sentBy() give those two views, and errorPage() builds
// the expected error text independently of the class. A response is first given a status and a
// body or file; sending it then writes the head followed by the content. bytesSent is checked
// against the content alone, without the head.
std::string headOf(const HTTPResponse& r) {
    std::unique_ptr<String> h(r.head());
    return std::string(h->getBuffer().data(), static_cast<size_t>(h->length()));
}

std::string errorPage(int code, const char* reason) {
    return std::string("<html>\n<head><title>") + reason + "</title></head>\n<body><h1>Error " +
           std::to_string(code) + ": " + reason + "</h1></body>\n</html>\n";
}

// What a response puts on the wire, read from the other end of a socket.
std::string sentBy(HTTPResponse& r, bool headOnly = false) {
    int sv[2];
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    {
        // The inner block destroys the writer before its descriptor is closed, so nothing it still
        // holds can be written too late.
        PrintWriter out(sv[0]);
        if (headOnly)
            r.sendHead(out);
        else
            r.send(out);
    }
    // With this end closed, read() returns 0 after the last byte and the loop stops. Nothing is
    // read until the whole response has been written, so it must fit into the socket's buffer; the
    // 10000-byte file is the largest sent here, and a much larger one would block in send().
    close(sv[0]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(sv[1]);
    return got;
}

TEST(HTTPResponseTest, NewResponseHead) {
    HTTPResponse r;
    // A new response has no Content-Length line; one appears once a body or file is set.
    EXPECT_EQ(headOf(r),
              "HTTP/1.0 200 OK\r\n"
              "Server: Tarvexd/20031117b\r\n"
              "Connection: close\r\n"
              "Content-Type: application/octet-stream\r\n"
              "\r\n");
    EXPECT_EQ(r.bytesSent, 0);
    EXPECT_FALSE(r.bodyFile);
}

TEST(HTTPResponseTest, StatusCodesSetTheirReasons) {
    struct Case {
        int code;
        const char* statusLine;
    } cases[] = {
        {301, "HTTP/1.0 301 Moved Permanently\r\n"},
        {404, "HTTP/1.0 404 Not Found\r\n"},
        {501, "HTTP/1.0 501 Not Implemented\r\n"},
        {500, "HTTP/1.0 500 Not Implemented\r\n"},  // unknown code keeps the last reason
        {200, "HTTP/1.0 200 OK\r\n"},
    };
    // One response goes through all the rows, so their order matters: 500 shows "Not Implemented"
    // only because 501 came just before it.
    HTTPResponse r;
    for (const Case& c : cases) {
        r.setStatus(c.code);
        EXPECT_EQ(headOf(r).substr(0, strlen(c.statusLine)), c.statusLine) << c.code;
    }
}

TEST(HTTPResponseTest, ErrorResponses) {
    struct Case {
        HTTPResponse* response;
        int code;
        const char* reason;
        std::string location;
    } cases[] = {
        {HTTPResponse::notFound(), 404, "Not Found", ""},
        {HTTPResponse::notImplemented(), 501, "Not Implemented", ""},
        {HTTPResponse::redirect("http://box:12411/status.html"), 301, "Moved Permanently",
         "Location: http://box:12411/status.html\r\n"},
    };
    for (const Case& c : cases) {
        // The table holds raw pointers from the factory functions, and each row's response is
        // freed at the end of its turn.
        std::unique_ptr<HTTPResponse> r(c.response);
        std::string page = errorPage(c.code, c.reason);
        EXPECT_EQ(headOf(*r), "HTTP/1.0 " + std::to_string(c.code) + " " + c.reason + "\r\n" +
                                  c.location +
                                  "Server: Tarvexd/20031117b\r\n"
                                  "Connection: close\r\n"
                                  "Content-Length: " + std::to_string(page.size()) + "\r\n"
                                  "Content-Type: text/html\r\n"
                                  "\r\n");
        std::unique_ptr<String> p(r->errorPage());
        EXPECT_STREQ(p->cString(), page.c_str());
        EXPECT_EQ(sentBy(*r), headOf(*r) + page);
        // Only the page is counted: 96 bytes for the 404 page, although the head was sent as well.
        EXPECT_EQ(r->bytesSent, static_cast<long long>(page.size()));
    }
    // The helper is checked against a literal page, so a mistake in it cannot hide behind the
    // comparisons above.
    EXPECT_EQ(errorPage(404, "Not Found"),
              "<html>\n<head><title>Not Found</title></head>\n"
              "<body><h1>Error 404: Not Found</h1></body>\n</html>\n");
}

TEST(HTTPResponseTest, ContentTypesByEnding) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"index.html", "text/html"},
        {"favicon.ico", "image/x-icon"},
        {"Tarvexapp.jar", "application/x-jar"},
        {"start.jnlp", "application/x-java-jnlp-file"},
        {"logo.png", "image/png"},
        {"anim.gif", "image/gif"},
        {"Main.java", "text/plain"},
        {"README.txt", "text/plain"},
        {"logo.PNG", "application/octet-stream"},
        {"page.htm", "application/octet-stream"},
        {"html", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
    };
    TestDir tmp("tvx-http-test");
    // The match is on the ending, including its dot and its case, so "html" and "logo.PNG" both
    // fall back to the default type. setFile() needs a file that exists, hence the 5 bytes written
    // for each name.
    for (const Case& c : cases) {
        EXPECT_STREQ(HTTPResponse::contentTypeFor(c.name), c.type) << c.name;
        HTTPResponse r;
        r.setFile(tmp.write(c.name, "12345").c_str());
        EXPECT_STREQ(r.contentTypeLine.cString(),
                     (std::string("Content-Type: ") + c.type + "\r\n").c_str());
        EXPECT_STREQ(r.contentLengthLine.cString(), "Content-Length: 5\r\n");
    }
}

TEST(HTTPResponseTest, BodyThenFileOnTheWire) {
    TestDir tmp("tvx-http-test");
    std::string content;
    // 7 is odd, so i * 7 modulo 256 takes all 256 values in every 256 steps, among them NUL, CR
    // and LF.
    for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>(i * 7));  // all byte values
    std::string path = tmp.write("data.bin", content);

    HTTPResponse r;
    r.setFile(path.c_str());
    EXPECT_EQ(sentBy(r),
              "HTTP/1.0 200 OK\r\nServer: Tarvexd/20031117b\r\nConnection: close\r\n"
              "Content-Length: 10000\r\nContent-Type: application/octet-stream\r\n\r\n" +
                  content);
    EXPECT_EQ(r.bytesSent, 10000);

    HTTPResponse page;
    page.setBody(String("<p>hi</p>"), "text/html");
    std::string head =
        "HTTP/1.0 200 OK\r\nServer: Tarvexd/20031117b\r\nConnection: close\r\n"
        "Content-Length: 9\r\nContent-Type: text/html\r\n\r\n";
    // Sending only the head still announces the 9 bytes of the body but leaves bytesSent at 0, and
    // the same response can be sent in full afterwards.
    EXPECT_EQ(sentBy(page, true), head);
    EXPECT_EQ(page.bytesSent, 0);
    EXPECT_EQ(sentBy(page), head + "<p>hi</p>");
    EXPECT_EQ(page.bytesSent, 9);
}

TEST(HTTPResponseTest, FileThatGrewIsSentAsAnnounced) {
    TestDir tmp("tvx-http-test");
    std::string path = tmp.write("log.txt", "0123456789");
    HTTPResponse r;
    r.setFile(path.c_str());
    // The temporary stream closes at the end of this statement, so the file has 14 bytes before
    // anything is sent. The length of 10 was fixed by setFile().
    std::ofstream(path, std::ios::app) << "more";
    std::string got = sentBy(r);
    EXPECT_EQ(got.substr(got.size() - 10), "0123456789");
    EXPECT_NE(got.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(r.bytesSent, 10);
}

TEST(HTTPResponseTest, SetFileFailures) {
    TestDir tmp("tvx-http-test");
    std::string fifo = tmp.dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string good = tmp.write("a.txt", "abc");
    // The three paths are a name that does not exist, a directory and a FIFO. Opening a FIFO for
    // reading normally waits for a writer, and there is none here, so setFile() must refuse it
    // without hanging.
    for (std::string path : {tmp.dir + "/missing.html", tmp.dir, fifo}) {
        HTTPResponse r;
        // A good file is set first so that each failure has something it could damage.
        r.setFile(good.c_str());
        std::string message;
        try {
            r.setFile(path.c_str());
        } catch (Exception* e) {
            ExceptionPtr owned(e);
            message = e->cString();
        }
        EXPECT_EQ(message, "Cannot open " + path);
        // The response still serves the file it had.
        EXPECT_STREQ(r.contentLengthLine.cString(), "Content-Length: 3\r\n");
        // Cutting off as many bytes as the head has leaves the content alone.
        EXPECT_EQ(sentBy(r).substr(headOf(r).size()), "abc");
    }
}

TEST(HTTPResponseTest, AssignmentTakesFieldsAndFile) {
    TestDir tmp("tvx-http-test");
    HTTPResponse* other = new HTTPResponse();
    other->setStatus(404);
    other->setLocation("/x");
    other->setFile(tmp.write("f.gif", "GIF89a").c_str());
    HTTPResponse r;
    // The old body must vanish completely: a remnant would show up as "old" in the content, as
    // length 3 or as type text/plain.
    r.setBody(String("old"), "text/plain");
    r = other;
    EXPECT_EQ(headOf(r),
              "HTTP/1.0 404 Not Found\r\nLocation: /x\r\nServer: Tarvexd/20031117b\r\n"
              "Connection: close\r\nContent-Length: 6\r\nContent-Type: image/gif\r\n\r\n");
    EXPECT_EQ(sentBy(r).substr(headOf(r).size()), "GIF89a");
}

}  // namespace
