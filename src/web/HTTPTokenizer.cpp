/*
 * Cuts a byte stream into words, line ends and end of input, one token per next() call. The
 * tokenizer remembers nothing between calls: the byte that ends a word is only peeked at, so the
 * next call meets it again.
 */
#include "web/HTTPTokenizer.h"

namespace {

bool endsWord(int c) {
    return c <= 32 || c == ':' || c == ',';
}

}  // namespace

HTTPTokenizer::Token HTTPTokenizer::next() {
    Token token;
    for (;;) {
        int c = source.read();
        if (c < 0) return token;  // endOfInput
        if (c == '\r') {
            if (source.peek() == '\n') source.read();
            token.kind = endOfLine;
            return token;
        }
        if (c == '\n') {
            token.kind = endOfLine;
            return token;
        }
        if (c <= 32) continue;
        token.text.push_back(static_cast<char>(c));
        if (c != ':' && c != ',') {
            // The first byte counts too, so a 1500-byte word comes as 1024 and 476.
            while (static_cast<int>(token.text.size()) < maxWord) {
                int d = source.peek();
                if (d < 0) {
                    token.text.clear();
                    return token;  // endOfInput
                }
                if (endsWord(d)) break;
                source.read();
                token.text.push_back(static_cast<char>(d));
            }
        }
        token.kind = word;
        return token;
    }
}
