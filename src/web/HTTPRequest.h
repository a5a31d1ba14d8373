#ifndef TARVEX_WEB_HTTPREQUEST_H
#define TARVEX_WEB_HTTPREQUEST_H

#include "core/String.h"
#include "web/AcceptLanguage.h"
#include "web/HTTPTokenizer.h"

class InputStream;
class Socket;

// One parsed HTTP request head: the request line, the host (without port),
// the languages of "Accept-Language" and "Content-Length".  Other headers
// are read and dropped; a body is left unread in the stream for the caller.
//
// A method other than GET, HEAD and POST (in any case) ends the parse at
// once: such a request holds only its method, and nothing after the method
// word has been read.
//
// Parse errors are Exception* "method expected", "URI expected", "protocol
// expected", "EOL expected", ": expected" and "invalid integer <value>" for
// a Content-Length that is not a decimal number from 0 to 2147483647.  Each
// header is traced under "HTTPRequest" as "- <name> <value>" (credentials of
// the Authorization, Proxy-Authorization and Cookie headers are not shown).
//
// A value object for one thread at a time.
class HTTPRequest {
public:
    HTTPRequest() = default;
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    // Takes over every field of the heap request other and deletes it.
    HTTPRequest& operator=(HTTPRequest* other);

    // Reads one request head from the connection's buffered input stream
    // (which keeps whatever follows the head).  The caller owns the result.
    static HTTPRequest* read(Socket* socket);
    static HTTPRequest* read(InputStream* in);

    // The same parse over any byte source, or over bytes in memory.
    static HTTPRequest* parse(HTTPTokenizer& tokens);
    static HTTPRequest* parse(const char* data, int length);

    // Header words past this many on one line are read but ignored.
    static const int maxHeaderWords = 1000;

    String method;
    String uri;
    String protocol;
    String host;  // empty when there is no Host header
    AcceptLanguage acceptLanguage;
    int contentLength = 0;
};

#endif
