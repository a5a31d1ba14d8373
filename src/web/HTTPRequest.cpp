/*
 * Parses a request head into an HTTPRequest by pulling tokens one at a time. The overload for
 * bytes in memory wraps them in a tokenizer and joins the same path. The request line comes first,
 * then one header per pass until an empty line; a token fetched in one step may be judged in a
 * later one, so the order of the next() calls matters. The result stays in a unique_ptr until it
 * is returned, so a throw frees it.
 */
#include "web/HTTPRequest.h"

#include <strings.h>

#include <climits>
#include <memory>
#include <string>

#include "core/Exception.h"
#include "core/Integer.h"
#include "core/Log.h"

namespace {

using Token = HTTPTokenizer::Token;

bool nameIs(const std::string& name, const char* header) {
    return strcasecmp(name.c_str(), header) == 0;
}

// Integer::parse with its message for text that is not a number, and the
// same message for what it would accept but a body length cannot be: a
// negative value, or one that wraps around.
int parseContentLength(const std::string& value) {
    // Must come before the loop, which subtracts '0' without testing for digits.
    int n = Integer::parse(value.c_str());
    const char* p = value.c_str();
    while (*p == ' ') ++p;
    long long exact = 0;
    bool valid = *p != '-';
    for (; valid && *p != '\0'; ++p) {
        exact = exact * 10 + (*p - '0');
        // Tested after each digit, so exact itself cannot overflow: 4294967301 is caught at its
        // tenth digit, where a 32-bit int would have wrapped to 5.
        if (exact > INT_MAX) valid = false;
    }
    if (!valid) throw new Exception("invalid integer <%s>", value.c_str());
    return n;
}

bool isSecret(const std::string& name) {
    return nameIs(name, "Authorization") || nameIs(name, "Proxy-Authorization") ||
           nameIs(name, "Cookie");
}

}  // namespace

HTTPRequest& HTTPRequest::operator=(HTTPRequest* other) {
    // Deletes other on return; the self-assignment branch releases it again, since this object
    // would otherwise delete itself.
    std::unique_ptr<HTTPRequest> owned(other);
    if (other == nullptr) return *this;
    if (other != this) {
        method = other->method;
        uri = other->uri;
        protocol = other->protocol;
        host = other->host;
        acceptLanguage = other->acceptLanguage;
        contentLength = other->contentLength;
    } else {
        owned.release();
    }
    return *this;
}

HTTPRequest* HTTPRequest::parse(const char* data, int length) {
    HTTPTokenizer::MemorySource source(data, length);
    HTTPTokenizer tokens(source);
    return parse(tokens);
}

HTTPRequest* HTTPRequest::parse(HTTPTokenizer& tokens) {
    auto request = std::make_unique<HTTPRequest>();

    Token t = tokens.next();
    if (!t.isWord()) throw new Exception("method expected");
    request->method.assign(t.text.c_str());
    if (!request->method.equalsIgnoreCase("GET") && !request->method.equalsIgnoreCase("HEAD") &&
        !request->method.equalsIgnoreCase("POST")) {
        return request.release();
    }

    t = tokens.next();
    if (!t.isWord()) throw new Exception("URI expected");
    std::string uri = t.text;
    for (;;) {
        t = tokens.next();
        if (!t.isWord()) throw new Exception("protocol expected");
        if (!t.isWord(":")) break;
        // "/x:y" arrives as three words.
        uri += ":";
        t = tokens.next();
        if (!t.isWord()) throw new Exception("protocol expected");
        uri += t.text;
    }
    request->uri.assign(uri.c_str());
    // t is still the word that ended the URI loop, the first one that is not ":".
    request->protocol.assign(t.text.c_str());

    t = tokens.next();
    if (t.kind != HTTPTokenizer::endOfLine) throw new Exception("EOL expected");

    for (;;) {
        t = tokens.next();
        if (t.kind == HTTPTokenizer::endOfLine) break;  // the empty line
        std::string name = t.isWord() ? t.text : std::string();
        // Also ends a head cut off by the end of the input.
        if (!tokens.next().isWord(":")) throw new Exception(": expected");

        t = tokens.next();
        // When that token was the line end it is already consumed, so the next pass starts at the
        // next header.
        if (!t.isWord()) continue;  // empty value

        bool isLanguage = nameIs(name, "Accept-Language");
        std::string value = t.text;
        // Taking the first word only drops a port: "localhost:8080" arrives as "localhost", ":"
        // and "8080".
        if (nameIs(name, "Host")) request->host.assign(t.text.c_str());
        if (isLanguage) request->acceptLanguage.add(t.text.c_str());
        int words = 0;
        for (;;) {
            t = tokens.next();
            if (!t.isWord()) break;
            // Words past the limit still have to be read, or the rest of the line would be taken
            // for a new header.
            if (words < maxHeaderWords) {
                value += " ";
                value += t.text;
                if (isLanguage && t.text != ",") request->acceptLanguage.add(t.text.c_str());
            }
            ++words;
        }
        if (nameIs(name, "Content-Length")) request->contentLength = parseContentLength(value);
        theLog.tracef("HTTPRequest", "- <%s> <%s>", name.c_str(),
                      isSecret(name) ? "..." : value.c_str());
    }
    return request.release();
}
