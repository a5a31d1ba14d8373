#ifndef TARVEX_WEB_HTTPRESPONSE_H
#define TARVEX_WEB_HTTPRESPONSE_H

#include <cstdio>
#include <memory>

#include "core/PrintWriter.h"
#include "core/String.h"
#include "core/StringBuffer.h"
#include "core/UniqueFile.h"

// One HTTP/1.0 response: status, the header lines, a text body and an
// optional file whose content follows the text.  Every response is sent
// with "Connection: close"; there is no keep-alive.
//
// A new response is "200 OK" with the content type
// "application/octet-stream", no location, no content length and no body.
//
// The response owns bodyFile and closes it when it is destroyed or replaced.
// A value object for one thread at a time.
class HTTPResponse {
public:
    HTTPResponse();
    HTTPResponse(const HTTPResponse&) = delete;
    HTTPResponse& operator=(const HTTPResponse&) = delete;
    ~HTTPResponse();

    // Takes over every field (and the file) of the heap response other and
    // deletes it:  response = HTTPResponse::notFound();
    HTTPResponse& operator=(HTTPResponse* other);

    // Sets the status; the reason too for 200, 301, 404 and 501 (for other
    // codes the reason stays as it was).
    void setStatus(int code);

    // The text body and its "Content-Length" and "Content-Type" lines.
    void setBody(const String& text, const char* contentType);
    void setBody(const StringBuffer& text, const char* contentType);

    // Serves the regular file path after the text body: its size becomes the
    // "Content-Length", its name gives the "Content-Type" (contentTypeFor).
    // A file that cannot be opened, or that is no regular file (a directory,
    // a pipe), throws Exception* "Cannot open <path>" and leaves the response
    // as it was; otherwise a previous bodyFile is closed.
    void setFile(const char* path);

    // "Location: <url>".
    void setLocation(const char* url);

    // The HTML error page for status and reason; the caller deletes it.
    String* errorPage() const;

    // New heap responses with the error page as "text/html" body; the caller
    // owns them.
    static HTTPResponse* redirect(const char* url);  // 301 with Location
    static HTTPResponse* notFound();                 // 404
    static HTTPResponse* notImplemented();           // 501

    // The head as send() writes it; the caller deletes it.
    String* head() const;

    // Writes the head as one piece, then the body and the file in pieces of
    // 4096 bytes; bytesSent counts the body bytes.  At most the announced
    // size of the file is sent, even when the file has grown since.  Write
    // time-outs are the writer's Exception* "timeout".
    void send(PrintWriter& out);
    // The head only (the answer to HEAD).
    void sendHead(PrintWriter& out);

    // The content type of a file name by its ending, case-sensitively:
    // ".html" text/html, ".ico" image/x-icon, ".jar" application/x-jar,
    // ".jnlp" application/x-java-jnlp-file, ".png" image/png, ".gif"
    // image/gif, ".java" and ".txt" text/plain, else
    // application/octet-stream.
    static const char* contentTypeFor(const char* path);

    // Product and version text of the "Server" header.
    static constexpr const char* serverName = "Tarvexd";
    static constexpr const char* serverVersion = "20031117b";

    int status = 200;
    String reason;
    String location;           // complete "Location: ...\r\n" line, or empty
    String contentLengthLine;  // complete "Content-Length: ...\r\n" line, or empty
    String contentTypeLine;    // complete "Content-Type: ...\r\n" line
    String body;
    UniqueFile bodyFile;
    long long bodyFileSize = 0;  // bytes of bodyFile announced in the head
    long long bytesSent = 0;

private:
    void setContentType(const char* type);
};

#endif
