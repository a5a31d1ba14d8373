/*
 * Builds an HTTP response and writes it out. The setters store each header line complete with its
 * CR LF, so head() only has to string the lines together. Error responses set the status before
 * they build their page, because errorPage() reads status and reason. send() writes the head, the
 * text body and then the open file, adding the body bytes to bytesSent. Text is put together in
 * the shared String::tmp and copied out at the end of each chain.
 */
#include "web/HTTPResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/Exception.h"
#include "core/UniqueFd.h"

namespace {

struct Reason {
    int code;
    const char* text;
};

// A status without a row here would go out with the reason of the status before it, which is "OK"
// on a new response.
const Reason kReasons[] = {
    {200, "OK"},
    {301, "Moved Permanently"},
    {404, "Not Found"},
    {501, "Not Implemented"},
};

struct MimeType {
    const char* ending;
    const char* type;
};

// Tested in this order.
const MimeType kMimeTypes[] = {
    {".html", "text/html"},
    {".ico", "image/x-icon"},
    {".jar", "application/x-jar"},
    {".jnlp", "application/x-java-jnlp-file"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".java", "text/plain"},
    {".txt", "text/plain"},
};

bool endsWith(const char* s, const char* ending) {
    size_t n = strlen(s);
    size_t m = strlen(ending);
    // The length test comes first so that s + n - m cannot point before s: "png" (3) against
    // ".png" (4) is false without a comparison.
    return n >= m && memcmp(s + n - m, ending, m) == 0;
}

HTTPResponse* errorResponse(int code) {
    HTTPResponse* r = new HTTPResponse();
    r->setStatus(code);
    // Frees the heap String from errorPage() on return, after setBody() has stored its text in
    // body.
    std::unique_ptr<String> page(r->errorPage());
    r->setBody(*page, "text/html");
    return r;
}

}  // namespace

// Has to agree with the initial status of 200, which does not go through setStatus().
HTTPResponse::HTTPResponse() : reason("OK") {
    setContentType("application/octet-stream");
}

HTTPResponse::~HTTPResponse() = default;

HTTPResponse& HTTPResponse::operator=(HTTPResponse* other) {
    // Deletes other on return; for self-assignment the branch below lets go of it again.
    std::unique_ptr<HTTPResponse> owned(other);
    if (other == nullptr) return *this;
    if (other == this) {
        owned.release();
        return *this;
    }
    status = other->status;
    reason = other->reason;
    location = other->location;
    contentLengthLine = other->contentLengthLine;
    contentTypeLine = other->contentTypeLine;
    body = other->body;
    // Moved because the file has a single owner: other is deleted on return and must not close it.
    bodyFile = std::move(other->bodyFile);
    bodyFileSize = other->bodyFileSize;
    bytesSent = other->bytesSent;
    return *this;
}

void HTTPResponse::setStatus(int code) {
    status = code;
    for (const Reason& r : kReasons) {
        if (r.code == code) reason.assign(r.text);
    }
}

void HTTPResponse::setContentType(const char* type) {
    contentTypeLine.assign(String::tmp.append("Content-Type: ")->append(type)->append("\r\n"));
}

void HTTPResponse::setBody(const String& text, const char* contentType) {
    body = text;
    contentLengthLine.assign(
        String::tmp.append("Content-Length: ")->append(text.length())->append("\r\n"));
    setContentType(contentType);
}

void HTTPResponse::setBody(const StringBuffer& text, const char* contentType) {
    String copy(text);
    setBody(copy, contentType);
}

void HTTPResponse::setFile(const char* path) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // Examines the open descriptor, not the path, so the answer holds for the very file that will
    // be read. The type test is needed because opening a directory read-only succeeds. No field
    // has changed yet when this throws.
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw new Exception("Cannot open %s", path);
    }
    int flags = fcntl(fd.get(), F_GETFL);
    // Only the open needed the flag, so later reads go back to blocking mode.
    if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd.get(), "r");
    if (f == nullptr) throw new Exception("Cannot open %s", path);
    // The FILE owns the descriptor from here on. Releasing it before fdopen succeeded would leak
    // it on failure; keeping it would close it twice.
    fd.release();
    bodyFile.reset(f);
    // The same fstat size is announced in the head and later limits what send() reads.
    bodyFileSize = st.st_size;
    contentLengthLine.assign(String::tmp.append("Content-Length: ")
                                 ->append(static_cast<long long>(st.st_size))
                                 ->append("\r\n"));
    setContentType(contentTypeFor(path));
}

void HTTPResponse::setLocation(const char* url) {
    location.assign(String::tmp.append("Location: ")->append(url)->append("\r\n"));
}

String* HTTPResponse::errorPage() const {
    String* page = String::tmp.append("<html>\n<head><title>")
                       ->append(&reason)
                       ->append("</title></head>\n<body><h1>Error ")
                       ->append(status)
                       ->append(": ")
                       ->append(&reason)
                       ->append("</h1></body>\n</html>\n");
    return new String(page);
}

HTTPResponse* HTTPResponse::redirect(const char* url) {
    HTTPResponse* r = errorResponse(301);
    r->setLocation(url);
    return r;
}

HTTPResponse* HTTPResponse::notFound() {
    return errorResponse(404);
}

HTTPResponse* HTTPResponse::notImplemented() {
    return errorResponse(501);
}

const char* HTTPResponse::contentTypeFor(const char* path) {
    for (const MimeType& m : kMimeTypes) {
        if (endsWith(path, m.ending)) return m.type;
    }
    return "application/octet-stream";
}

String* HTTPResponse::head() const {
    // The stored lines bring their own CR LF, so an empty one vanishes without leaving a blank
    // line that would end the head early. The last "\r\n" is the empty line that does end it.
    String* h = String::tmp.append("HTTP/1.0 ")
                    ->append(status)
                    ->append(" ")
                    ->append(&reason)
                    ->append("\r\n")
                    ->append(&location)
                    ->append("Server: ")
                    ->append(serverName)
                    ->append("/")
                    ->append(serverVersion)
                    ->append("\r\n")
                    ->append("Connection: close\r\n")
                    ->append(&contentLengthLine)
                    ->append(&contentTypeLine)
                    ->append("\r\n");
    return new String(h);
}

void HTTPResponse::sendHead(PrintWriter& out) {
    std::unique_ptr<String> h(head());
    out.write(h->getBuffer().data(), 0, h->length());
}

void HTTPResponse::send(PrintWriter& out) {
    sendHead(out);
    if (body.length() > 0) {
        out.write(body.getBuffer().data(), 0, body.length());
        bytesSent += body.length();
    }
    if (!bodyFile) return;
    long long left = bodyFileSize;
    char piece[4096];
    while (left > 0) {
        // A 5000-byte file goes out as 4096 and then 904 bytes.
        size_t want = left < static_cast<long long>(sizeof piece) ? static_cast<size_t>(left)
                                                                   : sizeof piece;
        size_t n = fread(piece, 1, want, bodyFile.get());
        // fread gives 0 at the end of the file or on an error; without this exit the loop would
        // spin with left still above 0.
        if (n == 0) break;
        out.write(piece, 0, static_cast<int>(n));
        bytesSent += static_cast<long long>(n);
        left -= static_cast<long long>(n);
    }
}
