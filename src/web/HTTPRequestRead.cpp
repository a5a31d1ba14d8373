#include "core/InputStream.h"
#include "core/Socket.h"
#include "web/HTTPRequest.h"

namespace {

// The connection's buffered stream as a tokenizer source: a look-ahead is a
// one-byte mark and reset, so the byte stays in the stream for whoever reads
// after the head (a POST body).
class StreamSource : public HTTPTokenizer::Source {
public:
    explicit StreamSource(InputStream* in) : in(in) {}
    int read() override { return in->read(); }
    int peek() override {
        in->mark(1);
        int c = in->read();
        in->reset();
        return c;
    }

private:
    InputStream* in;
};

}  // namespace

HTTPRequest* HTTPRequest::read(InputStream* in) {
    StreamSource source(in);
    HTTPTokenizer tokens(source);
    return parse(tokens);
}

HTTPRequest* HTTPRequest::read(Socket* socket) {
    return read(socket->getInputStream());
}
