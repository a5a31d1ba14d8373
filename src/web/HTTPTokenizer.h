#ifndef TARVEX_WEB_HTTPTOKENIZER_H
#define TARVEX_WEB_HTTPTOKENIZER_H

#include <string>

// Splits an HTTP request head into words and line ends.
//
// Bytes 0 to 32 other than CR and LF separate tokens.  A word is a run of
// bytes 0x21 to 0xFF other than ":" and ","; a ":" or "," is a word of its
// own.  CR, LF and CR LF each end a line.  A word longer than maxWord bytes
// comes in pieces of maxWord.  End of input inside a word ends the token as
// end of input.
//
// The tokenizer reads its bytes through a Source and never consumes a byte
// that does not belong to the token it returns: the byte that ends a word,
// and the byte after a lone CR, stay in the source.  So after the empty line
// of a head the source is positioned at the first byte of the body.
class HTTPTokenizer {
public:
    // A byte stream with a one-byte look-ahead.  read() and peek() return a
    // byte as 0 to 255, or -1 at the end of the input.
    class Source {
    public:
        virtual ~Source() = default;
        virtual int read() = 0;
        virtual int peek() = 0;
    };

    // Bytes in memory; they must outlive the source.
    class MemorySource : public Source {
    public:
        MemorySource(const char* data, int length) : data(data), length(length) {}
        int read() override {
            return pos < length ? static_cast<unsigned char>(data[pos++]) : -1;
        }
        int peek() override {
            return pos < length ? static_cast<unsigned char>(data[pos]) : -1;
        }
        int position() const { return pos; }

    private:
        const char* data;
        int length;
        int pos = 0;
    };

    enum Kind { endOfInput, endOfLine, word };

    struct Token {
        Kind kind = endOfInput;
        std::string text;  // the word; empty for the other kinds

        bool isWord() const { return kind == word; }
        bool isWord(const char* s) const { return kind == word && text == s; }
    };

    static const int maxWord = 1024;

    // source must outlive the tokenizer.
    explicit HTTPTokenizer(Source& source) : source(source) {}

    Token next();

private:
    Source& source;
};

#endif
